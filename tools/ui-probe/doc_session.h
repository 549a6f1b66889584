#pragma once
// `ui-probe doc SCRIPT`: a real interface document driven line by line by a
// script of updates, pointer and keyboard input, typed text, text edits,
// paint dumps and publications (docs/ui-probe.md).
#include <filesystem>

namespace ui_probe {

// Runs the script, writing one or more lines per command to standard
// output; the exit status of the tool.
int doc_command(const std::filesystem::path& script);

}  // namespace ui_probe
