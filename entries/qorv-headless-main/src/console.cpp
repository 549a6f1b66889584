/*
 * Keeps an editable prompt at the bottom of a terminal while log output scrolls above it, and
 * falls back to reading plain lines when standard input is not a terminal. Setup redirects
 * standard output into a pipe and keeps the real output in a separate descriptor; draining copies
 * the pipe to that descriptor, wiping and redrawing the prompt around the text. Each poll looks at
 * the pipe and the input without waiting, drains logs first, then feeds input to the key editor or
 * the line reader, which pass finished lines to the handler. The prompt_shown and at_line_start
 * fields tie the two outputs together.
 */
#include "qorv_headless/console.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace qorv_headless {
namespace {

// The pipe behind standard output holds at least one whole log line of the
// logic (131,072 bytes), so the main thread never blocks writing into a pipe
// that only it drains.
constexpr int kLogPipeBytes = 1 << 20;
// The terminal cursor is moved back at most this far from the line's end.
constexpr std::size_t kCursorBackLimit = 27;

// Repeats after partial writes and interrupted calls. On other errors the rest of the text is
// dropped without a report.
void write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ::ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Where the console draws: the terminal descriptor once output is redirected,
// else standard output.
int screen(const HeadlessConsole* console) { return console->terminal >= 0 ? console->terminal : STDOUT_FILENO; }

void system_error(const char* what) { std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno)); }

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void trim_trailing(char* line) {
  std::size_t n = std::strlen(line);
  while (n > 0 && space(line[n - 1])) line[--n] = '\0';
}

// Replaces the editor's line by `text` (at most 511 characters), cursor at
// the end.
void load_line(HeadlessConsole* c, const char* text) {
  const std::size_t n = strnlen(text, kConsoleLineBytes - 1);
  std::memcpy(c->line, text, n);
  c->line[n] = '\0';
  c->length = n;
  c->cursor = n;
}

// Every edit returns to the live line and redraws.
void edited(HeadlessConsole* c) {
  // Editing a recalled line makes it the live line: the next step back stashes the edited text,
  // and the history entry itself stays unchanged.
  c->history_position = c->history_count;
  lineEditorRender(c);
}

void erase(HeadlessConsole* c, std::size_t from, std::size_t to) {
  if (to <= from) return;
  // The extra byte moves the terminator along with the tail.
  std::memmove(c->line + from, c->line + to, c->length - to + 1);
  c->length -= to - from;
  // A cursor behind the gap shifts with the text, and one inside it or at its end lands on `from`.
  // Erasing 1 to 3 of 'abcdef' gives 'adef', and a cursor at 4 moves to 2.
  if (c->cursor > to) c->cursor -= to - from;
  else if (c->cursor > from) c->cursor = from;
}

void insert(HeadlessConsole* c, char byte) {
  if (c->length > kConsoleLineBytes - 2) return;  // 511 characters at most
  // Opens a one-byte gap at the cursor; the moved range includes the terminator, so the line stays
  // terminated.
  std::memmove(c->line + c->cursor + 1, c->line + c->cursor, c->length - c->cursor + 1);
  c->line[c->cursor] = byte;
  ++c->length;
  ++c->cursor;
}

void history_add(HeadlessConsole* c, const char* line) {
  if (line[0] == '\0') return;
  // Only the newest entry is compared, so an older duplicate is still stored again.
  if (c->history_count > 0 && std::strcmp(c->history[c->history_count - 1], line) == 0) return;
  if (c->history_count == kConsoleHistoryLines) {
    // When the list is full, the oldest entry is overwritten by moving the others down one slot.
    std::memmove(c->history[0], c->history[1], (kConsoleHistoryLines - 1) * kConsoleLineBytes);
    --c->history_count;
  }
  // Copies a full slot whatever the text length, so `line` must point to a buffer of at least
  // kConsoleLineBytes.
  std::memcpy(c->history[c->history_count], line, kConsoleLineBytes);
  ++c->history_count;
}

void history_back(HeadlessConsole* c) {
  if (c->history_count == 0) return;
  // The unfinished live line is saved on the first step back, before load_line overwrites it. With
  // two entries the position goes from 2 to 1 to 0, and further steps back do nothing.
  if (c->history_position == c->history_count) std::memcpy(c->stash, c->line, kConsoleLineBytes);
  if (c->history_position == 0) return;
  --c->history_position;
  load_line(c, c->history[c->history_position]);
  lineEditorRender(c);
}

