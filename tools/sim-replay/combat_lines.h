#pragma once
// The combat lines sim-replay prints with --events: the plasma launches and
// impacts, the guided launches and detonations, the decoy flare launches and
// the eliminations still held by their timelines, oldest first, one compact
// JSON object per line.
#include <string>

#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/qorv_runtime.h"

namespace sim_replay {

// "plasma-launch" lines, then "plasma-impact", "guided-launch",
// "guided-detonation", "flare-launch", "beam-pulse" and "elimination" lines;
// nothing for an absent world.
std::string combat_event_lines(const qorv_runtime::QorvRuntime& runtime);

// The "deployable-control" line of the request `action` that slot `slot`
// carried on fixed tick `tick`, from the record the runtime's operator
// controls left for it.
std::string deployable_control_line(std::uint64_t tick, std::size_t slot,
                                    const qorv_simulation::DeployableControlAction& action,
                                    const qorv_runtime::DeployableRequestRecord& record);

}  // namespace sim_replay
