#pragma once
// The small records of the match: how it ended, the two hangars' captures,
// hangar damage, elimination rewards, the timeout standings and the teams'
// tactical designations. Times in strategic ticks, energy and damage in
// milli-units.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_simulation/team.h"

namespace qorv_simulation {

enum class MatchEndReason : std::uint8_t { HangarCaptured = 0, TimeRanOut = 1, NotEnded = 2 };

// Four bytes: whether and how the match ended.
struct MatchOutcome {
  bool complete = false;        // every later tick and command is refused or does nothing
  Team winner = Team::None;     // None: a draw, or not decided
  MatchEndReason end_reason = MatchEndReason::NotEnded;
  Team captured_by = Team::None;  // the team that completed a capture
  bool operator==(const MatchOutcome&) const = default;
};

// One hangar side's capture.
struct HangarCapture {
  std::uint32_t ticks = 0;   // progress in strategic ticks
  Team team = Team::None;    // the capturing team; None: no capture recorded
  bool active = false;
  std::uint8_t capturer = 0;  // fleet handle of the ship whose presence drives it
  bool operator==(const HangarCapture&) const = default;
};

struct CaptureView {
  std::uint32_t ticks = 0;
  std::uint16_t progress_permille = 0;  // min(1000, ticks x 1000 / capture duration)
  Team team = Team::None;
  bool active = false;
  std::uint8_t capturer = 0;
  PhysicalSide hangar = PhysicalSide::A;
  bool operator==(const CaptureView&) const = default;
};

struct HangarDamage {
  std::uint32_t absorbed_damage = 0;
  std::uint8_t side = 0;  // hangar index
  bool disabled = false;  // the hit brought the integrity to 0
  bool operator==(const HangarDamage&) const = default;
};

struct EliminationReward {
  std::uint64_t score_before = 0;
  std::uint64_t score_after = 0;
  std::uint32_t energy_before = 0;
  std::uint32_t energy_after = 0;
  std::uint8_t handle = 0;
  Team team = Team::None;
  bool operator==(const EliminationReward&) const = default;
};

// One team's standing when the time runs out; compared field by field in
// this order, the first difference deciding.
struct TimeoutStanding {
  std::uint64_t hangar_integrity = 0;     // summed over the hangars it holds
  std::uint32_t hangar_defence = 0;       // per held hangar: protected 2, weakened 1, exposed 0
  std::uint64_t powered_power_cores = 0;  // completed power cores on powered sockets of the team
  std::uint64_t powered_sockets = 0;      // powered sockets of the team, roots included
  std::int64_t score = 0;                 // the team's score counter, compared signed
  std::uint64_t active_ships = 0;
  bool operator==(const TimeoutStanding&) const = default;
};

enum class DesignationTargetTag : std::uint8_t { Hangar = 0, Socket = 1 };

// What a team should attack: the enemy hangar or one socket.
struct TacticalDesignation {
  bool present = false;
  std::int32_t revision = 0;  // up by one with every change, 1 after 2^31 - 1
  std::uint64_t tick = 0;     // match tick of the last change
  DesignationTargetTag target = DesignationTargetTag::Hangar;
  std::uint16_t socket = 0;   // target Socket
  std::optional<std::uint8_t> designator{};  // the ship that set it; none when the match reset it
  Team team = Team::None;
  bool operator==(const TacticalDesignation&) const = default;
};

enum class DesignationRejection : std::uint8_t {
  ActorMissing = 0,
  ActorInactive = 1,
  ActorTeamMismatch = 2,
  RevisionConflict = 3,
  TargetInvalid = 4,
  TargetNotHostile = 5,
  StructureMissing = 6,
  OutOfRange = 7,
};

// The variant's name ("RevisionConflict", ...).
std::string_view name(DesignationRejection rejection);

}  // namespace qorv_simulation
