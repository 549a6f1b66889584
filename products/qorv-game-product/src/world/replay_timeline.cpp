/*
 * Reads a recorded replay at any time between its frames. The timeline copies the ring's frames,
 * so later pushes do not affect it. Each query first calls sample_frame_pair, which finds the
 * frames around the time and a blend fraction, and then blends ships or flybys from that pair or
 * gathers their player slots. Times are in ticks, not seconds, and the search relies on the
 * ascending order the ring enforces.
 */
#include "qorv_game_product/world/replay_timeline.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/numeric.h"

namespace qorv_game_product::world {

namespace {

float tick_of(const ReplayObservationFrame& frame) { return veva_varu::numeric::usize_to_f32(frame.tick); }

std::array<float, 3> lerp3(const std::array<float, 3>& a, const std::array<float, 3>& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// The shorter-arc blend of two orientations, renormalised (a length below
// 0.0001 counts as 0.0001).
std::array<float, 4> nlerp(const std::array<float, 4>& a, const std::array<float, 4>& b, float t) {
  const float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // q and -q are the same orientation; flipping b when the dot product is negative avoids the long
  // way round.
  const float sign = dot < 0.0f ? -1.0f : 1.0f;
  std::array<float, 4> q{};
  float length2 = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    q[i] = a[i] + (sign * b[i] - a[i]) * t;
    length2 += q[i] * q[i];
  }
  const float length = std::max(std::sqrt(length2), 0.0001f);
  for (float& c : q) c /= length;
  return q;
}

// A recorded ship of `player` in `frame`, if any.
const ReplaySubject* find_subject(const ReplayObservationFrame& frame, std::uint8_t player) {
  for (const ReplaySubject& subject : frame.recorded()) {
    if (subject.frame.has_ship != 0 && subject.frame.player_slot == player) return &subject;
  }
  return nullptr;
}

ReplayFlyby blend_flyby(const ReplayFlyby& previous, const ReplayFlyby& next, float fraction) {
  // Only the same object seen in both frames is blended. Otherwise the earlier one holds until the
  // fraction reaches 1, so two different flybys are not joined by a false path.
  if (previous.present == 1 && next.present == 1 && previous.id == next.id) {
    ReplayFlyby out = previous;
    out.position = lerp3(previous.position, next.position, fraction);
    out.velocity = lerp3(previous.velocity, next.velocity, fraction);
    return out;
  }
  return fraction < 1.0f ? previous : next;
}

}  // namespace

std::optional<std::size_t> ReplaySubjectIds::index_of(std::uint8_t slot) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (slots_[i] == slot) return i;
  }
  return std::nullopt;
}

// Keeps the slots ascending and unique: adding 5 to 2, 7 moves 7 up and gives 2, 5, 7.
void ReplaySubjectIds::insert(std::uint8_t slot) {
  std::size_t at = 0;
  while (at < count_ && slots_[at] < slot) ++at;
  if (at < count_ && slots_[at] == slot) return;
  if (count_ == slots_.size()) return;  // two frames never hold more
  for (std::size_t i = count_; i > at; --i) slots_[i] = slots_[i - 1];
  slots_[at] = slot;
  ++count_;
}

ReplayTimeline::ReplayTimeline(const ReplayRing& ring) {
  frames_.reserve(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) frames_.push_back(ring[i]);
}

std::optional<ReplayFramePair> ReplayTimeline::sample_frame_pair(float time) const {
  if (frames_.empty()) return std::nullopt;
  // These defaults serve times outside the recording. Before the first frame both ends become the
  // first, after the last both become the last, and the fraction stays 0. The pointers lead into
  // frames_, so the pair must not outlive the timeline.
  ReplayFramePair pair{&frames_.front(), &frames_.back(), 0.0f};
  for (std::size_t i = frames_.size(); i-- > 0;) {
    if (tick_of(frames_[i]) <= time) {
      pair.previous = &frames_[i];
      break;
    }
  }
  for (const ReplayObservationFrame& frame : frames_) {
    if (tick_of(frame) >= time) {
      pair.next = &frame;
      break;
    }
  }
  const float previous_tick = tick_of(*pair.previous);
  const float span = tick_of(*pair.next) - previous_tick;
  // An exact hit gives the same frame twice and a span of 0, which must not be divided by. Between
  // ticks 10 and 14, time 11 gives (11 - 10) / 4 = 0.25.
  if (span > 0.0f) {
    const float fraction = (time - previous_tick) / span;
    pair.fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
  }
  return pair;
}

std::optional<ReplaySubject> ReplayTimeline::sample(std::uint8_t player, float time) const {
  const auto pair = sample_frame_pair(time);
  if (!pair) return std::nullopt;
  const ReplaySubject* a = find_subject(*pair->previous, player);
  const ReplaySubject* b = find_subject(*pair->next, player);
  if (a == nullptr && b == nullptr) return std::nullopt;
  // A player found in only one of the frames is blended with itself and so holds still there.
  if (a == nullptr) a = b;
  if (b == nullptr) b = a;
  const float f = pair->fraction;

  // Fields that cannot be blended come whole from one frame; only the pose and a matching flare
  // are interpolated below.
  ReplaySubject out = f < 1.0f ? *a : *b;
  out.frame.position = lerp3(a->frame.position, b->frame.position, f);
  out.frame.rotation = nlerp(a->frame.rotation, b->frame.rotation, f);
  out.frame.cannon_pitch = a->frame.cannon_pitch + (b->frame.cannon_pitch - a->frame.cannon_pitch) * f;
  if (a->flare_state == 1 && b->flare_state == 1 && a->flare_id == b->flare_id) {
    out.flare_position = lerp3(a->flare_position, b->flare_position, f);
    out.flare_velocity = lerp3(a->flare_velocity, b->flare_velocity, f);
  }
  return out;
}

ReplayFlybys ReplayTimeline::sample_flybys(float time) const {
  const auto pair = sample_frame_pair(time);
  if (!pair) return {};
  return {blend_flyby(pair->previous->projectile_flyby, pair->next->projectile_flyby, pair->fraction),
          blend_flyby(pair->previous->ship_flyby, pair->next->ship_flyby, pair->fraction)};
}

ReplaySubjectIds ReplayTimeline::subject_ids_near(float time) const {
  ReplaySubjectIds ids;
  const auto pair = sample_frame_pair(time);
  if (!pair) return ids;
  // Both frames count, so a player who joins or leaves between them is listed too.
  for (const ReplayObservationFrame* frame : {pair->previous, pair->next}) {
    for (const ReplaySubject& subject : frame->recorded()) {
      if (subject.frame.has_ship != 0) ids.insert(subject.frame.player_slot);
    }
  }
  return ids;
}

}  // namespace qorv_game_product::world
