/*
 * Builds each tick from two sources that share the seed: a running stream of draws for the
 * controls and energy, and a hash of the segment index for the terrain. Because the terrain takes
 * nothing from the stream, a segment looks the same whenever the ship is over it. The caller has
 * to pass the distance and height left by the tick before, and adding or reordering draws changes
 * every later tick of a seed.
 */
#include "script_generator.h"

#include <cmath>
#include <limits>

#include "veva_varu/numeric.h"

namespace flight_replay {
namespace {

constexpr float kSegmentLength = 32.0f;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Gives 0 to (count - 1) / 4 in quarter steps, so a count of 25 gives 0 to 6. Quarters are exact
// in binary floating point.
float quarters(std::uint64_t bits, std::uint64_t count) {
  return veva_varu::numeric::u32_to_f32(static_cast<std::uint32_t>(bits % count)) * 0.25f;
}

// One 32-unit segment of the terrain: what it is and how high it stands.
struct Segment {
  enum class Kind : std::uint8_t { Flat, Ramp, Gap } kind = Kind::Flat;
  float height = 0.0f;        // 0..6 in quarter units
  float weight = 0.0f;        // the attitude region's weight over it
  float lean = 0.0f;          // sideways tilt of a ramp's surface
};

// Of the eight kinds drawn, 0 to 3 are flat, 4 to 6 a ramp and 7 a gap. The lean runs from -0.5 to
// 0.5.
Segment segment(std::uint64_t seed, std::int64_t index) {
  const std::uint64_t h = mix(seed ^ (static_cast<std::uint64_t>(index) * kGolden));
  Segment s;
  const std::uint64_t kind = h % 8;
  s.kind = kind < 4 ? Segment::Kind::Flat : kind < 7 ? Segment::Kind::Ramp : Segment::Kind::Gap;
  s.height = quarters(h >> 8, 25);
  constexpr float kWeights[4] = {0.0f, 0.1f, 0.5f, 1.0f};
  s.weight = kWeights[(h >> 16) % 4];
  s.lean = quarters(h >> 24, 5) - 0.5f;
  return s;
}

}  // namespace

ScriptGenerator::ScriptGenerator(std::uint64_t seed) : seed_(seed), stream_(seed) { held_.axes.forward = 1; }

std::uint64_t ScriptGenerator::draw() {
  stream_ += kGolden;
  return mix(stream_);
}

ControlTick ScriptGenerator::next(float travelled, float y) {
  // The pilot changes their mind now and then; the boost button is held for
  // a while once pressed.
  if (draw() % 16 == 0) {
    const std::uint64_t r = draw();
    constexpr std::int8_t kForward[8] = {1, 1, 1, 1, 1, 0, 0, -1};
    held_.axes.forward = kForward[r % 8];
    held_.axes.strafe = static_cast<std::int8_t>(static_cast<int>((r >> 3) % 3) - 1);
    held_.axes.yaw = static_cast<std::int8_t>(static_cast<int>((r >> 5) % 3) - 1);
    held_.lift = (r >> 7) % 8 == 0;
    // Sets a hold of 1 to 150 ticks. When this draw misses, a hold already running goes on.
    if ((r >> 10) % 4 == 0) boost_ticks_ = 1 + static_cast<std::uint32_t>((r >> 12) % 150);
  }
  ControlTick tick = held_;
  // Tested before the countdown, so a hold of 1 gives exactly one boosted tick.
  tick.axes.boost = boost_ticks_ > 0;
  if (boost_ticks_ > 0) --boost_ticks_;

  // Energy wanders, sometimes runs dry, and sometimes sits right at the
  // boost threshold.
  const std::uint64_t e = draw();
  // The change is -1900 to 2100, so energy tends to rise. Signed 64-bit arithmetic lets the sum go
  // below zero before it is clamped.
  const std::int64_t wandered = static_cast<std::int64_t>(energy_) + static_cast<std::int64_t>(e % 4001) - 1900;
  energy_ = static_cast<std::uint32_t>(wandered < 0 ? 0 : wandered > 100000 ? 100000 : wandered);
  if ((e >> 16) % 600 == 0) energy_ = 0;
  if ((e >> 26) % 300 == 0) energy_ = 34333 + static_cast<std::uint32_t>((e >> 40) % 2);
  tick.energy_milli = energy_;

  // The terrain under the ship.
  const float position = travelled / kSegmentLength;
  // Floor, not truncation, keeps positions behind the start right: -1 unit is position -0.03125,
  // segment -1, and 0.96875 along it.
  const std::int64_t index = veva_varu::numeric::f32_to_i64_saturating(std::floor(position));
  const Segment here = segment(seed_, index);
  tick.region_weight = here.weight;
  tick.support_normal = {0.0f, 1.0f, 0.0f};
  switch (here.kind) {
    case Segment::Kind::Flat:
      tick.support_top = here.height;
      break;
    case Segment::Kind::Ramp: {
      // At the largest index the segment is its own neighbour, which avoids overflow and makes the
      // rise 0.
      const Segment next = segment(seed_, index == std::numeric_limits<std::int64_t>::max() ? index : index + 1);
      const float along = position - veva_varu::numeric::i128_to_f32(index);
      const float rise = next.height - here.height;
      tick.support_top = here.height + rise * along;
      // Perpendicular to a slope that climbs by rise over 32 units, plus the sideways lean; it is
      // not scaled to unit length.
      tick.support_normal = {here.lean, kSegmentLength, -rise};
      break;
    }
    case Segment::Kind::Gap:
      tick.support_top = std::nullopt;
      break;
  }
  tick.clearance = tick.support_top ? std::optional<float>(y - *tick.support_top) : std::nullopt;
  return tick;
}

}  // namespace flight_replay
