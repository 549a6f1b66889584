// community-stand-in: the community service on loopback, for tests and local
// play against a real server (docs/community-stand-in.md).
//
//   community-stand-in --port P (--key-env NAME | --key-file F)
//       --server CONFIG.json [--server-endpoint HOST:PORT]
//       --link CODE:OPERATOR:HANDLE... [--fault NAME]...
//
// Listens on 127.0.0.1:P (0: a free port), prints "listening
// origin=http://127.0.0.1:<port>" and then one line per request, "request
// method=<M> path=<P> auth=<none|ok|bad> body=<text|-> status=<n>", until
// SIGINT or SIGTERM (exit 0). A configuration the codec refuses or a key
// file that holds no key exits 1; a bad command line, an unreadable file or a
// port it cannot listen on exit 2.
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "community_service.h"
#include "loopback_http.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/network_values.h"
#include "qorv_native/network_service.h"
#include "qorv_server/community_security.h"
#include "qorv_tool/tool_io.h"
#include "ticket_minting.h"

namespace {

namespace server_config = qorv_community_contract::server_config;
namespace stand_in = community_stand_in;

constexpr std::string_view kTool = "community-stand-in";
constexpr std::string_view kSynopsis =
    "community-stand-in --port P (--key-env NAME | --key-file F) --server CONFIG.json "
    "[--server-endpoint HOST:PORT] --link CODE:OPERATOR:HANDLE... [--fault NAME]...";
// The longest key file: a key's hex text and a line feed.
constexpr std::size_t kMaxKeyFileBytes = 4096;
// How often the accept wait looks at the stop flag.
constexpr std::chrono::milliseconds kStopCheck{250};

// The only state the signal handler and the loop in serve share. A volatile sig_atomic_t is the
// kind of object a handler may write without undefined behaviour.
volatile std::sig_atomic_t g_stop = 0;

// Does nothing but raise the flag, because little else is allowed inside a signal handler. The
// loop in serve reads it between requests, so a request already accepted is still answered first.
void request_stop(int) { g_stop = 1; }

// Thrown for a malformed command line; main turns it into one line and exit 2.
struct BadArgument {
  std::string text;
};

// An empty string means that the option was not given, which works because command_line refuses
// empty values. The port has no such spare value, since 0 is a valid choice, so command_line
// tracks it with a flag of its own.
struct CommandLine {
  std::uint16_t port = 0;
  std::string key_env;
  std::string key_file;
  std::string server;
  std::string endpoint;
  std::vector<stand_in::DeviceLink> links;
  stand_in::Faults faults;
};

// 1 to 64 characters, starting with a lower-case letter or a digit: "op-1" passes, while "Op-2"
// fails on its first character and "-op" on its leading hyphen.
bool is_identifier(std::string_view text) {
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return !text.empty() && text.size() <= 64 && lower_or_digit(text.front()) &&
         std::all_of(text.begin(), text.end(),
                     [&](char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

// 3 to 24 characters with a letter or digit first, so "Pilot_One" passes and "_Pilot" does not,
// although an underscore is allowed further on.
bool is_handle(std::string_view text) {
  const auto letter_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  return text.size() >= 3 && text.size() <= 24 && letter_or_digit(text.front()) &&
         std::all_of(text.begin(), text.end(), [&](char c) { return letter_or_digit(c) || c == '_' || c == '-'; });
}

// The digits 0 and 1 are left out of the alphabet, so "HXNPR6W1" is refused for its last
// character. Lower case is refused too; nothing is folded here.
bool is_short_code(std::string_view text) {
  return text.size() == 8 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9'); });
}

// Accepts the text only when it is a number from end to end. Parsing straight into 16 bits makes
// from_chars report 70000 as out of range, and the comparison with the end of the text refuses
// "80x". `lowest` is 0 where the system may pick the port and 1 where a client has to reach it.
std::uint16_t port_of(std::string_view name, std::string_view text, std::uint16_t lowest) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < lowest) {
    throw BadArgument{std::string(name) + " is not a port from " + std::to_string(lowest) + " to 65535"};
  }
  return port;
}

stand_in::DeviceLink link_of(std::string_view text) {
  // Splits at the first two colons: in "HXNPR6WQ:op-1:Pilot_One" they stand at 8 and 13, so the
  // operator is the 4 characters from 9. A third colon would stay in the handle, where is_handle
  // refuses it.
  const std::size_t first = text.find(':');
  // Without the test for npos, first + 1 would wrap to 0 and the search would start over from the
  // beginning of the text.
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) throw BadArgument{"--link is CODE:OPERATOR:HANDLE"};
  stand_in::DeviceLink link{std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1)),
                            std::string(text.substr(second + 1))};
  if (!is_short_code(link.code)) throw BadArgument{"--link code " + link.code + " is not 8 of A-Z and 2-9"};
  if (!is_identifier(link.operator_id)) {
    throw BadArgument{"--link operator " + link.operator_id + " is not an identifier"};
  }
  if (!is_handle(link.handle)) throw BadArgument{"--link handle " + link.handle + " is not a handle"};
  return link;
}

