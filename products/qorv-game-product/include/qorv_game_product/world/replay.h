#pragma once
// The replay ring: a short visual history of the presented world, one frame
// per 0.05 s of presentation time, at most 240 frames (12 s), from which the
// replay view plays back the last seconds.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"

namespace qorv_game_product::world {

// One ship of a replay frame, with the ship record's status as the relay's
// latest authority frame held it.
struct ReplaySubject {
  qorv_client::presentation::world_interpolation::InterpolatedShipFrame frame;
  std::uint64_t flare_state = 2;  // 2 no record, 0 record without a live flare, 1 with one
  std::uint64_t flare_id = 0;
  std::array<float, 3> flare_position{};
  std::array<float, 3> flare_velocity{};
  std::uint8_t status_flag = 0;
  std::uint8_t status_mode = 0;
  std::uint16_t status_value = 0;
  std::uint16_t status_floor = 0;
  std::uint16_t permille_a = 0;
  std::uint16_t permille_b = 0;
  std::uint16_t permille_c = 0;
  std::uint16_t status_count = 0;
  std::uint8_t status_level = 0;
  std::uint8_t local_marker = 0;
};

struct ReplayFlyby {
  std::uint32_t present = 0;  // 1 present
  std::int32_t id = 0;
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};
  bool operator==(const ReplayFlyby&) const = default;
};

// One recorded frame. It holds every ship a world frame can carry (both full
// teams), so that a match of any size records.
struct ReplayObservationFrame {
  static constexpr std::size_t kMaxSubjects = qorv_client::presentation::world_interpolation::InterpolatedWorldFrame::kMaxShips;
  static constexpr std::size_t kDeployableSlots = 36;

  std::array<ReplaySubject, kMaxSubjects> subjects{};
  ReplayFlyby projectile_flyby;
  ReplayFlyby ship_flyby;
  // The identifiers of the deployables in the relay's slots; 0 for an empty slot.
  std::array<std::uint64_t, kDeployableSlots> deployables{};
  std::uint64_t tick = 0;
  std::uint8_t subject_count = 0;

  std::span<const ReplaySubject> recorded() const { return {subjects.data(), subject_count}; }
  bool is_valid() const;
};

// The ships a replay frame records: those in play and not queued, in order;
// false when there are more than a frame holds.
bool collect_replay_subjects(std::span<const qorv_client::presentation::world_interpolation::InterpolatedShipFrame> ships,
                             ReplayObservationFrame& frame);

// Presentation time in whole periods of 0.05 s; a frame's delta counts at
// most 0.25 s (5 periods) and the remainder carries to the next frame.
struct ReplayClock {
  float accumulator = 0.0f;
  std::uint64_t tick = 0;
  // Adds the frame's delta; answers how many periods ended (ticks advanced).
  std::uint32_t advance(float frame_delta);
};

// At most 240 frames, ticks strictly increasing; the oldest is dropped for a
// newcomer when full. An invalid frame or one whose tick does not increase is
// not recorded (false). The 240 places are allocated at the first push and
// reused from then on, so a warm ring records without allocating.
class ReplayRing {
 public:
  static constexpr std::size_t kCapacity = 240;
  bool push(const ReplayObservationFrame& frame);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Frame `i`, oldest first (i below size()).
  const ReplayObservationFrame& operator[](std::size_t i) const { return slots_[(head_ + i) % kCapacity]; }
  const ReplayObservationFrame& front() const { return (*this)[0]; }
  const ReplayObservationFrame& back() const { return (*this)[count_ - 1]; }
  // Empty; the places stay allocated.
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  std::vector<ReplayObservationFrame> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace qorv_game_product::world
