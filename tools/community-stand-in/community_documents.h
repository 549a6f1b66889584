#pragma once
// The community documents the stand-in answers with, written as compact JSON
// (no white space) with exactly the keys the game client reads, in their
// declared order. Times are UTC, "YYYY-MM-DDTHH:MM:SSZ". Every success
// document begins with "{\"apiVersion\":\"v1\"," (the faults rely on it).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace community_stand_in {

// "YYYY-MM-DDTHH:MM:SSZ" of `unix_seconds`.
std::string utc_time(std::int64_t unix_seconds);

// The one server lease the stand-in lists and places parties on.
struct ServerLease {
  std::string worker_id;     // the configuration's instance id
  std::string display_name;  // the configuration's display name
  std::string region = "local";
  std::string host;  // the game server's UDP address
  std::uint16_t port = 0;
  std::string arena_id;    // the initial map
  std::string arena_hash;  // the initial map's gameplay digest
  std::uint8_t maximum_players = 0;
  std::uint8_t available_slots = 0;
  std::string ruleset_hash;  // the configuration's ruleset digest
  std::string config_fingerprint;
};

struct PartyMemberView {
  std::string_view operator_id;
  std::string_view handle;
  bool leader = false;
  std::int64_t joined_at = 0;
};

struct PartyView {
  std::string_view party_id;
  std::string_view invite_code;
  std::uint64_t revision = 0;
  std::vector<PartyMemberView> members;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
};

struct MemberTicketView {
  std::string_view operator_id;
  std::string_view ticket;
  std::string_view packet_key_hex;
  std::int64_t expires_at = 0;
};

struct PlacementView {
  std::string_view placement_id;
  std::string_view party_id;
  const ServerLease* server = nullptr;
  std::vector<MemberTicketView> tickets;
  std::int64_t expires_at = 0;
};

// A refusal's body: code, detail, type "about:blank", title (the status's
// reason phrase) and status.
std::string problem_document(int status, std::string_view code, std::string_view detail);

std::string device_session_document(std::string_view operator_id, std::string_view handle, std::int64_t created_at,
                                    std::string_view access_token, std::int64_t expires_at);

// `party` null writes "party":null.
std::string party_document(const PartyView* party);

// The directory of the one lease, generated and updated at `now`, its lease
// running a minute on.
std::string directory_document(const ServerLease& server, std::int64_t now);

// `placement` null writes "placement":null; the lease's times are `now`'s.
std::string placement_document(const PlacementView* placement, std::int64_t now);

}  // namespace community_stand_in
