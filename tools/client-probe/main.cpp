// client-probe: the client's network endpoint on the real host transport, with
// no window: it lists the LAN servers that answer discovery, or joins one in
// trusted or official mode and reports the session, its link health and the
// replication it receives; `community` reaches official play through the
// community lobby. See docs/client-probe.md.
//
//   client-probe discover [--seconds S]
//   client-probe join HOST PORT --map ARENA.json [--manifest SHIP.json | --sc HEX24|none]
//       [--seconds S] [--ready] [--inputs LIST] [--print-world]
//   client-probe official HOST PORT --ticket T --packet-key HEX [--map ARENA.json]...
//       [--sc HEX24|none] [--seconds S] [--ready] [--inputs LIST]
//   client-probe community ORIGIN STEP... [--map ARENA.json]... [--seconds S]
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "qorv_arena_data/arena.h"
#include "qorv_client/network/network.h"
#include "qorv_client_network/replication/receiver.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_protocol/server_config.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"

#include "probe.h"
#include "session_pilot.h"

namespace {

using namespace client_probe;

// Printed whenever a parser returns nothing, whichever command was asked for, so one text covers
// them all. The flags each command takes are decided in the parse functions below; a flag added
// there has to be added here by hand.
constexpr std::string_view kSynopsis =
    "client-probe discover [--seconds S] | join HOST PORT --map ARENA.json [--manifest SHIP.json | --sc HEX24|none] "
    "[--seconds S] [--ready] [--inputs LIST] [--print-world] | app HOST PORT --map ARENA.json --content-root DIR "
    "[--manifest SHIP.json] [--profile-file F] [--seconds S] [--ready] [--inputs LIST] | relay HOST PORT "
    "--map ARENA.json --content-root DIR [--seconds S] [--ready] [--inputs LIST] | official HOST PORT --ticket T "
    "--packet-key HEX [--map ARENA.json]... [--sc HEX24|none] [--seconds S] [--ready] [--inputs LIST] | "
    "community ORIGIN STEP... [--map ARENA.json]... [--seconds S]";

// The command line: `app`'s options and those of `join` alone.
struct Options : AppOptions {
  // At most one of join and app is true, and both stay false for `discover`. `relay` sets app as
  // well as relay, so a test of app covers both commands.
  bool join = false;
  bool app = false;
  // Set by --sc: the identity, or none for "none".
  std::optional<std::optional<qp::ShipCatalogueIdentity>> ship_catalogue;
  // Only `join` accepts the flag; it is handed to the Relay there.
  bool print_world = false;
};

// Reads the whole text as one number. from_chars skips no leading blanks and takes no plus sign,
// so " 5" and "+5" fail.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use and still reports success, so the end
  // pointer has to be compared too: "12x" yields 12 with the end at "x" and is refused here.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// --seconds: 0 to 3,600.
std::optional<double> seconds_of(std::string_view text) {
  const auto parsed = number<double>(text);
  // The lower bound is written as a negated >= because from_chars accepts "nan" for a double, and
  // every comparison with NaN is false: `*parsed < 0.0` would let it through. "inf" falls to the
  // upper bound.
  if (!parsed || !(*parsed >= 0.0) || *parsed > 3600.0) return std::nullopt;
  return parsed;
}

// --sc: 24 lower-case hex digits, or "none".
std::optional<std::optional<qp::ShipCatalogueIdentity>> ship_catalogue_text(std::string_view text) {
  // The two layers mean different things. An empty outer optional is a bad argument; a filled
  // outer one around an empty inner one is a valid "none". Returning the inner type fills the
  // outer layer.
  if (text == "none") return std::optional<qp::ShipCatalogueIdentity>();
  const auto bytes = veva_varu::hex::decode_lower(text);
  // Two digits make a byte, so 24 digits give the 12 bytes of an identity. The size has to be
  // checked before the copy below, which trusts it to fit the array.
  if (!bytes || bytes->size() != 12) return std::nullopt;
  qp::ShipCatalogueIdentity identity{};
  std::copy(bytes->begin(), bytes->end(), identity.begin());
  return std::optional(identity);
}

// Parses into 32 bits and then checks the range, so "70000" is read as a number and refused before
// the narrowing cast could wrap it. Port 0 is refused too.
std::optional<std::uint16_t> port_of(std::string_view text) {
  const auto port = number<std::uint32_t>(text);
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

// Host and port are positional in argv[2] and argv[3], with flags from argv[4] on in any order. A
// repeated flag overwrites the earlier value, except --map, which adds another arena to the list.
std::optional<OfficialOptions> parse_official(int argc, char** argv) {
  if (argc < 4) return std::nullopt;
  OfficialOptions options;
  options.host = argv[2];
  const auto port = port_of(argv[3]);
  if (!port) return std::nullopt;
  options.port = *port;
  // Remembers that the flag was seen, so the required-flag test at the end doesn't depend on the
  // ticket's text.
  bool ticket = false;
  for (int i = 4; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--ready") {
      options.play.ready = true;
      continue;
    }
    // --ready is the one flag without a value and has already been dealt with, so from here a flag
    // in last place is an error.
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--ticket") {
      options.ticket = value;
      ticket = true;
    } else if (flag == "--packet-key") {
      // Each key byte is two lower-case hex digits; upper-case digits are refused rather than
      // converted.
      if (value.size() != 2 * cn::kPacketKeyBytes || !veva_varu::hex::is_lower_hex(value)) return std::nullopt;
      options.packet_key = value;
    } else if (flag == "--map") {
      options.play.maps.emplace_back(value);
    } else if (flag == "--sc") {
      options.ship_catalogue = ship_catalogue_text(value);
      if (!options.ship_catalogue) return std::nullopt;
    } else if (flag == "--seconds") {
      const auto seconds = seconds_of(value);
      if (!seconds) return std::nullopt;
      options.seconds = *seconds;
    } else if (flag == "--inputs") {
      options.play.inputs = std::string(value);
    } else {
      return std::nullopt;
    }
  }
  if (!ticket || options.packet_key.empty()) return std::nullopt;
  return options;
}

