#pragma once
// Runs a parsed world-probe script over the world presentation with the
// scripted relay and host, printing into `out`.
#include <span>

#include "output.h"
#include "script.h"

namespace world_probe {

// 0 when every command ran; the exit status of a run that could not go on
// otherwise (a failed update is reported in `out` and on standard error).
int run_script(std::span<const Command> commands, Output& out);

}  // namespace world_probe
