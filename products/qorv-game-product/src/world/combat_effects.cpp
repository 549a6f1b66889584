// The combat effects of the presented world: the admission of one effect
// record into the transient-effect pools, and the frame step that ages the
// effects, keeps the cooling wrecks and tower collapses, compares the
// strategic state, and turns the relay's queued facts, its eliminations and
// the sustained beams of the frame into new effects.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_game_product/world/cosmetic_physics.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/strategic_fx.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_protocol/elimination_event.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_simulation/sustained_beam_contact.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product {

namespace {

using world::EffectRecord;
using world::TransientEffect;
using world::TransientKind;
using ShipFrame = WorldPresentation::ShipFrame;
using WorldFrame = WorldPresentation::WorldFrame;

// The effect's kind field is a plain 32-bit integer, so this cast is used both when an effect is
// built and when age_transients looks for launch flashes.
constexpr std::uint32_t kind_code(TransientKind kind) { return static_cast<std::uint32_t>(kind); }

// Weapon-effect constants of the effect kinds.
constexpr float kStrengthScale = 1.2f;  // the scale grows by this much at full strength
constexpr Vec3 kShieldColour{0.12f, 0.62f, 1.0f};
constexpr float kShieldIntensity = 3.4f;
constexpr float kShieldDuration = 0.42f;
constexpr Vec3 kHullColour{1.0f, 0.46f, 0.1f};
constexpr float kHullIntensity = 5.8f;
// Written to both width and length of a hull impact; the strength goes into the separate scale
// field instead.
constexpr float kHullExtent = 2.8f;
constexpr float kHullDuration = 0.24f;
constexpr float kLaunchIntensity = 7.4f;
constexpr float kLaunchExtent = 4.8f;
// launch_line spells this same 0.09 out as literal text in its lifetime field, so a change here
// has to be made there too or the log disagrees with the effect.
constexpr float kLaunchDuration = 0.09f;
// Launch flash colours by projectile kind: plasma, kinetic rocket, EMP
// rocket, decoy flare.
constexpr std::array<Vec3, 4> kLaunchColours = {Vec3{0.08f, 0.72f, 1.0f}, Vec3{1.0f, 0.24f, 0.025f},
                                                Vec3{0.025f, 0.72f, 1.0f}, Vec3{0.18f, 0.54f, 1.0f}};

constexpr float kShipDestructionSize = 4.5f;
// One wreck for each player slot is enough, because eliminate() removes a victim's earlier wreck
// before it adds the new one.
constexpr std::size_t kMaxWrecks = world::kPlayerSlots;
// Tower collapse: burst times, heights up the piece and the bursts' sizes
// and seeds.
constexpr float kFirstBurstAge = 0.18f;
constexpr float kSecondBurstAge = 0.52f;
// The age is clamped to exactly this value, and the collapse is erased on reaching it.
constexpr float kCollapseLifetime = 3.6f;
constexpr float kFirstBurstFraction = 0.48f;
constexpr float kSecondBurstFraction = 0.78f;
constexpr float kFirstBurstSize = 3.8f;
constexpr float kSecondBurstSize = 4.8f;
// XORed with the collapse's socket seed, so the two bursts of one tower get different seeds.
// Socket 3 has socket seed 0x50C00003, which gives 0xB1DE0002 for the first burst and 0x92CA0001
// for the second.
constexpr std::uint32_t kFirstBurstSeed = 0xE11E0001u;
constexpr std::uint32_t kSecondBurstSeed = 0xC20A0002u;
// A collapse can fire two bursts in a single long step, so eight entries cover four collapses.
// Bursts beyond that are dropped, although the stage of their collapse still moves on.
constexpr std::size_t kMaxBurstsPerFrame = 8;
constexpr std::uint32_t kSocketSeed = 0x50C00000u;
// The layout counts of a collapse-capable destruction product.
constexpr std::int32_t kCollapsePieces = 4;
constexpr std::int32_t kCollapseHeroBodies = 3;
constexpr std::int32_t kCollapseFragments = 96;
constexpr std::int32_t kCollapsesAtOnce = 4;
// The sustained beam's impacts.
constexpr float kBeamPulse = 0.1f;
// Tolerance for the rounding left by repeated subtraction: a timer that should have reached zero
// but holds a tiny positive rest still counts as elapsed.
constexpr float kBeamPulseDone = 1e-6f;
// Serves three times in beam_impact: as the limit of the contact query, as the distance when
// nothing better is known, and as the upper clamp.
constexpr float kBeamRange = 300.0f;
constexpr float kBeamMinDistance = 0.01f;
constexpr std::size_t kMaxBeamImpacts = world::kPlayerSlots;
// The elimination view's lens.
constexpr float kEliminationFieldOfView = 60.0f;
constexpr float kEliminationNear = 0.1f;
constexpr float kEliminationFar = 2600.0f;

constexpr std::string_view kCategory = "world-presentation";

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
// A single bad component discards the whole vector, so a position is either taken complete or
// becomes the origin.
Vec3 finite_or_zero(const Vec3& v) { return finite(v) ? v : Vec3{}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scaled(const Vec3& v, float k) { return {v[0] * k, v[1] * k, v[2] * k}; }
// Squared length. Large but finite components can overflow it to infinity, which is why callers
// test the result as well as the vector.
float length2(const Vec3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// `v` turned from the ship's frame into the world, and back.
Vec3 to_world(const ShipFrame& ship, const Vec3& v) {
  return world::geometry::rotate(world::geometry::ship_rotation(ship), v);
}
Vec3 to_ship(const ShipFrame& ship, const Vec3& v) {
  const qorv_presentation::Quaternion q = world::geometry::ship_rotation(ship);
  // For a unit quaternion the conjugate is the inverse rotation, so this undoes to_world.
  // admit_effect stores a launch offset this way and reanchor turns it back with the ship's newer
  // rotation.
  return world::geometry::rotate(world::geometry::conjugate(q), v);
}

// The unit vector of `v`, or `fallback` when it is shorter than 1e-4 or not
// finite.
Vec3 unit_or(const Vec3& v, const Vec3& fallback) {
  if (!finite(v)) return fallback;
  const float length = std::sqrt(length2(v));
  // The components may be finite while the sum of their squares is not. Without this test the
  // division by infinity would return a zero vector instead of the fallback.
  if (!std::isfinite(length) || length <= 1e-4f) return fallback;
  return scaled(v, 1.0f / length);
}

// The strength-scaled size of shield flashes, hull impacts and plasma
// launch flashes; strengths above 1000 count as 1000.
float strength_scale(std::uint16_t strength) {
  const float s = static_cast<float>(std::min<std::uint16_t>(strength, 1000));
  // Strength 0 gives 1.0, 500 gives 1.6, and 1000 or more gives 2.2.
  return 1.0f + kStrengthScale * s / 1000.0f;
}

// A ship in play: present and not eliminated.
bool in_play(const ShipFrame& ship) { return ship.present != 0 && ship.hull > 0.0f; }

// Folds four cases into one null result: no frame, a slot the frame does not know, a ship not
// present, and a ship without hull. The pointer leads into the frame and must not be kept beyond
// it.
const ShipFrame* ship_in_play(const std::optional<WorldFrame>& frame, std::uint8_t slot) {
  if (!frame) return nullptr;
  const ShipFrame* ship = frame->find(slot);
  return ship != nullptr && in_play(*ship) ? ship : nullptr;
}

float shield_radius(const vevo_daza_dove::PreparedShip& ship) {
  // The manifest holds millimetres and the world uses metres, so 12500 becomes 12.5.
  return veva_varu::numeric::u32_to_f32(ship.manifest().gameplay_collision.shield_surface.radius_millimeters) /
         1000.0f;
}

// Layout of a shield key: bit 0 set means a relay shield with its index in bits 16 to 31; bit 0
// clear means a ship's shield with the slot in bits 8 to 15. Relay index 2 is 0x00020001, and ship
// slot 3 is 0x00000300, which is what shifting the slot left by eight produces.
bool relay_key(std::uint32_t key) { return (key & 1u) != 0; }
std::uint32_t relay_index(std::uint32_t key) { return key >> 16; }
std::uint8_t shielded_slot(std::uint32_t key) { return static_cast<std::uint8_t>(key >> 8); }

// Two shield keys name the same shield: the same relay shield, or the same
// ship's.
bool same_shield(std::uint32_t a, std::uint32_t b) {
  // The kinds must agree first, since the index and the slot sit in different bits. After that
  // only the field that belongs to the kind is compared and other bits are ignored: 0x00020001 and
  // 0x00020101 name the same relay shield.
  if (relay_key(a) != relay_key(b)) return false;
  return relay_key(a) ? relay_index(a) == relay_index(b) : shielded_slot(a) == shielded_slot(b);
}

std::optional<Vec3> relay_shield_centre(const qorv_arena_data::PreparedArena* arena, std::uint32_t key,
                                        float* radius = nullptr) {
  // On each empty result the caller's radius is left untouched; it is written only together with a
  // valid centre.
  if (arena == nullptr) return std::nullopt;
  const auto geometry = qorv_game_presentation::relay_shield::relay_shield_geometry(arena->data, relay_index(key));
  if (!geometry || !geometry->present) return std::nullopt;
  if (radius != nullptr) *radius = geometry->radius;
  return geometry->centre;
}

// Maps a kind to one of four pools. Each kind not named here, including a number outside the
// enumeration, shares pool 3, so a burst of explosions there cannot use up the places of launch
// flashes, shield flashes or hull impacts.
std::uint8_t transient_pool(std::uint32_t kind) {
  switch (static_cast<TransientKind>(kind)) {
    case TransientKind::LaunchFlash: return 0;
    case TransientKind::ShieldFlash: return 1;
    case TransientKind::HullImpact: return 2;
    default: return 3;
  }
}

// ---- the cosmetic debris world ----

// The destruction impact an elimination throws its debris with: its compact
// impact, except for beams and rams; rockets and explosions throw harder.
std::optional<qorv_runtime::physical_ship_debris::ShipDestructionImpact> destruction_impact(
    const qorv_protocol::EliminationEvent& event) {
  using qorv_protocol::EliminationWeapon;
  // An empty result does not cancel the debris: trigger_ship_debris hands it on to the cosmetic
  // world as it is.
  if (!event.impact || event.weapon == EliminationWeapon::ShieldBeam || event.weapon == EliminationWeapon::Ramming) {
    return std::nullopt;
  }
  const bool lift = event.weapon == EliminationWeapon::KineticRocket || event.weapon == EliminationWeapon::EmpRocket ||
                    event.weapon == EliminationWeapon::Explosion;
  qorv_runtime::CombatDestructionImpact compact;
  compact.position_centimetres = event.impact->position;
  compact.direction_milliper = event.impact->direction;
  compact.speed_centimetres_per_second = event.impact->speed;
  return qorv_runtime::physical_ship_debris::ShipDestructionImpact::from_compact(lift ? 1 : 0, compact);
}

// The presented pose of a ship as a body's: rotation w first.
qorv_host_api::PhysicsTransform body_pose(const ShipFrame& ship) {
  qorv_host_api::PhysicsTransform pose;
  pose.position = {ship.position[0], ship.position[1], ship.position[2]};
  // The frame keeps its quaternion as x, y, z, w, so index 3 moves to the front. Copying the four
  // values straight across would give a different rotation.
  pose.orientation = {ship.rotation[3], ship.rotation[0], ship.rotation[1], ship.rotation[2]};
  pose.linear_velocity = {ship.velocity[0], ship.velocity[1], ship.velocity[2]};
  return pose;
}

// ---- the launch and detonation lines ----

void append_float(std::string& out, float value) {
  std::array<char, 64> text{};
  // Without a precision, to_chars writes the fewest digits that read back as the same float,
  // independent of the locale. Fixed notation of the largest and the smallest float fits into 64
  // characters, so the error code is not examined.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  out.append(text.data(), written.ptr);
}

void append_position(std::string& out, const Vec3& p) {
  append_float(out, p[0]);
  out += ',';
  append_float(out, p[1]);
  out += ',';
  append_float(out, p[2]);
}

void append_centimetres(std::string& out, const Vec3& p) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != 0) out += ',';
    // Metres become whole centimetres, rounded to the nearest: 1.234 gives 123. The conversion
    // saturates, so a position beyond the integer range still yields a number.
    out += std::to_string(veva_varu::numeric::f32_to_i32_saturating(std::round(p[i] * 100.0f)));
  }
}

