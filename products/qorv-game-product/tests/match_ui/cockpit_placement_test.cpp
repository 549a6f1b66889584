// The cockpit placement check over a whole cockpit frame of the shipped ship,
// tilted and turned away from the origin: the camera update's cockpit camera,
// the world publication's owner hull and the cockpit instruments' three
// screens with their live readings, all published into one real store.
#include <gtest/gtest.h>

#include <cmath>

#include "match_ui/match_ui_fixture.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/match_ui/cockpit.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/motion_acceptance.h"
#include "qorv_game_product/world/world_presentation.h"
#include "world/busy_world.h"

namespace cockpit_placement_test {
namespace {

using namespace match_ui_test;
namespace gw = qorv_game_product::world;
namespace ma = qorv_game_product::world::cockpit::motion_acceptance;
namespace qp = qorv_presentation;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

constexpr std::uint8_t kViewer = 3;

TEST(CockpitPlacementOfAFrame, TheWorldPresentationAndTheCockpitInstrumentsPublishWhatTheShipCompiled) {
  const vevo_daza_dove::PreparedShip& shipped = publication_test::prepared_ship();
  const auto& arena = gw::testing::PublicationFixture::arena();

  // The owner's ship 0.7 rad about a tilted axis, away from the origin,
  // flying at 12.5 m/s.
  const float half = 0.35f;
  const float ax = 0.2873479f, ay = 0.9578263f;
  InterpolatedShipFrame owner = gw::testing::ship_at(kViewer, {120.5f, 8.25f, -40.0f});
  owner.rotation = {ax * std::sin(half), ay * std::sin(half), 0.0f, std::cos(half)};

  // The camera update in the cockpit view and the world publication of the
  // owner's hull.
  InterpolatedWorldFrame world_frame;
  world_frame.push(owner);
  gw::CameraState state;
  gp::WorldPresentation presentation;
  gw::testing::cockpit_frame(state, presentation, world_frame, shipped, kViewer);
  ASSERT_TRUE(state.cockpit_view.active);
  ASSERT_TRUE(state.camera);
  auto store = qp::PresentationStore::new_with_world_ui({4096, 64, 16, 1}, 64);
  auto draft = store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft);
  gw::PublishInput publish;
  publish.installed = true;
  publish.installed_ship = &shipped;
  publish.arena = &arena;
  const auto published = presentation.publish(*draft, publish);
  ASSERT_TRUE(published) << published.error();

  // The camera as the live arena presentation hands it to the draft.
  const qp::Camera camera = qorv_game_product::picture_camera(*state.camera);
  ASSERT_TRUE(draft->set_camera(camera));

  // The cockpit instruments over a live match interface: the viewer flies a
  // human seat and its ship record moves at 12.5 m/s.
  gp::MatchUi ui;
  ui.match_view = mu::kViewLive;
  ui.viewer_player_id = kViewer;
  ui.lobby_state = lobby({slot(1, mu::kRoots), slot(kViewer, mu::kCrown)}, mu::kPhasePlaying);
  auto own = ship(kViewer, 12050, -4000);
  own.motion.velocity = {750, 0, 1000};
  ui.world_frame = world({ship(1), own});
  gp::match_ui::cockpit::CockpitInstruments instruments;
  const auto screens = instruments.publish(*draft, &ui, owner, shipped, arena.data, 1.0f / 60.0f);
  ASSERT_TRUE(screens);
  draft->publish();

  const auto verdict = ma::verify_placement(store, owner, shipped);
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(verdict->live_speed, 13u);
  EXPECT_GE(verdict->head_clearance, 0.0f);
  EXPECT_LT(verdict->panel_error, 0.0002f);

  // A frame whose screens lag a turn of the ship behind is caught.
  auto late = store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(late);
  ASSERT_TRUE(presentation.publish(*late, publish));
  ASSERT_TRUE(late->set_camera(camera));
  InterpolatedShipFrame stale = owner;
  stale.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_TRUE(instruments.publish(*late, &ui, stale, shipped, arena.data, 1.0f / 60.0f));
  late->publish();
  const auto lagging = ma::verify_placement(store, owner, shipped);
  ASSERT_FALSE(lagging);
  EXPECT_EQ(lagging.error(), "instrument placement does not follow its compiled hull frame");
}

}  // namespace
}  // namespace cockpit_placement_test
