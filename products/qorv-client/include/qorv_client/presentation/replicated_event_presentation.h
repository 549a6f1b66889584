#pragma once
// What the client shows of replicated facts: a projectile fact becomes a
// presentation effect (a launch flash and sound, a hit, a terminal fact, a
// rocket detonation), and an elimination becomes a kill-feed line.
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "qorv_client/presentation/projectile_presentation.h"
#include "qorv_protocol/elimination_event.h"
#include "qorv_protocol/projectile_event.h"
#include "veva_varu/inline_text.h"

namespace qorv_client::presentation::replicated_event_presentation {

// What every launch effect carries.
struct LaunchEffectFields {
  std::int64_t caller_value = 0;  // the caller's own value, carried unchanged
  std::uint64_t event_sequence = 0;
  std::int64_t tick = 0;
  std::int32_t identifier = 0;
  std::array<float, 3> position{};  // metres
  std::array<float, 3> velocity{};  // of the live projectile; (0, 0, 1) when none is
  std::optional<std::uint8_t> owner;  // the live projectile's "o"
  std::uint16_t charge = 0;
  qorv_protocol::ReplicatedProjectileKind kind = qorv_protocol::ReplicatedProjectileKind::Plasma;
  bool operator==(const LaunchEffectFields&) const = default;
};

struct PlasmaLaunchEffect {
  float pitch = 1.0f;  // lower for a stronger charge, varied by the sequence
  LaunchEffectFields launch;
  bool operator==(const PlasmaLaunchEffect&) const = default;
};
struct RocketLaunchEffect {
  LaunchEffectFields launch;
  bool operator==(const RocketLaunchEffect&) const = default;
};
struct FlareLaunchEffect {
  LaunchEffectFields launch;
  bool operator==(const FlareLaunchEffect&) const = default;
};

// What a hit struck: a ship (kind 0, its player id) or a relay shield
// (kind 1, its socket).
struct HitTarget {
  std::uint8_t kind = 0;
  std::uint16_t identifier = 0;
  bool operator==(const HitTarget&) const = default;
};

struct HitEffect {
  HitTarget target;
  std::array<float, 3> position{};
  std::uint16_t charge = 0;
  bool operator==(const HitEffect&) const = default;
};

struct TerminalEffect {
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};
  std::uint16_t charge = 0;
  bool operator==(const TerminalEffect&) const = default;
};

struct RocketDetonationEffect {
  std::uint64_t event_sequence = 0;
  std::int32_t identifier = 0;
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};
  std::array<float, 3> impact_velocity{};  // the same velocity again, for the blast
  float strength = 0.0f;                   // 1.2 kinetic, 2.0 EMP
  std::uint32_t sequence_low = 0;          // the event sequence's low 32 bits
  bool emp = false;
  bool operator==(const RocketDetonationEffect&) const = default;
};

// The variant's index less one is the effect's tag: 0 plasma launch, 1
// rocket launch, 2 flare launch, 3 hit, 4 terminal fact, 5 detonation.
using ProjectilePresentationEffect =
    std::variant<std::monostate, PlasmaLaunchEffect, RocketLaunchEffect, FlareLaunchEffect, HitEffect, TerminalEffect,
                 RocketDetonationEffect>;

std::optional<std::uint8_t> effect_tag(const ProjectilePresentationEffect& effect);

// The effect of one projectile fact. A rocket detonation also removes the
// rocket from `state` (with a removal mark at the fact's tick).
ProjectilePresentationEffect projectile_presentation_effect(
    std::int64_t caller_value, projectile_presentation::ProjectilePresentationState& state,
    const qorv_protocol::ReplicatedProjectileEvent& event);

inline constexpr std::size_t kFeedLineBytes = 192;

// "attacker @ victim // CAUSE", with "TEAM KILL // ", "SELF-DESTRUCTION // "
// or "DESTROYED // " forms by relation.
veva_varu::InlineText<kFeedLineBytes> elimination_feed_line(const qorv_protocol::EliminationEvent& event);

}  // namespace qorv_client::presentation::replicated_event_presentation