// Indexed by projectile kind without a bounds check. There is no name for kind 3, the decoy flare;
// log_effect returns before either launch line is built for it.
constexpr std::array<std::string_view, 3> kLaunchKindNames = {"plasma", "kinetic-rocket", "emp-rocket"};

std::string launch_line(const world::LaunchRecord& r) {
  constexpr std::array<std::string_view, 3> kSounds = {"plasma", "rocket", "none"};
  // Only type 0 varies its pitch. Type 1 is logged at the fixed pitch 1, and type 2, whose sound
  // is none, at 0.
  const float pitch = r.type == 0 ? r.sound_pitch : r.type == 1 ? 1.0f : 0.0f;
  std::string line = "[world-presentation] phase=launch-presentation outcome=spawned kind=";
  line += kLaunchKindNames[r.projectile_kind];
  // A launch without an attached owner is logged as -1, which no unsigned slot number can be
  // mistaken for.
  line += " owner=" + (r.attached ? std::to_string(r.owner_slot) : std::string("-1"));
  line += " eventSequence=" + std::to_string(r.event_sequence);
  line += " projectile=" + std::to_string(r.projectile);
  line += " strengthPermille=" + std::to_string(r.strength);
  line += " position=";
  append_position(line, r.position);
  line += " positionCentimetres=";
  append_centimetres(line, r.position);
  line += " lifetime=0.09 sound=";
  line += kSounds[r.type];
  line += " soundPitch=";
  append_float(line, pitch);
  return line;
}

