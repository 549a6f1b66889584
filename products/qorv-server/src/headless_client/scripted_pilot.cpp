/*
 * Drives one simulated player along a fixed route that depends only on elapsed time, seed and
 * weapon policy. Each call to advance picks a word of input bits, compares it with the previous
 * word to find presses and releases, and returns controls that to_control_state converts into the
 * protocol's form. If a start id is configured, advance first polls host content and hands out
 * neutral controls until the matching signal appears. observe_strategic feeds back the replicated
 * state, which decides whether advance asks for a deployable to be placed and when it stops
 * asking. Counters kept along the way are written as telemetry at creation, at a gated start and
 * at retirement.
 */
#include "qorv_server/headless_client/scripted_pilot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_runtime/runtime_inputs.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_server::headless_client {

namespace {

using launch::HeadlessScriptedPilotWeaponPolicy;
using Policy = HeadlessScriptedPilotWeaponPolicy;

// Goes into the telemetry line only; the route itself is made by route_word.
constexpr std::string_view kRoute = "bounded-pulse-station-keeping-v5";
constexpr std::string_view kStartLabel = "qorv-network-pilot-start-v1";
// The host serves the start file's first line under this kind, at most this
// many bytes of it.
constexpr std::uint32_t kStartContentKind = 4;
// Also the capacity of start_buffer_. The label takes 27 bytes and the colon one, so a start id
// longer than 227 bytes can never be matched.
constexpr std::size_t kStartContentBytes = 255;

// Both ends are exclusive, in seconds: the launch covers 0 up to 0.5, the settle phase 0.5 up to
// 2, and the repeating cycle starts at exactly 2.
constexpr double kLaunchEnd = 0.5;
constexpr double kSettleEnd = 2.0;
// Eight steps at this rate make a cycle of two seconds. The factor 0.5 for route_cycles in
// telemetry_line depends on it and must change with it.
constexpr double kCycleStepsPerSecond = 4.0;
// After this value the shot counter goes on at 1, not 0, and it stays within a signed 32-bit
// range.
constexpr std::uint32_t kShotCounterMax = 2'147'483'647;
// A computed target id at or above this becomes no target at all.
constexpr std::uint8_t kPlayerSlots = 24;
constexpr std::uint16_t kHoldValue = 500;
// The value for no request: to_control_state builds a request for kDeployableRequestPlace alone
// and ignores this one.
constexpr std::uint8_t kNoDeployableRequest = 255;
constexpr std::uint8_t kDeployableRequestPlace = 0;

// Base words of the eight cycle steps, a quarter second each.
constexpr std::uint16_t kCycleWords[8] = {
    pilot_bit::kYawLeft,
    pilot_bit::kYawRight,
    pilot_bit::kYawRight,
    pilot_bit::kYawLeft,
    pilot_bit::kStrafeLeft | pilot_bit::kThrust,
    pilot_bit::kStrafeRight,
    pilot_bit::kStrafeRight | pilot_bit::kPrimaryFire,
    pilot_bit::kStrafeLeft,
};

// Indexes into counters_, so a new entry needs room in that array and a field in telemetry_line.
// Samples count the advances during which an input is held, while pulses count only its presses.
enum Counter : std::size_t {
  kForwardSamples,
  kYawLeftSamples,
  kYawRightSamples,
  kStrafeLeftSamples,
  kStrafeRightSamples,
  kThrustSamples,
  kBoostSamples,
  kBoostPulses,
  kPrimarySamples,
  kDeployableSamples,
};

// Stops at the maximum instead of wrapping, so a very long run cannot report a small count.
void add_one(std::uint64_t& counter) { counter = veva_varu::saturating_add<std::uint64_t>(counter, 1); }

// Seconds as whole milliseconds (or any scaled count), truncated toward zero
// and saturated; NaN and negative values count as 0.
std::uint64_t whole(double value) {
  // The conversion yields a size_t; the assertion keeps its return as a 64-bit count free of any
  // change of range.
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
  return veva_varu::numeric::f64_to_usize_saturating(value);
}

// The cycle step at `elapsed` (at least 2 s, or not a number): eight steps of
// a quarter second. An infinite time is the last step, NaN the first.
std::int8_t cycle_step(double elapsed) {
  // For 4.6 s this gives 4 * 2.6 = 10.4, floored to 10, and the remainder by 8 is step 2 of the
  // second cycle.
  const double quarters = kCycleStepsPerSecond * (elapsed - kSettleEnd);
  if (std::isnan(quarters)) return 0;
  // Has to be caught before fmod, which returns NaN for an infinite argument.
  if (std::isinf(quarters)) return 7;
  const double step = std::fmod(std::floor(quarters), 8.0);
  // The result indexes kCycleWords, so it must lie in 0 to 7. The negated test also sends a
  // negative remainder to 0.
  if (!(step >= 1.0)) return 0;
  return static_cast<std::int8_t>(veva_varu::numeric::f64_to_i32_saturating(step));
}

// Yaw left and right swapped, strafe left and right swapped.
std::uint16_t mirrored(std::uint16_t word) {
  using namespace pilot_bit;
  // The side bits are cleared first and then set from the untouched input word. Testing out
  // instead would see a bit that was just set and raise both sides. Strafe left with thrust
  // becomes strafe right with thrust, and a word with both sides set keeps both.
  const std::uint16_t sides = kYawLeft | kYawRight | kStrafeLeft | kStrafeRight;
  std::uint16_t out = word & static_cast<std::uint16_t>(~sides);
  if (word & kYawLeft) out |= kYawRight;
  if (word & kYawRight) out |= kYawLeft;
  if (word & kStrafeLeft) out |= kStrafeRight;
  if (word & kStrafeRight) out |= kStrafeLeft;
  return out;
}

// The beam-contact timeline that replaces the settle and cycle words: the
// warhead cycle, a pause, the beam held, then station without input.
std::uint16_t beam_contact_word(double elapsed) {
  // route_word asks only from 0.5 s on, so the warhead word lasts 0.15 s. advance flips the weapon
  // once, on the rising edge, and time steps must be shorter than that for the window to be hit.
  // NaN fails each comparison and gives no input.
  if (elapsed < 0.65) return pilot_bit::kCycleWarhead;
  if (elapsed < 0.9) return 0;
  if (elapsed < 2.1) return pilot_bit::kPrimaryFire;
  return 0;
}

// Opposite inputs held together cancel to 0.
std::int8_t axis(bool negative, bool positive) {
  return static_cast<std::int8_t>((positive ? 1 : 0) - (negative ? 1 : 0));
}

// Only the sign counts; the size of the value is dropped.
qorv_simulation::ControlAxis control_axis(std::int8_t value) {
  using qorv_simulation::ControlAxis;
  return value > 0 ? ControlAxis::Positive : (value < 0 ? ControlAxis::Negative : ControlAxis::Neutral);
}

// Unicode White_Space trimmed from both ends of valid UTF-8.
std::string_view trimmed(std::string_view text) {
  // A character that does not decode ends the trimming rather than failing, and text made only of
  // white space becomes empty.
  while (!text.empty()) {
    const auto first = veva_varu::utf8::decode(text, 0);
    if (!first || !veva_varu::unicode::is_white_space(first->code_point)) break;
    text.remove_prefix(first->length);
  }
  while (!text.empty()) {
    // White space may take several bytes in UTF-8, three for U+3000, so the last character is
    // found by stepping back to its first byte.
    const std::size_t at = veva_varu::utf8::character_start(text, text.size() - 1);
    const auto last = veva_varu::utf8::decode(text, at);
    // The decoded character must end exactly where the text ends; otherwise the suffix removed
    // below would not be one whole character.
    if (!last || at + last->length != text.size() || !veva_varu::unicode::is_white_space(last->code_point)) break;
    text.remove_suffix(text.size() - at);
  }
  return text;
}

// "{label}:{start id}" without building the text.
bool is_start_signal(std::string_view text, std::string_view start_id) {
  // The length test comes first because it keeps the index of the colon in range and stops label
  // and id from overlapping. An id of three bytes needs exactly 27 + 1 + 3 = 31 bytes.
  return text.size() == kStartLabel.size() + 1 + start_id.size() && text.starts_with(kStartLabel) &&
         text[kStartLabel.size()] == ':' && text.ends_with(start_id);
}

// Two spellings of a flag: the pilot telemetry prints 1 and 0, the deployable state line prints
// true and false.
std::string_view bit(bool value) { return value ? "1" : "0"; }
std::string_view boolean(bool value) { return value ? "true" : "false"; }

// Builds one line of key=value fields from the replicated values as they are, with no unit
// conversion. Pairs such as work, health and charge print the current value before its limit.
std::string deployable_state_line(std::uint64_t generation, std::uint8_t player, std::uint64_t tick,
                                  const qorv_protocol::StrategicDeployable& d, std::size_t deployable_count) {
  using std::to_string;
  std::string line = "[network-deployable-lifecycle-v2] phase=state generation=" + to_string(generation);
  // The 8-bit player id is promoted to int by to_string, so it prints as a number and not as a
  // character.
  line += " player=" + to_string(player) + " tick=" + to_string(tick);
  line += " deployable=" + to_string(d.id) + " configuration=" + to_string(d.configuration);
  line += " position=" + to_string(d.position[0]) + "," + to_string(d.position[1]) + "," + to_string(d.position[2]);
  line += " yaw=" + to_string(d.yaw) + " node=" + to_string(d.supporting_node);
  line += " lifecycle=" + to_string(d.lifecycle) + " pause=" + to_string(d.pause);
  line += " service=" + to_string(d.efficiency);
  line += " work=" + to_string(d.fabrication) + "/" + to_string(d.fabrication_required);
  line += " health=" + to_string(d.health) + "/" + to_string(d.maximum_health);
  line += " collision=";
  line += boolean(d.collision);
  line += " commissioning=" + to_string(d.commissioning);
  line += " charge=" + to_string(d.charge) + "/" + to_string(d.capacity);
  line += " cadence=" + to_string(d.cadence) + " target=";
  line += d.target ? d.target->as_str() : std::string_view("none");
  line += " aim=" + to_string(d.aim_yaw) + "," + to_string(d.aim_pitch);
  line += " fireSequence=" + to_string(d.fire_sequence);
  // The replicated counter after the aim: non-zero while a relocation is
  // not allowed.
  line += " replacement=" + to_string(d.cooldown);
  // Counts all deployables in the state, not just the ones this pilot operates.
  line += " deployableCount=" + to_string(deployable_count);
  return line;
}

}  // namespace

