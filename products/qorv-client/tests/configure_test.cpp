// Switching the endpoint between its modes: what each configuration opens,
// refuses and tears down.
#include <gtest/gtest.h>

#include "qorv_client/network/network.h"
#include "support/client_host.h"

namespace configure_test {
namespace {

using namespace client_test;
namespace net = qorv_client::network;
namespace cn = qorv_client_network;

// The arguments let the cases build configurations that are well formed as objects but that the
// endpoint must refuse, such as port 0 or an empty name.
cn::RenderedNetworkConfig trusted(std::uint16_t port = 47070, std::string_view name = "pilot") {
  return cn::RenderedNetworkConfig::trusted_direct(*host_api::NetworkAddress::try_new("10.0.0.2"), port,
                                                   *cn::PlayerName::from_str(name));
}

// This one carries a packet key and therefore gets further than official_without_key: the
// transport is opened before the host's missing packet crypto ends the attempt with 12.
cn::RenderedNetworkConfig official() {
  return *cn::RenderedNetworkConfig::official(*host_api::NetworkAddress::try_new("10.0.0.2"), 47071, std::nullopt,
                                              std::string(40, 't'), cn::PacketKey{}, false, *cn::PlayerName::from_str("pilot"));
}

// An official configuration made without a packet key.
cn::RenderedNetworkConfig official_without_key() {
  // Built through the general authority request, which has no packet key set here. The requested
  // session is filled in, unlike in in_process.
  cn::AuthorityRequest request;
  request.mode = cn::mode::kOfficial;
  request.endpoint_kind = 0;
  request.players_per_team = 6;
  request.server_name = "community";
  request.arena_path = "maps/rift-crucible.json";
  request.requested_session = qorv_protocol::RequestedSession::try_new("pilot");
  return *cn::RenderedNetworkConfig::authority(request);
}

// Serves both modes whose authority would run in the same process. The endpoint refuses either
// with 8.
cn::RenderedNetworkConfig in_process(std::uint8_t mode) {
  cn::AuthorityRequest request;
  request.mode = mode;
  request.endpoint_kind = 0;
  request.players_per_team = 6;
  request.server_name = "local";
  request.arena_path = "maps/rift-crucible.json";
  return *cn::RenderedNetworkConfig::authority(request);
}

TEST(RenderedClientNetworkConfigure, EachModeOpensOrRefuses) {
  struct Case {
    const char* name;
    cn::RenderedNetworkConfig config;
    std::optional<std::uint32_t> error;
    std::uint8_t mode;
    bool open;
  };
  // Code 8 marks a configuration refused before anything is opened, 12 one that fails after
  // opening. In both cases the endpoint ends up offline; it does not fall back to the trusted mode
  // that was active before.
  Case cases[] = {
      {"offline", cn::RenderedNetworkConfig::offline(), std::nullopt, cn::mode::kOffline, false},
      {"LAN discovery", cn::RenderedNetworkConfig::lan_discovery(), std::nullopt, cn::mode::kLanDiscovery, true},
      {"trusted", trusted(), std::nullopt, cn::mode::kTrusted, true},
      {"trusted without a port", trusted(0), 8, cn::mode::kOffline, false},
      {"trusted without a name to request", trusted(47070, ""), 8, cn::mode::kOffline, false},
      {"local match in process", in_process(cn::mode::kLocalMatch), 8, cn::mode::kOffline, false},
      {"LAN host in process", in_process(cn::mode::kLanHost), 8, cn::mode::kOffline, false},
      {"official on a host without packet crypto", official(), 12, cn::mode::kOffline, false},
      {"official without a packet key", official_without_key(), 8, cn::mode::kOffline, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host and network for each case keep the open and shutdown counters independent of
    // the order of the table.
    ClientHost host;
    net::RenderedClientNetwork network;
    // Whatever was open and queued before is gone after any configure.
    ASSERT_TRUE(network.configure(host, trusted(), std::nullopt));
    const std::uint8_t payload[] = {1};
    // The event and the ready flag are planted directly, without any traffic, so that the checks
    // below can tell whether configure cleared them.
    network.events().push(cn::RenderedNetworkEventKind::Configuration, payload);
    network.pending_commands().ready = true;
    // Taken after the first configure, so only what the second one opens makes a difference.
    const int opens_before = host.opens;
    const auto result = network.configure(host, c.config, std::nullopt);
    // Success is turned into an empty optional so that one comparison covers both the accepted and
    // the refused cases.
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.error);
    EXPECT_EQ(network.mode(), c.mode);
    EXPECT_EQ(network.transport_open(), c.open);
    EXPECT_TRUE(network.events().empty());
    EXPECT_FALSE(network.pending_commands().ready);
    EXPECT_EQ(host.shutdowns, c.error == 12u ? 2 : 1) << "the old transport, and the official one it opened";
    // Code 12 is left out because that case does open a transport before it fails.
    if (c.error == 8u) {
      EXPECT_EQ(host.opens, opens_before) << "a refused configuration opens nothing";
    }
  }
}

TEST(RenderedClientNetworkConfigure, HostFailuresWhileOpening) {
  ClientHost host;
  net::RenderedClientNetwork network;
  host.refuse_open = host_api::HostNetworkError{host_api::HostNetworkError::Kind::HostRejected, 98};
  // In trusted mode the status of the host passes through unchanged, here 98. Discovery, tried
  // next with the same refusal, replaces it with its own code.
  auto result = network.configure(host, trusted(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), 98u) << "the host's own status";
  result = network.configure(host, cn::RenderedNetworkConfig::lan_discovery(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), net::error_code::kDiscovery);

  host.refuse_open.reset();
  host.refuse_random = true;
  // Opening is allowed again, so this failure comes from the missing random numbers alone. A
  // transport must not stay open after it, and the mode must be offline.
  result = network.configure(host, trusted(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), net::error_code::kTrusted);
  EXPECT_FALSE(network.transport_open());
  EXPECT_EQ(network.mode(), cn::mode::kOffline);
}

TEST(RenderedClientNetworkConfigure, OfflineUpdatesAndRetireLeaveNothingBehind) {
  ClientHost host;
  net::RenderedClientNetwork network;
  ASSERT_TRUE(network.configure(host, trusted(), std::nullopt));
  ASSERT_TRUE(network.update(host, 0.1f));
  network.retire_state(host);
  EXPECT_EQ(network.mode(), cn::mode::kOffline);
  EXPECT_TRUE(network.transport_open()) << "retiring the state leaves the transport to its caller";
  // Counted after the retirement, so any packet the following update sent would show as a
  // difference.
  const std::size_t sent = host.sent.size();
  // Five seconds would be long enough for a connecting client to send another hello. Offline, the
  // update still succeeds, but it returns false and sends nothing.
  const auto result = network.update(host, 5.0f);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(host.sent.size(), sent);
  // Health has no separate offline value here: a retired network reads as connecting and not
  // official.
  EXPECT_EQ(network.health().link_state, net::link_state::kConnecting);
  EXPECT_FALSE(network.health().official);
}

}  // namespace

}  // namespace configure_test
