// The end of the start-up pipeline: the initial arena is installed and the
// frontend's scripted screens announce that they opened.
#include <algorithm>
#include <charconv>
#include <string_view>

#include "../application_steps.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/frontend/systems_archive_catalogue.h"
#include "qorv_game_product/game_application.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_game_product {
namespace {

// The same number as the start-up code in arena_loading.cpp and the editor's activation failure,
// so the code alone does not tell which step failed. It is returned bare, without the reason text
// that refuse_startup takes.
inline constexpr std::uint32_t kActivationFailed = 74;
// Local-match scenarios: settings-audio-live-v1 to power-grid-live-combat-v1.
inline constexpr std::uint8_t kFirstLocalMatch = game_launch::scenario::kSettingsAudioLive;

namespace acceptance = qorv_server::rendered_authority::authority_acceptance;
using namespace game_launch::scenario;

// Arms the authority side of the local match's scenario: none for the
// scenarios without one; otherwise the authority's enable hook (the
// underpass camera: the staged start with the bots held), then the
// client's side of the combat feel. The refusal's reason on failure.
std::expected<void, std::string> arm_scenario_hook(GameApplication& app, qorv_host_api::ProductHost& host,
                                                   const game_launch::FrontendScenario& scenario) {
  // The range test relies on the order of the scenario values: a kind between the two ends counts
  // as hooked even when the switch below has no case for it. Such a kind still needs the
  // authority's server, then arms nothing.
  const std::uint8_t kind = scenario.value;
  const bool hooked = kind == kRoundReset || kind == kPostRoundLifecycle ||
                      (kind >= kUnderpassCamera && kind <= kPowerGridLiveCombat);
  if (!hooked) return {};
  if (kind == kUnderpassCamera) {
    // The scenario places the local ship itself: the match's bots stay idle
    // so that none gets in its way.
    auto* runtime_server = app.authority && app.authority->stage_start() ? app.authority->server() : nullptr;
    // Null stands for a missing authority as well as a staged start that failed. Both are refused
    // here, together with a stopped server, before the runtime is touched.
    if (runtime_server == nullptr || runtime_server->stopped()) {
      return std::unexpected(std::string("the underpass camera needs a running same-process authority"));
    }
    runtime_server->runtime().set_bots_suspended(true);
    return {};
  }
  // Unlike the underpass camera, these scenarios take the server as it is, without staging the
  // start.
  auto* server = app.authority ? app.authority->server() : nullptr;
  if (server == nullptr) return std::unexpected(std::string("the scenario needs the same-process authority"));
  // Each case assigns this and the default returns, so the test after the switch sees the result
  // of a hook that ran.
  acceptance::HookResult armed;
  switch (kind) {
    case kRoundReset: armed = acceptance::enable_quick_rotation_acceptance(*server, host); break;
    case kBotParity: armed = acceptance::enable_bot_parity_acceptance(*server, host); break;
    case kCombatFeel:
    case kCockpitLifecycle: armed = acceptance::enable_combat_feel_acceptance(*server, host); break;
    // The only hook that is handed the scenario's choice.
    case kWallImpact:
      armed = acceptance::enable_wall_impact_acceptance(*server, scenario.choice);
      break;
    case kTerrainMetalSeam: armed = acceptance::enable_terrain_metal_seam_acceptance(*server); break;
    case kHoverGlide: armed = acceptance::enable_hover_glide_acceptance(*server); break;
    case kShipSurfaceAttitude: armed = acceptance::enable_ship_surface_attitude_acceptance(*server); break;
    case kPostRoundLifecycle:
    case kPowerGridLiveCombat: armed = acceptance::enable_power_grid_live_combat_acceptance(*server, host); break;
    default: return {};
  }
  // The refusal goes two ways: the text and the error's variant name are reported through the
  // host, and the text is returned for start_local_match to put into its start-up refusal.
  if (!armed) {
    report_authority_failure(host, "acceptance",
                             {armed.error().text,
                              std::string(qorv_server::rendered_authority::variant_name(armed.error().kind))});
    return std::unexpected("the authority refused the scenario: " + armed.error().text);
  }
  // The client's side begins only once the authority has accepted its hook, so a refusal leaves it
  // unstarted.
  if (kind == kCombatFeel || kind == kCockpitLifecycle) app.parts.scenarios->begin_combat_feel_acceptance(app);
  return {};
}

inline constexpr std::uint32_t kTitleCinematicShots = 5;

// The archive's opened line for its selection; none when the selection lies
// outside the catalogue.
std::optional<std::string> archive_opened_line(const SystemsArchive& archive) {
  // Each index is checked before it is used, the subject first because the part and state lists
  // belong to it. A subject without parts therefore gives no line.
  const auto subjects = frontend::archive_subjects();
  if (archive.subject >= subjects.size()) return std::nullopt;
  const frontend::ArchiveSubject& subject = subjects[archive.subject];
  if (archive.focus >= subject.parts.size()) return std::nullopt;
  // A subject without product states shows its one default state.
  std::string_view state = "default";
  // With no states listed, only selection 0 is accepted and the line reads state=default
  // stateIndex=1/1.
  std::size_t state_count = 1;
  if (!subject.states.empty()) {
    if (archive.state >= subject.states.size()) return std::nullopt;
    state = subject.states[archive.state];
    state_count = subject.states.size();
  } else if (archive.state != 0) {
    return std::nullopt;
  }
  // Selections count from 0 and the line counts from 1: selection 0 of 5 is written "1/5".
  const auto index = [](std::size_t at, std::size_t count) {
    return std::to_string(at + 1) + "/" + std::to_string(count);
  };
  // The category as its lower-case name ("infrastructure").
  std::string category(frontend::archive::category_name(frontend::archive::subject(archive.subject).category));
  // Plain ASCII arithmetic keeps the log text independent of the locale; other characters pass
  // through unchanged.
  std::ranges::transform(category, category.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return "[systems-archive] event=opened schema=2 category=" + category + " subject=" +
         std::string(subject.id) + " subjectIndex=" + index(archive.subject, subjects.size()) +
         " focus=" + std::string(subject.parts[archive.focus].id) +
         " focusIndex=" + index(archive.focus, subject.parts.size()) + " state=" + std::string(state) +
         " stateIndex=" + index(archive.state, state_count) + " parts=" + std::to_string(subject.parts.size()) +
         " cleanCapture=" + (archive.overlay_hidden ? "true" : "false");
}

// The shortest text that reads back as `value`, with ".0" on a whole number
// ("1.0", "2.25").
std::string float_text(float value) {
  // The shortest form of a float is far below 32 characters, so the conversion cannot run out of
  // room and its error code is not read.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  // A point or an exponent already marks the text as a float, and the letters i and n catch "inf"
  // and "nan". So 1 becomes "1.0", while 2.25 and "1e+10" stay as they are.
  if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  return text;
}

// Lines the log rules refuse are not written; a refused write is ignored.
void scenario_line(qorv_host_api::ProductHost& host, const std::string& line) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "visual-scenario", line);
}

}  // namespace