void history_forward(HeadlessConsole* c) {
  if (c->history_position == c->history_count) return;
  ++c->history_position;
  // Position history_count stands for the live line, so stepping past the newest entry brings back
  // the stash.
  load_line(c, c->history_position == c->history_count ? c->stash : c->history[c->history_position]);
  lineEditorRender(c);
}

// Enter: hands the line to the handler; false when the server stops.
bool submit(HeadlessConsole* c, HeadlessLineHandler handler, void* commands, volatile std::sig_atomic_t* running) {
  write_text(screen(c), "\r\n");
  // The cursor now sits on a fresh row, so a later log drain must not wipe it as if it held the
  // prompt.
  c->prompt_shown = 0;
  char taken[kConsoleLineBytes];
  // The editor is emptied before the handler runs, because the handler may redraw the prompt,
  // which would otherwise show the submitted text again.
  std::memcpy(taken, c->line, kConsoleLineBytes);
  c->line[0] = '\0';
  c->length = 0;
  c->cursor = 0;
  trim_trailing(taken);
  history_add(c, taken);
  c->history_position = c->history_count;
  handler(commands, taken);
  return *running != 0;
}

// One typed byte in raw mode; false when the server stops.
bool key(HeadlessConsole* c, unsigned char byte, HeadlessLineHandler handler, void* commands,
         volatile std::sig_atomic_t* running) {
  // Arrow and Delete keys arrive as several bytes, possibly spread over separate polls, so
  // progress is kept in the console: 1 after the escape byte, 2 after '[', 3 after the '3' of
  // Delete, which still needs its '~'. Bytes that fit no sequence are swallowed and do not end up
  // in the line.
  switch (c->escape_state) {
    case 1:
      c->escape_state = byte == '[' ? 2 : 0;
      return true;
    case 2:
      c->escape_state = 0;
      if (byte == 'A') history_back(c);
      else if (byte == 'B') history_forward(c);
      else if (byte == 'C' && c->cursor < c->length) {
        ++c->cursor;
        lineEditorRender(c);
      } else if (byte == 'D' && c->cursor > 0) {
        --c->cursor;
        lineEditorRender(c);
      } else if (byte == '3') c->escape_state = 3;
      return true;
    case 3:
      c->escape_state = 0;
      if (byte == '~') {
        erase(c, c->cursor, c->cursor < c->length ? c->cursor + 1 : c->cursor);
        edited(c);
      }
      return true;
    default: break;
  }
  switch (byte) {
    case 27: c->escape_state = 1; return true;
    case 1: c->cursor = 0; lineEditorRender(c); return true;
    case 5: c->cursor = c->length; lineEditorRender(c); return true;
    case 2:
      if (c->cursor > 0) --c->cursor;
      lineEditorRender(c);
      return true;
    case 6:
      if (c->cursor < c->length) ++c->cursor;
      lineEditorRender(c);
      return true;
    case 3:
      // Raw mode turns signal keys off, so Ctrl-C arrives as an ordinary byte; it discards the
      // line and leaves the server running.
      write_text(screen(c), "^C\n");
      c->prompt_shown = 0;
      c->line[0] = '\0';
      c->length = 0;
      c->cursor = 0;
      edited(c);
      return true;
    case 4:
      // Ctrl-D stops the server only on an empty line, without calling the handler. Otherwise it
      // deletes the character under the cursor.
      if (c->length == 0) {
        write_text(screen(c), "\r\n");
        c->prompt_shown = 0;
        *running = 0;
        return false;
      }
      erase(c, c->cursor, c->cursor < c->length ? c->cursor + 1 : c->cursor);
      edited(c);
      return true;
    case 8:
    case 127:
      if (c->cursor > 0) erase(c, c->cursor - 1, c->cursor);
      edited(c);
      return true;
    case 10:
    case 13: return submit(c, handler, commands, running);
    case 11:
      erase(c, c->cursor, c->length);
      edited(c);
      return true;
    case 12:
      write_text(screen(c), "\33[2J\33[H");
      c->prompt_shown = 0;
      lineEditorRender(c);
      return true;
    case 21:
      erase(c, 0, c->cursor);
      edited(c);
      return true;
    case 23: {
      // Skips blanks to the left first and then the word before them: with the cursor at the end
      // of 'kill all  ', start goes from 10 to 8 to 5, leaving 'kill '.
      std::size_t start = c->cursor;
      while (start > 0 && space(c->line[start - 1])) --start;
      while (start > 0 && !space(c->line[start - 1])) --start;
      erase(c, start, c->cursor);
      edited(c);
      return true;
    }
    default:
      // Only printable ASCII is inserted, so one byte is one column and the cursor arithmetic in
      // lineEditorRender holds.
      if (byte >= 32 && byte <= 126) {
        insert(c, static_cast<char>(byte));
        edited(c);
      }
      return true;
  }
}

