// GameTooling's visual fixtures: each slot filled on first use, the armed
// fixture stepped by its kind, and the stores the host presents.
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_game_product/tooling/fixtures/arena_motion.h"
#include "qorv_game_product/tooling/fixtures/barrier_family.h"
#include "qorv_game_product/tooling/fixtures/deck_groove.h"
#include "qorv_game_product/tooling/fixtures/explosion.h"
#include "qorv_game_product/tooling/fixtures/hab_doorway.h"
#include "qorv_game_product/tooling/fixtures/hab_grid.h"
#include "qorv_game_product/tooling/fixtures/hangar_cassette.h"
#include "qorv_game_product/tooling/fixtures/hangar_core.h"
#include "qorv_game_product/tooling/fixtures/tower_screen.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_presentation/presentation_frame.h"

namespace qorv_game_product {
namespace {

namespace fx = tooling::fixtures;
using CameraResult = std::expected<std::optional<Camera>, std::uint32_t>;

// Fills `slot` with `made` unless it holds a fixture; false with the code
// of a failed creation, the slot left empty.
template <typename F, typename Make>
std::expected<F*, std::uint32_t> fill(std::unique_ptr<F>& slot, Make&& made) {
  // The slot is tested before `made` runs, so a fixture is created once and later calls reuse it
  // with whatever progress it holds; their creation arguments then have no effect.
  if (!slot) {
    auto created = made();
    // A failure returns before the slot is written, so the next call tries the creation again.
    if (!created) return std::unexpected(created.error());
    slot = std::move(*created);
  }
  // The pointer is borrowed: the slot keeps ownership.
  return slot.get();
}

// Lifts a fixture's result into fixture_camera's three-way answer: an error, a camera, or an empty
// optional that leaves the view's camera as it is.
CameraResult answer(const std::expected<Camera, std::uint32_t>& camera) {
  if (!camera) return std::unexpected(camera.error());
  return std::optional<Camera>(*camera);
}

// A fixture stepped only on ready frames; unstepped, its current camera.
template <typename F>
CameraResult on_ready_frames(F& fixture, qorv_host_api::ProductHost* host, bool scene_ready) {
  // GameTooling::place_camera passes no host, which asks for a pose without advancing the fixture;
  // a scene still loading holds the fixture in the same way.
  if (host == nullptr || !scene_ready) return std::optional<Camera>(fixture.camera());
  return answer(fixture.update(*host));
}

// A fixture stepped on every call.
template <typename F>
CameraResult every_call(F& fixture, qorv_host_api::ProductHost* host) {
  if (host == nullptr) return std::optional<Camera>(fixture.camera());
  return answer(fixture.update(*host));
}

}  // namespace

// Runs the one fixture the launch number names, creating it even when `host` is null so that its
// first pose can be read. The arena reaches a fixture only through its creation here, so a
// different arena on a later call does not rebuild a filled slot.
CameraResult GameTooling::fixture_camera(qorv_host_api::ProductHost* host, const arena_owner::GameArenaCandidate& arena,
                                         bool scene_ready, float delta) {
  // Numbers 0 to 7 share one slot and one class; the number itself is handed to the creation and
  // tells the fixture which of them to be.
  if (fixture <= 7) {
    auto made = fill(explosion, [&] { return fx::ExplosionVisualFixture::create(fixture); });
    if (!made) return std::unexpected(made.error());
    return every_call(**made, host);
  }
  switch (fixture) {
    case 8: {
      auto made = fill(arena_motion, [&] { return fx::ArenaMotionFixture::create(arena); });
      if (!made) return std::unexpected(made.error());
      if (host == nullptr) return std::optional<Camera>((*made)->camera());
      // This fixture receives the readiness flag itself instead of being held back by
      // on_ready_frames.
      return answer((*made)->step(*host, scene_ready));
    }
    case 9: {
      auto made = fill(hangar_cassette, [&] { return fx::HangarCassetteVisualFixture::create(arena, fixture_start_phase); });
      if (!made) return std::unexpected(made.error());
      return on_ready_frames(**made, host, scene_ready);
    }
    case 10: {
      auto made = fill(deck_groove, [&] { return fx::DeckGrooveVisualFixture::create(arena); });
      if (!made) return std::unexpected(made.error());
      return on_ready_frames(**made, host, scene_ready);
    }
    case 11: {
      auto made = fill(barrier_family, [] { return fx::BarrierFamilyVisualFixture::create(); });
      if (!made) return std::unexpected(made.error());
      return every_call(**made, host);
    }
    case 12: {
      auto made = fill(tower_screen, [&] { return fx::TowerScreenVisualFixture::create(arena); });
      if (!made) return std::unexpected(made.error());
      return every_call(**made, host);
    }
    case 13: {
      auto made = fill(hangar_core, [&] { return fx::HangarCoreVisualFixture::create(arena, hangar_core_owner, fixture_start_phase); });
      if (!made) return std::unexpected(made.error());
      return on_ready_frames(**made, host, scene_ready);
    }
    case 14: {
      auto made = fill(hab_doorway, [] { return fx::HabDoorwayVisualFixture::create(); });
      if (!made) return std::unexpected(made.error());
      return every_call(**made, host);
    }
    case 15: {
      auto made = fill(hab_grid, [&] { return fx::HabGridVisualFixture::create(arena, fixture_start_phase); });
      if (!made) return std::unexpected(made.error());
      if (host == nullptr) return std::optional<Camera>((*made)->camera());
      // Here the frame time is passed on; the other fixtures are stepped without it.
      return answer((*made)->step(*host, delta));
    }
    default:
      // An unknown number is not an error: the empty answer makes GameTooling::step skip
      // set_camera.
      return std::optional<Camera>();
  }
}

// The first filled slot in this order supplies the frame, and null means the tooling has none of
// its own. The pointer refers to a frame its owner holds, so it must not outlive that owner.
const qorv_presentation::PresentationFrame* GameTooling::presented_frame() const {
  if (asset_preview) return &asset_preview->published_frame();
  if (barrier_family) return barrier_family->published_frame();
  if (hab_doorway) return hab_doorway->published_frame();
  if (hab_grid) {
    // Unlike the branches above, a null frame here falls through to the explosion slot.
    if (const auto* frame = hab_grid->published_frame()) return frame;
  }
  if (explosion) return explosion->published_frame();
  return nullptr;
}

}  // namespace qorv_game_product
