#pragma once
// CommunitySnapshot: the frontend's owned copy of what the community lobby
// holds and says (party, link, server list, status), rebuilt every frame.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorv_game_product {

// The player's place in the held party, as the snapshot reports it.
namespace community_role {
inline constexpr std::uint8_t kMember = 0;
inline constexpr std::uint8_t kLeader = 1;
inline constexpr std::uint8_t kNoParty = 2;
}  // namespace community_role

// One held official server as the server list shows it.
struct CommunityServerSummary {
  std::string display_name;
  std::string region;
  std::uint8_t human_players = 0;
  std::uint8_t maximum_players = 0;
  std::uint8_t available_slots = 0;  // seats a party can still take
  friend bool operator==(const CommunityServerSummary&, const CommunityServerSummary&) = default;
};

struct CommunitySnapshot {
  std::string party_code;         // the party's invite code as received; empty without a party
  std::uint64_t member_count = 0;  // 0 without a party
  std::uint8_t role = community_role::kNoParty;
  std::optional<std::string> handle;  // the linked player's handle; absent when not linked
  std::vector<CommunityServerSummary> servers;  // one per held server, in directory order
  std::string headline;
  std::string detail;
  bool attention = false;           // the status reports a failure or asks the player to act
  bool official_available = false;  // an origin is configured and the host has community HTTP
  bool request_in_flight = false;
  bool placement_ready = false;  // a placement is held
  friend bool operator==(const CommunitySnapshot&, const CommunitySnapshot&) = default;
};

}  // namespace qorv_game_product
