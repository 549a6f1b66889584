// client-probe: the client's network endpoint on the real host transport, with
// no window: it lists the LAN servers that answer discovery, or joins one in
// trusted mode and reports the session, its link health and the replication
// it receives. See docs/client-probe.md.
//
//   client-probe discover [--seconds S]
//   client-probe join HOST PORT --map ARENA.json [--manifest SHIP.json | --sc HEX24|none]
//       [--seconds S] [--ready] [--inputs LIST] [--print-world]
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
#include "qorv_client_network/session/map_package.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_protocol/server_config.h"
#include "qorv_tool/tool_io.h"
#include "vevo_daza_dove/prepare.h"
#include "veva_varu/hex.h"

#include "control_tokens.h"
#include "probe.h"

namespace {

using namespace client_probe;

constexpr std::string_view kSynopsis =
    "client-probe discover [--seconds S] | join HOST PORT --map ARENA.json [--manifest SHIP.json | --sc HEX24|none] "
    "[--seconds S] [--ready] [--inputs LIST] [--print-world] | app HOST PORT --map ARENA.json --content-root DIR "
    "[--manifest SHIP.json] [--profile-file F] [--seconds S] [--ready] [--inputs LIST] | relay HOST PORT "
    "--map ARENA.json --content-root DIR [--seconds S] [--ready] [--inputs LIST]";
constexpr double kMapStatusSeconds = 0.5;

// The command line: `app`'s options and those of `join` alone.
struct Options : AppOptions {
  bool join = false;
  bool app = false;
  // Set by --sc: the identity, or none for "none".
  std::optional<std::optional<qp::ShipCatalogueIdentity>> ship_catalogue;
  bool print_world = false;
};

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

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
    const auto port = number<std::uint32_t>(argv[3]);
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    options.port = static_cast<std::uint16_t>(*port);
    i = 4;
  } else if (command != "discover") {
    return std::nullopt;
  }
  for (; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (flag == "--seconds") {
      const auto text = value();
      const auto parsed = text ? number<double>(*text) : std::nullopt;
      if (!parsed || !(*parsed >= 0.0) || *parsed > 3600.0) return std::nullopt;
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
      if (*text == "none") {
        options.ship_catalogue = std::optional<qp::ShipCatalogueIdentity>();
        continue;
      }
      const auto bytes = veva_varu::hex::decode_lower(*text);
      if (!bytes || bytes->size() != 12) return std::nullopt;
      qp::ShipCatalogueIdentity identity{};
      std::copy(bytes->begin(), bytes->end(), identity.begin());
      options.ship_catalogue = identity;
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
  if (options.manifest && options.ship_catalogue) return std::nullopt;
  return options;
}

std::string server_line(const net::RenderedLanServer& server) {
  const auto& ad = server.advertisement;
  return "server id=" + std::string(ad.server_id.as_str()) + " name=" + std::string(ad.server_name.as_str()) +
         " join=" + std::string(server.join.address().as_str()) + ":" + std::to_string(server.join.port()) +
         " phase=" + std::string(ad.phase.as_str()) + " arena=" + std::string(ad.arena_id.as_str()) +
         " humans=" + std::to_string(ad.human_players) + " max=" + std::to_string(ad.max_players);
}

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
    std::map<std::string, std::string> now;
    for (const auto& server : network.discovery()->servers) {
      now.emplace(std::string(server.advertisement.server_id.as_str()), server_line(server));
    }
    for (const auto& [id, line] : now) {
      const auto before = listed.find(id);
      if (before == listed.end() || before->second != line) print(line + " t=" + timeline.stamp());
    }
    for (const auto& [id, line] : listed) {
      if (!now.contains(id)) print("removed id=" + id + " t=" + timeline.stamp());
    }
    listed = std::move(now);
    delta = timeline.next_frame();
  }
  host.shutdown_transport();
  return qorv_tool::kExitOk;
}

