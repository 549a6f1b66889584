// The trusted-LAN lane on the default arena fed arbitrary datagrams from
// arbitrary sources, with updates of arbitrary small deltas between them:
// no crash, and no update ever ends in an error, since no datagram may end
// one.
//
// Input: records of one source byte (bits 0-2: the sender's port among
// eight; bit 3: another address; bit 4: the host reports an unusable
// datagram in its place; bit 5: port 0; bit 6: the host passes a datagram
// over in its place), one update byte (bit 0: update after
// this datagram; bits 1-3: the delta in sixtieths of a second; bit 4: the
// network suspended for that update), a length byte pair (little-endian, at
// most 1,400) and that many payload bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "lane_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lan = qorv_server::trusted_lan;
  const auto& arena = qorv_runtime::testing::rift_crucible();
  qorv_runtime::AuthoritySetup setup;
  setup.players_per_team = 2;
  auto runtime = qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(), setup);
  if (!runtime) std::abort();
  server_test::LaneHost host;
  if (!(*runtime)->start_physical_ship_world(host)) std::abort();
  auto offer = qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
  if (!offer) std::abort();
  qorv_server::server_admission::ServerConfigurationPolicy policy{
      .map_offer = *offer,
      .tick_rate = 30,
      .snapshot_rate = 20,
      .players_per_team = 2,
      .server_name = *qorv_protocol::ProtocolText<128>::try_new("Vortanis LAN War"),
      .phase = *qorv_protocol::ProtocolText<32>::try_new("lobby"),
      .profile_key = qorv_runtime::testing::default_ship().artifact_identity()};
  lan::TrustedLanSetup lane_setup{.configuration = policy};
  lane_setup.maximum_sessions = 4;
  auto lane = lan::TrustedLanServerRuntime::create(host, lane_setup);
  if (!lane) std::abort();

  std::size_t at = 0;
  while (at + 4 <= size) {
    const std::uint8_t source = data[at];
    const std::uint8_t step = data[at + 1];
    const std::size_t length = std::min<std::size_t>(data[at + 2] | (data[at + 3] << 8), 1400);
    at += 4;
    const std::size_t taken = std::min(length, size - at);
    using Kind = qorv_host_api::HostNetworkError::Kind;
    if ((source & 0x10) != 0) {
      host.inbox.push_back({{}, "", 0, qorv_host_api::HostNetworkError{Kind::InvalidHostResponse}});
    } else if ((source & 0x40) != 0) {
      host.queue_skipped(1);
    } else {
      const std::uint16_t port = (source & 0x20) != 0 ? 0 : static_cast<std::uint16_t>(40000 + (source & 0x07));
      host.queue(std::span<const std::uint8_t>(data + at, taken), port, (source & 0x08) != 0 ? "10.0.0.7" : "127.0.0.1");
    }
    at += taken;
    if ((step & 0x01) != 0) {
      lane->network_suspended = (step & 0x10) != 0;
      const float delta = static_cast<float>((step >> 1) & 0x07) / 60.0f;
      if (!lane->update_with_rotation(host, **runtime, nullptr, nullptr, delta)) std::abort();
    }
  }
  lane->network_suspended = false;
  if (!lane->update_with_rotation(host, **runtime, nullptr, nullptr, 1.0f / 60.0f)) std::abort();
  return 0;
}
