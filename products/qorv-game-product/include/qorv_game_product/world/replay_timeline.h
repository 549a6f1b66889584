#pragma once
// The replay timeline: a fixed copy of the replay ring, oldest first, that a
// replay is sampled from at a fractional time in replay ticks (20 a second).
// It never changes once made; searches are linear in its frames (at most
// 240). Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qorv_game_product/world/replay.h"

namespace qorv_game_product::world {

// The two recorded frames around a time: `previous` is the newest frame at
// or before it (the oldest when none is), `next` the oldest at or after it
// (the newest when none is); `fraction` is the way from one to the other,
// 0..1 (0 when both are one tick).
struct ReplayFramePair {
  const ReplayObservationFrame* previous = nullptr;
  const ReplayObservationFrame* next = nullptr;
  float fraction = 0.0f;
};

// The flybys heard at a replay time.
struct ReplayFlybys {
  ReplayFlyby projectile;
  ReplayFlyby ship;
  bool operator==(const ReplayFlybys&) const = default;
};

// The player slots recorded around a time: ascending and distinct.
class ReplaySubjectIds {
 public:
  std::span<const std::uint8_t> slots() const { return {slots_.data(), count_}; }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::uint8_t operator[](std::size_t i) const { return slots_[i]; }
  // The place of `slot`, none when it is not there.
  std::optional<std::size_t> index_of(std::uint8_t slot) const;
  // Adds `slot` in order; nothing when it is already there.
  void insert(std::uint8_t slot);

 private:
  std::array<std::uint8_t, 2 * ReplayObservationFrame::kMaxSubjects> slots_{};
  std::size_t count_ = 0;
};

class ReplayTimeline {
 public:
  ReplayTimeline() = default;
  // A copy of the ring's frames, oldest first.
  explicit ReplayTimeline(const ReplayRing& ring);

  std::size_t size() const { return frames_.size(); }
  bool empty() const { return frames_.empty(); }
  // Frame `i`, oldest first (i below size()).
  const ReplayObservationFrame& operator[](std::size_t i) const { return frames_[i]; }
  const ReplayObservationFrame& back() const { return frames_.back(); }

  // The frames around `time` (ticks compared as f32); none for an empty
  // timeline.
  std::optional<ReplayFramePair> sample_frame_pair(float time) const;
  // The ship of `player` at `time`: position, cannon pitch and (between two
  // frames that carry one flare) the flare's motion interpolated, the
  // orientation blended along the shorter arc, every other field from the
  // nearer frame of the pair (`previous` below a fraction of 1). A ship in
  // only one frame of the pair is taken from that frame alone; none when it
  // is in neither.
  std::optional<ReplaySubject> sample(std::uint8_t player, float time) const;
  // The flybys at `time`: one both frames carry under one identifier moves
  // between them; otherwise the nearer frame's is taken as it is.
  ReplayFlybys sample_flybys(float time) const;
  // The slots recorded in either frame around `time`; empty for an empty
  // timeline.
  ReplaySubjectIds subject_ids_near(float time) const;

 private:
  std::vector<ReplayObservationFrame> frames_;
};

}  // namespace qorv_game_product::world
