#pragma once
// The final resource line of the headless server, printed once at shutdown
// after the logic stopped: what native resources are still alive. The server
// has no display and no audio, so those print as "none" and the render-bridge
// values as 0:
//
//   [headless-resources-final] display=none audio=none renderBridgeStorages=0
//   renderBridgeCaptureFailures=0 physicsWorlds=N physicsBodies=N
//   networkTransportInitialized=0|1 networkFaultHeldDatagrams=N
//
// (one line). Main thread.
#include <cstddef>
#include <string>

namespace qorv_native {

struct HeadlessResourceCounts {
  std::size_t physics_worlds = 0;
  std::size_t physics_bodies = 0;
  int network_transport_initialized = 0;
  std::size_t network_held_datagrams = 0;
};

// The live counts of Halvex and the datagram transport.
HeadlessResourceCounts headless_resource_counts();
// The line for `counts`, with its newline.
std::string headless_resource_line(const HeadlessResourceCounts& counts);

// Prints the line for the live counts to standard output and flushes.
void printFinalRuntimeResourceTelemetry();

}  // namespace qorv_native