// Pure conversion without memory: edges, toggles and counters have been resolved by the pilot, and
// state fields not assigned here keep their defaults.
qorv_protocol::ControlState to_control_state(const HeadlessPilotControls& controls) {
  qorv_protocol::ControlState state;
  state.flight.forward = control_axis(controls.longitudinal);
  state.flight.strafe = control_axis(controls.strafe);
  state.flight.yaw = control_axis(controls.yaw);
  state.flight.vertical_thrust = controls.thrust;
  state.flight.boost = controls.boost;
  state.weapon.primary_fire = controls.primary_fire;
  state.weapon.guided_ordnance = controls.guided_ordnance;
  // The toggle is a level, not a press. Each converted state names the weapon mode outright, so
  // repeating the same controls does not switch it again.
  state.weapon.primary_weapon = controls.weapon_cycle_toggle ? qorv_simulation::PrimaryWeaponMode::ShieldBeam
                                                             : qorv_simulation::PrimaryWeaponMode::Plasma;
  state.deploy_power_node = controls.node_placement;
  state.capture_hangar = controls.capture;
  state.target_player = controls.target;
  state.fc_value = controls.shot_counter;
  if (controls.deployable_request == kDeployableRequestPlace) {
    const PilotDeployablePlacement& placement = controls.deployable;
    qorv_simulation::DeployableControlAction place;
    place.kind = qorv_simulation::DeployableControlAction::Kind::Place;
    // A coordinate beyond the 32-bit range is clamped to its limit; a plain cast could wrap it to
    // the opposite side of the map.
    place.position_mm = {veva_varu::saturating_cast<std::int32_t>(placement.x),
                         veva_varu::saturating_cast<std::int32_t>(placement.y),
                         veva_varu::saturating_cast<std::int32_t>(placement.z)};
    place.yaw_millidegrees = 0;
    place.socket = placement.socket;
    place.configuration = placement.configuration;
    state.deployable_request = qorv_protocol::DeployableRequest{place, placement.revision};
  }
  return state;
}