CommandLine command_line(int argc, char** argv) {
  CommandLine line;
  bool has_port = false;
  // Options come strictly in pairs, hence the step of 2. The missing value is checked before the
  // name is looked at, so a lone unknown option is reported as needing a value.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) throw BadArgument{std::string(name) + " needs a value"};
    const std::string_view value = argv[i + 1];
    // For options that may appear once. The empty value must be refused, or a later repeat would
    // not be noticed and the checks after the loop would take the option as missing.
    const auto once = [&](std::string& into) {
      if (!into.empty()) throw BadArgument{std::string(name) + " is given twice"};
      if (value.empty()) throw BadArgument{std::string(name) + " is empty"};
      into = value;
    };
    if (name == "--port") {
      if (has_port) throw BadArgument{"--port is given twice"};
      line.port = port_of(name, value, 0);
      has_port = true;
    } else if (name == "--key-env") {
      once(line.key_env);
    } else if (name == "--key-file") {
      once(line.key_file);
    } else if (name == "--server") {
      once(line.server);
    } else if (name == "--server-endpoint") {
      once(line.endpoint);
    } else if (name == "--link") {
      stand_in::DeviceLink link = link_of(value);
      // Only the code has to be unique. Two codes may name the same operator.
      if (std::any_of(line.links.begin(), line.links.end(), [&](const auto& held) { return held.code == link.code; })) {
        throw BadArgument{"--link code " + link.code + " is given twice"};
      }
      line.links.push_back(std::move(link));
    } else if (name == "--fault") {
      if (!stand_in::add_fault(line.faults, value)) throw BadArgument{"unknown fault " + std::string(value)};
    } else {
      throw BadArgument{"unknown option " + std::string(name)};
    }
  }
  if (!has_port) throw BadArgument{"--port is required"};
  // The two sides are equal when both options are missing and also when both are given, so one
  // comparison refuses both cases.
  if (line.key_env.empty() == line.key_file.empty()) {
    throw BadArgument{"give the key as one of --key-env NAME or --key-file F"};
  }
  if (line.server.empty()) throw BadArgument{"--server is required"};
  if (line.links.empty()) throw BadArgument{"--link is required"};
  return line;
}

// The join-ticket key's hex text; an unreadable file is reported and ends
// the tool with its status.
std::expected<std::string, int> key_text(const CommandLine& line) {
  // The variable's text is used exactly as it is, whereas the file's text loses its trailing line
  // breaks below. A missing variable is a usage error and is thrown; a file that cannot be read is
  // reported here and returned as a status.
  if (!line.key_env.empty()) {
    const char* value = std::getenv(line.key_env.c_str());
    if (value == nullptr) throw BadArgument{"the variable " + line.key_env + " is not set"};
    return std::string(value);
  }
  auto text = qorv_tool::read_bounded_text(line.key_file, kMaxKeyFileBytes);
  if (!text) return std::unexpected(qorv_tool::report(kTool, text.error()));
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return std::move(*text);
}

