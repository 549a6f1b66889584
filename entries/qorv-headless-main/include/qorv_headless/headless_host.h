#pragma once
// The native server host: owns the whole life of the Skelvarn process. It
// reads the command line, saves (and in the immutable lanes isolates) the
// caller's "QORV_" environment, writes the launch environment, installs the
// interrupt and terminate handlers, creates the console, encodes the launch
// record and starts the application through the entry table, activates the
// transport, drives the application until it is told to stop, and tears all of
// it down in a fixed order. Main thread only.
#include <cstdint>

#include "qorv_headless/command_line.h"
#include "qorv_headless/commands.h"
#include "qorv_headless/console.h"
#include "qorv_headless/drive_loop.h"
#include "qorv_headless/run_state.h"
#include "qorv_headless/worker_files.h"
#include "qorv_native/content_bindings.h"
#include "qorv_native/host_context.h"

extern "C" {
// Runs the server for `arguments[0..count)` (null after the last) over the
// application's descriptor (RawApplicationDescriptorV1) and entry table;
// returns the process status: 0 success (also after --help, a successful
// validation and a start interrupted by a signal), 1 failure; the collision
// contract report short-cut returns the report's status.
std::int32_t qorvRunHeadlessV1(const void* descriptor, const void* entry, std::int32_t count,
                               const char* const* arguments) noexcept;
}

namespace qorv_headless {

// The ship the server runs, relative to the working directory and to the one
// above it.
inline constexpr const char* kShipRuntimePath = "assets/models/ship/re-d2-erozivadev/ship.runtime.json";
inline constexpr const char* kShipRuntimeParentPath = "../assets/models/ship/re-d2-erozivadev/ship.runtime.json";
// The arena a local server runs without --map, found the same way.
inline constexpr const char* kDefaultArenaPath = "assets/maps/rift-crucible.runtime-arena.json";
inline constexpr const char* kDefaultArenaParentPath = "../assets/maps/rift-crucible.runtime-arena.json";

// The first of the two paths that opens for reading, or null.
const char* first_readable(const char* path, const char* parent_path);

// True exactly for 32 characters of 0-9 and a-f.
bool isLowerHexRunId(const char* text);

// Reads the scripted-pilot variables into `line`: 1 when they are absent or
// valid, 0 after printing why not.
int parseScriptedPilotEnvironment(HeadlessCommandLine* line);

// Computes the launch flags, encodes the launch record, fills the content
// bindings and starts the application: 1 when it runs, 0 after a failure
// (printed, except for content bindings that cannot be set up).
int headlessApplicationStart(qorv_native::ApplicationHostContext* host, const HeadlessCommandLine* line,
                             const void* descriptor, const void* entry, qorv_native::ContentBindings* bindings);

struct HeadlessTelemetry;
struct HeadlessLoopTiming;

// What the server's drive-loop callbacks share.
struct HeadlessLoopContext {
  HeadlessConsole* console = nullptr;
  const HeadlessCommandLine* line = nullptr;
  HeadlessRunState* state = nullptr;
  HeadlessTelemetry* telemetry = nullptr;  // null: no telemetry
  HeadlessLoopTiming* timing = nullptr;    // null: no loop-timing diagnostic
  int exit_status = 0;
  qorv_native::ApplicationHostContext* host = nullptr;
  HeadlessCommands* commands = nullptr;
  HeadlessWorkerFiles* worker_files = nullptr;  // drain marker and population document
};

// The server's five callbacks over `context`.
HeadlessHostDriveCallbacks headlessServerCallbacks(HeadlessLoopContext* context);

}  // namespace qorv_headless
