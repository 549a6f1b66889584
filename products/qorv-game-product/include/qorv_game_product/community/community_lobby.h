#pragma once
// CommunityLobby: official play's control-plane session with the community
// service. It links this device to a player profile, holds the friend party,
// reads the directory of live official servers, asks the service to place
// the party on one server and turns the placement into the configuration the
// official network endpoint joins with. It talks to the service only through
// the host's community HTTP worker, one request at a time, and reports every
// outcome through one status that the frontend shows through a
// CommunitySnapshot. Main thread only; nothing it does fails to its caller.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qorv_game_product/community/community_documents.h"
#include "qorv_game_product/community/community_snapshot.h"
#include "qorv_game_product/game_launch.h"
#include "qorv_host_api/community_http_values.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_client_network {
class RenderedNetworkConfig;
}

namespace qorv_game_product {

// Request kinds: the in-flight kind byte, and the kind `decode_success` reads
// a finished response as.
namespace community_request {
inline constexpr std::uint8_t kDeviceSession = 0;    // POST /api/v1/device-sessions
inline constexpr std::uint8_t kPartyRefresh = 1;     // GET /api/v1/party
inline constexpr std::uint8_t kPartyCreate = 2;      // POST /api/v1/party
inline constexpr std::uint8_t kPartyJoin = 3;        // POST /api/v1/party/join
inline constexpr std::uint8_t kPartyLeave = 4;       // DELETE /api/v1/party
inline constexpr std::uint8_t kServerDirectory = 5;  // GET /api/v1/servers?...
inline constexpr std::uint8_t kPlacementRequest = 6; // POST /api/v1/party/placement
inline constexpr std::uint8_t kPlacementCheck = 7;   // GET /api/v1/party/placement
inline constexpr std::uint8_t kNone = 255;           // no request in flight
}  // namespace community_request

// What the frontend shows of the lobby.
struct CommunityStatus {
  // Copies both texts.
  CommunityStatus(std::string_view headline, std::string_view detail, bool attention);
  std::string headline;
  std::string detail;
  bool attention = false;  // a failure, or a situation the player must act on
  friend bool operator==(const CommunityStatus&, const CommunityStatus&) = default;
};

// take_network_config_for_attempt: the placement held no ticket to join with
// (none held, or the device is not linked).
struct NothingToJoin {
  friend bool operator==(NothingToJoin, NothingToJoin) = default;
};
// take_network_config_for_attempt: the placement could not become a
// configuration. 0 a bad endpoint or player name, 1 no ticket for this
// player or a bad packet key; otherwise the configuration's own reason.
struct HandoffRefusal {
  std::uint8_t reason = 0;
  friend bool operator==(HandoffRefusal, HandoffRefusal) = default;
};
// The official configuration owns copies of the ticket and the packet key
// and wipes them when it goes.
using NetworkHandoff =
    std::variant<NothingToJoin, HandoffRefusal, std::unique_ptr<qorv_client_network::RenderedNetworkConfig>>;

class CommunityLobby {
 public:
  // The response buffer: allocated once, wiped after every response.
  static constexpr std::size_t kResponseBufferBytes = 524288;
  // Room the server list is created with.
  static constexpr std::size_t kInitialServerRoom = 16;
  // While quick play waits for its placement: a placement check at most
  // every kPlacementCheckSeconds, and a stop after kPlacementWaitSeconds.
  static constexpr float kPlacementCheckSeconds = 1.0f;
  static constexpr float kPlacementWaitSeconds = 30.0f;

  CommunityLobby();
  CommunityLobby(const CommunityLobby&) = delete;
  CommunityLobby& operator=(const CommunityLobby&) = delete;
  // The access token and the response buffer are wiped.
  virtual ~CommunityLobby();

  // --- What the application drives (virtual for its recording double) ---

  // Makes official play usable (origin, host support, the worker started
  // once) and, when idle, starts the party refresh (linked) or the server
  // directory (not linked).
  virtual void open(qorv_host_api::ProductHost& host);
  // The host's worker was initialised by this lobby.
  virtual bool http_started() const;
  // Shutdown: shuts the host's worker down when this lobby started it; then
  // unopened, nothing in flight, the response buffer wiped.
  virtual void stop_http(qorv_host_api::ProductHost& host);
  // Leaving official play: the answer of a request still running is
  // discarded, quick play stops, the placement goes, the buffer is wiped;
  // status "OFFICIAL PLAY" / "Cancelled. You can try again when ready.".
  virtual void leave_official_play();
  // Drops the session (token wiped), the party, the placement and the
  // server list, and stops quick play. The status stays.
  virtual void retire_session();

  // --- Operations ---