std::string first_launch_line(std::string_view arena, const world::LaunchRecord& r) {
  std::string line = "[world-presentation] arena=";
  line += arena.empty() ? std::string_view("unknown") : arena;
  line += " event=projectile-launch kind=";
  line += kLaunchKindNames[r.projectile_kind];
  line += " sequence=" + std::to_string(r.event_sequence);
  line += " projectile=" + std::to_string(r.projectile);
  return line;
}

std::string detonation_line(const world::DetonationRecord& r) {
  std::string line = "[world-presentation] phase=detonation-presentation outcome=spawned profile=";
  // Profile 0 is the kinetic rocket and every other value is EMP, the same split admit_effect uses
  // to choose the explosion.
  line += r.profile == 0 ? "kinetic-rocket" : "emp";
  line += " eventSequence=" + std::to_string(r.event_sequence);
  line += " projectile=" + std::to_string(r.projectile);
  line += " position=";
  append_position(line, r.position);
  line += " scale=";
  append_float(line, r.size);
  line += " salt=" + std::to_string(r.salt);
  return line;
}

bool write(qorv_host_api::ProductHost& host, const std::string& line) {
  // False means that the host did not take the line. The callers pass this up until
  // advance_combat_effects returns false.
  return qorv_host_api::log(host, qorv_host_api::kLogInfo, kCategory, line).has_value();
}

}  // namespace

// ---------------------------------------------------------------------------
// Admission

bool WorldPresentation::admit_transient(TransientEffect effect) {
  // All pools share one vector of live effects; a pool is only a range of ids. The lowest id of
  // the range that no live effect holds is given out, so with three places and the first and third
  // taken, the new effect gets the second. A full range refuses the newcomer and leaves live
  // effects alone.
  const std::uint8_t pool = transient_pool(effect.kind);
  const std::uint64_t first = world::kTransientPoolFirst[pool];
  const std::uint64_t end = first + world::kTransientPoolCapacity[pool];
  for (std::uint64_t number = first; number < end; ++number) {
    const bool taken = std::any_of(transient_effects.begin(), transient_effects.end(),
                                   [number](const TransientEffect& live) { return live.id == number; });
    if (taken) continue;
    // Overwrites whatever id the builder set; the zero passed to explosion_effect is only a
    // placeholder until here.
    effect.id = number;
    transient_effects.push_back(effect);
    // 255 reports a success, where a refusal below reports the number of the full pool.
    observe_full_match_admission(255);
    return true;
  }
  // Despite its name, the counter counts new launch flashes turned away by a full pool; nothing
  // already live is removed.
  if (pool == 0) {
    auto& evicted = projectile_launch_counters.evicted_at_capacity;
    evicted = veva_varu::saturating_add(evicted, std::uint64_t{1});
  }
  observe_full_match_admission(pool);
  return false;
}