// Line mode: one read of what waits on standard input, which select found
// readable, so the read does not block; a line without its newline yet is
// kept for the next poll. A line holds at most 255 characters; the rest of a
// longer line is dropped, so it cannot become a command of its own. At the
// end of input an unfinished line still counts. Lines go to `handler` until
// the server stops.
void read_piped_input(HeadlessConsole* c, HeadlessLineHandler handler, void* commands,
                      volatile std::sig_atomic_t* running) {
  const auto finish = [&] {
    c->piped[c->piped_length] = '\0';
    // The length is reset before the handler is called, so the next line starts from empty.
    c->piped_length = 0;
    c->piped_started = 0;
    c->prompt_shown = 0;
    trim_trailing(c->piped);
    handler(commands, c->piped);
  };
  char chunk[512];
  ::ssize_t got = 0;
  do {
    got = ::read(STDIN_FILENO, chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Nothing waiting is no error; any other failure closes the input so that later polls stop
    // asking for it.
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      system_error("[headless] stdin read failure");
      c->input_closed = 1;
    }
    return;
  }
  if (got == 0) {
    c->input_closed = 1;
    // The flag tells an unfinished last line from input that ended right after a newline, which
    // must not produce an extra empty command.
    if (c->piped_started) finish();
    return;
  }
  // Once a command clears the running flag, the lines left in this chunk are not carried out.
  for (::ssize_t i = 0; i < got && *running != 0; ++i) {
    if (chunk[i] == '\n') {
      finish();
      continue;
    }
    c->piped_started = 1;
    if (c->piped_length < kConsolePipedLineBytes) c->piped[c->piped_length++] = chunk[i];
  }
}

}  // namespace

HeadlessConsole* headlessConsoleCreate() { return new (std::nothrow) HeadlessConsole(); }

bool headlessConsoleSetupIo(HeadlessConsole* console) {
  if (console == nullptr) return false;
  int ends[2];
  if (::pipe(ends) != 0) {
    system_error("[headless] failed to create log pipe");
    return false;
  }
  ::fcntl(ends[1], F_SETPIPE_SZ, kLogPipeBytes);  // best effort: the default size still works
  // Text already buffered has to reach the real output before descriptor 1 is switched to the
  // pipe.
  std::fflush(stdout);
  const int terminal = ::dup(STDOUT_FILENO);
  if (terminal < 0) {
    system_error("[headless] failed to duplicate stdout");
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  console->terminal = terminal;
  // Unbuffered, so that log text enters the pipe as it is printed and the next drain can see it.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (::dup2(ends[1], STDOUT_FILENO) < 0) {
    system_error("[headless] failed to redirect stdout");
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  ::close(ends[1]);
  console->log_pipe = ends[0];
  // This process keeps the write end open as its standard output, so the pipe never reports an end
  // while it runs. The drain loop therefore relies on EAGAIN to learn that the pipe is empty.
  const int flags = ::fcntl(ends[0], F_GETFL);
  if (flags < 0 || ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0) {
    system_error("[headless] failed to set log pipe non-blocking");
  }
  return true;
}

void headlessConsoleStartLineEditor(HeadlessConsole* console) {
  if (console == nullptr) return;
  console->line[0] = '\0';
  console->stash[0] = '\0';
  console->length = 0;
  console->cursor = 0;
  console->history_count = 0;
  console->history_position = 0;
  console->escape_state = 0;
  struct termios attributes {};
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &attributes) == 0) {
    console->saved_attributes = attributes;
    // With ICRNL off, Enter arrives as a carriage return, which key accepts alongside the newline.
    attributes.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    // Output processing stays on so that a bare newline in log text still returns to the first
    // column.
    attributes.c_oflag |= OPOST | ONLCR;
    attributes.c_cflag |= CS8;
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    // With both values at 0, a read returns 0 at once when no key is waiting, which ends the loop
    // in headlessConsolePoll.
    attributes.c_cc[VMIN] = 0;
    attributes.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &attributes) == 0) {
      console->raw_mode = 1;
      console->attributes_saved = 1;
      return;
    }
  }
  std::setvbuf(stdin, nullptr, _IONBF, 0);
}

void headlessConsoleWrite(HeadlessConsole* console, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  // Replies bypass the log pipe once output is redirected, so they appear at once without waiting
  // for a drain.
  if (console != nullptr && console->terminal >= 0) {
    ::vdprintf(console->terminal, format, arguments);
  } else {
    std::vprintf(format, arguments);
    std::fflush(stdout);
  }
  va_end(arguments);
}