std::string message(const ScriptedPilotError& error) {
  if (error.kind == ScriptedPilotErrorKind::StartContent) return "pilot start content failed: " + error.content_error;
  return "pilot start signal identity drifted";
}

// Without a start id the pilot counts as started at once; with one it waits in advance. A failed
// write of the armed line fails the creation, so the caller gets no pilot.
std::expected<ScriptedPilot, HeadlessClientError> ScriptedPilot::try_new(
    qorv_host_api::LogSink& log, const ScriptedPilotConfiguration& configuration) {
  ScriptedPilot pilot;
  pilot.configuration_ = configuration;
  pilot.started_ = !configuration.start_id.has_value();
  if (!pilot.started_) pilot.start_buffer_ = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kStartContentBytes);
  // Gives controls_ a defined value before the first advance.
  pilot.controls_ = pilot.neutral_controls();
  if (auto written = write_info(log, pilot.telemetry_line("armed")); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return pilot;
}

// Releases all inputs but carries over the shot counter and weapon toggle. These are lasting
// state, and resetting them would look like a weapon change or a counter jump to the receiver.
HeadlessPilotControls ScriptedPilot::neutral_controls() const {
  HeadlessPilotControls neutral;
  neutral.shot_counter = shot_counter_;
  neutral.weapon_cycle_toggle = weapon_cycle_toggle_;
  return neutral;
}

