// client-probe official: the endpoint in official mode with one join ticket
// and its packet key, on the native host's transport, packet crypto and log.
#include <string.h>

#include "official_play.h"
#include "qorv_arena_data/arena.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/service_groups.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"

namespace client_probe {

// Builds the table by writing each of the four groups at version argument 1, taking size and
// function count from the group's layout. The native function span is cut to function_count, so a
// group never gets more entries than its layout declares. The context is static because the
// returned table keeps its address after this call ends.
qorv_entry_abi::HostServicesTableV1 official_host_table() {
  // The community HTTP functions want a context; nothing reads it.
  static char context = 0;
  qorv_entry_abi::HostServicesTableV1 table;
  for (const auto group : {qorv_host_api::HostGroup::DatagramTransport, qorv_host_api::HostGroup::PacketCrypto,
                           qorv_host_api::HostGroup::Log, qorv_host_api::HostGroup::CommunityHttp}) {
    const auto& layout = qorv_host_api::host_group_layout(group);
    const auto functions = qorv_native::native_group_functions(group);
    table.write_group(group, 1, layout.size(), &context, std::span(functions).first(layout.function_count));
  }
  return table;
}

// The order of members matters: relay_ refers to tally_ and lines_ refers to relay_, so both
// targets are declared first. The object must stay where it was built, and the timeline must
// outlive it. The flags make the relay count world frames without printing them and open payloads
// with accept_opened.
OfficialPlay::OfficialPlay(const Timeline& timeline, SessionPilot pilot)
    : timeline_(timeline),
      pilot_(std::move(pilot)),
      relay_(tally_, false, timeline, true),
      lines_(relay_, timeline) {}

std::expected<void, std::uint32_t> OfficialPlay::start(qorv_host_api::ProductHost& host,
                                                       const cn::RenderedNetworkConfig& config,
                                                       std::optional<qp::ShipCatalogueIdentity> ship_catalogue) {
  if (const auto configured = network_.configure(host, config, ship_catalogue); !configured) {
    return std::unexpected(configured.error());
  }
  // Set only after the endpoint accepted the config, so frame and finish do nothing after a
  // refused start.
  started_ = true;
  return {};
}

bool OfficialPlay::frame(qorv_host_api::ProductHost& host, float delta) {
  if (!started_) return true;
  // Commands go in before the update so that this update can act on them. The config is the one
  // relayed by an earlier frame, so the pilot has nothing to answer on the first.
  pilot_.command(network_.pending_commands(), relay_.config(), timeline_.now());
  if (const auto updated = network_.update(host, delta); !updated) {
    print("error code=" + std::to_string(updated.error()));
    return false;
  }
  lines_.after_update(network_);
  return true;
}

void OfficialPlay::finish(qorv_host_api::ProductHost& host) {
  if (!started_) return;
  // The summary reads the established-session count from network_, so it must come before the
  // state is retired.
  lines_.summary(network_, tally_);
  network_.retire_state(host);
  host.shutdown_transport();
}

int run_official(const OfficialOptions& options) {
  auto arenas = read_arenas(options.play.maps);
  if (!arenas) return arenas.error();
  // With no manifest passed, the default one is read, and only when --sc was not given.
  const auto ship_catalogue = ship_catalogue_of(options.ship_catalogue, std::nullopt);
  if (!ship_catalogue) return ship_catalogue.error();
  const auto inputs = inputs_of(options.play.inputs);
  if (!inputs) return inputs.error();
  cn::PacketKey key{};
  veva_varu::hex::decode_lower_into(options.packet_key, key);
  auto config = cn::RenderedNetworkConfig::official(*qorv_host_api::NetworkAddress::try_new(options.host),
                                                    options.port, std::nullopt, options.ticket, key, true,
                                                    *cn::PlayerName::from_str("client-probe"));
  // Wipes the local key before the result is checked, so the refusal path clears it too;
  // explicit_bzero is not optimised away.
  explicit_bzero(key.data(), key.size());
  if (!config) return qorv_tool::fail(kTool, "the join ticket is refused", qorv_tool::kExitUsage);

  const auto table = official_host_table();
  auto host = qorv_entry_abi::RawProductHost::read(table.data());
  if (!host) return qorv_tool::fail(kTool, "the host functions are not readable", qorv_tool::kExitUnreadable);
  Timeline timeline;
  OfficialPlay play(timeline, SessionPilot(std::move(*arenas), options.play.ready, *inputs));
  if (const auto started = play.start(*host, *config, *ship_catalogue); !started) {
    print("error code=" + std::to_string(started.error()));
    return qorv_tool::kExitRefused;
  }
  int status = qorv_tool::kExitOk;
  // The first update gets a zero delta; later ones get the measured frame time. At 60 updates a
  // second, 5.0 seconds gives about 300 passes.
  float delta = 0.0f;
  while (timeline.now() < options.seconds) {
    if (!play.frame(*host, delta)) {
      status = qorv_tool::kExitRefused;
      break;
    }
    delta = timeline.next_frame();
  }
  // Also reached after a failed frame, so that run still prints its summary and shuts the
  // transport down.
  play.finish(*host);
  return status;
}

}  // namespace client_probe
