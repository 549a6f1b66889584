// The trusted headless client, with a scripted pilot, a lobby scenario and
// every reporter switched on, fed arbitrary datagrams from its server's
// endpoint and from others, with updates of arbitrary small deltas between
// them: no crash, and an update fails only where a datagram may end it (a
// configuration of another ship catalogue) or where the host's poll failed.
//
// Input: one byte choosing the lobby scenario (its low two bits), then
// records of one source byte (bit 0: another port; bit 1: another address;
// bit 2: the host reports a failed poll in its place; bit 3: port 0), one
// update byte (bit 0: update after this datagram; bits 1-3: the delta in
// quarter seconds; bit 4: the network suspended for that update), a length
// byte pair (little-endian, at most 1,400) and that many payload bytes.
// Every run of 32 'N' in a payload becomes the client's current handshake
// nonce, so that recorded exchanges stay valid across new nonces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "client_test_host.h"
#include "qorv_server/headless_client/trusted_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hc = qorv_server::headless_client;
  using Kind = hc::HeadlessClientErrorKind;
  if (size < 1) return 0;
  client_test::ClientHost host;
  hc::TrustedClientSetup setup{.server_host = std::string(client_test::kServerAddress),
                               .server_port = client_test::kServerPort,
                               .client_name = "fuzz-pilot",
                               .expected_map = client_test::map_offer()};
  setup.pilot_metrics = true;
  setup.weapon_events = true;
  setup.pilot = hc::ScriptedPilotConfiguration{
      .seed = 3, .weapon_policy = qorv_server::launch::HeadlessScriptedPilotWeaponPolicy::RotationWeapons};
  setup.lobby_scenario = static_cast<qorv_server::launch::HeadlessLobbyScenario>(data[0] & 0x03);
  auto made = hc::TrustedHeadlessClient::try_new(host, setup);
  if (!made) std::abort();
  auto& client = **made;

  std::size_t at = 1;
  const auto update = [&](float dt) {
    // A failed poll may wait behind more datagrams than one update takes.
    const bool poll_fails = std::any_of(host.inbox.begin(), host.inbox.end(), [](const auto& d) { return d.error; });
    const auto updated = client.update(host, dt);
    if (updated) return true;
    const Kind kind = updated.error().kind;
    const bool allowed = kind == Kind::InvalidConfiguration || (kind == Kind::Network && poll_fails);
    if (!allowed) std::abort();
    return false;
  };
  while (at + 4 <= size) {
    const std::uint8_t source = data[at];
    const std::uint8_t step = data[at + 1];
    const std::size_t length = std::min<std::size_t>(data[at + 2] | (data[at + 3] << 8), 1400);
    at += 4;
    const std::size_t taken = std::min(length, size - at);
    if ((source & 0x04) != 0) {
      host.inbox.push_back(
          {{}, "", 0, qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::HostRejected, -5}});
    } else {
      std::vector<std::uint8_t> payload(data + at, data + at + taken);
      const auto nonce = client.nonce().as_str();
      for (std::size_t i = 0; i + nonce.size() <= payload.size(); ++i) {
        if (std::all_of(payload.begin() + i, payload.begin() + i + nonce.size(), [](auto b) { return b == 'N'; })) {
          std::copy(nonce.begin(), nonce.end(), payload.begin() + i);
        }
      }
      const std::uint16_t port = (source & 0x08) != 0   ? 0
                                 : (source & 0x01) != 0 ? client_test::kServerPort + 1
                                                        : client_test::kServerPort;
      host.queue(payload, port, std::string((source & 0x02) != 0 ? "10.0.0.7" : client_test::kServerAddress));
    }
    at += taken;
    if ((step & 0x01) != 0) {
      client.set_suspended((step & 0x10) != 0);
      if (!update(static_cast<float>((step >> 1) & 0x07) * 0.25f)) return 0;
    }
    // The sends are not read back; keep the host's record short.
    host.sent.clear();
    host.lines.clear();
  }
  client.set_suspended(false);
  if (update(0.25f)) client.retire(host);
  return 0;
}
