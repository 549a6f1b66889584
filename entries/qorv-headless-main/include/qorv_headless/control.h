#pragma once
// The server application's control exports and the host's wrappers around
// them. The exports are plain functions of the application handle that
// answer with a status: 0 ok, 1 bad argument, 4 refused in the current lane
// or state, 5 the application failed inside the call. Each wrapper answers 1
// for success and 0 for failure, refuses what it can tell is wrong before
// calling, and keeps the export's status as the host's last status (printed
// as "status=%d").
//
// The executable binds the exports it links (kControlExports, defined once per
// program): the real server binds the application's exports, a test program
// binds the ones of its stub.
#include <cstddef>
#include <cstdint>

#include "qorv_native/host_context.h"

namespace qorv_headless {

struct HeadlessControlExports {
  // out_owns: 1 when the application owns a complete runtime, else 0.
  std::uint32_t (*owns_runtime)(void* application, std::uint32_t* out_owns);
  std::uint32_t (*activate_transport)(void* application);
  std::uint32_t (*set_fresh_admission_open)(void* application, std::uint32_t open);
  std::uint32_t (*set_network_suspended)(void* application, std::uint32_t suspended);
  std::uint32_t (*debug_kill_all)(void* application, std::int32_t* out_ship_count);
  std::uint32_t (*debug_kill_player)(void* application, std::uint32_t player_id, std::int32_t* out_destroyed);
  std::uint32_t (*debug_request_handshake)(void* application, const char* address, std::uint32_t address_length,
                                           std::uint16_t port, const char* client_name,
                                           std::uint32_t client_name_length);
  std::uint32_t (*debug_submit_input)(void* application, const char* address, std::uint32_t address_length,
                                      std::uint16_t port, const char* client_id, std::uint32_t client_id_length,
                                      const char* controls, std::uint32_t controls_length);
};

// The exports of the program's application.
extern const HeadlessControlExports kControlExports;

using qorv_native::ApplicationHostContext;

// The application of a host whose application was started and has not
// stopped, else null.
void* started_application(ApplicationHostContext* host);

int headlessApplicationOwnsRuntime(ApplicationHostContext* host, std::int32_t* out_owns);
int headlessApplicationActivateTransport(ApplicationHostContext* host);
int headlessApplicationSetFreshAdmissionOpen(ApplicationHostContext* host, std::int32_t open);
int headlessApplicationSetNetworkSuspended(ApplicationHostContext* host, std::int32_t suspended);
int headlessApplicationDebugKillAll(ApplicationHostContext* host, std::int32_t* out_ship_count);
int headlessApplicationDebugKillPlayer(ApplicationHostContext* host, std::uint32_t player_id,
                                       std::int32_t* out_destroyed);
int headlessApplicationDebugRequestHandshake(ApplicationHostContext* host, const char* address, std::uint16_t port,
                                             const char* client_name);
int headlessApplicationDebugSubmitInput(ApplicationHostContext* host, const char* address, std::uint16_t port,
                                        const char* client_id, const char* controls);

}  // namespace qorv_headless
