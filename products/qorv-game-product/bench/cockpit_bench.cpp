// A steady cockpit frame: the shipped ship's three instrument screens
// refreshed from a live match interface (every fifth frame, with the same
// readings) and published as world panels into a draft (the "meshes" counter
// shows the panels). Goal: 20 µs a frame; a warm frame allocates nothing (a
// frame that does is reported as an error).
#include <benchmark/benchmark.h>

#include "match_ui/match_ui_fixture.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/match_ui/cockpit.h"
#include "warm_frames.h"
#include "world/publication_fixture.h"

namespace {

namespace mu = qorv_game_product::match_ui;

void BM_CockpitSteadyFrame(benchmark::State& state) {
  constexpr std::uint8_t kViewer = 3;
  qorv_game_product::MatchUi ui;
  ui.match_view = mu::kViewLive;
  ui.viewer_player_id = kViewer;
  ui.lobby_state = match_ui_test::lobby({match_ui_test::slot(kViewer, mu::kCrown)}, mu::kPhasePlaying);
  ui.world_frame = match_ui_test::world({match_ui_test::ship(1), match_ui_test::ship(kViewer)});
  ui.tracking.minimap.emplace();
  ui.tracking.minimap->grid_reference = "C4";
  for (std::uint8_t slot = 0; slot < 24; ++slot) {
    ui.tracking.radar_contacts[slot] = {100, 120, static_cast<std::uint8_t>(slot % 2)};
  }

  qorv_client::presentation::world_interpolation::InterpolatedShipFrame subject;
  subject.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  subject.player_slot = kViewer;
  static const auto arena = publication_test::default_arena();
  const auto& ship = publication_test::prepared_ship();

  mu::cockpit::CockpitInstruments cockpit;
  auto store = qorv_presentation::PresentationStore::new_with_world_ui({16, 64, 16, 1}, 1);
  const auto publish = [&]() -> std::size_t {
    auto draft = *store.begin(1280, 720, 1.0f);
    if (!draft.set_camera(qorv_presentation::Camera{})) return 0;
    const bool published = cockpit.publish(draft, &ui, subject, ship, arena.data, 0.02f).has_value();
    const std::size_t panels = draft.frame().world_ui->panels.size();
    draft.publish();
    return published ? panels : 0;
  };
  bench_support::time_warm_frames(state, publish, "the cockpit did not publish");
}
BENCHMARK(BM_CockpitSteadyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