// The lease of the configured server: its instance, its endpoint (or the
// given one; loopback for a wildcard bind address), the initial map and two
// teams' seats, all free.
std::expected<stand_in::ServerLease, int> lease_of(const CommandLine& line) {
  const auto bytes =
      qorv_tool::read_bounded_text(line.server, server_config::CommunityServerConfigCodec::kMaxDocumentBytes);
  if (!bytes) return std::unexpected(qorv_tool::report(kTool, bytes.error()));
  const auto decoded = server_config::CommunityServerConfigCodec::decode(*bytes);
  if (!decoded) {
    return std::unexpected(
        qorv_tool::fail(kTool, "error: " + server_config::message(decoded.error()), qorv_tool::kExitRefused));
  }
  const auto& document = decoded->document;
  stand_in::ServerLease lease;
  lease.worker_id = document.identity.instance_id;
  lease.display_name = document.identity.display_name;
  lease.host = document.network.bind_address;
  // A server bound to every address is reached here through loopback: a
  // client that sent to the wildcard would see answers from 127.0.0.1 and
  // drop them as another peer's.
  if (lease.host == "0.0.0.0") lease.host = "127.0.0.1";
  if (lease.host == "::") lease.host = "::1";
  lease.port = document.network.udp_port;
  if (!line.endpoint.empty()) {
    // The last colon is the separator, so a host that has colons itself stays whole: "::1:47070"
    // splits into "::1" and "47070".
    const std::size_t colon = line.endpoint.rfind(':');
    if (colon == std::string::npos) throw BadArgument{"--server-endpoint is HOST:PORT"};
    lease.host = line.endpoint.substr(0, colon);
    lease.port = port_of("--server-endpoint", std::string_view(line.endpoint).substr(colon + 1), 1);
    if (!qorv_host_api::NetworkAddress::try_new(lease.host)) {
      throw BadArgument{"--server-endpoint host " + lease.host + " is not a network address"};
    }
  }
  const auto map = std::find_if(document.gameplay.maps.begin(), document.gameplay.maps.end(),
                                [&](const auto& held) { return held.id == document.gameplay.initial_map_id; });
  // When no listed map has the initial map's id, the arena fields keep their defaults and the
  // lease is still returned.
  if (map != document.gameplay.maps.end()) {
    lease.arena_id = map->arena_id;
    lease.arena_hash = map->gameplay_sha256;
  }
  // Capped before the narrowing to 8 bits: 6 players per team give 12 seats, while 200 per team
  // would give 400 and wrap to 144 without the cap.
  const unsigned seats = std::min(2u * document.roster.players_per_team, 255u);
  lease.maximum_players = static_cast<std::uint8_t>(seats);
  lease.available_slots = static_cast<std::uint8_t>(seats);
  lease.ruleset_hash = document.gameplay.ruleset_sha256;
  // Must match what the server checks tickets against. The tests compare it with the codec's
  // fingerprint of the same file and pass that one to ticket-mint.
  lease.config_fingerprint = qorv_server::community_security::admission_fingerprint(*decoded, nullptr);
  return lease;
}

