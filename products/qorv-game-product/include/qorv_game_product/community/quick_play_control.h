#pragma once
// QuickPlayControl: the record of an official join from the hand-off to the
// player's ship control: the admission wait, the stage reached, whether a
// failure was already reported, and the confirmation of the player's ship
// control. The application resets it at a hand-off and sets the pending
// generation; the presentation relay confirms it once the server has handed
// the player control.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qorv_host_api {
class LogSink;
}
namespace qorv_protocol {
class LobbyState;
}

namespace qorv_game_product {

// Stages of a quick-play join; quick_play_stage_name gives their texts.
namespace quick_play_stage {
inline constexpr std::uint8_t kSecureConnection = 0;
inline constexpr std::uint8_t kDeploying = 1;
inline constexpr std::uint8_t kControl = 2;
inline constexpr std::uint8_t kFailed = 3;
}  // namespace quick_play_stage

// "secure-connection", "deploying", "control" or "failed"; "failed" for any
// other value too.
std::string_view quick_play_stage_name(std::uint8_t stage);

// What the lobby state says of `player`'s ship: none when no slot of the
// roster is the player's, else whether the player (not a bot) controls it,
// which is the server's acknowledgement a confirmation waits for.
std::optional<bool> player_controls_slot(const qorv_protocol::LobbyState& lobby, std::uint8_t player);

struct QuickPlayControl {
  std::optional<std::uint64_t> session;    // the secure session the confirmation belongs to
  std::optional<std::uint64_t> pending;    // the control generation awaiting confirmation
  std::optional<std::uint64_t> confirmed;  // the last control generation confirmed
  // Seconds waited for admission since the hand-off; present exactly while
  // the application waits for it.
  std::optional<float> stage_timer;
  std::uint64_t acknowledgement = 0;       // reported with the pending control; 0 means none
  std::uint8_t expected_player = 0;        // the player slot the quick play is for
  std::uint8_t stage = quick_play_stage::kSecureConnection;
  // 1 when quick play made the join (its recovery offers quick play again),
  // 0 for the join of a placed party (its recovery retries the placement).
  std::uint8_t selection = 0;
  // The endpoint's failure of this join was reported; set until the next
  // join, so a failure the endpoint keeps is reported once.
  bool failure_reported = false;
  // The session generation whose automatic ready was submitted.
  std::optional<std::uint64_t> ready_submitted;

  // A new join handed to the endpoint: every field cleared, then the
  // admission wait started at 0 s with `join_selection`.
  void begin_admission(std::uint8_t join_selection);
  // No join: every field absent or 0.
  void reset() { *this = QuickPlayControl{}; }
  // Quick play handed the running join off: only then does the record
  // follow the join's sessions to the player's control.
  bool follows_quick_play() const { return selection == 1; }
  // Follows the session `generation`: another than `session` re-arms the
  // record for it (pending control of that generation, stage deploying, no
  // acknowledgement, no ready submitted); the last confirmation stays, so a
  // reconnect's generation is confirmed afresh.
  void arm(std::uint64_t generation);

  // Confirms the pending control when `generation` is the pending one, an
  // acknowledgement value is held, `player` is the expected player and the
  // server acknowledged it (and, after an earlier confirmation, the
  // generation is a new one): the stage becomes control, the acknowledgement
  // value 0, and "[quick-play] authoritative control confirmed ..." is logged
  // under "quick-play". True only when a confirmation was made and its line
  // could not be written; the confirmation stands either way.
  bool confirm_pending_control(qorv_host_api::LogSink& log, std::uint64_t generation, bool acknowledged,
                               std::uint8_t player);
};

}  // namespace qorv_game_product
