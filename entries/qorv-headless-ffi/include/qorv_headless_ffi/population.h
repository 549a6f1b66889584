#pragma once
// The control export through which the server's host reads the population
// it publishes for the worker (statuses as in control.h).
#include <cstdint>

#include "qorv_server/population_snapshot.h"

extern "C" {
// Fills `record` (version 1, size 92, set by the caller) from the server
// lane: 0 filled, 1 a null application or a record of another version or
// size, 4 when the application cannot report, 5 when it failed inside.
std::uint32_t qorvHeadlessReadPopulationV1(void* application, HeadlessPopulationSnapshotV1* record) noexcept;
}