  // Starts a request with the session's access token as bearer (method:
  // CommunityHttpRequest::kGet, kPost or kDelete; the body may be empty).
  // Without a session: "PLAYER LINK REQUIRED", nothing started.
  void authenticated_start(qorv_host_api::ProductHost& host, std::uint8_t kind, std::uint8_t method,
                           std::string_view path, std::span<const std::uint8_t> body, std::string_view working_text);
  // The same without a bearer token (the device session, the directory).
  void public_start(qorv_host_api::ProductHost& host, std::uint8_t kind, std::uint8_t method, std::string_view path,
                    std::span<const std::uint8_t> body, std::string_view working_text);
  // Records the host's answer to a start: in flight and "WORKING", or
  // "OFFICIAL NETWORK BUSY" with nothing in flight.
  void finish_start(std::expected<std::uint32_t, qorv_host_api::CommunityHttpError> started, std::uint8_t kind,
                    std::string_view working_text);
  // Starts the server directory read (kind 5) for the held party's size.
  void load_servers(qorv_host_api::ProductHost& host);
  // Starts the placement request (kind 6) at the held party's revision;
  // without a party: "PARTY REQUIRED".
  void place_party(qorv_host_api::ProductHost& host);
  // Applies a decoded 2xx document of the kind that was in flight, after its
  // acceptance rules; a broken rule is a contract error and changes nothing.
  void apply_success(qorv_host_api::ProductHost& host, community::SuccessDocument document);
  // "COMMUNITY CONTRACT MISMATCH" with attention.
  void contract_error();
  // Replaces the status's texts, with attention.
  void publish(std::string_view headline, std::string_view detail);
  // The placement could not become a running endpoint: quick play stops,
  // "JOIN CAPABILITY REJECTED".
  void network_handoff_failed();
  // The placement became a configuration: quick play is no longer pending.
  void clear_quick_play_pending();
  // Takes the placement out (it is gone whatever the result) and builds the
  // official configuration from this player's member ticket. The caller
  // keeps the quick-play attempt it passes; the configuration does not
  // carry it.
  NetworkHandoff take_network_config_for_attempt(std::optional<std::uint64_t> quick_play_attempt);

  // The community step of a frame: when opened, polls the host into the
  // response buffer and routes a finished response of the request in flight
  // (transport failure, 401, refusal with or without a problem document,
  // 2xx through decode_success and apply_success). Any other finished
  // response is ignored. The buffer is wiped after every response.
  void receive_response(qorv_host_api::ProductHost& host);
  // While quick play waits without a placement and nothing is in flight:
  // a placement check (kind 7) every second; after 30 s of waiting quick play
  // stops with "QUICK PLAY STOPPED" / "SOLO RESERVATION WAS REJECTED".
  void poll_pending_placement(qorv_host_api::ProductHost& host, float delta);

  // --- The frontend's requests (the typed codes are normalised first) ---

  // Starts the device session for a typed link code; an invalid code:
  // "INVALID LINK CODE".
  void link_device(qorv_host_api::ProductHost& host, std::string_view typed_code);
  // Only linked and idle: without a party creates one for quick play, with a
  // party of one requests its placement; a larger party: "QUICK PLAY NEEDS A
  // SOLO PROFILE". Starting counts one quick-play attempt.
  void quick_play(qorv_host_api::ProductHost& host);
  void create_party(qorv_host_api::ProductHost& host);
  // An invalid code: "INVALID INVITE CODE".
  void join_party(qorv_host_api::ProductHost& host, std::string_view typed_code);
  void refresh_party(qorv_host_api::ProductHost& host);
  void check_placement(qorv_host_api::ProductHost& host);
  // Drops the placement, then asks for a new one (leader) or checks it.
  void retry_placement(qorv_host_api::ProductHost& host);
  void leave_party(qorv_host_api::ProductHost& host);
  // Only when idle: forgets the link locally; nothing is sent.
  void unlink_device();

  // --- Reads ---

  // The frontend's copy; `http_supported` is the host's answer this frame.
  CommunitySnapshot snapshot(bool http_supported) const;
  // A fixed sample for the visual scenarios and fixtures: 0 quick play
  // working, 1 quick play failed, any other a friend party ready.
  static CommunitySnapshot visual_snapshot(std::uint8_t variant);
  const CommunityStatus& status() const;
  bool linked() const;
  bool quick_play_pending() const;
  // Quick-play starts so far (saturating).
  std::uint64_t quick_play_attempt() const;
  // community_request::kNone when idle.
  std::uint8_t in_flight_kind() const;
  std::uint32_t in_flight_id() const;
  bool placement_held() const;
  // The buffer responses are polled into.
  qorv_host_api::CommunityHttpResponseBuffer& response_buffer();

  // Where official play is reached (its base URL is the origin); absent
  // when not configured.
  std::optional<game_launch::CommunityLaunch> configuration;

 private:
  struct State;
  void request_start(qorv_host_api::ProductHost& host, std::uint8_t kind, std::uint8_t method, std::string_view path,
                     std::span<const std::uint8_t> body, bool bearer, std::string_view working_text);
  void route_response(qorv_host_api::ProductHost& host, const qorv_host_api::CommunityHttpResponse& response);
  void set_status(std::string_view headline, std::string_view detail, bool attention);
  std::unique_ptr<State> state_;
};

}  // namespace qorv_game_product
