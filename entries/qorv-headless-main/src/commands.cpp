/*
 * Turns one line of operator text into an action on the headless server and answers on the
 * console. The line is split into words and untouched remainders, checked against the immutable
 * setting, and matched by name to one handler, which checks its own arguments. Pause, step and
 * quit only record their request in the shared run state, while the network and kill commands call
 * the transport or the hosted application directly. headlessCommandsInit stores the pointers
 * everything here relies on, so it has to come before the first line is handled.
 */
#include "qorv_headless/commands.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "qorv_headless/control.h"
#include "qorv_native/udp_transport.h"

namespace qorv_headless {
namespace {

// The words of one command line, pointing into a copy of it.
struct Words {
  // The splitter writes terminators into this buffer, and command and argument point into it, so
  // copying the struct would leave the copy's pointers on the old buffer.
  char text[kCommandLineBytes + 1] = {};
  const char* command = "";
  const char* argument[3] = {nullptr, nullptr, nullptr};  // the second to fourth words
  // The index counts the command as word 0: for 'net-send host 7000 hi there', rest[2] is 'hi
  // there'. An entry is null when only blanks follow its word.
  const char* rest[4] = {nullptr, nullptr, nullptr, nullptr};  // the text after n words, leading spaces skipped
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// Splits the copy into the command and its next three words, remembering
// where the untouched remainder after each word begins.
void split(const char* line, Words& w, char (&copy)[kCommandLineBytes + 1]) {
  // A line longer than kCommandLineBytes is cut there without notice.
  const std::size_t n = strnlen(line, kCommandLineBytes);
  std::memcpy(w.text, line, n);
  w.text[n] = '\0';
  // The loop below overwrites the blank after each word in w.text, so the remainders need a second
  // buffer. Both hold the same bytes at the same offsets, which lets a position in one be carried
  // over to the other.
  std::memcpy(copy, w.text, n + 1);
  char* at = w.text;
  const char* words[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int i = 0; i < 4; ++i) {
    while (blank(*at)) ++at;
    // Words not reached keep their null pointers, which is how the handlers recognise a missing
    // argument.
    if (*at == '\0') break;
    words[i] = at;
    while (*at != '\0' && !blank(*at)) ++at;
    // The remainder after word i, in the untouched copy.
    const char* after = copy + (at - w.text);
    while (blank(*after)) ++after;
    w.rest[i] = *after != '\0' ? after : nullptr;
    if (*at != '\0') *at++ = '\0';
  }
  w.command = words[0] != nullptr ? words[0] : "";
  for (int i = 0; i < 3; ++i) w.argument[i] = words[i + 1];
}

bool is(const char* command, const char* name) { return strcasecmp(command, name) == 0; }

// A whole decimal value of 0 to `maximum`, digits only.
bool whole(const char* text, std::uint64_t maximum, std::uint64_t& out) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    // The value is at most `maximum` before each multiplication, so limits such as 65535 or
    // UINT32_MAX cannot make the 64-bit product wrap. With 65535, '70000' gets as far as 7000 and
    // fails on the last digit.
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    if (value > maximum) return false;
  }
  // Written only after the whole text has passed, so rejected text leaves the caller's value
  // alone.
  out = value;
  return true;
}

// A whole decimal value of 1 to `maximum`.
bool positive(const char* text, std::uint64_t maximum, std::uint64_t& out) {
  // For '0' the result is false although `out` has already been set to 0, so callers must go by
  // the result.
  return whole(text, maximum, out) && out != 0;
}

bool port_value(const char* text, std::uint16_t& port) {
  std::uint64_t value = 0;
  if (!positive(text, 65535, value)) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Serves a single line: headlessCommandsHandle builds a temporary for each one, so no words carry
// over between commands. The constructor dereferences the state pointer, which must therefore be
// checked beforehand.
class Runner {
 public:
  explicit Runner(HeadlessCommands& c) : c_(c), s_(*c.state) {}

  void run(const char* line) {
    // The remainders in w_.rest point into this stack buffer. The handlers run inside this call,
    // and nothing may keep those pointers after it returns.
    char copy[kCommandLineBytes + 1];
    split(line, w_, copy);
    const char* command = w_.command;
    if (*command == '\0') return;
    // Tested ahead of the dispatch so that a refused command has no effect at all. Unknown words
    // pass through and get their usual message.
    if (s_.immutable && mutating(command)) {
      headlessConsoleWrite(c_.console, "Command '%s' is disabled by immutable community configuration.\n", command);
      return;
    }
    if (is(command, "help")) help();
    else if (is(command, "status")) status();
    else if (is(command, "pause")) pause();
    else if (is(command, "resume")) resume();
    else if (is(command, "step")) commandStep();
    else if (is(command, "net-send")) commandNetSend();
    else if (is(command, "net-handshake")) commandNetHandshake();
    else if (is(command, "net-input")) commandNetInput();
    else if (is(command, "net-suspend")) suspend(1);
    else if (is(command, "net-resume")) suspend(0);
    else if (is(command, "kill")) commandKill();
    else if (is(command, "quit") || is(command, "exit")) s_.running = 0;
    else headlessConsoleWrite(c_.console, "Unknown command: %s\n", command);
  }

 private:
  // Must be kept in step with the dispatch in run: a state-changing command not named here stays
  // available under the immutable setting. quit and exit are absent, so the runtime can still be
  // stopped.
  static bool mutating(const char* command) {
    for (const char* name : {"pause", "resume", "step", "net-send", "net-handshake", "net-input", "net-suspend",
                             "net-resume", "kill"}) {
      if (is(command, name)) return true;
    }
    return false;
  }

  void help() {
    headlessConsoleWrite(c_.console, "Commands:\n");
    headlessConsoleWrite(c_.console, "  help               Show this list\n");
    headlessConsoleWrite(c_.console, "  status             Display simulation stats\n");
    if (!s_.immutable) {
      headlessConsoleWrite(c_.console, "  pause              Pause the simulation loop\n");
      headlessConsoleWrite(c_.console, "  resume             Resume realtime simulation\n");
      headlessConsoleWrite(c_.console, "  step [n]           Advance N frames while paused (default 1)\n");
      headlessConsoleWrite(c_.console, "  net-send <addr> <port> <text>\n");
      headlessConsoleWrite(c_.console, "  net-handshake <addr> <port> [name]\n");
      headlessConsoleWrite(c_.console, "  net-input <addr> <port> <clientId> [flags]\n");
      headlessConsoleWrite(c_.console, "  net-suspend/resume Test session recovery without exiting\n");
      headlessConsoleWrite(c_.console, "  kill <playerId|all> Server-only: eliminate ships\n");
    }
    headlessConsoleWrite(c_.console, "  quit/exit          Terminate the headless runtime\n");
  }

  void status() {
    // A delta of zero gives 0 fps instead of a division by zero; a delta of 0.02 s gives 50.0.
    const double fps = s_.last_delta > 0.0 ? 1.0 / s_.last_delta : 0.0;
    headlessConsoleWrite(c_.console, "Status: %s | ticks=%llu | sim_time=%.2fs | last_dt=%.4fs (%.1f fps)\n", s_.paused ? "paused" : "running",
        static_cast<unsigned long long>(s_.frames), s_.simulated_time, s_.last_delta, fps);
    if (s_.pending_steps > 0) headlessConsoleWrite(c_.console, "Pending step frames: %d\n", s_.pending_steps);
  }

  void pause() {
    if (s_.paused) {
      headlessConsoleWrite(c_.console, "Simulation already paused\n");
      return;
    }
    s_.paused = 1;
    headlessConsoleWrite(c_.console, "Simulation paused\n");
  }

  void resume() {
    if (!s_.paused) {
      headlessConsoleWrite(c_.console, "Simulation already running\n");
      return;
    }
    s_.paused = 0;
    // Drops steps that were queued but not yet run, so they cannot resurface at the next pause.
    s_.pending_steps = 0;
    headlessConsoleWrite(c_.console, "Simulation resumed\n");
  }

  void commandStep() {
    std::uint64_t frames = 1;
    // The default of 1 holds only when no argument was given. 'step 0', 'step x' and counts above
    // kMaxPendingSteps end at the usage text with the pause state unchanged.
    if (w_.argument[0] != nullptr && !positive(w_.argument[0], kMaxPendingSteps, frames)) {
      headlessConsoleWrite(c_.console, "Usage: step [n] -- n must be a positive integer\n");
      return;
    }
    if (!s_.paused) {
      s_.paused = 1;
      headlessConsoleWrite(c_.console, "Simulation paused to process step request.\n");
    }
    // Added in 64 bits and then capped, so repeated requests cannot overflow the 32-bit counter.
    // With the counter one short of kMaxPendingSteps, 'step 3' fills it to the limit, and the
    // reply shows 3 queued beside the capped total.
    const std::uint64_t total = static_cast<std::uint64_t>(s_.pending_steps) + frames;
    s_.pending_steps = static_cast<std::int32_t>(total > kMaxPendingSteps ? kMaxPendingSteps : total);
    const int queued = static_cast<int>(frames);
    headlessConsoleWrite(c_.console, "Queued %d frame%s; total pending=%d\n", queued, queued == 1 ? "" : "s", s_.pending_steps);
  }

  void commandNetSend() {
    const char* address = w_.argument[0];
    const char* port_text = w_.argument[1];
    // Taken from the untouched copy, so spacing inside the message survives; only blanks ahead of
    // its first character are lost.
    const char* text = w_.rest[2];
    if (address == nullptr || port_text == nullptr || text == nullptr) {
      headlessConsoleWrite(c_.console, "Usage: net-send <addr> <port> <text>\n");
      return;
    }
    std::uint16_t port = 0;
    if (!port_value(port_text, port)) {
      headlessConsoleWrite(c_.console, "Invalid port: %s\n", port_text);
      return;
    }
    // Brings the transport up on first use and leaves one that is already initialised as it is.
    if (!networkIsInitialized()) {
      if (const int status = networkInit(nullptr, 0); status != 0) {
        headlessConsoleWrite(c_.console, "networkInit failed: %d\n", status);
        return;
      }
    }
    qorv_native::NetworkOutboundDatagram datagram;
    // Points straight into run's buffer, which outlives the send call below. The length leaves out
    // the terminator.
    datagram.payload = reinterpret_cast<const std::uint8_t*>(text);
    datagram.payload_length = std::strlen(text);
    const std::size_t address_length = strnlen(address, qorv_native::kNetworkHostField - 1);
    std::memcpy(datagram.host, address, address_length);
    datagram.port = port;
    if (const int status = networkSend(&datagram); status != 0) {
      headlessConsoleWrite(c_.console, "networkSend failed: %d\n", status);
      return;
    }
    headlessConsoleWrite(c_.console, "[network] sent %zu bytes to %s:%u\n", std::strlen(text), datagram.host, static_cast<unsigned>(port));
  }

  void commandNetHandshake() {
    const char* address = w_.argument[0];
    const char* port_text = w_.argument[1];
    if (address == nullptr || port_text == nullptr) {
      headlessConsoleWrite(c_.console, "Usage: net-handshake <addr> <port> [name]\n");
      return;
    }
    std::uint16_t port = 0;
    if (!port_value(port_text, port)) {
      headlessConsoleWrite(c_.console, "Invalid port: %s\n", port_text);
      return;
    }
    const char* name = w_.rest[2] != nullptr ? w_.rest[2] : "DebugClient";
    // Zero covers both an application that is not running and a refused request, so the message
    // carries a fixed code. Any status the application gave is kept in the host's last_status.
    if (!headlessApplicationDebugRequestHandshake(c_.host, address, port, name)) {
      headlessConsoleWrite(c_.console, "qorvHeadlessDebugRequestHandshake failed: -2\n");
      return;
    }
    headlessConsoleWrite(c_.console, "[network] handshake sent/requested for %s:%ld as %s\n", address, static_cast<long>(port), name);
  }

  void commandNetInput() {
    const char* address = w_.argument[0];
    const char* port_text = w_.argument[1];
    const char* client_id = w_.argument[2];
    if (address == nullptr || port_text == nullptr || client_id == nullptr) {
      headlessConsoleWrite(c_.console, "Usage: net-input <addr> <port> <clientId> [flags]\n");
      headlessConsoleWrite(c_.console, "  flags: comma/space separated tokens (thrust, fire, yaw_left, yaw_right, forward, reverse, left, right, "
          "boost, node)\n");
      return;
    }
    std::uint16_t port = 0;
    if (!port_value(port_text, port)) {
      headlessConsoleWrite(c_.console, "Invalid port: %s\n", port_text);
      return;
    }
    // Everything after the client id goes on unparsed; empty text is reported as 'idle'.
    const char* flags = w_.rest[3] != nullptr ? w_.rest[3] : "";
    if (!headlessApplicationDebugSubmitInput(c_.host, address, port, client_id, flags)) {
      headlessConsoleWrite(c_.console, "qorvHeadlessDebugSubmitInput failed: -2\n");
      return;
    }
    headlessConsoleWrite(c_.console, "[network] input sent to %s:%ld for %s (%s)\n", address, static_cast<long>(port), client_id,
        *flags != '\0' ? flags : "idle");
  }

  void suspend(int suspended) {
    const bool ok = headlessApplicationSetNetworkSuspended(c_.host, suspended) != 0;
    if (suspended) headlessConsoleWrite(c_.console, "%s", ok ? "[network] debug suspension requested\n" : "[network] debug suspension failed\n");
    else headlessConsoleWrite(c_.console, "%s", ok ? "[network] debug resume requested\n" : "[network] debug resume failed\n");
  }

  void commandKill() {
    // Comes before the argument check, so outside listen mode even a bare 'kill' gets this message
    // and not the usage.
    if (s_.mode != launch_mode::kListen) {
      headlessConsoleWrite(c_.console, "[network] kill commands available only in server mode\n");
      return;
    }
    const char* target = w_.argument[0];
    if (target == nullptr) {
      headlessConsoleWrite(c_.console, "Usage: kill <playerId|all>\n");
      return;
    }
    if (is(target, "all")) {
      std::int32_t count = -1;
      if (!headlessApplicationDebugKillAll(c_.host, &count)) {
        headlessConsoleWrite(c_.console, "qorvHeadlessDebugKillAll failed: %d\n", -1);
        return;
      }
      headlessConsoleWrite(c_.console, "[network] kill-all executed (%d ships affected)\n", count);
      return;
    }
    std::uint64_t player = 0;
    // Unlike ports and step counts, 0 is accepted here. The limit makes the cast to 32 bits below
    // lossless.
    if (!whole(target, UINT32_MAX, player)) {
      headlessConsoleWrite(c_.console, "Invalid player id: %s\n", target);
      return;
    }
    std::int32_t destroyed = -1;
    // A call that succeeds but reports nothing destroyed also counts as a failure.
    if (!headlessApplicationDebugKillPlayer(c_.host, static_cast<std::uint32_t>(player), &destroyed) ||
        destroyed != 1) {
      headlessConsoleWrite(c_.console, "qorvHeadlessDebugKillPlayer failed: %d\n", -1);
      return;
    }
    headlessConsoleWrite(c_.console, "[network] kill playerId=%ld success\n", static_cast<long>(player));
  }

  HeadlessCommands& c_;
  HeadlessRunState& s_;
  Words w_;
};

}  // namespace

// Stores the pointers without taking ownership, so the three objects must outlive the handling of
// lines.
void headlessCommandsInit(HeadlessCommands* commands, HeadlessConsole* console, HeadlessRunState* state,
                          qorv_native::ApplicationHostContext* host) {
  if (commands == nullptr) return;
  commands->console = console;
  commands->state = state;
  commands->host = host;
}

void headlessCommandsHandle(HeadlessCommands* commands, const char* line) {
  if (commands == nullptr || commands->state == nullptr || line == nullptr) return;
  Runner(*commands).run(line);
  // Read after the command has run, so quit leaves no fresh prompt behind, while blank and refused
  // lines still get one.
  if (commands->state->running) headlessConsolePrintPrompt(commands->console);
}

// Has the untyped first parameter that the console's line handlers are called with. The cast
// checks nothing, so the pointer must really be a HeadlessCommands.
void headlessCommandsHandleLine(void* commands, const char* line) {
  headlessCommandsHandle(static_cast<HeadlessCommands*>(commands), line);
}

}  // namespace qorv_headless
