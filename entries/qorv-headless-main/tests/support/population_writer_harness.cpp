// The population writer alone, for the crash-safety test:
//   population-writer-harness TARGET publish   publishes one snapshot after
//       another (printing "publishing" after the first) until it is killed
//   population-writer-harness TARGET start     starts the writer, which
//       removes what killed writers left, and stops it
//   population-writer-harness TARGET once      publishes one snapshot, as a
//       server's start-up does
//   population-writer-harness TARGET stall     the same over a file system
//       that never finishes a write: the wait gives up after its 5 s
// Exit 0, 1 when the writer fails, 2 for a wrong command line.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "qorv_headless/population_writer.h"

int main(int argc, char** argv) {
  using namespace qorv_headless;
  if (argc != 3) return 2;
  const std::string_view mode = argv[2];
  if (mode != "publish" && mode != "start" && mode != "once" && mode != "stall") return 2;
  const HeadlessPopulationPublish stalled = [](const char*, const char*, std::string_view) {
    for (;;) ::pause();
    return false;
  };
  HeadlessPopulationWriter writer;
  const HeadlessPopulationPublish publish = mode == "stall" ? stalled : &publishPopulationDocument;
  if (!headlessPopulationSnapshotWriterInitialize(&writer, argv[1], publish)) return 1;
  int status = 0;
  // Bounded, though the test kills it long before.
  const std::uint64_t count = mode == "publish" ? 1'000'000 : mode == "start" ? 0 : 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    HeadlessPopulationSnapshot snapshot;
    std::snprintf(snapshot.worker_id, sizeof snapshot.worker_id, "local-headless");
    snapshot.active_human_sessions = static_cast<std::int32_t>(i % 25);
    snapshot.bot_slots = 24 - snapshot.active_human_sessions;
    snapshot.maximum_players = 24;
    std::uint64_t sequence = 0;
    if (!headlessPopulationSnapshotWriterSubmit(&writer, snapshot, i, &sequence) ||
        !headlessPopulationSnapshotWriterWaitUntilPublished(&writer, sequence)) {
      status = 1;
      break;
    }
    if (i == 0 && mode == "publish") {
      std::fputs("publishing\n", stdout);
      std::fflush(stdout);
    }
  }
  headlessPopulationSnapshotWriterShutdown(&writer);
  return status;
}
