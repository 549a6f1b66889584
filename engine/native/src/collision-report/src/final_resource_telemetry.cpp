/*
 * Samples the live counts from the physics and network libraries into a plain struct, turns the
 * struct into text, and prints that text. Sampling and formatting are separate, so a line can be
 * built from made-up counts.
 */
#include "qorv_native/final_resource_telemetry.h"

#include <cstdio>

#include "halvex/halvex.h"
#include "qorv_native/udp_transport.h"

namespace qorv_native {

HeadlessResourceCounts headless_resource_counts() {
  HeadlessResourceCounts counts;
  counts.physics_worlds = static_cast<std::size_t>(getLivePhysicsWorldCount());
  counts.physics_bodies = static_cast<std::size_t>(getLivePhysicsRigidBodyCount());
  counts.network_transport_initialized = networkIsInitialized();
  const int held = getNetworkHeldDatagramCount();
  // A negative count becomes 0; cast directly, -1 would print as the largest size_t.
  counts.network_held_datagrams = held > 0 ? static_cast<std::size_t>(held) : 0;
  return counts;
}

std::string headless_resource_line(const HeadlessResourceCounts& counts) {
  char line[320];
  // With 64-bit counts at their widest the line is about 260 characters, so it fits and the length
  // needs no truncation check.
  const int length = std::snprintf(
      line, sizeof line,
      "[headless-resources-final] display=none audio=none renderBridgeStorages=%zu renderBridgeCaptureFailures=%llu "
      "physicsWorlds=%zu physicsBodies=%zu networkTransportInitialized=%d networkFaultHeldDatagrams=%zu\n",
      static_cast<std::size_t>(0), 0ULL, counts.physics_worlds, counts.physics_bodies,
      counts.network_transport_initialized, counts.network_held_datagrams);
  return std::string(line, static_cast<std::size_t>(length));
}

void printFinalRuntimeResourceTelemetry() {
  const std::string line = headless_resource_line(headless_resource_counts());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qorv_native