// Reached with a candidate once the worker has prepared one, and with null when the host has no
// initial package. Null is no error here: installation is skipped and the rest of the start still
// runs. The arena is installed before any match starts.
std::expected<void, std::uint32_t> GameApplication::finish_initial_arena(
    qorv_host_api::ProductHost& host, std::unique_ptr<GameArenaCandidate> candidate) {
  // The editor takes over the whole ending, so none of the steps below run for it. It refuses a
  // null candidate itself.
  if (tooling && tooling->editor_start()) return start_tooling_editor(host, std::move(candidate));
  if (candidate) {
    // The candidate is handed to the owner here; later steps go through the returned reference or
    // arena.owner.current.
    const GameArenaCandidate& adopted = arena_owner::adopt_pending(arena.owner, std::move(candidate));
    if (!activate_arena_for_runtime(host, adopted)) return std::unexpected(kActivationFailed);
    if (auto configured = configure_arena_presentation(host, arena.owner.current.get(), ArenaPresentationConfig{});
        !configured) {
      return std::unexpected(configured.error());
    }
  }

  GameFrontend& frontend = *parts.frontend;
  // Done after the adoption, so that the transition starts from the arena now installed, or from
  // none.
  frontend.reset_arena_transition(arena.owner.current
                                      ? std::optional<std::string_view>(arena.owner.current->prepared.arena_id)
                                      : std::nullopt);

  const GameFrontend::State& front = frontend.state;
  if (front.screen == screen::kSystemsArchive) {
    if (const auto line = archive_opened_line(front.archive)) scenario_line(host, *line);
  } else if (front.screen == screen::kTitle && remembered_scenario &&
             remembered_scenario->value == game_launch::scenario::kTitleCinematic) {
    scenario_line(host, std::string("[title-cinematic] opened schema=2 reducedMotion=") +
                            (front.title_cinematic.reduced ? "true" : "false") +
                            " shots=" + std::to_string(kTitleCinematicShots) +
                            " timeScale=" + float_text(front.title_cinematic.time_scale));
  }
  // Asked whichever screen is open, since it stands outside the branches above.
  if (const auto line = frontend.settings_acceptance_opened_log()) scenario_line(host, *line);

  // Also an ordered range: a scenario value added between these ends will start a local match.
  if (remembered_scenario && remembered_scenario->value >= kFirstLocalMatch &&
      remembered_scenario->value <= game_launch::scenario::kLast) {
    if (auto r = start_local_match(host, *remembered_scenario); !r) return r;
  }
  if (tooling && tooling->mode == ToolingMode::Playtest) return start_playtest(host);
  return {};
}

