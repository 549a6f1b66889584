/*
 * Prepares world observations for replay and stores them in a bounded history.
 * collect_replay_subjects fills a frame from the interpolated ships, ReplayClock turns uneven
 * frame times into fixed 0.05 s periods with a rising tick, and ReplayRing::push accepts a frame
 * only if it is valid and newer than the last one. Readers can therefore rely on finite values,
 * unique player slots and ascending ticks.
 */
#include "qorv_game_product/world/replay.h"

#include <algorithm>
#include <cmath>

namespace qorv_game_product::world {

namespace {

constexpr float kPeriod = 0.05f;

bool finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool valid_flyby(const ReplayFlyby& flyby) {
  if (flyby.present != 1) return true;
  return flyby.id >= 0 && finite(flyby.position) && finite(flyby.velocity);
}

// A flare state of 2 skips every check, so the other status fields mean nothing then. Flare
// vectors are tested only in state 1.
bool valid_status(const ReplaySubject& s) {
  if (s.flare_state == 2) return true;
  if (s.status_value > 1000 || s.status_floor > s.status_value) return false;
  if (s.status_flag != 0 && s.status_mode >= 3) return false;
  if (s.permille_a > 1000 || s.permille_b > 1000 || s.permille_c > 1000) return false;
  if (s.status_count > 4095 || s.status_level > 3 || s.local_marker > 1) return false;
  if (s.flare_state == 1) {
    return s.flare_id != 0 && finite(s.flare_position) && finite(s.flare_velocity);
  }
  return true;
}

bool valid_subject(const ReplaySubject& s) {
  const auto& ship = s.frame;
  if (ship.has_ship == 0 || !finite(ship.position) || !finite(ship.rotation) || !std::isfinite(ship.cannon_pitch)) {
    return false;
  }
  // An all-zero rotation is no orientation and could not be normalised.
  const bool turned = std::any_of(ship.rotation.begin(), ship.rotation.end(), [](float v) { return v != 0.0f; });
  return turned && valid_status(s);
}

}  // namespace

bool ReplayObservationFrame::is_valid() const {
  if (!valid_flyby(projectile_flyby) || !valid_flyby(ship_flyby)) return false;
  if (subject_count > kMaxSubjects) return false;
  const std::span<const ReplaySubject> list = recorded();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!valid_subject(list[i])) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (list[j].frame.player_slot == list[i].frame.player_slot) return false;
    }
  }
  for (std::size_t i = 0; i < deployables.size(); ++i) {
    // Zero marks an empty place and may repeat; other values have to be unique.
    if (deployables[i] == 0) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (deployables[j] == deployables[i]) return false;
    }
  }
  return true;
}

bool collect_replay_subjects(std::span<const qorv_client::presentation::world_interpolation::InterpolatedShipFrame> ships,
                             ReplayObservationFrame& frame) {
  std::size_t count = 0;
  for (const auto& ship : ships) {
    if (ship.present == 0 || ship.queued != 0) continue;
    if (count == ReplayObservationFrame::kMaxSubjects) {
      // Too many ships empty the whole frame instead of keeping an arbitrary part of them.
      frame.subject_count = 0;
      return false;
    }
    frame.subjects[count] = ReplaySubject{};
    frame.subjects[count].frame = ship;
    ++count;
  }
  frame.subject_count = static_cast<std::uint8_t>(count);
  return true;
}

std::uint32_t ReplayClock::advance(float frame_delta) {
  // The cap keeps a long stall from causing a burst of periods. From an empty accumulator, 0.12 s
  // gives 2 periods and leaves 0.02 s for the next call.
  const float delta = std::isfinite(frame_delta) ? std::clamp(frame_delta, 0.0f, 0.25f) : 0.0f;
  accumulator += delta;
  std::uint32_t periods = 0;
  // A hair below a whole period still counts, so that 0.25 s is 5 periods
  // although five sums of 0.05 in f32 fall just short of it.
  while (accumulator >= kPeriod - 1e-6f) {
    accumulator = std::max(accumulator - kPeriod, 0.0f);
    if (tick != UINT64_MAX) ++tick;
    ++periods;
  }
  return periods;
}

bool ReplayRing::push(const ReplayObservationFrame& frame) {
  if (!frame.is_valid()) return false;
  if (count_ != 0 && frame.tick <= back().tick) return false;
  if (slots_.empty()) slots_.resize(kCapacity);
  // When full, the oldest frame gives way: head moves on by one, and the write below lands in the
  // slot just freed.
  if (count_ == kCapacity) {
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  slots_[(head_ + count_) % kCapacity] = frame;
  ++count_;
  return true;
}

}  // namespace qorv_game_product::world