// Turns one record into one effect, by the type the variant holds. Ignored means the record cannot
// be shown at all, Refused that its pool is full, and Replaced that it took over the live flash of
// the same shield.
world::AdmitOutcome WorldPresentation::admit_effect(const EffectRecord& record,
                                                    const vevo_daza_dove::PreparedShip* installed_ship,
                                                    const qorv_arena_data::PreparedArena* arena) {
  using world::AdmitOutcome;
  const auto through_pool = [this](const TransientEffect& effect) {
    return admit_transient(effect) ? AdmitOutcome::Admitted : AdmitOutcome::Refused;
  };

  if (const auto* launch = std::get_if<world::LaunchRecord>(&record)) {
    // Must come before the colour lookup, which has no check of its own. All four kinds pass here,
    // the flare included, although only three are logged.
    if (launch->projectile_kind >= kLaunchColours.size()) return AdmitOutcome::Ignored;
    TransientEffect e;
    e.kind = kind_code(TransientKind::LaunchFlash);
    e.position = finite_or_zero(launch->position);
    // For a launch flash the velocity field carries a unit direction, not a speed. A missing or
    // broken direction becomes +Z.
    e.velocity = unit_or(launch->direction, {0.0f, 0.0f, 1.0f});
    // Only plasma grows with its strength; rockets and flares stay at scale 1.
    e.scale = launch->projectile_kind == 0 ? strength_scale(launch->strength) : 1.0f;
    e.color = kLaunchColours[launch->projectile_kind];
    e.intensity = kLaunchIntensity;
    e.width = kLaunchExtent;
    e.length = kLaunchExtent;
    e.duration = kLaunchDuration;
    e.anchor = world::WorldAnchor{};
    // The offset is kept in the owner's own frame, so the flash follows the muzzle as the ship
    // moves and turns. If the owner is not in play, the flash keeps the world anchor and stays
    // where it was fired.
    if (launch->attached) {
      if (const ShipFrame* owner = ship_in_play(world_frame, launch->owner_slot)) {
        e.anchor = world::ShipAnchor{launch->owner_slot,
                                     to_ship(*owner, sub(e.position, owner->position))};
      }
    }
    const AdmitOutcome outcome = through_pool(e);
    if (outcome == AdmitOutcome::Admitted) {
      auto& spawned = projectile_launch_counters.spawned;
      spawned = veva_varu::saturating_add(spawned, std::uint64_t{1});
    }
    return outcome;
  }

  if (const auto* strike = std::get_if<world::ShieldStrikeRecord>(&record)) {
    // Relay shields need the installed ship as well, because width and length of every shield
    // flash come from its shield radius.
    if (installed_ship == nullptr) return AdmitOutcome::Ignored;
    const float r = shield_radius(*installed_ship);
    float normal_radius = r;
    std::optional<Vec3> centre;
    if (relay_key(strike->shield_key)) {
      // Replaces the ship's radius with that of the relay shield, so the vector to the struck
      // point below ends on the surface of the right sphere.
      centre = relay_shield_centre(arena, strike->shield_key, &normal_radius);
    } else if (const ShipFrame* ship = ship_in_play(world_frame, shielded_slot(strike->shield_key))) {
      centre = ship->position;
    }
    if (!centre) return AdmitOutcome::Ignored;
    TransientEffect e;
    e.anchor = world::ShieldAnchor{strike->shield_key};
    e.kind = kind_code(TransientKind::ShieldFlash);
    e.position = *centre;
    const Vec3 towards = sub(strike->struck_point, *centre);
    const float distance2 = length2(towards);
    // The velocity field of a shield flash carries the vector from the centre to the shield's
    // surface in the direction of the hit. With radius 10 and a point 4 away along Z, the factor
    // is 10 / 4 = 2.5 and the result is {0, 0, 10}. A point within a millimetre of the centre, or
    // one that is not finite, has no usable direction and leaves the field at its default.
    if (std::isfinite(distance2) && distance2 > 1e-6f) {
      e.velocity = scaled(towards, normal_radius / std::sqrt(distance2));
    }
    e.scale = strength_scale(strike->strength);
    e.color = kShieldColour;
    e.intensity = kShieldIntensity;
    e.width = 2.0f * r;
    e.length = 2.0f * r;
    e.duration = kShieldDuration;
    // A shield shows one flash at a time. A new strike overwrites the live one in place and keeps
    // its id, so it restarts the flash, needs no free place and succeeds even when the pool is
    // full.
    for (TransientEffect& live : transient_effects) {
      const auto* anchor = std::get_if<world::ShieldAnchor>(&live.anchor);
      if (anchor == nullptr || !same_shield(anchor->shield_key, strike->shield_key)) continue;
      e.id = live.id;
      live = e;
      return AdmitOutcome::Replaced;
    }
    return through_pool(e);
  }

  if (const auto* impact = std::get_if<world::HullImpactRecord>(&record)) {
    TransientEffect e;
    e.kind = kind_code(TransientKind::HullImpact);
    e.position = finite_or_zero(impact->position);
    // Points back against the travel of the shot. Without a usable direction the result is {0, -1,
    // 0}.
    e.velocity = scaled(unit_or(impact->direction, {0.0f, 1.0f, 0.0f}), -1.0f);
    e.scale = strength_scale(impact->strength);
    e.color = kHullColour;
    e.intensity = kHullIntensity;
    e.width = kHullExtent;
    e.length = kHullExtent;
    e.duration = kHullDuration;
    return through_pool(e);
  }

  // std::get throws when the record holds another type, so a new record type needs its own branch
  // above this line.
  const auto& detonation = std::get<world::DetonationRecord>(record);
  const std::uint8_t profile = detonation.profile == 0 ? world::effect_builders::kKineticDetonation
                                                       : world::effect_builders::kEmpDetonation;
  return through_pool(world::effect_builders::explosion_effect(0, profile, detonation.position, detonation.direction,
                                                               detonation.velocity, detonation.size, detonation.salt)
                          .effect);
}

void WorldPresentation::admit_impact_effect(const world::ImpactEvent& event, const WorldPresentationInput& input) {
  const ShipFrame* struck = world_frame ? world_frame->find(event.slot) : nullptr;
  // A struck ship that is absent or queued is passed on as a null installed ship. admit_effect
  // then ignores a shield strike, while a hull impact does not look at the ship and is admitted
  // all the same.
  const bool shown = struck != nullptr && struck->present != 0 && struck->queued == 0;
  const vevo_daza_dove::PreparedShip* ship = shown ? input.installed_ship : nullptr;
  // Moves the effect off the struck surface by the full length of the normal.
  const Vec3 at = add(event.position, event.normal);
  // Kind 1 is a hull hit and everything else a shield hit. The shifted slot leaves bit 0 of the
  // key clear, which marks it as a ship's shield.
  if (event.kind == 1) {
    (void)admit_effect(world::HullImpactRecord{at, event.direction, event.strength_permille}, ship, input.arena);
  } else {
    (void)admit_effect(world::ShieldStrikeRecord{std::uint32_t{event.slot} << 8, at, event.strength_permille}, ship,
                       input.arena);
  }
}

// ---------------------------------------------------------------------------
// The frame step

namespace {

// The frame step's own view of the presentation it advances.
class CombatStep {
 public:
  // Built for one call and holding references only, so it must not outlive the input. The relay
  // and the host are used without a null check. The scratch list belongs to the presentation,
  // which lets its memory be reused from frame to frame.
  CombatStep(WorldPresentation& p, const WorldPresentationInput& input, std::vector<world::StrategicExplosion>& scratch)
      : p_(p), input_(input), explosions_(scratch) {
    const float delta = input.frame_delta;
    // A negative, zero, infinite or NaN delta becomes 0: nothing ages in that frame, but queued
    // facts are still handled. The cosmetic world and the beams read the raw delta instead.
    dt_ = std::isfinite(delta) && delta > 0.0f ? delta : 0.0f;
  }

  // The order matters. Ageing comes first, so it frees ids for this frame's effects and does not
  // age them before they are shown. Strategic changes and eliminations trigger debris before the
  // cosmetic world steps, so new debris moves in the same frame. Reanchoring comes last to place
  // the new effects too; after a failed log line it is skipped, as are the beam impacts.
  bool run() {
    age_transients();
    age_wrecks();
    advance_collapses();
    compare_strategic_state();
    take_eliminations();
    step_cosmetic_world();
    if (!take_relay_effects()) return false;
    make_beam_impacts();
    reanchor();
    return true;
  }

