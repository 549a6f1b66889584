#pragma once
// The inside of CommunityLobby, shared by its source files.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/community/community_documents.h"
#include "qorv_game_product/community/community_lobby.h"
#include "qorv_host_api/secret_values.h"

namespace qorv_game_product {

// The linked player, held in memory only. The access token's bytes are
// overwritten with zeros whenever the session is replaced or dropped.
struct CommunitySession {
  std::string operator_id;
  std::string handle;  // the player name of an official configuration
  std::string created_at;
  qorv_host_api::SecretValue access_token{nullptr, 0};
};

// A request body's bytes, borrowed from its text.
inline std::span<const std::uint8_t> body_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct CommunityLobby::State {
  State();

  // The party's member count, or 1 without a party: the seats a server must
  // still have for the whole party.
  std::uint64_t required_slots() const;
  bool idle() const { return in_flight_kind == community_request::kNone; }
  // Leader only when this player's member entry is flagged leader.
  std::uint8_t role() const;

  std::vector<community::Server> servers;  // compatible, in directory order
  std::optional<community::Party> party;
  std::optional<community::Placement> placement;
  CommunityStatus status{"OFFICIAL NETWORK", "LINK A PLAYER PROFILE TO USE ONLINE PLAY", false};
  std::uint32_t in_flight_id = 0;  // meaningful only while a kind is in flight
  std::uint8_t in_flight_kind = community_request::kNone;
  std::unique_ptr<std::uint8_t[]> storage;
  qorv_host_api::CommunityHttpResponseBuffer buffer;
  std::optional<CommunitySession> session;
  std::uint64_t quick_play_attempt = 0;
  bool opened = false;
  bool quick_play_pending = false;
  // Seconds quick play has waited without a placement, and since the last
  // placement check it started.
  float placement_wait = 0.0f;
  float since_placement_check = 0.0f;
};

}  // namespace qorv_game_product
