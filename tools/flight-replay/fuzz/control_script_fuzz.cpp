// Any bytes as a control script: the reader accepts or names the line, and
// every tick it accepts, whatever its numbers (NaN, infinities, extreme
// energies and axes), runs through the kernels without failing other than
// by their own refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control_script.h"
#include "flight_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ticks = flight_replay::read_control_script(text);
  if (!ticks) return 0;
  flight_replay::Replay replay;
  for (const auto& tick : *ticks) (void)replay.step(tick);
  return 0;
}
