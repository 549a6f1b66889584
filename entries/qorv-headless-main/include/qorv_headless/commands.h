#pragma once
// The console commands: simulation control (status, pause, resume, step),
// network test commands, ship destruction and quit. Under an immutable
// community configuration only the read-only commands remain. Main thread
// only.
#include "qorv_headless/console.h"
#include "qorv_headless/run_state.h"
#include "qorv_native/host_context.h"

namespace qorv_headless {

// A command line is cut to this many characters.
inline constexpr std::size_t kCommandLineBytes = 255;

struct HeadlessCommands {
  HeadlessConsole* console = nullptr;
  HeadlessRunState* state = nullptr;
  qorv_native::ApplicationHostContext* host = nullptr;
};

void headlessCommandsInit(HeadlessCommands* commands, HeadlessConsole* console, HeadlessRunState* state,
                          qorv_native::ApplicationHostContext* host);
// Runs one line; redraws the prompt afterwards while the server runs.
void headlessCommandsHandle(HeadlessCommands* commands, const char* line);
// headlessCommandsHandle in the console's handler form.
void headlessCommandsHandleLine(void* commands, const char* line);

}  // namespace qorv_headless
