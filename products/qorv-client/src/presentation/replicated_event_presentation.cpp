// Projectile facts as presentation effects, eliminations as feed lines.
#include "qorv_client/presentation/replicated_event_presentation.h"

#include <algorithm>
#include <string_view>

#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_client::presentation::replicated_event_presentation {
namespace {

using projectile_presentation::ProjectilePresentationState;
using qorv_protocol::ProjectileEventKind;
using qorv_protocol::ReplicatedProjectileEvent;
using qorv_protocol::ReplicatedProjectileKind;

// Turns replicated projectile events into effect values and eliminations into short text lines.
// Each event is matched by identifier with the presented projectile, which supplies the velocity
// and owner that the event lacks; a negative identifier finds nothing, as the cast to unsigned
// would otherwise make it a huge one. A projectile that isn't presented still yields an effect,
// with default values. Rocket detonations also change the shared projectile state, by removing the
// rocket that has just exploded.
const projectile_presentation::PresentedProjectile* live(const ProjectilePresentationState& state,
                                                        std::int32_t identifier) {
  if (identifier < 0) return nullptr;
  return state.find(static_cast<std::uint32_t>(identifier));
}

ProjectilePresentationEffect launch_effect(std::int64_t caller_value, const ProjectilePresentationState& state,
                                           const ReplicatedProjectileEvent& event) {
  const auto* projectile = live(state, event.identity);
  LaunchEffectFields fields{
      .caller_value = caller_value,
      .event_sequence = event.sequence,
      .tick = event.tick,
      .identifier = event.identity,
      .position = projectile_presentation::metres_from_hundredths(event.position),
      .velocity = projectile ? projectile->velocity : std::array<float, 3>{0.0f, 0.0f, 1.0f},
      .owner = projectile ? projectile->owner : std::nullopt,
      .charge = event.charge,
      .kind = event.kind,
  };
  switch (event.kind) {
    case ReplicatedProjectileKind::Plasma: {
      const float strength = veva_varu::numeric::u32_to_f32(std::min<std::uint16_t>(event.charge, 1000)) / 1000.0f;
      const float variation = veva_varu::numeric::u32_to_f32(static_cast<std::uint32_t>(event.sequence % 10));
      // The first value falls with charge and varies a little with the sequence number, so that
      // successive shots differ. Charge 500 and sequence 3 give 1 - 0.11 + 0.06 = 0.95.
      return PlasmaLaunchEffect{1.0f - 0.22f * strength + 0.02f * variation, fields};
    }
    case ReplicatedProjectileKind::KineticRocket:
    case ReplicatedProjectileKind::EmpRocket:
      return RocketLaunchEffect{fields};
    case ReplicatedProjectileKind::DecoyFlare:
      return FlareLaunchEffect{fields};
  }
  return std::monostate{};
}

// A weapon value outside the enum gives empty text, so the feed line then ends after its
// separator.
std::string_view cause_text(qorv_protocol::EliminationWeapon weapon) {
  switch (weapon) {
    case qorv_protocol::EliminationWeapon::Plasma: return "PLASMA";
    case qorv_protocol::EliminationWeapon::KineticRocket: return "KINETIC";
    case qorv_protocol::EliminationWeapon::EmpRocket: return "EMP";
    case qorv_protocol::EliminationWeapon::ShieldBeam: return "BEAM";
    case qorv_protocol::EliminationWeapon::Ramming: return "RAM";
    case qorv_protocol::EliminationWeapon::Explosion: return "BLAST";
  }
  return "";
}

// Invalid UTF-8 becomes an empty name; the feed line is still written, without it.
std::string_view name_text(std::string_view name) { return veva_varu::utf8::is_valid(name) ? name : std::string_view{}; }

}  // namespace

// The tag is the variant index less one, so the order of the alternatives fixes the tags and
// reordering them would change every consumer's meaning. Index 0 has no tag.
std::optional<std::uint8_t> effect_tag(const ProjectilePresentationEffect& effect) {
  if (effect.index() == 0) return std::nullopt;
  return static_cast<std::uint8_t>(effect.index() - 1);
}

