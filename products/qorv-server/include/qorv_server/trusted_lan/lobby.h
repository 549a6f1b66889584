#pragma once
// Who each player slot of a trusted-LAN lobby shows: the in-process player,
// a seated session whose map is verified, a seat still verifying its map,
// or a shipping bot; the whole lobby state built from them; and the names
// eliminations are journalled under.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_server/trusted_lan/error.h"

namespace qorv_runtime {
class QorvRuntime;
}
namespace qorv_server::server_admission {
struct ServerConfigurationPolicy;
}
namespace qorv_server::lobby_lifecycle {
struct OfficialLobbyLifecycle;
}

namespace qorv_server::trusted_lan {

struct TrustedLanSession;
struct TrustedLanReconnectLease;
struct TrustedLanLocalPeer;

// The names of bot-flown ships, indexed by player id modulo 21. Index 16
// repeats "Kestrel".
inline constexpr std::array<std::string_view, 21> kShippingBotNames{
    "Rorarizivo", "Raptor", "Falcon", "Hawk",      "Eagle",   "Sparrow", "Condor",
    "Phoenix",    "Peregrine", "Osprey", "Harrier", "Kestrel", "Merlin",  "Gyrfalcon",
    "Kite",       "Buzzard", "Kestrel", "Saker",   "Goshawk", "Redtail", "Sparrowhawk"};

std::string_view shipping_bot_name(std::uint8_t player_id);

namespace lobby {

enum class TrustedLanLobbyPublisherErrorKind : std::uint8_t {
  MissingArena,         // "strategic replication requires an active arena"
  MissingPowerGridMatch,  // "strategic replication requires a power-grid match"
  LobbyState,           // the lobby state validation text
  Codec,                // the codec error text
  Network,              // the host network error text
  Log,                  // "trusted LAN lobby log failed: ..."
  Roster,               // "trusted LAN lobby roster is invalid"
  Name,                 // "trusted LAN lobby name is invalid"
  SideAssignment,       // "trusted LAN lobby and match side assignment differ"
  TimelineExhausted,    // "trusted LAN lobby timeline is exhausted"
  Chunk,                // "trusted LAN lobby chunk is unavailable"
};

struct TrustedLanLobbyPublisherError {
  TrustedLanLobbyPublisherErrorKind kind = TrustedLanLobbyPublisherErrorKind::Roster;
  std::string text;

  // The error of a kind with a fixed text.
  static TrustedLanLobbyPublisherError of(TrustedLanLobbyPublisherErrorKind kind);
  bool operator==(const TrustedLanLobbyPublisherError&) const = default;
};

inline const std::string& message(const TrustedLanLobbyPublisherError& error) { return error.text; }

// Slot `player_id` on team `team_code` (1 team A, 2 team B) in lifecycle
// phase `phase`: the local player holding it, else the admitted session
// seated there, else "Bot <id + 1>" for a seat still verifying its map,
// else the shipping bot name. The ship frame is left at its default for the
// caller to fill in.
std::expected<qorv_protocol::LobbySlot, TrustedLanLobbyPublisherError> lobby_slot(
    std::uint8_t player_id, std::uint8_t team_code, std::span<const TrustedLanSession> sessions,
    const std::optional<TrustedLanLocalPeer>& local_peer, std::uint8_t phase);

// The lobby state of a trusted-LAN match as every player is shown it: the
// checks in order (an active arena, a running match, the match's side swap
// equal to the lifecycle's, 1..12 players per team), then 2 x players per
// team slots by `lobby_slot` (team 1 for the first half), each needing a
// player-control record; the countdown, the phase (lobby "lobby", countdown
// and running "playing", intermission "gameover"), the wait state, the
// offer's arena id and gameplay digest, and the match's side. Changes
// nothing.
std::expected<qorv_protocol::LobbyState, TrustedLanLobbyPublisherError> map_lobby(
    const qorv_runtime::QorvRuntime& runtime, const server_admission::ServerConfigurationPolicy& configuration,
    const lobby_lifecycle::OfficialLobbyLifecycle& lifecycle, std::span<const TrustedLanSession> sessions,
    const std::optional<TrustedLanLocalPeer>& local_peer);

// The state a peer is sent, LAN session or local player alike: `mapped`
// with "deploying" in place of "playing" during the countdown (lifecycle
// phase `lifecycle_phase`), so that its client plays the deployment then.
std::expected<qorv_protocol::LobbyState, qorv_protocol::LobbyStateError> peer_lobby_state(
    const qorv_protocol::LobbyState& mapped, std::uint8_t lifecycle_phase);

}  // namespace lobby

namespace elimination {

// The name an elimination journals for `player_id`: the local player's, else
// the admitted seated session's, else "Bot <id + 1>" when any session or
// reconnect lease holds the seat, else the shipping bot name.
std::expected<qorv_protocol::ProtocolText<64>, TrustedLanServerError> trusted_elimination_name(
    std::uint8_t player_id, std::span<const TrustedLanSession> sessions,
    std::span<const TrustedLanReconnectLease> leases, const std::optional<TrustedLanLocalPeer>& local_peer);

}  // namespace elimination

}  // namespace qorv_server::trusted_lan
