#pragma once
// The community service's response documents as the official play client
// reads them: plain records that own their texts and sequences, the strict
// reader that turns a response body into one of them (`decode_success`,
// `Problem::from_json_slice`), and the acceptance rules a decoded document
// must pass before the lobby takes anything over.
//
// Reading is strict: one JSON value, white space around it only; every
// record an object with exactly its keys (an unknown or repeated key fails);
// every field required except a party's `party` and a placement's
// `placement`, which may also be null; integers without sign, fraction or
// exponent within their width. The credentials (access token, member ticket,
// packet key) are decoded straight into SecretValues, which overwrite their
// bytes with zeros when dropped; the reader leaves no other copy of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_host_api/secret_values.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_protocol/shipping_build.h"

namespace qorv_game_product::community {

// What this build asks of an official server and what `Server::compatible`
// demands: the protocol version, build id and ruleset version that the
// dedicated server's community configuration pins.
inline constexpr std::uint16_t kProtocolVersion = static_cast<std::uint16_t>(qorv_protocol::kProtocolVersion);
inline constexpr std::string_view kBuildId = qorv_protocol::kShippingBuildId;
inline constexpr std::string_view kRulesetId = "power-grid-v1";

// The most members a party has, and the most servers a directory lists.
inline constexpr std::size_t kMaxPartyMembers = 6;
inline constexpr std::size_t kMaxDirectoryServers = 256;

// The bytes of a credential as text, borrowed from it.
std::string_view secret_text(const qorv_host_api::SecretValue& secret);

struct Player {
  std::string operator_id;  // picks the player's member ticket out of a placement
  std::string handle;       // the player's public name
  std::string created_at;
};

// The answer to the device session request.
struct DeviceSessionDocument {
  std::string api_version;
  Player player;
  // Bearer credential of the later requests; held in memory only.
  qorv_host_api::SecretValue access_token{nullptr, 0};
  std::string expires_at;
};

struct PartyMember {
  std::string operator_id;
  std::string handle;
  bool leader = false;  // the one member who requests the server for the party
  std::string joined_at;
};

struct Party {
  std::string party_id;
  std::string invite_code;  // as received; it must normalise as a short code
  std::uint64_t revision = 0;  // sent back as the placement request's "partyRevision"
  std::vector<PartyMember> members;
  std::string created_at;
  std::string expires_at;
};

// The answer to the party refresh, create and join requests.
struct PartyDocument {
  std::string api_version;
  std::optional<Party> party;  // none: the player is in no party
};

struct Endpoint {
  std::string host;    // a NetworkAddress's text when valid
  std::uint16_t port = 0;  // UDP
};

struct Arena {
  std::string id;
  std::string name;
  std::string hash;
};

struct Compatibility {
  std::uint16_t protocol_version = 0;
  std::string build_id;
  std::string ruleset_id;
  std::string ruleset_hash;  // checked for form only

  // The protocol version is not 0, build and ruleset ids are identifiers and
  // the ruleset hash is hex text.
  bool valid() const;
};

// One official server lease (also the server of a placement).
struct Server {
  std::string worker_id;
  std::string display_name;
  std::string region;
  Endpoint endpoint;
  std::string phase;  // "lobby", "battle", "intermission" or "draining"
  Arena arena;
  std::uint8_t human_players = 0;
  std::uint8_t maximum_players = 0;
  std::uint8_t available_slots = 0;  // seats a party can still take
  Compatibility compatibility;
  std::string config_fingerprint;  // checked for form only
  bool official = false;
  std::string updated_at;
  std::string lease_expires_at;

  // Every field has its form: identifiers, display texts, a valid endpoint,
  // a known phase, 1 to 24 maximum players with the human players and the
  // free slots each at most that, a valid compatibility, hex texts and
  // timestamps.
  bool valid() const;
  // Valid, official, not draining, running this build's protocol, build and
  // ruleset, and with at least `required_slots` free slots.
  bool compatible(std::uint64_t required_slots) const;
};

// The answer to the server directory request.
struct ServerDirectory {
  std::string api_version;
  std::string generated_at;
  std::vector<Server> servers;
};

// One member's admission to a placed server.
struct MemberTicket {
  std::string operator_id;
  qorv_host_api::SecretValue ticket{nullptr, 0};      // the signed join ticket
  qorv_host_api::SecretValue packet_key{nullptr, 0};  // 64 lower-case hex digits of 32 bytes
  std::string expires_at;
};

struct Placement {
  std::string placement_id;
  std::string party_id;
  Server server;
  std::vector<MemberTicket> tickets;  // this player's one ticket
  std::string expires_at;
};

// The answer to the placement request and the placement check.
struct PlacementDocument {
  std::string api_version;
  std::optional<Placement> placement;  // none: no reservation yet
};

// The body of a refused request.
struct Problem {
  std::string code;    // becomes the status headline
  std::string detail;  // becomes the status detail
  std::string type;    // read, not used
  std::string title;   // read, not used
  std::uint16_t status = 0;  // read, not compared with the HTTP status

  // The body read under the reading rules, or nothing when it does not read.
  static std::optional<Problem> from_json_slice(std::span<const std::uint8_t> body);
  // `code` is an identifier and `detail` detail text.
  bool valid() const;
};

// A successful answer with nothing to read (party leave).
struct PartyLeft {
  friend bool operator==(const PartyLeft&, const PartyLeft&) = default;
};

using DeviceSession = DeviceSessionDocument;
using PartyState = PartyDocument;
using ServerList = ServerDirectory;
using PlacementState = PlacementDocument;

// What a 2xx answer decodes to, one variant per request kind.
using SuccessDocument = std::variant<DeviceSession, PartyState, PartyLeft, ServerList, PlacementState>;

// Reads the body of a 2xx answer to a request of `kind` (0 device session;
// 1, 2, 3 party refresh, create, join; 4 party leave, whose body is not read;
// 5 server directory; 6, 7 placement request and check). Nothing for another
// kind or for a body that does not read as the kind's document; why is not
// kept. The acceptance rules are not checked. The body stays the caller's.
std::optional<SuccessDocument> decode_success(std::uint8_t kind, std::span<const std::uint8_t> body);

// The acceptance rules, checked in full before the lobby changes any state;
// one broken rule refuses the whole document. `required_slots` is the held
// party's member count, or 1 without a party. A directory is judged as
// received (at most 256 servers, each valid, no `workerId` twice):
// incompatible servers do not refuse it (see keep_compatible). A placement's
// server must also be compatible with `required_slots`.
bool acceptable(const SuccessDocument& document, std::uint64_t required_slots);

// Reduces an accepted directory's servers to the compatible ones, in
// received order; returns how many are kept.
std::size_t keep_compatible(std::vector<Server>& servers, std::uint64_t required_slots);

}  // namespace qorv_game_product::community