int join(qorv_host_api::ProductHost& host, const Options& options) {
  const auto arena_text = qorv_tool::read_bounded_text(options.map, kMaxArenaBytes);
  if (!arena_text) return qorv_tool::fail(kTool, "cannot read " + options.map, qorv_tool::kExitUnreadable);
  const auto arena = qorv_arena_data::arena::prepare(*arena_text);
  if (!arena) {
    return qorv_tool::fail(kTool, "arena is invalid: " + std::string(arena.error().message), qorv_tool::kExitRefused);
  }
  std::optional<qp::ShipCatalogueIdentity> ship_catalogue;
  if (options.ship_catalogue) {
    ship_catalogue = *options.ship_catalogue;
  } else {
    const std::string path = options.manifest.value_or(std::string(kDefaultManifest));
    const auto manifest = qorv_tool::read_bounded(path, kMaxManifestBytes);
    if (!manifest) return qorv_tool::fail(kTool, "cannot read " + path, qorv_tool::kExitUnreadable);
    const auto ship = vevo_daza_dove::prepare(std::span<const std::uint8_t>(*manifest));
    if (!ship) return qorv_tool::fail(kTool, "ship manifest is invalid: " + path, qorv_tool::kExitRefused);
    ship_catalogue = ship->artifact_identity();
  }
  const auto inputs = options.inputs ? lan_probe::controls_of(*options.inputs) : std::optional(qp::ControlState{});
  if (!inputs) return qorv_tool::fail(kTool, "unknown input token in " + *options.inputs, qorv_tool::kExitUsage);

  const auto address = qorv_host_api::NetworkAddress::try_new(options.host);
  net::RenderedClientNetwork network;
  const auto config = cn::RenderedNetworkConfig::trusted_direct(*address, options.port, *cn::PlayerName::from_str("client-probe"));
  if (const auto configured = network.configure(host, config, ship_catalogue); !configured) {
    print("error code=" + std::to_string(configured.error()));
    return qorv_tool::kExitRefused;
  }

  Timeline timeline;
  Tally tally;
  Relay relay(tally, options.print_world, timeline);
  SessionLines lines(relay, timeline);
  double map_status_due = 0.0;
  bool ready_sent = false;
  float delta = 0.0f;
  int status = qorv_tool::kExitOk;
  while (timeline.now() < options.seconds) {
    const auto& latest = relay.config();
    const bool seated = latest && latest->fields().map_admission == qp::MapAdmission::Admitted &&
                        latest->fields().assigned_player_id.has_value();
    auto& commands = network.pending_commands();
    if (latest && latest->fields().map_admission == qp::MapAdmission::Pending && latest->fields().map_offer &&
        cn::session::preinstalled_map_matches_arena(*arena, *latest->fields().map_offer) &&
        timeline.now() >= map_status_due) {
      map_status_due = timeline.now() + kMapStatusSeconds;
      const auto& offer = latest->fields().map_offer->fields();
      commands.map_status = net::MapStatusReport{qp::MapStatusKind::Verified, qp::MapStatusReason::None,
                                                 offer.gameplay_digest, offer.artifact_digest};
    }
    if (seated && options.ready && !ready_sent) {
      ready_sent = true;
      commands.ready = true;
    }
    if (seated && options.inputs) commands.local_input = *inputs;

    const auto updated = network.update(host, delta);
    if (!updated) {
      print("error code=" + std::to_string(updated.error()));
      status = qorv_tool::kExitRefused;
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

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const auto options = parse(argc, argv);
    if (!options) return qorv_tool::usage(kSynopsis);
    if ((options->join || options->app) && !qorv_host_api::NetworkAddress::try_new(options->host)) {
      return qorv_tool::fail(kTool, "HOST is not an address", qorv_tool::kExitUsage);
    }
    if (options->app) {
      return run_app(*options);
    }
    const auto table = qorv_native::network_services_table();
    auto host = qorv_entry_abi::RawProductHost::read(table.data());
    if (!host) return qorv_tool::fail(kTool, "the transport functions are not readable", qorv_tool::kExitUnreadable);
    return options->join ? join(*host, *options) : discover(*host, *options);
  });
}
