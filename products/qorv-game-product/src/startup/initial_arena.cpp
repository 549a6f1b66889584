// The end of the start-up pipeline: the initial arena is installed and the
// frontend's scripted screens announce that they opened.
#include <charconv>
#include <string_view>

#include "qorv_game_product/frontend/systems_archive_catalogue.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

inline constexpr std::uint32_t kActivationFailed = 74;
inline constexpr std::uint32_t kTitleCinematicShots = 5;

// The archive's opened line for its selection; none when the selection lies
// outside the catalogue.
std::optional<std::string> archive_opened_line(const SystemsArchiveState& archive) {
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
  return "[systems-archive] event=opened schema=2 category=" + archive.category + " subject=" +
         std::string(subject.id) + " subjectIndex=" + index(archive.subject, subjects.size()) +
         " focus=" + std::string(subject.parts[archive.focus].id) +
         " focusIndex=" + index(archive.focus, subject.parts.size()) + " state=" + std::string(state) +
         " stateIndex=" + index(archive.state, state_count) + " parts=" + std::to_string(subject.parts.size()) +
         " cleanCapture=" + (archive.clean_capture ? "true" : "false");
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
  return {};
}

}  // namespace qorv_game_product