// The state is mutable because a detonation removes its rocket; the other events only read it.
// caller_value goes into launch effects alone.
ProjectilePresentationEffect projectile_presentation_effect(std::int64_t caller_value,
                                                            ProjectilePresentationState& state,
                                                            const ReplicatedProjectileEvent& event) {
  const auto position = projectile_presentation::metres_from_hundredths(event.position);
  const auto* projectile = live(state, event.identity);
  // Copied now because remove_detonated below empties the slot that the pointer leads to. Unlike a
  // launch, an unknown projectile gets zero velocity here.
  const std::array<float, 3> velocity = projectile ? projectile->velocity : std::array<float, 3>{};
  switch (event.event_kind) {
    case ProjectileEventKind::RocketDetonation: {
      const bool emp = event.kind == ReplicatedProjectileKind::EmpRocket;
      // Checked before the state is touched, so a detonation event for plasma or a flare removes
      // nothing.
      if (!emp && event.kind != ReplicatedProjectileKind::KineticRocket) return std::monostate{};
      // A negative tick is raised to 0 first. Cast directly, -1 would become the largest tick and
      // make all later snapshots of that slot stale. The result is ignored, so the effect plays
      // even if the rocket had already left its slot.
      state.remove_detonated(event.identity, static_cast<std::uint64_t>(std::max<std::int64_t>(event.tick, 0)));
      return RocketDetonationEffect{
          .event_sequence = event.sequence,
          .identifier = event.identity,
          .position = position,
          .velocity = velocity,
          .impact_velocity = velocity,
          .strength = emp ? 2.0f : 1.2f,
          .sequence_low = static_cast<std::uint32_t>(event.sequence),
          .emp = emp,
      };
    }
    case ProjectileEventKind::Launch:
      return launch_effect(caller_value, state, event);
    case ProjectileEventKind::ShieldImpact: {
      HitTarget target;
      // The socket wins when an event names both a socket and a player. The first HitTarget value
      // tells them apart: 1 for a socket, 0 for a player. With neither there is nothing to attach
      // the hit to.
      if (event.socket) {
        target = HitTarget{1, *event.socket};
      } else if (event.player) {
        target = HitTarget{0, *event.player};
      } else {
        return std::monostate{};
      }
      return HitEffect{target, position, event.charge};
    }
    // The projectile stays in the state and goes when a snapshot no longer lists it.
    case ProjectileEventKind::SolidImpact:
      return TerminalEffect{position, velocity, event.charge};
  }
  return std::monostate{};
}

// An enemy kill of B by A with plasma reads "A @ B // PLASMA". A missing attacker leaves an empty
// name before the "@".
veva_varu::InlineText<kFeedLineBytes> elimination_feed_line(const qorv_protocol::EliminationEvent& event) {
  const std::string_view attacker = event.attacker_name ? name_text(event.attacker_name->as_str()) : std::string_view{};
  const std::string_view victim = name_text(event.victim_name.as_str());
  const std::string_view cause = cause_text(event.weapon);
  veva_varu::InlineText<kFeedLineBytes> line;
  // Names are at most 64 bytes each, so every form fits in 192 bytes.
  auto write = [&line](std::string_view piece) { (void)line.write_str(piece); };
  switch (event.relation) {
    case qorv_protocol::EliminationRelation::Enemy:
      write(attacker);
      write(" @ ");
      write(victim);
      break;
    case qorv_protocol::EliminationRelation::Team:
      write("TEAM KILL // ");
      write(attacker);
      write(" @ ");
      write(victim);
      break;
    case qorv_protocol::EliminationRelation::SelfInflicted:
      write("SELF-DESTRUCTION // ");
      write(victim);
      break;
    // Every other relation lands here and names the victim alone, even if the event carries an
    // attacker.
    default:
      write("DESTROYED // ");
      write(victim);
      break;
  }
  write(" // ");
  write(cause);
  return line;
}

}  // namespace qorv_client::presentation::replicated_event_presentation
