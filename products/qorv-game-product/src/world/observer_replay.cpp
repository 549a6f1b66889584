/*
 * Chooses which ship the observer view follows and plays back recorded frames in the replay view.
 * step_observer_and_replay branches on the normal view in CameraState: the observer picks a living
 * ship, the replay starts on its first call and runs on later ones, and other views drop both.
 * Time in a ReplayPresentation counts in ticks, and its samples are valid only for the time and
 * subject set when take_samples last ran. When a replay cannot start or reaches its end,
 * back_to_chase returns the state to the player view.
 */
#include "qorv_game_product/world/observer_replay.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::world {

namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

// A frame of 0.05 s moves the replay by one tick; the longest step of 0.1 s moves it by two.
constexpr float kReplayTicksPerSecond = 20.0f;
constexpr float kReplayLongestStep = 0.1f;       // seconds of one frame that count
constexpr float kOrdnancePitch = 0.01f;          // radians of cannon pitch a scenario's replay looks for
constexpr std::uint16_t kFullPermille = 1000;

float replay_tick(const ReplayObservationFrame& frame) { return veva_varu::numeric::usize_to_f32(frame.tick); }

// The next (+1) or previous (-1) subject press of the frame.
std::int8_t subject_step(const CameraControls& controls) {
  // Pressing both at once cancels out to 0.
  return static_cast<std::int8_t>((controls.next_subject_pressed ? 1 : 0) -
                                  (controls.previous_subject_pressed ? 1 : 0));
}

// The view goes back to chase with nothing followed and the rig anew.
void back_to_chase(CameraState& state) {
  state.replay.reset();
  state.normal_view = CameraView::Player;
  state.observed_subject.present = false;
  state.reset_rig();
}

// The timeline is scanned from its oldest frame. The returned pointer refers into it, so the
// timeline has to outlive its use.
const ReplayObservationFrame* oldest_with_subject(const ReplayTimeline& timeline) {
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    for (const ReplaySubject& subject : timeline[i].recorded()) {
      if (subject.frame.has_ship != 0) return &timeline[i];
    }
  }
  return nullptr;
}

// The oldest frame where the owner's cannon is visibly pitched.
const ReplayObservationFrame* first_pitched(const ReplayTimeline& timeline, std::uint8_t owner) {
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    for (const ReplaySubject& subject : timeline[i].recorded()) {
      if (subject.frame.has_ship != 0 && subject.frame.player_slot == owner &&
          std::fabs(subject.frame.cannon_pitch) >= kOrdnancePitch) {
        return &timeline[i];
      }
    }
  }
  return nullptr;
}

void start_replay(CameraState& state, const CameraFrameInput& input) {
  state.reset_rig();
  if (input.replay_ring == nullptr || input.replay_ring->size() <= kReplayMinimumFrames) {
    back_to_chase(state);
    return;
  }
  // The replay gets a timeline of its own, and the frame pointers below refer to that one and not
  // to the ring.
  auto replay = std::make_unique<ReplayPresentation>();
  replay->timeline = ReplayTimeline(*input.replay_ring);
  const ReplayObservationFrame* start = oldest_with_subject(replay->timeline);
  if (start == nullptr) {
    back_to_chase(state);
    return;
  }
  const float start_time = replay_tick(*start);
  const ReplaySubjectIds ids = replay->timeline.subject_ids_near(start_time);
  if (ids.empty()) {
    back_to_chase(state);
    return;
  }
  // The ship already being observed comes first, then the owner, then the first recorded one; the
  // first two count only if they are recorded near the start.
  std::uint8_t subject = ids[0];
  if (state.observed_subject.present && ids.index_of(state.observed_subject.slot)) {
    subject = state.observed_subject.slot;
  } else if (input.has_owner && ids.index_of(input.owner_slot)) {
    subject = input.owner_slot;
  }
  replay->time = start_time;
  replay->subject_slot = subject;
  replay->take_samples();

  // A verification scenario's replay starts where the owner's cannon moved.
  if (state.normal_view_override == static_cast<std::uint8_t>(CameraView::Replay) && input.has_owner) {
    if (const ReplayObservationFrame* pitched = first_pitched(replay->timeline, input.owner_slot)) {
      replay->time = replay_tick(*pitched);
      replay->subject_slot = input.owner_slot;
      replay->take_samples();
    }
  }
  // Reads the subject before the next line moves the replay away.
  state.observed_subject = {true, replay->subject_slot};
  state.replay = std::move(replay);
}

