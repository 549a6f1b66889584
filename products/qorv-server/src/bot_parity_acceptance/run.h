#pragma once
// One advance of the bot parity harness: the harness's record and the world
// it reads, with the steps of the observation pass (observation.cpp), the
// corridor and guided-threat phases (bot_parity_acceptance.cpp) and the
// plasma cadence (plasma.cpp).
#include <string>

#include "qorv_server/bot_parity_acceptance.h"

namespace qorv_server::bot_parity_acceptance {

class BotParityAcceptance::Run {
 public:
  Run(BotParityAcceptance& harness, ParityWorld& world) : h(harness), w(world) {}

  Step advance();

  // --- Lines ---
  Step info(const std::string& line);
  // Writes the failure line for `reason` and fails with it.
  Failure fail(FailureReason reason);
  static Failure invariant(std::string what = "a world or record the step needs is missing") {
    return Failure{std::nullopt, std::move(what)};
  }
  // The runtime refused to move, stage or steer `slot`.
  static Failure refused(std::string_view what, std::uint8_t slot) {
    return invariant("the runtime refused to " + std::string(what) + " player:" + std::to_string(slot));
  }

  // --- Observation (observation.cpp) ---
  Step observe();
  Step observe_slot(std::uint8_t slot, std::uint64_t tick);
  Step observe_constructions();
  Step observe_plasma_journal();
  Step observe_flare_journal();
  Step flare_verdict();

  // --- Corridor and guided threat ---
  Step phase_step();
  Step relocate_corridor();
  // A new decision of the shooter: true to go on, false to wait.
  std::expected<bool, Failure> new_shooter_decision();
  std::optional<qorv_protocol::ControlState> require_blocked() const;
  Step clear_friendly();
  Step await_clear_fire();
  Step arm_guided_threat();
  Step release_guided_trigger();
  Step await_guided_launch();
  Step await_graph_evidence();

  // --- Plasma cadence (plasma.cpp) ---
  std::optional<std::array<std::uint8_t, 2>> plasma_acceptance_attackers() const;
  Step arm_plasma_cadence();
  Step stage_current_plasma_pair();
  Step plasma_cadence();
  Step restore_plasma_bot_control();

  // --- Shared ---
  std::uint64_t tick() const { return w.match_tick().value_or(0); }
  // More than `budget` match ticks since `since`; never without a match.
  bool ticks_exceeded(std::uint64_t since, std::uint64_t budget) const;
  bool apply(const qorv_runtime::ControlInput& input) { return w.apply_control(input); }
  // A framed input of epoch 1 for `slot`.
  static qorv_runtime::ControlInput framed(std::uint8_t slot, std::uint64_t sequence,
                                           const qorv_protocol::ControlState& controls);

  BotParityAcceptance& h;
  ParityWorld& w;
};

// Team-1 and team-2 poses of the staging: heading 0 facing +z, and the half
// turn about the vertical axis.
inline constexpr qorv_host_api::PhysicsOrientation kFacingNorth{1.0f, 0.0f, 0.0f, 0.0f};
inline constexpr qorv_host_api::PhysicsOrientation kFacingSouth{0.0f, 0.0f, 1.0f, 0.0f};

// Distances of the staging, world metres: the target ahead of its shooter,
// the other ships parked aside and spread along the row.
inline constexpr float kTargetAhead = 50.0f;
inline constexpr float kParkedOffset = 400.0f;
inline constexpr float kParkedSpacing = 12.0f;

// Text forms of the lines.
std::string slot_text(const std::optional<std::uint8_t>& slot);
std::string bool_text(bool value);

}  // namespace qorv_server::bot_parity_acceptance
