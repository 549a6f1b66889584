#pragma once
// What the in-client authority's tests share: an environment whose reads
// are recorded, the local and LAN-host requests on the default arena, the
// packet kinds of the local queue, and a fixture that prepares authorities
// on an `AuthorityHost` (a real Bullet world in Halvex).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace server_test {

inline constexpr float kAuthorityTick = 1.0f / 60.0f;

// An environment whose reads are recorded.
struct RecordedEnvironment {
  std::map<std::string, std::string> values;
  std::vector<std::string> reads;
  qorv_server::rendered_authority::EnvironmentLookup lookup() {
    return [this](const char* name) -> std::optional<std::string> {
      reads.emplace_back(name);
      const auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  }
};

inline qorv_server::rendered_authority::RenderedServerSetup local_authority_setup(std::uint8_t per_team = 6) {
  qorv_server::rendered_authority::RenderedServerSetup setup;
  setup.player_name = "Pilot";
  setup.server_name = "Local War";
  setup.arena_locator = "/maps/rift-crucible.runtime-arena.json";
  setup.players_per_team = per_team;
  return setup;
}

inline qorv_server::rendered_authority::RenderedServerSetup lan_authority_setup(std::uint16_t port = 47111) {
  auto setup = local_authority_setup();
  setup.lan_host = true;
  setup.bind_address = "127.0.0.1";
  setup.udp_port = port;
  return setup;
}

// The packet kind text of a queued event.
inline std::string event_type(const qorv_server::rendered_authority::RenderedServerEvent& event) {
  if (const auto config = qorv_protocol::ServerConfigPacketCodec::has_message_kind(event.bytes()); config && *config) {
    return "server-config";
  }
  const auto kind = qorv_protocol::server_replication_packet_kind::inspect(event.bytes());
  return kind ? std::string(qorv_protocol::kind_text(*kind)) : "unknown";
}

// Empties the queue: the kinds of its events, in order.
inline std::vector<std::string> drain_events(qorv_server::rendered_authority::RenderedServerAuthority& authority) {
  std::vector<std::string> types;
  auto& events = authority.events();
  while (!events.empty()) {
    types.push_back(event_type(events.at(0)));
    events.pop_front();
  }
  return types;
}

class RenderedAuthorityTest : public ::testing::Test {
 protected:
  using Authority = qorv_server::rendered_authority::RenderedServerAuthority;
  using Setup = qorv_server::rendered_authority::RenderedServerSetup;

  std::unique_ptr<Authority> prepare(const Setup& setup) {
    auto prepared = Authority::prepare(host, setup, environment.lookup());
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().text);
    return prepared ? std::move(*prepared) : nullptr;
  }
  std::expected<std::unique_ptr<Authority>, qorv_server::rendered_authority::RenderedServerAuthorityError> try_prepare(
      const Setup& setup) {
    return Authority::prepare(host, setup, environment.lookup());
  }
  // Frames of one tick, the queue drained after each, until the round runs
  // (the local player ready); false when it does not within `frames`.
  bool run_until_playing(Authority& authority, int frames = 2000) {
    authority.lane().local_peer->ready = true;
    for (int frame = 0; frame < frames; ++frame) {
      if (authority.lane().lobby_lifecycle.phase == qorv_server::lobby_lifecycle::phase::kRunning) return true;
      const auto updated = authority.update(host, kAuthorityTick);
      EXPECT_TRUE(updated) << updated.error().text << " frame " << frame;
      if (!updated) return false;
      drain_events(authority);
    }
    return authority.lane().lobby_lifecycle.phase == qorv_server::lobby_lifecycle::phase::kRunning;
  }

  AuthorityHost host;
  RecordedEnvironment environment;
};

}  // namespace server_test
