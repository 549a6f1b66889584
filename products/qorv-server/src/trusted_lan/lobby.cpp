#include "qorv_server/trusted_lan/lobby.h"

#include <algorithm>

#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/panic.h"

namespace qorv_server::trusted_lan {

namespace {

std::string bot_number_name(std::uint8_t player_id) { return "Bot " + std::to_string(unsigned{player_id} + 1u); }

}  // namespace

std::string_view shipping_bot_name(std::uint8_t player_id) {
  const std::string_view name = kShippingBotNames[player_id % kShippingBotNames.size()];
  if (name.empty() || name.size() > 32) veva_varu::panic("shipping bot names are valid");
  return name;
}

namespace lobby {

TrustedLanLobbyPublisherError TrustedLanLobbyPublisherError::of(TrustedLanLobbyPublisherErrorKind kind) {
  using K = TrustedLanLobbyPublisherErrorKind;
  switch (kind) {
    case K::MissingArena: return {kind, "strategic replication requires an active arena"};
    case K::MissingPowerGridMatch: return {kind, "strategic replication requires a power-grid match"};
    case K::Roster: return {kind, "trusted LAN lobby roster is invalid"};
    case K::Name: return {kind, "trusted LAN lobby name is invalid"};
    case K::SideAssignment: return {kind, "trusted LAN lobby and match side assignment differ"};
    case K::TimelineExhausted: return {kind, "trusted LAN lobby timeline is exhausted"};
    case K::Chunk: return {kind, "trusted LAN lobby chunk is unavailable"};
    case K::LobbyState:
    case K::Codec:
    case K::Network:
    case K::Log: break;
  }
  veva_varu::panic("a lobby publisher error with its own text is made with that text");
}

std::expected<qorv_protocol::LobbySlot, TrustedLanLobbyPublisherError> lobby_slot(
    std::uint8_t player_id, std::uint8_t team_code, std::span<const TrustedLanSession> sessions,
    const std::optional<TrustedLanLocalPeer>& local_peer, std::uint8_t phase) {
  qorv_protocol::LobbySlot slot;
  slot.player_id = player_id;
  slot.team = static_cast<qorv_protocol::ReplicatedTeam>(team_code);
  const bool in_lobby = phase == lobby_lifecycle::phase::kLobby;
  // A human's slot: in the lobby the human owns it outright; once the round
  // is under way only a ready human flies it.
  const auto human = [&](const qorv_protocol::LobbyDisplayName& name, bool ready) {
    slot.display_name = name;
    slot.ready = ready;
    slot.controller = in_lobby || ready ? qorv_protocol::LobbyController::Human : qorv_protocol::LobbyController::Bot;
  };
  std::string bot_name;
  if (local_peer && local_peer->seat == player_id) {
    human(local_peer->display_name, local_peer->ready);
  } else if (const auto seated = std::ranges::find_if(
                 sessions, [&](const TrustedLanSession& s) { return s.admitted_and_seated() && *s.seat == player_id; });
             seated != sessions.end()) {
    human(seated->display_name, seated->ready);
  } else if (std::ranges::any_of(sessions, [&](const TrustedLanSession& s) { return s.seat == player_id; })) {
    bot_name = bot_number_name(player_id);
  } else {
    bot_name = std::string(shipping_bot_name(player_id));
  }
  if (!bot_name.empty()) {
    const auto name = qorv_protocol::LobbyDisplayName::try_new(bot_name);
    if (!name) return std::unexpected(TrustedLanLobbyPublisherError::of(TrustedLanLobbyPublisherErrorKind::Name));
    slot.display_name = *name;
    slot.controller = qorv_protocol::LobbyController::Bot;
    slot.ready = false;
  }
  // A human's stored name is checked again: an empty one is no name.
  if (!qorv_protocol::LobbyDisplayName::try_new(slot.display_name.as_str())) {
    return std::unexpected(TrustedLanLobbyPublisherError::of(TrustedLanLobbyPublisherErrorKind::Name));
  }
  return slot;
}

}  // namespace lobby

namespace elimination {

std::expected<qorv_protocol::ProtocolText<64>, TrustedLanServerError> trusted_elimination_name(
    std::uint8_t player_id, std::span<const TrustedLanSession> sessions,
    std::span<const TrustedLanReconnectLease> leases, const std::optional<TrustedLanLocalPeer>& local_peer) {
  std::string name;
  if (local_peer && local_peer->seat == player_id) {
    name = std::string(local_peer->display_name.as_str());
  } else if (const auto seated = std::ranges::find_if(
                 sessions, [&](const TrustedLanSession& s) { return s.admitted_and_seated() && *s.seat == player_id; });
             seated != sessions.end()) {
    name = std::string(seated->display_name.as_str());
  } else if (std::ranges::any_of(sessions, [&](const TrustedLanSession& s) { return s.seat == player_id; }) ||
             std::ranges::any_of(leases,
                                 [&](const TrustedLanReconnectLease& l) { return l.session.seat == player_id; })) {
    name = bot_number_name(player_id);
  } else {
    name = std::string(shipping_bot_name(player_id));
  }
  const auto text = qorv_protocol::ProtocolText<64>::try_new(name);
  if (!text || name.empty()) {
    return std::unexpected(TrustedLanServerError::of(TrustedLanServerErrorKind::EliminationName,
                                                     "trusted LAN elimination display name is invalid"));
  }
  return *text;
}

}  // namespace elimination

}  // namespace qorv_server::trusted_lan
