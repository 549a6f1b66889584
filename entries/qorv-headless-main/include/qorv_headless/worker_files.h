#pragma once
// The two files through which a listening server and the worker that runs
// it talk: the drain marker ("QORV_GAME_SERVER_DRAIN_REQUEST_PATH"), watched
// by the lifecycle monitor, and the population document
// ("COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH"), written by the population
// writer. Both exist only in listen mode. The main thread starts them, once
// per drive-loop iteration reconciles fresh admission with the marker and
// hands the writer a population reading every 2 s, and stops them.
#include <cstdint>

#include "qorv_headless/command_line.h"
#include "qorv_headless/console.h"
#include "qorv_headless/lifecycle_monitor.h"
#include "qorv_headless/population_writer.h"
#include "qorv_native/host_context.h"
#include "qorv_server/population_snapshot.h"

namespace qorv_headless {

// The population export of the program's application (statuses as in
// control.h); defined once per program, like kControlExports.
struct HeadlessPopulationExports {
  std::uint32_t (*read_population)(void* application, HeadlessPopulationSnapshotV1* record);
};
extern const HeadlessPopulationExports kPopulationExports;

// Reads the application's population into `out`: 1, or 0 when the export
// fails (its status kept as the host's last status) or answers a negative
// count or a worker id outside 1..64 bytes.
int headlessApplicationReadPopulation(qorv_native::ApplicationHostContext* host, HeadlessPopulationSnapshot* out);

struct HeadlessWorkerFiles {
  HeadlessLifecycleMonitor monitor;
  HeadlessPopulationWriter writer;
  HeadlessPopulationProgress progress;
  bool listening = false;
  bool drain_applied = false;  // the drain state fresh admission follows
};

// The start-up of both, after the application owns its runtime: in listen
// mode the monitor, the initial admission state and the writer with its
// first publication awaited. 1, or 0 after printing the failure's line.
int headlessWorkerFilesStart(HeadlessWorkerFiles* files, const HeadlessCommandLine& line,
                             qorv_native::ApplicationHostContext* host, HeadlessConsole* console);
// One drive-loop iteration at `now` (ns of the raw monotonic clock): the
// writer's progress, a due population reading while `running`, and the
// drain reconciliation. 1, or 0 after printing the failure's line: the
// server must stop with status 1.
int headlessWorkerFilesObserve(HeadlessWorkerFiles* files, qorv_native::ApplicationHostContext* host,
                               std::uint64_t now, bool running);
// Stops the monitor, then the writer (which finishes a pending publication).
void headlessWorkerFilesShutdown(HeadlessWorkerFiles* files);

}  // namespace qorv_headless