// Has three outcomes: an error when the host cannot read, false to keep waiting, and true on a
// match. Call it only while the pilot is not started, since it dereferences the start id without a
// check.
std::expected<bool, HeadlessClientError> ScriptedPilot::read_start_signal(qorv_host_api::ContentSource& content) {
  const auto read = content.read_content(kStartContentKind, start_buffer_);
  if (!read) {
    const ScriptedPilotError error{ScriptedPilotErrorKind::StartContent, qorv_runtime::debug_string(read.error())};
    return std::unexpected(HeadlessClientError::of(HeadlessClientErrorKind::ScriptedPilot, message(error)));
  }
  if (*read == qorv_host_api::ContentRead::Absent) return false;
  const std::string_view text(reinterpret_cast<const char*>(start_buffer_.data()), start_buffer_.size());
  // A text that is not the signal (another id, half a write, bytes that are
  // not UTF-8) is not a fault of this process: the pilot keeps waiting.
  if (!veva_varu::utf8::is_valid(text)) return false;
  return is_start_signal(trimmed(text), *configuration_.start_id);
}

// Depends only on its argument and the configuration. Step -2 is the launch, -1 the settle phase
// and 0 to 7 the cycle; the policy then edits the word chosen by time.
ScriptedPilot::RouteWord ScriptedPilot::route_word(double elapsed) const {
  using namespace pilot_bit;
  const Policy policy = configuration_.weapon_policy;
  RouteWord route;
  if (elapsed < kLaunchEnd) {
    route.step = -2;
    route.word = kForward | kThrust | kBoost;
    if (policy == Policy::RotationWeapons) route.word |= kPrimaryFire | kPrimaryHold;
    // Under this policy the ship gets no launch input and stays idle until the beam timeline takes
    // over at 0.5 s.
    if (policy == Policy::NetworkBeamContact) route.word = 0;
  } else if (elapsed < kSettleEnd) {
    route.step = -1;
    route.word = 0;
  } else {
    // Also NaN and +infinity land here.
    route.step = cycle_step(elapsed);
    route.word = kCycleWords[route.step];
    // Odd seeds fly the mirrored cycle: with seed 3, step 0 yaws right instead of left. The launch
    // word has no side bits and needs no mirroring.
    if (configuration_.seed & 1u) route.word = mirrored(route.word);
  }

  switch (policy) {
    case Policy::MovementOnly:
    case Policy::DeployableLifecycle: route.word &= static_cast<std::uint16_t>(~kPrimaryFire); break;
    // Fire comes from the base word of step 6 alone, so its release at step 7 counts one shot per
    // two-second cycle.
    case Policy::PeriodicPrimaryFireOnly: break;
    case Policy::RotationWeapons:
      if (route.step < 0) break;
      // One step without input per cycle lets the fire bit fall, so that step 0 presses it anew.
      if (route.step == 7) {
        route.word = 0;
        break;
      }
      if (route.step == 0) {
        // advance picks a target on the rising edge of kAcquireTarget. Setting the bit in step 0
        // alone makes that happen once per cycle.
        route.word |= kPrimaryFire | kAcquireTarget | kPrimaryHold;
      } else if (route.step == 2) {
        route.word |= kPrimaryFire | kGuidedOrdnance | kPrimaryHold;
      } else {
        route.word |= kPrimaryFire | kPrimaryHold;
      }
      if (route.step != 2) route.word &= static_cast<std::uint16_t>(~kGuidedOrdnance);
      break;
    case Policy::NetworkBeamContact:
      // Overwrites settle and cycle words alike, so neither the seed's mirroring nor the base
      // words matter from here on.
      if (route.step >= -1) route.word = beam_contact_word(elapsed);
      break;
  }
  return route;
}