std::expected<void, std::uint32_t> GameApplication::start_local_match(qorv_host_api::ProductHost& host,
                                                                      const game_launch::FrontendScenario& scenario) {
  constexpr std::string_view kWhat = "local-match";
  if (!local_launch_setup) {
    return refuse_startup(*this, code::kScenario, std::string(kWhat),
                          "the scenario needs a local launch on a runtime arena");
  }
  auto config = game_launch::local_match_config(*local_launch_setup);
  if (!config) {
    return refuse_startup(*this, code::kLaunch, std::string(kWhat), "the local launch cannot configure a match");
  }
  // The network comes before the hook, because arm_scenario_hook looks for the authority's server
  // and refuses without one.
  if (auto configured = configure_rendered_network(host, *config); !configured) {
    return refuse_startup(*this, code::kScenario, std::string(kWhat),
                          "the local match could not be configured: " +
                              std::string(debug_string(configured.error())));
  }
  if (auto armed = arm_scenario_hook(*this, host, scenario); !armed) {
    return refuse_startup(*this, code::kScenario, std::string(kWhat), armed.error());
  }

  GameFrontend& frontend = *parts.frontend;
  // The screen changes only after the hook is armed, so the refusals above leave the frontend
  // where it was. The camera's view cycling is blocked on any other screen.
  frontend.state.screen = screen::kLiveMatch;
  frontend.state.selected = 0;
  // update_world_presentation reads this view each frame. A choice other than kNoScenarioView
  // overrides the configured view and is capped at 6 there; kNoScenarioView leaves the configured
  // view in force, and the remaining scenarios ask for view 0.
  if (scenario.value == game_launch::scenario::kLocalGameplay) {
    scenario_view = scenario.choice;
  } else if (scenario.value >= game_launch::scenario::kLocalLobby && scenario.value <= game_launch::scenario::kRoundReset) {
    scenario_view = kNoScenarioView;
  } else {
    scenario_view = 0;
  }
  // The live audio settings: the settings screen on the scenario's page,
  // over the match.
  if (scenario.value == game_launch::scenario::kSettingsAudioLive) {
    frontend.open_settings(player_settings, *parts.client, 0);
    frontend.accept_graphics_settings(host.graphics_settings());
    // The host may have no recording snapshot, in which case the settings open without one.
    if (const auto recording = host.gameplay_recording_snapshot()) frontend.accept_recording_snapshot(*recording, 0.0);
    frontend.open_settings(scenario.choice);
    const auto opened = frontend.settings_acceptance_opened_log();
    // Having no line is accepted, but a line that cannot be written refuses the start, unlike in
    // scenario_line.
    if (opened && !qorv_host_api::log(host, qorv_host_api::kLogInfo, "visual-scenario", *opened)) {
      return refuse_startup(*this, code::kScenario, std::string(kWhat), "the settings opened line could not be written");
    }
  }
  // Written last, so the line appears only when the network, the hook and the settings screen have
  // all succeeded.
  const std::string line = "[visual-scenario] scenario=" + std::string(game_launch::wire_value(scenario)) +
                           " event=local-match-started owner=application";
  if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, "visual-scenario", line)) {
    return refuse_startup(*this, code::kScenario, std::string(kWhat), "the started line could not be written");
  }
  return {};
}

}  // namespace qorv_game_product
