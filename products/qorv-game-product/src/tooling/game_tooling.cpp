// GameTooling: the tooling launch's state and its frame step.
#include "qorv_game_product/tooling/game_tooling.h"

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_host_api/product_host.h"
#include "qorv_presentation/presentation_frame.h"

namespace qorv_game_product {

GameTooling::GameTooling(const tooling::launch::ToolingLaunch& launch)
    : mode(launch.mode),
      fixture(launch.fixture),
      camera(launch.camera),
      hangar_core_owner(launch.hangar_core_owner),
      watch(launch.watch),
      selection(launch.selection),
      diagnostic_red_clear(launch.diagnostic_red_clear),
      flags(launch.flags),
      session(launch.session) {
  if (launch.asset) asset_preview = std::make_unique<tooling::asset_preview::AssetPreview>(*launch.asset);
}

GameTooling::~GameTooling() = default;

void GameTooling::begin_editor(const arena_owner::GameArenaCandidate&) {}

std::expected<std::optional<Camera>, std::uint32_t> GameTooling::place_camera(const arena_owner::GameArenaCandidate&) {
  return std::optional<Camera>();
}

void GameTooling::report_ready(qorv_host_api::ProductHost&, const arena_owner::GameArenaCandidate&) {}

std::expected<std::optional<Camera>, std::uint32_t> GameTooling::update_camera(qorv_host_api::ProductHost&,
                                                                               const arena_owner::GameArenaCandidate*,
                                                                               bool, float) {
  return std::optional<Camera>();
}

bool GameTooling::poll_editor_selection(qorv_host_api::ProductHost&, std::span<const qorv_arena_data::ArenaModule>,
                                        float) {
  return false;
}

std::expected<void, std::uint32_t> GameTooling::step(GameApplication&, qorv_host_api::ProductHost&, float) {
  return {};
}

bool GameTooling::view_active() const { return asset_preview != nullptr; }

const qorv_presentation::PresentationFrame* GameTooling::presented_frame() const {
  return asset_preview ? &asset_preview->published_frame() : nullptr;
}

namespace tooling {
void report_reload_complete(qorv_host_api::ProductHost&, const arena_owner::GameArenaCandidate&) {}
void log(qorv_host_api::ProductHost& host, std::string_view message) {
  // The host's log check refuses an empty, oversized or control-holding
  // message; the tooling drops such a line and ignores the host's answer.
  (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "game-tooling", message);
}
}  // namespace tooling

}  // namespace qorv_game_product
