// The editor's start: the initial arena installed for the editor preview,
// the tooling camera placed and the tooling reported ready. No network and
// no frontend scenario: the editor runs apart from the game session.
#include "../application_steps.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

inline constexpr std::uint32_t kNoEditorArena = 73;
inline constexpr std::uint32_t kEditorActivationFailed = 74;
inline constexpr std::string_view kEditorStartWhat = "tooling-editor";

}  // namespace

std::expected<void, std::uint32_t> GameApplication::start_tooling_editor(
    qorv_host_api::ProductHost& host, std::unique_ptr<GameArenaCandidate> candidate) {
  if (!candidate) {
    return refuse_startup(*this, kNoEditorArena, std::string(kEditorStartWhat), "the editor preview needs an initial arena");
  }
  const GameArenaCandidate& adopted = arena_owner::adopt_pending(arena.owner, std::move(candidate));
  if (!activate_arena_for_runtime(host, adopted)) {
    return refuse_startup(*this, kEditorActivationFailed, std::string(kEditorStartWhat), "the initial arena could not be activated");
  }
  ArenaPresentationConfig config;
  config.editor = true;
  if (auto configured = configure_arena_presentation(host, arena.owner.current.get(), config); !configured) {
    return std::unexpected(configured.error());
  }
  if (!arena.owner.current || !tooling) {
    return refuse_startup(*this, kNoEditorArena, std::string(kEditorStartWhat), "the editor preview has no active arena");
  }
  const GameArenaCandidate& active = *arena.owner.current;
  tooling->begin_editor(active);
  const auto placed = tooling->place_camera(active);
  if (!placed) return std::unexpected(placed.error());
  if (*placed && (!is_valid(**placed) || !parts.arena_presentation->set_camera(**placed))) {
    return refuse_startup(*this, code::kCamera, std::string(kEditorStartWhat), "the tooling camera is not a valid camera");
  }
  tooling->report_ready(host, active);
  return {};
}

}  // namespace qorv_game_product