 private:
  void age_transients() {
    std::uint64_t retired = 0;
    auto& effects = p_.transient_effects;
    for (auto& e : effects) e.age += dt_;
    std::erase_if(effects, [&retired](const TransientEffect& e) {
      // An effect goes as soon as its age equals its duration. Only launch flashes are counted as
      // retired, to match the spawned counter in admit_effect.
      if (e.age < e.duration) return false;
      retired += e.kind == kind_code(TransientKind::LaunchFlash) ? 1 : 0;
      return true;
    });
    auto& counter = p_.projectile_launch_counters.retired;
    counter = veva_varu::saturating_add(counter, retired);
  }

  // Compacts the wrecks in place: a wreck whose slot shows a ship again
  // after it was seen absent goes, and every wreck cools.
  void age_wrecks() {
    auto& wrecks = p_.cooling_wreckage;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < wrecks.size(); ++i) {
      world::CoolingWreckage& wreck = wrecks[i];
      const ShipFrame* ship = p_.world_frame ? p_.world_frame->find(wreck.ship.player_slot) : nullptr;
      // An elimination can arrive while the frame still shows the ship as present. Without the
      // seen_absent condition the wreck would vanish on the next frame; with it, the wreck goes
      // only once the slot has been empty and is filled again.
      if (ship != nullptr && ship->present != 0 && wreck.seen_absent) continue;
      // A slot the frame does not list at all is not taken as absent, so the flag stays as it is.
      if (ship != nullptr && ship->present == 0) wreck.seen_absent = true;
      wreck.age = std::min(wreck.age + dt_, world::kCoolingWreckageMaxAge);
      if (wreck.age >= world::kCoolingWreckageMaxAge) continue;
      // Skipped while nothing has been removed yet, since the wreck would otherwise be moved onto
      // itself.
      if (kept != i) wrecks[kept] = std::move(wreck);
      ++kept;
    }
    wrecks.resize(kept);
  }

  // Holds copied values, so a collapse may be erased before its bursts are admitted.
  struct Burst {
    Vec3 position;
    float size;
    std::uint32_t seed;
  };

  void advance_collapses() {
    std::array<Burst, kMaxBurstsPerFrame> bursts{};
    std::size_t count = 0;
    const auto fire = [&](const Vec3& position, float size, std::uint32_t seed) {
      if (count < bursts.size()) bursts[count++] = {position, size, seed};
    };
    for (world::TowerCollapse& c : p_.tower_collapses) {
      c.age = std::min(c.age + dt_, kCollapseLifetime);
      // The stage counts the bursts already fired, so each fires once whatever the frame length.
      // Ages 0.2 and then 0.55 fire the first and later the second; a jump from 0.1 to 0.6 fires
      // both in one step, the first one first.
      if (c.age >= kSecondBurstAge) {
        if (c.stage == 0) fire(c.first_burst, kFirstBurstSize, c.socket_seed ^ kFirstBurstSeed);
        if (c.stage <= 1) fire(c.second_burst, kSecondBurstSize, c.socket_seed ^ kSecondBurstSeed);
        c.stage = 2;
      } else if (c.age >= kFirstBurstAge && c.stage == 0) {
        fire(c.first_burst, kFirstBurstSize, c.socket_seed ^ kFirstBurstSeed);
        c.stage = 1;
      }
    }
    // Runs after the bursts are collected, so even a step that covers the whole lifetime still
    // fires them.
    std::erase_if(p_.tower_collapses, [](const world::TowerCollapse& c) { return c.age >= kCollapseLifetime; });
    for (std::size_t i = 0; i < count; ++i) strategic_explosion(bursts[i].position, bursts[i].size, bursts[i].seed);
  }

  // Strategic explosions point straight up and have no velocity of their own. When the pool is
  // full the explosion is simply left out.
  void strategic_explosion(const Vec3& position, float size, std::uint32_t seed) {
    (void)p_.admit_transient(world::effect_builders::explosion_effect(
                                 0, world::effect_builders::kStrategicExplosion, position, {0.0f, 1.0f, 0.0f}, {},
                                 size, seed)
                                 .effect);
  }

  // Finds destroyed structures by comparing the last captured state with the relay's latest one,
  // since the effects come from differences between two states.
  void compare_strategic_state() {
    namespace fx = world::strategic_fx;
    world::StrategicEffects& captured = p_.strategic_effects;
    const qorv_protocol::StrategicState* state = input_.relay->latest_strategic_state();
    const qorv_arena_data::PreparedArena* arena = input_.arena;
    // With the capture dropped, the next usable state only sets a new baseline and causes no
    // explosions.
    if (state == nullptr || arena == nullptr) {
      fx::clear(captured);
      return;
    }
    // Tick 0 is not compared: the old capture is dropped and only the arena is noted, so the first
    // later tick becomes the baseline.
    if (state->tick() == 0) {
      fx::clear(captured);
      captured.captured = 1;
      captured.arena = arena->arena_id;
      return;
    }
    const std::array<std::uint8_t, 32> identity = fx::decode_identity(state->arena_digest().as_str());
    // A comparison is meaningful only within one match: same arena, same digest, and a tick that
    // has not gone back. A fall from tick 500 to 20 therefore counts as a new match. The optionals
    // are tested before they are read.
    const bool same_match = captured.captured == 1 && captured.arena == arena->arena_id && captured.identity &&
                            *captured.identity == identity && captured.tick && *captured.tick <= state->tick();
    // This tick has already been compared, which is usual when frames come faster than states.
    if (same_match && *captured.tick == state->tick()) return;
    // The list outlives the frame; without this, earlier explosions would fire again.
    explosions_.clear();
    // Across two matches the differences are not destructions, so a new match only passes through
    // the capture below.
    if (same_match) {
      fx::socket_destructions(captured, *arena, *state, explosions_);
      fx::hangar_destructions(captured, *arena, *state, explosions_);
      fx::deployable_destructions(captured, *arena, *state, explosions_);
      fx::deployment_vents(captured, *arena, *state, explosions_);
    }
    // Must follow the four comparisons, which read the previous capture that this call overwrites.
    fx::capture(captured, *arena, identity, *state);
    for (const world::StrategicExplosion& e : explosions_) {
      strategic_explosion(e.position, e.size, e.seed);
      // 255 marks an explosion without a structure, which has no tower to break or collapse.
      if (e.structure != 255) {
        trigger_tower_debris(*arena, e.socket);
        start_collapse(*arena, e);
      }
      // Deployable explosions carry the deployable's own team (1 or 2), so
      // its identity, never 0 for a deployable, is what marks them.
      if (e.deployable_id != 0) trigger_deployable_debris(e);
    }
  }