// Steps and options may be mixed: `open --seconds 20 servers` gives the steps open and servers, in
// that order, and a 20 second limit. The order of the steps is the order CommunityRun runs them
// in.
std::optional<CommunityOptions> parse_community(int argc, char** argv) {
  if (argc < 4) return std::nullopt;
  CommunityOptions options;
  options.origin = argv[2];
  // These words must match the names CommunityRun::start compares against. A word listed here
  // without a branch there would start nothing, and the run would count it as settled and move on.
  constexpr std::string_view kSteps[] = {"open",         "link",   "quick-play", "create-party", "join-party",
                                         "refresh-party", "servers", "place",      "check",        "join",
                                         "leave-party",  "unlink"};
  for (int i = 3; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--map" || word == "--seconds") {
      if (i + 1 >= argc) return std::nullopt;
      const std::string_view value = argv[++i];
      if (word == "--map") {
        options.play.maps.emplace_back(value);
      } else {
        const auto seconds = seconds_of(value);
        if (!seconds) return std::nullopt;
        options.seconds = *seconds;
      }
      continue;
    }
    if (std::find(std::begin(kSteps), std::end(kSteps), word) == std::end(kSteps)) return std::nullopt;
    CommunityStep step{std::string(word), std::nullopt};
    // CommunityRun::start dereferences the code of exactly these two steps, so neither may be
    // stored without one. The next word is taken as the code whatever it says, even if it is
    // itself a step name or a flag.
    if (word == "link" || word == "join-party") {
      if (i + 1 >= argc) return std::nullopt;
      step.code = argv[++i];
    }
    options.steps.push_back(std::move(step));
  }
  if (options.steps.empty()) return std::nullopt;
  return options;
}

