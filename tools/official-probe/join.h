#pragma once
// official-probe join: a scripted client of the official lane. It runs the
// official handshake against HOST:PORT with one join ticket, keeps the
// session alive with heartbeats, answers what a client must answer, and
// prints one line per event to stdout.
//
// The script. Every hello of the attempt carries "sequence" 1 and the
// attempt's one nonce and key share; counted hellos leave at 0, 1, 3 and 7 s
// until one is answered, and the attempt fails 15 s after the first. A
// challenge whose server proof verifies is answered at once with a hello
// carrying its cookie (not counted). The bootstrap opens under the keys
// derived from the agreement and the ticket's packet key; its "hn" must be
// the attempt's and its "sc" the hello's ("sc" differing ends the attempt
// with BUILD_MISMATCH). Once established: sealed control packets numbered
// from 2, a heartbeat every second, a map status "verified" once per map
// offer that names an arena given with --map, with --ready one lobby command
// "ready" each time the configuration turns to map admission "admitted",
// with --inputs an "input" of one frame every 50 ms while the map is
// admitted with a seat (frames numbered from 1, no control held), and an
// elimination acknowledgement (the receiver's epoch and sequence) after
// every elimination packet taken. A later configuration is taken only
// when newer and of this session; one that starts another replication epoch
// asks for the map status and readiness again. The server numbers
// configurations, replication packets and elimination packets with three
// counters, so each has its own window here. Nothing reconnects: a session
// the server drops stays silent until the run ends.
//
// An ARENA.json of --map is a runtime arena document as the server's maps
// are: the client admits it and holds its arena id, its source gameplay
// SHA-256 and the SHA-256 of its canonical text, the three values a
// preinstalled map offer names it by.
//
// Lines ("t" is seconds since the start, three decimals):
//   hello sequence=<n> ac=<0|1> t=<s>              every hello sent
//   challenge sequence=<n> t=<s>                   a challenge whose proof verified
//   established clientId=<id> player=<n|none> mapAdmission=<0|1|2> token=<32 hex> t=<s>
//   config sequence=<n> mapAdmission=<0|1|2> epoch=<ee> t=<s>   a newer configuration
//   reset reason=<R> hint=<H|none> t=<s>           a reset whose proofs verified; with a
//                                                  hint, R is the hint (the reason the
//                                                  attempt ends for)
//   replication kind=<world|world-chunk|projectile|events|strategic|lobby|elimination> sequence=<n> ack=<n>
//                                                  ack: the newest client sequence the server had
//                                                  accepted (every kind but lobby)
//   summary state=<bootstrapping|established|ended|failed> hellos= challenges= configs=
//     staleConfigs= world= world-chunk= projectile= events= strategic= lobby= elimination=
//     refused= acks= resets= sealedSent= fault=<0|1> ignored=
// mapAdmission is the wire order (0 pending, 1 admitted, 2 rejected); epoch
// the configuration's elimination epoch ("ee"). In the summary, staleConfigs
// counts configurations that opened but were not newer (a bootstrap sent
// again among them), refused the decoded replication packets the session's
// receiver did not take, and ignored every datagram that did not open,
// decode or verify, or did not come from the server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace official_probe {

// One deliberate misbehaviour, sent once: repeat-hello once established and
// before anything sealed, the others right after the first sealed datagram.
enum class JoinFault : std::uint8_t {
  None = 0,
  Replay = 1,        // that sealed datagram again, from the same socket
  OtherPort = 2,     // that sealed datagram again, from another socket
  ForeignToken = 3,  // a heartbeat sealed under our key but bound to a session token not ours
  RepeatHello = 4,   // the admitting hello again, then on as usual
};

// The fault named on the command line ("replay", "other-port",
// "foreign-token", "repeat-hello"), or nothing for any other word.
std::optional<JoinFault> join_fault_from_name(std::string_view name);

struct JoinOptions {
  std::string host;                 // IPv4 address or name of the server
  std::uint16_t port = 0;           // the official lane's UDP port
  std::string ticket;               // the join ticket text, as issued
  std::string packet_key_hex;       // the ticket's packet key: 64 lower-case hex characters
  std::vector<std::string> maps;    // --map ARENA.json: arenas this client holds
  // --sc: the ship catalogue identity of the hello as 24 hex characters;
  // "none" (or empty) leaves it out of the hello.
  std::string ship_catalogue = "none";
  bool ready = false;               // a lobby command "ready" whenever the map becomes admitted
  bool inputs = false;              // an input frame every 50 ms while admitted with a seat
  double seconds = 10.0;            // total run time
  std::optional<double> silent_after;  // stop sending after this many seconds
  JoinFault fault = JoinFault::None;
};

// Runs one client. Returns 0 when the run lasted its time (whatever the
// server answered), 2 for unusable options (the problem on stderr), 1 when
// the socket could not be opened or used.
int join(const JoinOptions& options);

}  // namespace official_probe