void lineEditorRender(HeadlessConsole* console) {
  if (console == nullptr || !console->raw_mode) return;
  char frame[kConsoleLineBytes + 48];
  int n = std::snprintf(frame, sizeof frame, "\r\033[K> %s", console->line);
  const std::size_t back = console->length - console->cursor;
  // A move of 0 must be left out, since terminals commonly treat a count of 0 as 1. With 8
  // characters and the cursor at 5, the sequence moves back 3 columns.
  if (back >= 1 && back <= kCursorBackLimit) {
    n += std::snprintf(frame + n, sizeof frame - static_cast<std::size_t>(n), "\33[%zuD", back);
  }
  write_all(screen(console), frame, static_cast<std::size_t>(n));
  console->prompt_shown = 1;
}

void headlessConsolePrintPrompt(HeadlessConsole* console) { lineEditorRender(console); }

void headlessConsoleDrainLogs(HeadlessConsole* console, int redraw, const volatile std::sig_atomic_t* running) {
  if (console == nullptr || console->log_pipe < 0) return;
  char chunk[512];
  bool shown = false;
  for (;;) {
    const ::ssize_t n = ::read(console->log_pipe, chunk, sizeof chunk);
    if (n > 0) {
      // The prompt is wiped once, before the first chunk, so log text starts on a clean row.
      if (console->prompt_shown) {
        write_text(screen(console), "\r\033[K");
        console->prompt_shown = 0;
      }
      write_all(screen(console), chunk, static_cast<std::size_t>(n));
      console->at_line_start = chunk[n - 1] == '\n';
      shown = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) system_error("[headless] log stream read failure");
    break;
  }
  // Redraws when logs were written or the prompt is missing. A log that ended in mid-line first
  // gets a newline, so the prompt does not wipe its last row.
  if (redraw && running != nullptr && *running != 0 && (shown || !console->prompt_shown)) {
    if (!console->at_line_start) {
      write_text(screen(console), "\n");
      console->at_line_start = 1;
    }
    lineEditorRender(console);
  }
}

void headlessConsolePoll(HeadlessConsole* console, HeadlessLineHandler handler, void* commands,
                         volatile std::sig_atomic_t* running) {
  if (console == nullptr || handler == nullptr || running == nullptr) return;
  fd_set ready;
  FD_ZERO(&ready);
  int highest = -1;
  // A closed input would be reported as readable on every poll, so it is left out of the set.
  if (!console->input_closed) {
    FD_SET(STDIN_FILENO, &ready);
    highest = STDIN_FILENO;
  }
  if (console->log_pipe >= 0) {
    FD_SET(console->log_pipe, &ready);
    if (console->log_pipe > highest) highest = console->log_pipe;
  }
  struct timeval none {};
  const int count = ::select(highest + 1, &ready, nullptr, nullptr, &none);
  if (count < 0) {
    if (errno != EINTR) system_error("[headless] select failed");
    return;
  }
  if (count == 0) return;
  const bool input = !console->input_closed && FD_ISSET(STDIN_FILENO, &ready);
  if (console->log_pipe >= 0 && FD_ISSET(console->log_pipe, &ready)) {
    // With input waiting the redraw is skipped here, and handling that input draws the prompt
    // where needed.
    headlessConsoleDrainLogs(console, input ? 0 : 1, running);
  }
  if (!input) return;
  if (!console->raw_mode) {
    read_piped_input(console, handler, commands, running);
    return;
  }
  for (;;) {
    unsigned char byte = 0;
    const ::ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0) return;  // raw mode: nothing more waiting
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        system_error("[headless] stdin read failure");
        console->input_closed = 1;
      }
      return;
    }
    if (!key(console, byte, handler, commands, running)) return;
  }
}

void headlessConsoleDestroy(HeadlessConsole* console) {
  if (console == nullptr) return;
  // Restores the settings saved before raw mode, without which the shell would be left with no
  // echo or line editing.
  if (console->attributes_saved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &console->saved_attributes);
  if (console->terminal >= 0) {
    // Flushing first sends buffered text into the pipe and not to the restored output. Text still
    // in the pipe is discarded when it closes, so drain beforehand if it matters.
    std::fflush(stdout);
    if (::dup2(console->terminal, STDOUT_FILENO) < 0) system_error("[headless] failed to restore stdout");
    ::close(console->terminal);
  }
  if (console->log_pipe >= 0) ::close(console->log_pipe);
  delete console;
}

}  // namespace qorv_headless