// Parses `discover`, `join`, `app` and `relay`. The order of the branches in the flag loop
// matters: each one narrows which commands can still reach those after it.
std::optional<Options> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options options;
  const std::string_view command = argv[1];
  int i = 2;
  if (command == "join" || command == "app" || command == "relay") {
    if (argc < 4) return std::nullopt;
    options.join = command == "join";
    options.app = command != "join";
    options.relay = command == "relay";
    options.host = argv[2];
    const auto port = port_of(argv[3]);
    if (!port) return std::nullopt;
    options.port = *port;
    i = 4;
  } else if (command != "discover") {
    return std::nullopt;
  }
  for (; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Takes the next argument and moves the loop's own index past it, so a branch must call it no
    // more than once per flag. It returns nothing at the end of the command line.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (flag == "--seconds") {
      const auto text = value();
      const auto parsed = text ? seconds_of(*text) : std::nullopt;
      if (!parsed) return std::nullopt;
      options.seconds = *parsed;
    } else if (!options.join && !options.app) {
      return std::nullopt;
    } else if (flag == "--map" || (flag == "--manifest" && !options.relay) || flag == "--inputs") {
      const auto text = value();
      if (!text) return std::nullopt;
      if (flag == "--map") options.map = *text;
      if (flag == "--manifest") options.manifest = std::string(*text);
      if (flag == "--inputs") options.inputs = std::string(*text);
    } else if (options.app && (flag == "--content-root" || (flag == "--profile-file" && !options.relay))) {
      const auto text = value();
      if (!text || text->empty()) return std::nullopt;
      if (flag == "--content-root") options.content_root = *text;
      if (flag == "--profile-file") options.profile_file = std::string(*text);
    } else if (options.app) {
      if (flag == "--ready") {
        options.ready = true;
      } else {
        return std::nullopt;
      }
    } else if (flag == "--sc") {
      const auto text = value();
      if (!text) return std::nullopt;
      options.ship_catalogue = ship_catalogue_text(*text);
      if (!options.ship_catalogue) return std::nullopt;
    } else if (flag == "--ready") {
      options.ready = true;
    } else if (flag == "--print-world") {
      options.print_world = true;
    } else {
      return std::nullopt;
    }
  }
  if ((options.join || options.app) && options.map.empty()) return std::nullopt;
  if (options.app && options.content_root.empty()) return std::nullopt;
  // Both flags choose the ship catalogue, so they exclude each other. This holds for `--sc none`
  // as well, since the outer optional is filled then.
  if (options.manifest && options.ship_catalogue) return std::nullopt;
  return options;
}

// `discover` also uses this text to detect changes, so a field added here makes a server print
// again whenever that field changes.
std::string server_line(const net::RenderedLanServer& server) {
  const auto& ad = server.advertisement;
  return "server id=" + std::string(ad.server_id.as_str()) + " name=" + std::string(ad.server_name.as_str()) +
         " join=" + std::string(server.join.address().as_str()) + ":" + std::to_string(server.join.port()) +
         " phase=" + std::string(ad.phase.as_str()) + " arena=" + std::string(ad.arena_id.as_str()) +
         " humans=" + std::to_string(ad.human_players) + " max=" + std::to_string(ad.max_players);
}

// Updates the network once a frame and prints only differences from the frame before: a new or
// changed server gets its line, a vanished one a "removed" line. A network error ends the run with
// kExitRefused.
int discover(qorv_host_api::ProductHost& host, const Options& options) {
  net::RenderedClientNetwork network;
  if (const auto configured = network.configure(host, cn::RenderedNetworkConfig::lan_discovery(), std::nullopt);
      !configured) {
    print("error code=" + std::to_string(configured.error()));
    return qorv_tool::kExitRefused;
  }
  Timeline timeline;
  std::map<std::string, std::string> listed;  // server id -> its line
  float delta = 0.0f;
  while (timeline.now() < options.seconds) {
    if (const auto updated = network.update(host, delta); !updated) {
      print("error code=" + std::to_string(updated.error()));
      host.shutdown_transport();
      return qorv_tool::kExitRefused;
    }
    // Built afresh each frame from the current server list and keyed by id. emplace keeps the
    // first entry if an id turns up twice.
    std::map<std::string, std::string> now;
    for (const auto& server : network.discovery()->servers) {
      now.emplace(std::string(server.advertisement.server_id.as_str()), server_line(server));
    }
    for (const auto& [id, line] : now) {
      const auto before = listed.find(id);
      // Compares the whole line, so a server going from humans=3 to humans=4 is printed again
      // while an unchanged one stays quiet. The time stamp is added only when printing; inside the
      // stored line it would make every frame look like a change.
      if (before == listed.end() || before->second != line) print(line + " t=" + timeline.stamp());
    }
    // Needs the previous frame's map, so it has to run before `listed` is replaced below.
    for (const auto& [id, line] : listed) {
      if (!now.contains(id)) print("removed id=" + id + " t=" + timeline.stamp());
    }
    listed = std::move(now);
    delta = timeline.next_frame();
  }
  host.shutdown_transport();
  return qorv_tool::kExitOk;
}

