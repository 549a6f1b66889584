#pragma once
// The one error of the trusted-LAN lane: its kind and its fixed English text
// (for the kinds that wrap another error, that error's own text).
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_server::trusted_lan {

enum class TrustedLanServerErrorKind : std::uint8_t {
  Configuration,           // "trusted LAN configuration is invalid"
  ShipSelection,           // the ship-selection error's text
  SourceAdmissionStorage,  // "source-admission storage allocation failed"
  Network,                 // the host network error's text
  Protocol,                // the codec error's text
  ServerConfiguration,     // the server configuration error's text
  Runtime,                 // the runtime error's text
  PhysicalWorld,           // the physical ship world error's text
  PlayerControl,           // the player-control rejection's text
  SnapshotPublisher,
  LobbyPublisher,
  OfficialLobby,  // the lobby lifecycle error's text
  LobbyRoster,    // "trusted LAN lobby roster is not bounded"
  Log,            // "trusted LAN log failed: ..."
  EliminationHistoryLost,
  EliminationName,
  EliminationImpact,
  Elimination,
  RoundTransition,  // the round error's text
};

struct TrustedLanServerError {
  TrustedLanServerErrorKind kind = TrustedLanServerErrorKind::Configuration;
  std::string text;

  static TrustedLanServerError configuration();
  static TrustedLanServerError lobby_roster();
  static TrustedLanServerError of(TrustedLanServerErrorKind kind, std::string text) { return {kind, std::move(text)}; }
  bool operator==(const TrustedLanServerError&) const = default;
};

// The error's text.
inline const std::string& message(const TrustedLanServerError& error) { return error.text; }
// The kind's name ("Configuration", "PlayerControl", ...).
std::string_view kind_name(TrustedLanServerErrorKind kind);

namespace round {

// Why a round's restart maintenance failed; the lane reports it as its
// RoundTransition error.
enum class TrustedLanRoundTransitionErrorKind : std::uint8_t {
  MissingMatch,            // "trusted round requires an active match"
  MatchStart,              // the power-grid match start error's text
  BotStart,                // the bot world start error's text
  PhysicalAuthority,       // "trusted round did not materialize physical authority"
  PhysicalWorld,           // the physical ship world start error's text
  Runtime,                 // the runtime error's text
  RotationArenaOwnership,  // "trusted rotation arena ownership is unavailable"
  RetiredArenaOwnership,   // "trusted retired arena ownership is unavailable"
};

struct TrustedLanRoundTransitionError {
  TrustedLanRoundTransitionErrorKind kind = TrustedLanRoundTransitionErrorKind::MissingMatch;
  std::string text;

  // The error of a kind with a fixed text (the wrapping kinds carry the
  // wrapped error's text and are made directly).
  static TrustedLanRoundTransitionError of(TrustedLanRoundTransitionErrorKind kind);
  bool operator==(const TrustedLanRoundTransitionError&) const = default;
};

}  // namespace round

}  // namespace qorv_server::trusted_lan
