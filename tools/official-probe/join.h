#pragma once
// official-probe join: a scripted client of the official lane. It runs the
// official handshake against HOST:PORT with one join ticket, keeps the
// session alive with heartbeats, answers what a client must answer, and
// prints one line per event to stdout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace official_probe {

// One deliberate misbehaviour, sent once after the session is established
// (repeat-hello: before the first sealed packet).
enum class JoinFault : std::uint8_t {
  None = 0,
  Replay = 1,        // the last sealed datagram again, from the same socket
  OtherPort = 2,     // the last sealed datagram again, from another socket
  ForeignToken = 3,  // a heartbeat bound to a session token that is not ours
  RepeatHello = 4,   // the admitting hello again, then on as usual
};

// The fault named on the command line ("replay", "other-port",
// "foreign-token", "repeat-hello"), or nothing for any other word.
std::optional<JoinFault> join_fault_from_name(std::string_view name);

struct JoinOptions {
  std::string host;                 // IPv4 address or name of the server
  std::uint16_t port = 0;           // the official lane's UDP port
  std::string ticket;               // the join ticket text, as issued
  std::string packet_key_hex;       // the ticket's packet key: 64 hex characters
  std::vector<std::string> maps;    // --map ARENA.json: arenas this client holds
  // --sc: the ship catalogue identity of the hello as 24 hex characters;
  // "none" (or empty) leaves it out of the hello.
  std::string ship_catalogue = "none";
  bool ready = false;               // send a lobby command "ready" once established
  double seconds = 10.0;            // total run time
  std::optional<double> silent_after;  // stop sending after this many seconds
  JoinFault fault = JoinFault::None;
};

// Runs one client. Returns 0 when the run lasted its time (whatever the
// server answered), 2 for unusable options (the problem on stderr), 1 when
// the socket could not be opened or used.
int join(const JoinOptions& options);

}  // namespace official_probe
