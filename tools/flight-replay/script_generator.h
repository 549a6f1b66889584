#pragma once
// flight-replay's own input generator: a pilot's controls and a ship's energy
// drawn from a seed, over a synthetic terrain of flat steps, ramps and gaps
// laid along the ship's heading in 32-unit segments. The support under the
// ship follows the distance it has travelled, so each tick is made from the
// seed and the run so far. Deterministic: the same seed gives the same ticks
// on every machine.
#include <cstdint>

#include "control_script.h"

namespace flight_replay {

// The most ticks a generated script may have.
inline constexpr std::uint64_t kMaxGeneratedTicks = 10'000'000;

class ScriptGenerator {
 public:
  explicit ScriptGenerator(std::uint64_t seed);

  // The next tick for a ship that has travelled `travelled` units along its
  // heading and hovers at height `y`.
  ControlTick next(float travelled, float y);

 private:
  std::uint64_t draw();

  std::uint64_t seed_;
  std::uint64_t stream_;
  ControlTick held_;       // the pilot's controls as last chosen
  std::uint32_t boost_ticks_ = 0;  // ticks the boost button stays held
  std::uint32_t energy_ = 100000;
};

}  // namespace flight_replay
