#pragma once
// The round lifecycle scenarios: the teammate-label run's one lobby ready
// and its label line, the team switch a round reset asks of the local
// player in the next lobby, and the post-round check that the finished
// match's after-action presentation is up before the retained rotation is
// armed in the same-process authority. Main thread only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_protocol {
enum class ReplicatedTeam : std::uint8_t;
enum class StrategicFinishCause : std::uint8_t;
}  // namespace qorv_protocol

namespace qorv_game_product {
class GameApplication;
class MatchUi;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::round_lifecycle {

inline constexpr std::string_view kTeammateCategory = "teammate-labels";
inline constexpr std::string_view kVisualCategory = "visual-scenario";
inline constexpr std::uint32_t kScenarioFailed = 84;
// The retained rotation cuts each later round after this many running ticks.
inline constexpr std::uint32_t kRotationPlayingTicks = 60;

// The round team switch: 0 not started, 1 submitted, 2 confirmed.
inline constexpr std::uint8_t kSwitchNotStarted = 0;
inline constexpr std::uint8_t kSwitchSubmitted = 1;
inline constexpr std::uint8_t kSwitchConfirmed = 2;

// What the switchboard keeps for these scenarios; cleared at shutdown only.
struct RoundLifecycleState {
  std::uint8_t team_switch = kSwitchNotStarted;
  bool post_round_written = false;  // the post-round line is out
};

// ---- teammate labels ----

// Branch 3 of the command: with the teammate-label switch on, once, in the
// lobby with the local id known, the command carries the ready and the
// shared ready flag is set. Also hands the match interface's tracking layer
// its label telemetry the first time it looks with the switch on. 84 when
// the ready line is not written.
std::expected<void, std::uint32_t> prepare_teammate_label_ready(GameApplication& app,
                                                                qorv_host_api::ProductHost& host,
                                                                LiveCommand& command, bool& ready_submitted);
// The tracking layer's pending label line, taken (none without one or with
// the switch off).
std::optional<std::string> take_teammate_label_line(GameApplication& app);

// ---- round team switch ----

// The local roster entry as the switch reads it: team 1 CROWN, 2 ROOTS.
struct LocalEntry {
  std::uint8_t team = 0;
  bool ready = false;
  bool human = false;
};

enum class SwitchStep : std::uint8_t { None, Submit, Confirm };

// What the switch does for its state and the local entry: at 0 on CROWN it
// submits; at 1 on ROOTS, ready and flown by the player it confirms;
// anything else is nothing.
SwitchStep round_switch_step(std::uint8_t state, const LocalEntry& entry);

// The round reset's and the post-round scenario's switch to the other team
// once the round reset's lobby shows the sides swapped: needs the local id,
// the lobby view in "lobby" with swapped sides and the local entry; the
// submission puts the team-b request and the ready into the command. 84 when
// a line is not written.
std::expected<void, std::uint32_t> prepare_round_team_switch_command(GameApplication& app,
                                                                     qorv_host_api::ProductHost& host,
                                                                     RoundLifecycleState& state, LiveCommand& command);

// ---- post-round lifecycle ----

// The match's latched terminal result as the match interface holds it.
struct TerminalResult {
  std::uint64_t tick = 0;
  qorv_protocol::ReplicatedTeam winner{};
  qorv_protocol::StrategicFinishCause reason{};
};

// The terminal result once the match interface has latched a finished
// match and shows its after-action presentation (the result view over a
// strategic scene, or the live view with the scoreboard up, the local ship
// not materialising and a strategic scene); none before.
std::optional<TerminalResult> after_action_result(const MatchUi& ui);

// "neutral", "crown", "roots" and "none", "hangar-capture", "timeout".
std::string_view winner_text(qorv_protocol::ReplicatedTeam winner);
std::string_view reason_text(qorv_protocol::StrategicFinishCause reason);
// The post-round verdict line.
std::string post_round_line(const TerminalResult& result);

// Observer 5: for the post-round scenario, once the after-action result is
// up, arms the retained rotation in the running same-process authority and
// writes the verdict, once. 84 without a running authority, when the
// rotation is refused or the line is not written.
std::expected<void, std::uint32_t> advance_post_round_lifecycle_acceptance(GameApplication& app,
                                                                           qorv_host_api::ProductHost& host,
                                                                           RoundLifecycleState& state);

}  // namespace qorv_game_product::round_lifecycle