// Reads the arena, ship catalogue and inputs before configuring the network, so a bad file or
// input list returns its own exit code without a connection being tried. After that each frame
// runs pilot, network update and session lines in that order.
int join(qorv_host_api::ProductHost& host, const Options& options) {
  auto arenas = read_arenas({options.map});
  if (!arenas) return arenas.error();
  const auto ship_catalogue = ship_catalogue_of(options.ship_catalogue, options.manifest);
  if (!ship_catalogue) return ship_catalogue.error();
  const auto inputs = inputs_of(options.inputs);
  if (!inputs) return inputs.error();

  // Dereferenced below without a test because main has already put the same HOST through try_new.
  // Another caller would have to do that check first.
  const auto address = qorv_host_api::NetworkAddress::try_new(options.host);
  net::RenderedClientNetwork network;
  const auto config = cn::RenderedNetworkConfig::trusted_direct(*address, options.port, *cn::PlayerName::from_str("client-probe"));
  if (const auto configured = network.configure(host, config, *ship_catalogue); !configured) {
    print("error code=" + std::to_string(configured.error()));
    return qorv_tool::kExitRefused;
  }

  Timeline timeline;
  Tally tally;
  // Each of these objects is passed to the next, so the order of declaration matters: tally, then
  // relay, then lines.
  Relay relay(tally, options.print_world, timeline);
  SessionLines lines(relay, timeline);
  SessionPilot pilot(std::move(*arenas), options.ready, *inputs);
  float delta = 0.0f;
  int status = qorv_tool::kExitOk;
  while (timeline.now() < options.seconds) {
    // Commands are queued before the update, so the update of the same frame finds them.
    // relay.config() reflects what earlier frames delivered.
    pilot.command(network.pending_commands(), relay.config(), timeline.now());
    const auto updated = network.update(host, delta);
    if (!updated) {
      print("error code=" + std::to_string(updated.error()));
      status = qorv_tool::kExitRefused;
      // Leaves the loop instead of returning, so that the summary is still printed and the
      // transport shut down after an error.
      break;
    }
    lines.after_update(network);
    delta = timeline.next_frame();
  }
  lines.summary(network, tally);
  host.shutdown_transport();
  return status;
}

}  // namespace

// Picks the parser by the command word: `official` and `community` have their own, and everything
// else, a missing command included, goes to parse, which refuses unknown words.
int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "official") {
      const auto official = parse_official(argc, argv);
      if (!official) return qorv_tool::usage(kSynopsis);
      if (!qorv_host_api::NetworkAddress::try_new(official->host)) {
        return qorv_tool::fail(kTool, "HOST is not an address", qorv_tool::kExitUsage);
      }
      return run_official(*official);
    }
    if (command == "community") {
      const auto community = parse_community(argc, argv);
      if (!community) return qorv_tool::usage(kSynopsis);
      return run_community(*community);
    }
    const auto options = parse(argc, argv);
    if (!options) return qorv_tool::usage(kSynopsis);
    // `discover` has no HOST, so only the commands that connect are checked. The test also upholds
    // the unchecked dereference in join.
    if ((options->join || options->app) && !qorv_host_api::NetworkAddress::try_new(options->host)) {
      return qorv_tool::fail(kTool, "HOST is not an address", qorv_tool::kExitUsage);
    }
    // Covers `relay` too, since parse sets app for it. It returns before the host table below is
    // made, which serves only `join` and `discover`.
    if (options->app) {
      return run_app(*options);
    }
    const auto table = qorv_native::network_services_table();
    auto host = qorv_entry_abi::RawProductHost::read(table.data());
    if (!host) return qorv_tool::fail(kTool, "the transport functions are not readable", qorv_tool::kExitUnreadable);
    return options->join ? join(*host, *options) : discover(*host, *options);
  });
}