// One call is one sample of the route. It returns the controls to send and keeps a copy; errors
// come only from reading the start signal or writing the log.
std::expected<HeadlessPilotControls, HeadlessClientError> ScriptedPilot::advance(qorv_host_api::ContentSource& content,
                                                                                 qorv_host_api::LogSink& log,
                                                                                 std::uint8_t own_player_id,
                                                                                 std::uint8_t opposing_team_base,
                                                                                 float dt) {
  using namespace pilot_bit;
  // A negative frame time counts as none, so route time does not run backwards.
  const double step_seconds = dt < 0.0f ? 0.0 : static_cast<double>(dt);

  // elapsed_ stands still while waiting, so the route begins at its launch when the signal comes.
  // That call goes on into the first route step, and its time counts as both waiting and route
  // time.
  if (!started_) {
    add_one(waiting_samples_);
    waiting_elapsed_ += step_seconds;
    controls_ = neutral_controls();
    const auto signal = read_start_signal(content);
    if (!signal) return std::unexpected(signal.error());
    if (!*signal) return controls_;
    started_ = true;
    if (auto written = write_info(log, "[network-pilot-health-v1] phase=observation-start start_id=" +
                                           *configuration_.start_id);
        !written) {
      return std::unexpected(std::move(written.error()));
    }
    if (auto written = write_info(log, telemetry_line("started")); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }

  elapsed_ += step_seconds;
  const RouteWord route = route_word(elapsed_);
  const std::uint16_t word = route.word;
  // Bits set now that were clear in the previous call, that is, the inputs pressed in this step.
  const auto rising = static_cast<std::uint16_t>(word & ~last_word_);

  // Changes are counted only when leaving a cycle step. The sequence -2, -1, 0, 1 counts one
  // change, and the wrap from 7 to 0 counts too.
  if (last_route_step_ >= 0 && last_route_step_ != route.step) add_one(phase_changes_);
  last_route_step_ = route.step;
  add_one(samples_);
  const std::pair<std::uint16_t, Counter> counted[] = {
      {kForward, kForwardSamples},       {kYawLeft, kYawLeftSamples}, {kYawRight, kYawRightSamples},
      {kStrafeLeft, kStrafeLeftSamples}, {kStrafeRight, kStrafeRightSamples}, {kThrust, kThrustSamples},
      {kBoost, kBoostSamples},           {kPrimaryFire, kPrimarySamples},
  };
  for (const auto& [mask, counter] : counted) {
    if (word & mask) add_one(counters_[counter]);
  }
  if (rising & kBoost) add_one(counters_[kBoostPulses]);

  // The warhead cycle wins over target acquisition if one word carries both bits.
  if (rising & kCycleWarhead) {
    weapon_cycle_toggle_ = !weapon_cycle_toggle_;
  } else if (!(word & kCycleWarhead) && (rising & kAcquireTarget)) {
    // Aims at the first id of the other team. With a base of 5, player 3 targets 5 and player 7
    // targets 0.
    const std::uint8_t id = own_player_id < opposing_team_base ? opposing_team_base : 0;
    target_ = id < kPlayerSlots ? std::optional<std::uint8_t>(id) : std::nullopt;
  }
  // A shot counts when fire is let go, not for each sample it is held. RotationWeapons is excluded
  // and leaves the counter alone.
  const bool released = (last_word_ & kPrimaryFire) && !(word & kPrimaryFire);
  if (released && configuration_.weapon_policy != Policy::RotationWeapons) {
    shot_counter_ = shot_counter_ >= kShotCounterMax ? 1 : shot_counter_ + 1;
  }

  std::uint8_t request = kNoDeployableRequest;
  // The request is repeated on each call until observe_strategic sees an acknowledgement, so it
  // does not depend on a single input getting through.
  if (configuration_.weapon_policy == Policy::DeployableLifecycle && strategic_ready_ && !deployable_acknowledged_) {
    request = kDeployableRequestPlace;
    add_one(counters_[kDeployableSamples]);
  }

  HeadlessPilotControls controls;
  controls.longitudinal = (word & kForward) ? 1 : 0;
  controls.yaw = axis(word & kYawLeft, word & kYawRight);
  controls.strafe = axis(word & kStrafeLeft, word & kStrafeRight);
  controls.thrust = word & kThrust;
  controls.boost = word & kBoost;
  controls.primary_fire = word & kPrimaryFire;
  controls.guided_ordnance = word & kGuidedOrdnance;
  controls.hold = (word & kPrimaryHold) ? kHoldValue : 0;
  controls.weapon_cycle_toggle = weapon_cycle_toggle_;
  controls.target = target_;
  controls.shot_counter = shot_counter_;
  controls.deployable_request = request;
  controls_ = controls;
  // Must come after the edge tests above; stored earlier, it would make every press and release
  // vanish.
  last_word_ = word;
  return controls_;
}

// Matters for the deployable policy alone. Call it before advance, so that an acknowledgement in
// the newest state already stops the request in the same update.
HeadlessResult ScriptedPilot::observe_strategic(qorv_host_api::LogSink& log, std::uint64_t generation,
                                                std::uint8_t own_player_id,
                                                const qorv_protocol::StrategicState* state) {
  if (configuration_.weapon_policy != Policy::DeployableLifecycle) return {};
  // A new generation clears only what was logged, so the same result is reported again. The
  // acknowledgement stays, and a reconnect does not cause a second placement.
  if (tracked_generation_ != generation) {
    tracked_generation_ = generation;
    logged_result_.reset();
    logged_lifecycle_.reset();
  }
  if (state == nullptr) {
    strategic_ready_ = false;
    return {};
  }
  // Placement waits for a state with a non-zero tick and stops once the state is finished.
  strategic_ready_ = !state->finished() && state->tick() != 0;
  const auto ships = state->ships();
  if (own_player_id >= ships.size()) return {};
  const qorv_protocol::StrategicShip& ship = ships[own_player_id];
  const std::size_t deployable_count = state->deployables().size();

  if (ship.deployable_request) {
    const qorv_protocol::StrategicDeployableRequest& result = *ship.deployable_request;
    // A missing or negative id becomes 0, which means none here and leaves deployable_id_
    // unchanged.
    const std::uint64_t result_id = result.first && *result.first > 0 ? static_cast<std::uint64_t>(*result.first) : 0;
    if (result.kind == 1) {
      deployable_acknowledged_ = true;
      if (result_id != 0) deployable_id_ = result_id;
    }
    const std::pair<std::int32_t, std::uint8_t> current{result.revision, result.kind};
    // States repeat the same result many times; only a new pair of revision and kind is logged.
    if (logged_result_ != current) {
      logged_result_ = current;
      using std::to_string;
      const HeadlessResult written =
          write_info(log, "[network-deployable-lifecycle-v2] phase=result generation=" + to_string(generation) +
                              " player=" + to_string(own_player_id) + " tick=" + to_string(state->tick()) +
                              " revision=" + to_string(result.revision) + " status=" + to_string(result.kind) +
                              " deployable=" + to_string(result_id) +
                              " deployableCount=" + to_string(deployable_count));
      if (!written) return written;
    }
  }

  for (const qorv_protocol::StrategicDeployable& deployable : state->deployables()) {
    // Both the operator and the team must match. Finding such a deployable counts as an
    // acknowledgement even if no result was seen, and only the first match is looked at.
    if (deployable.operator_id != ship.actor || deployable.team != ship.team) continue;
    deployable_acknowledged_ = true;
    deployable_id_ = deployable.id;
    if (logged_lifecycle_ != deployable.lifecycle) {
      logged_lifecycle_ = deployable.lifecycle;
      return write_info(log, deployable_state_line(generation, own_player_id, state->tick(), deployable,
                                                   deployable_count));
    }
    break;
  }
  return {};
}

HeadlessResult ScriptedPilot::retire(qorv_host_api::LogSink& log) { return write_info(log, telemetry_line("final")); }

// Reads state without changing it, so it can be written at any phase. Times are truncated to whole
// milliseconds: 1.2345 s prints as 1234.
std::string ScriptedPilot::telemetry_line(std::string_view phase) const {
  using std::to_string;
  const auto n = [](std::uint64_t value) { return to_string(value); };
  std::string line = "[headless-scripted-pilot-v1] phase=";
  line += phase;
  line += " enabled=1 route=";
  line += kRoute;
  line += " weapon_policy=";
  line += launch::weapon_policy_text(configuration_.weapon_policy);
  line += " start_gate=";
  line += bit(configuration_.start_id.has_value());
  line += " started=";
  line += bit(started_);
  line += " start_id=";
  line += configuration_.start_id ? std::string_view(*configuration_.start_id) : std::string_view("none");
  line += " waiting_samples=" + n(waiting_samples_);
  line += " waiting_elapsed_ms=" + n(whole(1000.0 * waiting_elapsed_));
  line += " seed=" + to_string(configuration_.seed);
  line += " samples=" + n(samples_);
  line += " elapsed_ms=" + n(whole(1000.0 * elapsed_));
  line += " phase_changes=" + n(phase_changes_);
  // At 7 s this is 0.5 * 5 = 2.5, printed as 2 full cycles. The maximum keeps launch and settle
  // time at 0.
  line += " route_cycles=" + n(whole(0.5 * std::max(elapsed_ - kSettleEnd, 0.0)));
  line += " forward_samples=" + n(counters_[kForwardSamples]);
  line += " yaw_left_samples=" + n(counters_[kYawLeftSamples]);
  line += " yaw_right_samples=" + n(counters_[kYawRightSamples]);
  line += " strafe_left_samples=" + n(counters_[kStrafeLeftSamples]);
  line += " strafe_right_samples=" + n(counters_[kStrafeRightSamples]);
  line += " thrust_samples=" + n(counters_[kThrustSamples]);
  line += " boost_samples=" + n(counters_[kBoostSamples]);
  line += " boost_pulses=" + n(counters_[kBoostPulses]);
  line += " primary_samples=" + n(counters_[kPrimarySamples]);
  line += " deployable_samples=" + n(counters_[kDeployableSamples]);
  line += " deployable_acknowledged=";
  line += bit(deployable_acknowledged_);
  line += " deployable_id=" + n(deployable_id_.value_or(0));
  return line;
}

}  // namespace qorv_server::headless_client
