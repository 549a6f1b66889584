#pragma once
// The operator console: the process's standard output is redirected into a
// pipe that the console drains onto the terminal above a prompt line "> ",
// edited with the usual terminal keys and a 64-line history. Without a
// terminal on standard input, whole lines are read instead. Main thread only;
// other threads write to standard output and their lines show at the next
// poll. Nothing here allocates after creation.
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace qorv_headless {

inline constexpr std::size_t kConsoleLineBytes = 512;  // at most 511 characters and the NUL
inline constexpr std::size_t kConsoleHistoryLines = 64;
// A line read without the editor holds at most this many characters; the
// rest of a longer line is discarded.
inline constexpr std::size_t kConsolePipedLineBytes = 255;

struct HeadlessConsole {
  int terminal = -1;   // standard output before redirection; -1 until redirected
  int log_pipe = -1;   // non-blocking read end of the pipe behind standard output
  int at_line_start = 1;
  int prompt_shown = 0;
  int raw_mode = 0;
  int attributes_saved = 0;
  int input_closed = 0;  // end of input was read (line mode): nothing more is read
  struct termios saved_attributes {};
  char line[kConsoleLineBytes] = {};
  std::size_t length = 0;
  std::size_t cursor = 0;
  char stash[kConsoleLineBytes] = {};
  char history[kConsoleHistoryLines][kConsoleLineBytes] = {};
  std::size_t history_count = 0;
  std::size_t history_position = 0;  // history_count: the live line
  int escape_state = 0;              // 0, 1 after ESC, 2 after ESC "[", 3 after ESC "[" "3"
  // Line mode: the line being read, kept across polls until its newline.
  char piped[kConsolePipedLineBytes + 1] = {};
  std::size_t piped_length = 0;
  int piped_started = 0;  // a byte of the current line was read
};

// Handles one completed line; bound by headlessCommandsInit.
using HeadlessLineHandler = void (*)(void* commands, const char* line);

// Null when the console cannot be allocated.
HeadlessConsole* headlessConsoleCreate();
// Redirects standard output into the log pipe; false after printing why.
bool headlessConsoleSetupIo(HeadlessConsole* console);
// Switches a terminal on standard input to raw mode, or prepares line reads.
void headlessConsoleStartLineEditor(HeadlessConsole* console);
// Writes to the terminal, or to standard output (flushed) before redirection.
void headlessConsoleWrite(HeadlessConsole* console, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Draws the prompt line (raw mode only).
void headlessConsolePrintPrompt(HeadlessConsole* console);
void lineEditorRender(HeadlessConsole* console);
// Shows what waits in the log pipe; with `redraw` and a set running flag the
// prompt comes back under it.
void headlessConsoleDrainLogs(HeadlessConsole* console, int redraw, const volatile std::sig_atomic_t* running);
// One poll: log output, then typed keys or what one read of piped input
// brings; completed lines go to `handler`. A poll never waits for input.
void headlessConsolePoll(HeadlessConsole* console, HeadlessLineHandler handler, void* commands,
                         volatile std::sig_atomic_t* running);
// Restores the terminal and standard output, closes the pipe and frees.
void headlessConsoleDestroy(HeadlessConsole* console);

}  // namespace qorv_headless