  // The cosmetic world's triggers and step; a refused host call ends the
  // cosmetic world with its stage, never the frame.
  void trigger_tower_debris(const qorv_arena_data::PreparedArena& arena, std::uint32_t socket) {
    // Read afresh at each trigger, because a refusal earlier in the same frame may have ended the
    // cosmetic world.
    world::RenderedCosmeticDestructionPhysics* cosmetic = p_.cosmetic_physics.get();
    if (cosmetic == nullptr || !cosmetic->has_tower_debris()) return;
    if (!cosmetic->trigger_tower(*input_.host, arena, socket)) {
      p_.disable_remote_cosmetic_physics(*input_.host, world::CosmeticStage::TowerTrigger);
    }
  }

  void trigger_deployable_debris(const world::StrategicExplosion& e) {
    world::RenderedCosmeticDestructionPhysics* cosmetic = p_.cosmetic_physics.get();
    if (cosmetic == nullptr || !cosmetic->has_deployable_debris()) return;
    if (!cosmetic->trigger_deployable(*input_.host, e)) {
      p_.disable_remote_cosmetic_physics(*input_.host, world::CosmeticStage::DeployableTrigger);
    }
  }

  void trigger_ship_debris(std::uint8_t victim, const ShipFrame& wreck, const qorv_protocol::EliminationEvent& event) {
    world::RenderedCosmeticDestructionPhysics* cosmetic = p_.cosmetic_physics.get();
    // The caller has to check that a ship is installed; this reference is taken without a test.
    const vevo_daza_dove::PreparedShip& ship = *input_.installed_ship;
    // A ship whose manifest has no destruction components has no pieces to throw, so the host is
    // not asked.
    const bool components = ship.manifest().destruction && !ship.manifest().destruction->components.empty();
    if (cosmetic == nullptr || !cosmetic->has_ship_debris() || !components) return;
    if (!cosmetic->trigger_ship(*input_.host, ship, victim, event.destruction_seed, destruction_impact(event),
                                body_pose(wreck), wreck.cannon_pitch)) {
      p_.disable_remote_cosmetic_physics(*input_.host, world::CosmeticStage::ShipTrigger);
    }
  }

  void step_cosmetic_world() {
    if (!p_.cosmetic_physics) return;
    if (!p_.cosmetic_physics->step(*input_.host, input_.frame_delta)) {
      p_.disable_remote_cosmetic_physics(*input_.host, world::CosmeticStage::Step);
      // Leaves before the debris is read, so nothing is taken from a world that has just been
      // ended.
      return;
    }
    p_.cosmetic_physics->read_debris(p_.authority_tower_fragments, p_.authority_deployable_debris,
                                     p_.authority_detached_components, p_.authority_wreck_hulls);
    // The flags are raised only after read_debris has filled the lists they vouch for.
    p_.tower_fragments_valid = true;
    p_.deployable_debris_valid = true;
    p_.ship_debris_valid = world::kDebrisFromCosmeticWorld;
  }

  void start_collapse(const qorv_arena_data::PreparedArena& arena, const world::StrategicExplosion& e) {
    auto& collapses = p_.tower_collapses;
    // A socket has at most one running collapse; a second explosion there neither restarts nor
    // doubles it.
    const bool running = std::any_of(collapses.begin(), collapses.end(),
                                     [&](const world::TowerCollapse& c) { return c.socket == e.socket; });
    if (running) return;
    const auto& data = arena.data;
    if (e.socket >= data.sockets.size()) return;
    const auto& socket = data.sockets[e.socket];
    if (!socket.deployment_assembly_index || *socket.deployment_assembly_index >= data.infrastructure_products.size()) {
      return;
    }
    const auto& product = data.infrastructure_products[*socket.deployment_assembly_index];
    if (!product.destruction) return;
    const auto& d = *product.destruction;
    // The collapse is made for exactly this layout. A product that differs in any count still gets
    // its explosion and debris but no collapse.
    const bool fixed_form = d.components.size() == kCollapsePieces && d.maximum_components == kCollapsePieces &&
                            d.maximum_hero_bodies == kCollapseHeroBodies &&
                            d.maximum_gpu_secondary_fragments == kCollapseFragments &&
                            d.maximum_concurrent_collapses == kCollapsesAtOnce;
    if (!fixed_form || !world::tower_collapse::has_exact_secondary_profiles(d.components)) return;
    // Returns a pointer into the arena's own component list, or null when no piece has that
    // profile. It is used only within this function.
    const auto piece_of = [&](std::uint8_t kind) {
      const auto found = std::find_if(d.components.begin(), d.components.end(), [kind](const auto& piece) {
        return static_cast<std::uint8_t>(piece.destruction_profile) == kind;
      });
      return found == d.components.end() ? nullptr : &*found;
    };
    const auto* first = piece_of(1);
    const auto* second = piece_of(2);
    if (first == nullptr || second == nullptr) return;

    world::TowerCollapse collapse;
    collapse.arena = arena.arena_id;
    collapse.socket = e.socket;
    // Derived from the socket alone, so the same tower collapses with the same seeds each time.
    collapse.socket_seed = e.socket ^ kSocketSeed;
    collapse.first_burst =
        world::tower_collapse::component_burst_position(socket, product, *first, kFirstBurstFraction);
    collapse.second_burst =
        world::tower_collapse::component_burst_position(socket, product, *second, kSecondBurstFraction);
    collapse.structure = e.structure;
    if (collapses.size() >= world::kMaxTowerCollapses) {
      // The oldest goes; between equal ages the greater socket.
      const auto oldest = std::max_element(collapses.begin(), collapses.end(), [](const auto& a, const auto& b) {
        return a.age < b.age || (a.age == b.age && a.socket < b.socket);
      });
      collapses.erase(oldest);
    }
    collapses.push_back(std::move(collapse));
  }

  void take_eliminations() {
    // Overwritten by every take; the name only makes the record whole.
    qorv_protocol::EliminationEvent event{.victim_name = *qorv_protocol::ProtocolText<64>::try_new("victim")};
    while (input_.relay->take_elimination(event)) eliminate(event);
  }