// The request's body for the log: "-" when empty, control bytes shown as "?".
std::string logged_body(std::string_view body) {
  if (body.empty()) return "-";
  std::string shown(body);
  for (char& c : shown) {
    // A line feed in a body would split the log's one line per request. The cast matters where
    // char is signed: bytes from 0x80 up would be negative there, compare below 0x20 and turn into
    // "?".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int serve(qorv_entry_abi::RawProductHost& host, CommandLine line) {
  // The configuration is read before the key, so a refused configuration ends the tool before any
  // key material is in memory.
  auto lease = lease_of(line);
  if (!lease) return lease.error();
  auto text = key_text(line);
  if (!text) return text.error();
  auto key = qorv_tool::ticket_minting::key_from_hex(*text);
  // The hex text is wiped before the result is looked at, so both the good and the refused key
  // leave no copy of it in this buffer.
  host.cleanse_secret({reinterpret_cast<std::uint8_t*>(text->data()), text->size()});
  if (!key) {
    // A key on the command line is a usage error, one read from a file a
    // refused input.
    if (line.key_file.empty()) throw BadArgument{key.error()};
    return qorv_tool::fail(kTool, line.key_file + ": " + key.error(), qorv_tool::kExitRefused);
  }

  auto listener = stand_in::LoopbackListener::open(line.port);
  if (!listener) {
    // The key has not been moved into the service yet, so this exit has to wipe it itself.
    host.cleanse_secret(*key);
    return qorv_tool::fail(kTool, "cannot listen on 127.0.0.1:" + std::to_string(line.port) + ": " + listener.error(),
                           qorv_tool::kExitUnreadable);
  }
  const std::uint32_t delay_ms = line.faults.delay_ms;
  // Links, lease and key are moved out here and must not be read below. The faults are copied.
  stand_in::CommunityService service(
      host, stand_in::ServiceSetup{std::move(line.links), std::move(*lease), std::move(*key), line.faults});

  // Zeroed flags mean no SA_RESTART, so a signal interrupts the accept wait instead of letting it
  // resume.
  struct sigaction stop = {};
  stop.sa_handler = request_stop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
  // Writing to a client that has gone would otherwise end the process. Ignored, the signal leaves
  // only a failed write, which write_response returns as false.
  std::signal(SIGPIPE, SIG_IGN);

  // Prints the port actually bound, which differs from the option when that was 0. The handlers
  // are already installed, so whoever waits for this line can send SIGTERM and get a clean exit.
  // The flush is needed because output to a pipe is buffered.
  std::printf("listening origin=http://127.0.0.1:%u\n", static_cast<unsigned>(listener->port()));
  std::fflush(stdout);
  // One request is finished before the next is accepted, so a delay fault holds up every waiting
  // client.
  while (g_stop == 0) {
    auto connection = listener->accept(kStopCheck);
    if (!connection) continue;
    auto request = connection->read_request();
    // The client left before its request was whole: nothing is answered and nothing is logged.
    if (!request && request.error().status == 0) continue;
    std::string method = "-";
    std::string target = "-";
    std::string body = "-";
    std::string_view auth = "none";
    stand_in::HttpResponse response;
    if (request) {
      stand_in::Handled handled = service.handle(*request, unix_now());
      response = std::move(handled.response);
      auth = handled.auth;
      method = request->method;
      target = request->target;
      body = logged_body(request->body);
    } else {
      // The request was never read whole, so auth stays "none" and the body "-". Method and target
      // are filled in only if the request line was read: "HELLO" logs "-" for both, a chunked POST
      // logs its real path.
      response = service.unreadable(request.error().status);
      if (!request.error().method.empty()) method = request.error().method;
      if (!request.error().target.empty()) target = request.error().target;
    }
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // Logged and flushed before the answer is written, so a client that has its answer can count
    // on the line being out. The precision argument is needed because a string_view need not end
    // in a null byte.
    std::printf("request method=%s path=%s auth=%.*s body=%s status=%d\n", method.c_str(), target.c_str(),
                static_cast<int>(auth.size()), auth.data(), body.c_str(), response.status);
    std::fflush(stdout);
    // The result is dropped on purpose of the loop: a client that went away is no reason to stop,
    // and the next one is served.
    connection->write_response(response);
    // Answers carry access tokens, tickets and packet keys.
    host.cleanse_secret({reinterpret_cast<std::uint8_t*>(response.body.data()), response.body.size()});
  }
  // Reached only through the stop flag; the error returns above all come before the service
  // exists.
  service.retire();
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc < 2) return qorv_tool::usage(kSynopsis);
    const auto table = qorv_native::network_services_table();
    // Read before the command line is parsed, so an unreadable table is reported even when the
    // options are wrong too.
    auto host = qorv_entry_abi::RawProductHost::read(table.data());
    if (!host) {
      return qorv_tool::fail(kTool, "the packet-crypto functions are not readable", qorv_tool::kExitUnreadable);
    }
    try {
      // command_line, key_text, lease_of and serve itself throw BadArgument, so parsing and
      // serving both have to stay inside this try.
      return serve(*host, command_line(argc, argv));
    } catch (const BadArgument& bad) {
      return qorv_tool::fail(kTool, bad.text, qorv_tool::kExitUsage);
    }
  });
}
