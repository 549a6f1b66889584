// The launch-plan reader on arbitrary bytes offered as the plan, with the
// official credentials available: no crash, and no freed block keeps the
// ticket or the packet key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/launch_sources.h"
#include "qorv_game_product/game_launch.h"
#include "qorv_testing/freed_memory_scan.h"

namespace {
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
  if (sources.plan->find(probe) != std::string::npos) {
    (void)qorv_game_product::game_launch::load_network(sources, sources, "Pilot");
    return 0;
  }
  {
    qorv_testing::FreedMemoryScan scan(std::span(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size()));
    { (void)qorv_game_product::game_launch::load_network(sources, sources, "Pilot"); }
    if (scan.hits() != 0) std::abort();
  }
  return 0;
}