  // A victim known to the frame leaves debris, a wreck and an explosion. The local player's
  // elimination is handled even when the frame does not know the ship.
  void eliminate(const qorv_protocol::EliminationEvent& event) {
    const std::uint8_t v = event.victim_id;
    const ShipFrame* victim = p_.world_frame ? p_.world_frame->find(v) : nullptr;
    if (victim != nullptr) {
      // A copy, because the wreck list keeps the ship's last state beyond this frame.
      const ShipFrame wreck = *victim;
      const auto& q = wreck.rotation;
      const float q2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
      // Only the physics debris depends on a sound pose; wreck and explosion are made regardless.
      // The squared length of the rotation must lie within 0.001 of 1: a lone w of 1.0004 gives
      // about 1.0008 and passes, 1.001 gives about 1.002 and does not.
      const bool sound_pose = finite(wreck.position) && finite(wreck.velocity) && std::isfinite(q[3]) &&
                              finite({q[0], q[1], q[2]}) && q2 >= 0.999f && q2 <= 1.001f;
      if (input_.installed_ship != nullptr && sound_pose) trigger_ship_debris(v, wreck, event);

      auto& wrecks = p_.cooling_wreckage;
      std::erase_if(wrecks, [v](const world::CoolingWreckage& w) { return w.ship.player_slot == v; });
      // The last value seeds seen_absent. If the ship is already gone from this frame, its next
      // appearance removes the wreck; otherwise an absence has to be seen first.
      if (wrecks.size() < kMaxWrecks) wrecks.push_back({wreck, 0.0f, wreck.present == 0});
      (void)p_.admit_transient(world::effect_builders::explosion_effect(0, world::effect_builders::kShipDestruction,
                                                                        wreck.position, wreck.velocity,
                                                                        wreck.velocity, kShipDestructionSize, v)
                                   .effect);
    }
    if (p_.has_owner && v == p_.owner_slot) arm_local_elimination(event, victim);
  }

  void arm_local_elimination(const qorv_protocol::EliminationEvent& event, const ShipFrame* victim) {
    world::CombatFeelObservation& feel = p_.camera.combat_feel_observation;
    if (feel.recording.value_or(false)) {
      feel.local_eliminations = veva_varu::saturating_add(feel.local_eliminations, std::uint64_t{1});
    }
    const std::optional<Camera>& presented = p_.camera.camera;
    world::EliminationCamera e;
    e.marker = presented ? 1 : 0;
    if (presented) e.eye = presented->eye;
    // The view turns to the victim's position; without a victim it keeps the target already on
    // screen. With neither, focus_known is not set.
    if (victim != nullptr) {
      e.focus = victim->position;
      e.focus_known = 1;
    } else if (presented) {
      e.focus = presented->target;
      e.focus_known = 1;
    }
    // The elimination view starts from the eye and up vector last shown, so the viewpoint does not
    // jump; only the target and the lens change.
    if (presented) {
      Camera view;
      view.up = presented->up;
      view.eye = presented->eye;
      view.target = e.focus;
      view.field_of_view_degrees = kEliminationFieldOfView;
      view.near_distance = kEliminationNear;
      view.far_distance = kEliminationFar;
      view.last = presented->last;
      // An unusable view leaves the camera unset, while eye, focus and killer are still recorded.
      if (is_valid(view)) e.camera = view;
    }
    e.elapsed = 0.0f;
    // A missing attacker or a self-elimination counts as no known killer. The slot below falls
    // back to 0 without an attacker, which is also a real slot number, so it means something only
    // when this flag is set.
    e.killer_known = event.attacker_id && *event.attacker_id != event.victim_id ? 1 : 0;
    e.killer_slot = event.attacker_id.value_or(0);
    e.own_slot = event.victim_id;
    p_.camera.elimination_camera = e;
  }

  // The relay's queued facts: counted, logged when asked, admitted. A line
  // the host does not take ends the frame's drain and fails the step.
  bool take_relay_effects() {
    RenderedPresentationRelay& relay = *input_.relay;
    EffectRecord record;
    while (relay.take_presentation_effect(record)) {
      // Counts before logging and admission, so a record that is later ignored or refused is still
      // included.
      count_for_combat_feel(record);
      if (!log_effect(record)) {
        // Empties the queue, so the rest of this frame's facts do not turn up as late effects in
        // the next one. The record whose line failed is not admitted either.
        while (relay.take_presentation_effect(record)) {
        }
        return false;
      }
      (void)p_.admit_effect(record, input_.installed_ship, input_.arena);
    }
    return true;
  }

