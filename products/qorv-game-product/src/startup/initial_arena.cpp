// The end of the start-up pipeline: the initial arena is installed and the
// frontend's scripted screens announce that they opened.
#include <algorithm>
#include <charconv>
#include <string_view>

#include "../application_steps.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/frontend/systems_archive_catalogue.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

inline constexpr std::uint32_t kActivationFailed = 74;
// Local-match scenarios: settings-audio-live-v1 to power-grid-live-combat-v1.
inline constexpr std::uint8_t kFirstLocalMatch = 11;
inline constexpr std::uint8_t kLocalLobby = 12;
inline constexpr std::uint8_t kLocalDeployment = 13;
inline constexpr std::uint8_t kLocalDeploymentRoundReset = 14;
inline constexpr std::uint8_t kCameraRigSuite = 17;

// The local matches that start without an authority hook or a screen of
// their own: the lobby, the deployment, the local-gameplay views and the
// camera-rig suite. The others need an authority hook or the settings
// screen, which this client does not offer.
bool starts_plainly(std::uint8_t kind) {
  return kind == kLocalLobby || kind == kLocalDeployment || kind == game_launch::scenario::kLocalGameplay ||
         kind == kCameraRigSuite;
}
inline constexpr std::uint32_t kTitleCinematicShots = 5;

// The archive's opened line for its selection; none when the selection lies
// outside the catalogue.
std::optional<std::string> archive_opened_line(const SystemsArchive& archive) {
  const auto subjects = frontend::archive_subjects();
  if (archive.subject >= subjects.size()) return std::nullopt;
  const frontend::ArchiveSubject& subject = subjects[archive.subject];
  if (archive.focus >= subject.parts.size()) return std::nullopt;
  // A subject without product states shows its one default state.
  std::string_view state = "default";
  std::size_t state_count = 1;
  if (!subject.states.empty()) {
    if (archive.state >= subject.states.size()) return std::nullopt;
    state = subject.states[archive.state];
    state_count = subject.states.size();
  } else if (archive.state != 0) {
    return std::nullopt;
  }
  const auto index = [](std::size_t at, std::size_t count) {
    return std::to_string(at + 1) + "/" + std::to_string(count);
  };
  // The category as its lower-case name ("infrastructure").
  std::string category(frontend::archive::category_name(frontend::archive::subject(archive.subject).category));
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
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  return text;
}

// Lines the log rules refuse are not written; a refused write is ignored.
void scenario_line(qorv_host_api::ProductHost& host, const std::string& line) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "visual-scenario", line);
}

}  // namespace

std::expected<void, std::uint32_t> GameApplication::finish_initial_arena(
    qorv_host_api::ProductHost& host, std::unique_ptr<GameArenaCandidate> candidate) {
  if (tooling && tooling->editor_start()) return start_tooling_editor(host, std::move(candidate));
  if (candidate) {
    const GameArenaCandidate& adopted = arena_owner::adopt_pending(arena.owner, std::move(candidate));
    if (!activate_arena_for_runtime(host, adopted)) return std::unexpected(kActivationFailed);
    if (auto configured = configure_arena_presentation(host, arena.owner.current.get(), ArenaPresentationConfig{});
        !configured) {
      return std::unexpected(configured.error());
    }
  }

  GameFrontend& frontend = *parts.frontend;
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
  if (const auto line = frontend.settings_acceptance_opened_log()) scenario_line(host, *line);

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
  if (auto configured = configure_rendered_network(host, *config); !configured) {
    return refuse_startup(*this, code::kScenario, std::string(kWhat),
                          "the local match could not be configured: " +
                              std::string(debug_string(configured.error())));
  }
  // The scenarios with an authority hook, and the live settings screen,
  // fail here, after the match was configured.
  if (!starts_plainly(scenario.value)) {
    return refuse_startup(*this, code::kScenario, std::string(kWhat),
                          "the scenario " + std::string(game_launch::wire_value(scenario)) +
                              " needs an authority hook or screen this client does not offer");
  }

  parts.frontend->state.screen = screen::kLiveMatch;
  parts.frontend->state.selected = 0;
  if (scenario.value == game_launch::scenario::kLocalGameplay) {
    scenario_view = scenario.choice;
  } else if (scenario.value >= kLocalLobby && scenario.value <= kLocalDeploymentRoundReset) {
    scenario_view = kNoScenarioView;
  } else {
    scenario_view = 0;
  }
  const std::string line = "[visual-scenario] scenario=" + std::string(game_launch::wire_value(scenario)) +
                           " event=local-match-started owner=application";
  if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, "visual-scenario", line)) {
    return refuse_startup(*this, code::kScenario, std::string(kWhat), "the started line could not be written");
  }
  return {};
}

}  // namespace qorv_game_product
