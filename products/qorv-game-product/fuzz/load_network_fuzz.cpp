// The launch-plan reader on arbitrary bytes offered as the plan, with the
// official credentials available: no crash, and no freed block keeps the
// join ticket. The freed-memory check runs when the corpus is replayed: under
// libFuzzer its comparison hooks keep copies of compared bytes in buffers of
// its own, which the check would report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/launch_sources.h"
#include "qorv_game_product/game_launch.h"
#include "qorv_testing/freed_memory_scan.h"

namespace {

// Whether `text` holds `pattern`, by a plain loop: the library search would
// hand the ticket to the fuzzer's comparison hooks, whose own buffers then
// hold it.
bool holds(const std::string& text, const std::string& pattern) {
  for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    std::size_t n = 0;
    while (n < pattern.size() && text[at + n] == pattern[n]) ++n;
    if (n == pattern.size()) return true;
  }
  return false;
}

const std::string kTicket = "fuzz-ticket.5b0e77c1d2a94f38";
const std::string kKeyHex = "c0ffee00112233445566778899aabbccddeeff0123456789abcdef0011223344";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qorv_game_product_testing::LaunchSources sources;
  sources.secrets = {{"env:QORV_NETWORK_JOIN_TICKET", kTicket}, {"env:QORV_NETWORK_PACKET_KEY", kKeyHex}};
  sources.plan = std::string(reinterpret_cast<const char*>(data), size);
  const std::string probe = kTicket;
  // A plan that carries the ticket's text itself frees a buffer holding it
  // legitimately; only the other inputs can show a leak.
  if (holds(*sources.plan, probe)) {
    (void)qorv_game_product::game_launch::load_network(sources, sources, "Pilot");
    return 0;
  }
#ifdef QORV_LIBFUZZER
  (void)qorv_game_product::game_launch::load_network(sources, sources, "Pilot");
#else
  {
    qorv_testing::FreedMemoryScan scan(std::span(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size()));
    { (void)qorv_game_product::game_launch::load_network(sources, sources, "Pilot"); }
    if (scan.hits() != 0) std::abort();
  }
#endif
  return 0;
}