  // Rocket and flare launches and detonations are not counted. Beam impacts do not come through
  // here, since they are never queued in the relay.
  void count_for_combat_feel(const EffectRecord& record) {
    world::CombatFeelObservation& feel = p_.camera.combat_feel_observation;
    if (!feel.recording.value_or(false)) return;
    const auto bump = [](std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); };
    if (const auto* launch = std::get_if<world::LaunchRecord>(&record)) {
      if (launch->projectile_kind == 0) bump(feel.plasma_launches);
    } else if (std::holds_alternative<world::ShieldStrikeRecord>(record)) {
      bump(feel.shield_strikes);
    } else if (std::holds_alternative<world::HullImpactRecord>(record)) {
      bump(feel.hull_impacts);
    }
  }

  // True also when there was nothing to write; only a line the host did not take gives false.
  bool log_effect(const EffectRecord& record) {
    qorv_host_api::ProductHost& host = *input_.host;
    if (const auto* launch = std::get_if<world::LaunchRecord>(&record)) {
      // Guards the name tables, which hold three entries each. The record is still admitted as an
      // effect afterwards.
      if (launch->projectile_kind > 2 || launch->type > 2) return true;
      if (input_.effect_log_lines && !write(host, launch_line(*launch))) return false;
      // Entry 1 belongs to plasma and entry 2 to both rocket kinds together, so whichever rocket
      // comes first uses up the line. It is written even when the per-effect lines are switched
      // off.
      bool& once = p_.arena_once[launch->projectile_kind == 0 ? 1 : 2];
      if (!once) {
        if (!write(host, first_launch_line(p_.arena_label.value_or(""), *launch))) return false;
        // Set only after the host took the line, so a failed one is tried again at a later launch.
        once = true;
      }
      return true;
    }
    if (const auto* detonation = std::get_if<world::DetonationRecord>(&record)) {
      if (input_.effect_log_lines && !write(host, detonation_line(*detonation))) return false;
    }
    return true;
  }

  // Turns each continuous beam into separate impacts: one at once when it starts, then one about
  // every 0.1 seconds.
  void make_beam_impacts() {
    if (!p_.world_frame || input_.installed_ship == nullptr) return;
    const vevo_daza_dove::PreparedShip& installed = *input_.installed_ship;
    const float r = shield_radius(installed);
    // Limited to one pulse length, so a long frame gives a beam at most one impact. NaN is tested
    // separately, because min and max do not reliably filter it.
    const float step = std::isnan(input_.frame_delta) ? 0.0f : std::min(std::max(input_.frame_delta, 0.0f), kBeamPulse);
    world::BeamPulses& pulses = p_.beam_pulses;
    std::array<bool, world::kPlayerSlots> firing{};
    std::array<EffectRecord, kMaxBeamImpacts> impacts;
    std::size_t count = 0;
    for (const ShipFrame& shooter : p_.world_frame->ships()) {
      const std::uint8_t slot = shooter.player_slot;
      // The slot indexes the pulse arrays, so it is checked before anything else.
      if (slot >= world::kPlayerSlots || shooter.beam_on == 0 || shooter.beam_target_present == 0) continue;
      const ShipFrame* target = ship_in_play(p_.world_frame, shooter.beam_target_player_slot);
      if (target == nullptr) continue;
      firing[slot] = true;
      bool impact = false;
      if (pulses.pulsing[slot] == 0) {
        pulses.pulsing[slot] = 1;
        pulses.timer[slot] = kBeamPulse;
        impact = true;
      } else {
        // With steps of 0.04 the timer runs 0.1, 0.06, 0.02, -0.02, and the last value causes an
        // impact.
        pulses.timer[slot] -= step;
        if (pulses.timer[slot] <= kBeamPulseDone) {
          impact = true;
          // Adding the pulse instead of setting it carries the overshoot along: -0.02 becomes
          // 0.08, so the average rate holds at any frame length.
          pulses.timer[slot] = std::max(pulses.timer[slot] + kBeamPulse, 0.0f);
        }
      }
      if (impact && count < impacts.size()) impacts[count++] = beam_impact(shooter, *target, installed, r);
    }
    for (std::size_t slot = 0; slot < world::kPlayerSlots; ++slot) {
      // A beam that stopped, or whose target is out of play, loses its rhythm. When it fires again
      // it hits at once instead of waiting out an old timer.
      if (firing[slot]) continue;
      pulses.pulsing[slot] = 0;
      pulses.timer[slot] = 0.0f;
    }
    // Admitted directly, so beam impacts reach neither the log nor the combat-feel counters.
    for (std::size_t i = 0; i < count; ++i) (void)p_.admit_effect(impacts[i], input_.installed_ship, input_.arena);
  }

  EffectRecord beam_impact(const ShipFrame& shooter, const ShipFrame& target, const vevo_daza_dove::PreparedShip& ship,
                           float radius) const {
    // The installed ship's geometry serves for every shooter; only the cannon pitch is the
    // shooter's own.
    const auto rig = world::effect_geometry::cannon_presentation_rig(&ship, shooter.cannon_pitch);
    const world::effect_geometry::MuzzlePose muzzle = world::effect_geometry::muzzle_pose(shooter, rig);
    // With the shield up, the muzzle itself is given as the struck point. admit_effect uses only
    // its direction from the shield's centre, so the flash faces the shooter. Strength 0 keeps the
    // scale at 1.
    if (target.shield > 0.0f) {
      return world::ShieldStrikeRecord{std::uint32_t{target.player_slot} << 8, muzzle.position, 0};
    }
    // With the shield down the target is still treated as a sphere of the shield radius, not as
    // its exact hull.
    const auto contact = qorv_simulation::sustained_beam::beam_ray_sphere_contact_distance(
        muzzle.position, muzzle.direction, target.position, radius, kBeamRange);
    // The distance is the contact if there is one, else the shooter's own beam range, else 300.
    // isnormal rejects zero, NaN and infinity in the reported range.
    float distance = kBeamRange;
    if (contact) {
      distance = *contact;
    } else if (std::isnormal(shooter.beam_range) && shooter.beam_range > 0.0f) {
      distance = shooter.beam_range;
    }
    // A contact at 0 becomes 0.01 and a reported range of 450 becomes 300, so the impact stays in
    // front of the muzzle and within reach.
    distance = std::clamp(distance, kBeamMinDistance, kBeamRange);
    return world::HullImpactRecord{add(muzzle.position, scaled(muzzle.direction, distance)), muzzle.direction, 0};
  }

  // Moves the positions only; directions in the velocity field stay as they were set at admission.
  // World-anchored effects are left alone.
  void reanchor() {
    for (TransientEffect& e : p_.transient_effects) {
      if (const auto* shield = std::get_if<world::ShieldAnchor>(&e.anchor)) {
        if (relay_key(shield->shield_key)) {
          // When the shield or ship can no longer be found, the effect finishes its time at the
          // last known position.
          if (const auto centre = relay_shield_centre(input_.arena, shield->shield_key)) e.position = *centre;
        } else if (const ShipFrame* ship = ship_in_play(p_.world_frame, shielded_slot(shield->shield_key))) {
          e.position = ship->position;
        }
      } else if (const auto* carried = std::get_if<world::ShipAnchor>(&e.anchor)) {
        if (const ShipFrame* ship = ship_in_play(p_.world_frame, carried->slot)) {
          // The stored offset is turned by this frame's rotation, so the flash stays at the same
          // point of the ship.
          e.position = add(ship->position, to_world(*ship, carried->local_offset));
        }
      }
    }
  }

  WorldPresentation& p_;
  const WorldPresentationInput& input_;
  std::vector<world::StrategicExplosion>& explosions_;
  float dt_ = 0.0f;
};

}  // namespace

// Returns false only when the host did not take a log line. The effects already admitted remain in
// place.
bool WorldPresentation::advance_combat_effects(const WorldPresentationInput& input) {
  return CombatStep(*this, input, strategic_explosions_).run();
}

}  // namespace qorv_game_product