// Needs a replay in the state. Subject changes and sampling use the current time, and the time
// advances only afterwards.
void run_replay(CameraState& state, const CameraFrameInput& input) {
  ReplayPresentation& replay = *state.replay;
  const std::int8_t step = subject_step(input.controls);
  if (step != 0) {
    const ReplaySubjectIds ids = replay.timeline.subject_ids_near(replay.time);
    if (!ids.empty()) {
      const std::size_t n = ids.size();
      if (const auto at = ids.index_of(replay.subject_slot)) {
        // Adding n before taking one away keeps the unsigned index from wrapping below zero: with
        // three subjects, going back from 0 gives (0 + 3 - 1) % 3 = 2.
        replay.subject_slot = ids[step > 0 ? (*at + 1) % n : (*at + n - 1) % n];
      } else {
        replay.subject_slot = ids[0];
      }
    }
  }
  replay.take_samples();
  // The followed ship may have no sample at this time; then the first subject recorded nearby
  // takes over.
  if (!replay.sample) {
    const ReplaySubjectIds ids = replay.timeline.subject_ids_near(replay.time);
    if (!ids.empty()) {
      replay.subject_slot = ids[0];
      replay.take_samples();
    }
  }

  // A frame time that is not finite counts as zero, a negative one is raised to zero, and a long
  // stall skips no more than two ticks.
  const float delta = std::isfinite(input.frame_delta) ? std::clamp(input.frame_delta, 0.0f, kReplayLongestStep) : 0.0f;
  float advance = delta * kReplayTicksPerSecond;
  // Without a sample the time moves at least one tick, so the replay gets across a gap even when
  // the frame time is zero.
  if (!replay.sample) advance = std::max(advance, 1.0f);
  replay.time += advance;

  if (replay.time > replay_tick(replay.timeline.back())) {
    // This destroys the object that the local reference names, so nothing may use it after the
    // call.
    back_to_chase(state);
    return;
  }
  state.observed_subject = {true, replay.subject_slot};
}

}  // namespace

// Must run after each change of time or subject, since it refreshes the ship, flybys and
// deployables together.
void ReplayPresentation::take_samples() {
  sample = timeline.sample(subject_slot, time);
  flybys = timeline.sample_flybys(time);
  deployables = {};
  if (const auto pair = timeline.sample_frame_pair(time)) {
    // Deployables are not blended: they come whole from the earlier frame until the fraction
    // reaches 1.
    deployables = (pair->fraction >= 1.0f ? pair->next : pair->previous)->deployables;
  }
}

// Only ships that are present with hull left can be followed. A current ship that has dropped out
// is replaced as if there were none.
std::optional<std::uint8_t> observation_subject(const InterpolatedWorldFrame* world, bool has_current,
                                                std::uint8_t current, std::int8_t step) {
  if (world == nullptr) return std::nullopt;
  ReplaySubjectIds candidates;
  for (const InterpolatedShipFrame& ship : world->ships()) {
    if (ship.present != 0 && ship.hull > 0.0f) candidates.insert(ship.player_slot);
  }
  if (candidates.empty()) return std::nullopt;
  const std::size_t n = candidates.size();
  if (has_current) {
    if (const auto at = candidates.index_of(current)) {
      if (step == 0) return current;
      return candidates[step > 0 ? (*at + 1) % n : (*at + n - 1) % n];
    }
  }
  // With no current ship the first candidate stands in for it: no step gives that one, a step back
  // wraps to the last, and a step forward gives the second if there is one.
  if (step == 0) return candidates[0];
  if (step < 0) return candidates[n - 1];
  return candidates[n > 1 ? 1 : 0];
}

void step_observer_and_replay(CameraState& state, const CameraFrameInput& input) {
  switch (state.normal_view) {
    case CameraView::Observer: {
      // Dropping the replay here makes a later switch to the replay view start afresh.
      state.replay.reset();
      const bool has_current = state.observed_subject.present || input.has_owner;
      const std::uint8_t current = state.observed_subject.present ? state.observed_subject.slot : input.owner_slot;
      const auto slot = observation_subject(input.world_frame, has_current, current, subject_step(input.controls));
      state.observed_subject = {slot.has_value(), slot.value_or(0)};
      return;
    }
    case CameraView::Replay:
      if (state.replay) {
        run_replay(state, input);
      } else {
        start_replay(state, input);
      }
      return;
    default:
      state.replay.reset();
      state.observed_subject.present = false;
      return;
  }
}

// Moves the replay to the first recorded frame where the player's flare state is 1 and exactly two
// of the three permille values are full. Returns nothing and leaves the replay untouched if no
// frame fits; otherwise the result tells whether the new sample shows that flare state too.
std::optional<bool> seek_ordnance_replay(ReplayPresentation& replay, std::uint8_t player) {
  for (std::size_t i = 0; i < replay.timeline.size(); ++i) {
    const ReplayObservationFrame& frame = replay.timeline[i];
    for (const ReplaySubject& subject : frame.recorded()) {
      if (subject.frame.has_ship == 0 || subject.frame.player_slot != player || subject.flare_state != 1) continue;
      const int full = (subject.permille_a == kFullPermille ? 1 : 0) + (subject.permille_b == kFullPermille ? 1 : 0) +
                       (subject.permille_c == kFullPermille ? 1 : 0);
      if (full != 2) continue;
      replay.time = replay_tick(frame);
      replay.subject_slot = player;
      replay.take_samples();
      return replay.sample && replay.sample->flare_state == 1;
    }
  }
  return std::nullopt;
}

}  // namespace qorv_game_product::world
