#pragma once
// The observer and replay views' bookkeeping, run by the camera right after
// it chose the view so that the rig steps of the same frame follow the right
// ship: the observer's subject, switched by the previous- and next-subject
// presses, and the replay, which plays the last seconds of the replay ring
// back from a frozen copy at presentation speed (20 ticks a second). Main
// thread only.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_game_product/world/replay_timeline.h"

namespace qorv_game_product::world {

struct CameraState;
struct CameraFrameInput;

// A ring needs more frames than this for a replay to start.
inline constexpr std::size_t kReplayMinimumFrames = 19;

// A running replay: the frozen timeline and what it shows at its time.
struct ReplayPresentation {
  ReplayTimeline timeline;
  // The followed ship at `time`; none while it is not recorded around it.
  std::optional<ReplaySubject> sample;
  ReplayFlybys flybys;
  // The deployables' identifiers at `time` (0: an empty slot).
  std::array<std::uint64_t, ReplayObservationFrame::kDeployableSlots> deployables{};
  float time = 0.0f;  // replay ticks
  std::uint8_t subject_slot = 0;

  // Takes the sample of `subject_slot`, the flybys and the deployables at
  // `time` (the deployables of the pair's next frame once it is reached,
  // else of its previous; all empty for an empty timeline).
  void take_samples();
};

// The ship the observer follows: among the present ships with hull left
// (ascending slot), the current one moved by `step` places with wrap-around;
// without a current one (or when it is gone) step 0 gives the first, a
// negative step the last, a positive one the second (the first when alone).
// None without a world frame or a candidate.
std::optional<std::uint8_t> observation_subject(
    const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* world, bool has_current,
    std::uint8_t current, std::int8_t step);

// The bookkeeping of one frame after the view was chosen: the chase views
// drop any replay and the observed ship; the observer picks its ship; the
// replay view starts a replay (from more than 19 ring frames, else the view
// returns to chase at once), or steps and advances the running one, which
// returns to chase once it passes its newest frame. Starting, failing and
// ending reset the rig fully.
void step_observer_and_replay(CameraState& state, const CameraFrameInput& input);

// Jumps `replay` to the oldest recorded frame where `player` has a live
// decoy flare and exactly two of its three permille values are full,
// following `player` from there: whether the new sample shows the flare.
// None (nothing changes) when no frame matches.
std::optional<bool> seek_ordnance_replay(ReplayPresentation& replay, std::uint8_t player);

}  // namespace qorv_game_product::world
