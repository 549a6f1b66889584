// The world source of the application's frame: the in-process authority's
// world when the client hosts the match, with its two refusals, and the
// relay's world alone otherwise.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/session/session_steps.h"
#include "qorv_game_product/world/world_presentation.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"

namespace world_source_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::RecordingAuthority;

struct Frame {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
};

TEST(WorldSource, AnAuthorityThatCannotGiveItsWorldFailsTheFrame) {
  const struct {
    bool world_fails;
    bool relay_built;
    const char* line;
  } cases[] = {
      {true, true, "[rendered-authority] phase=world-presentation error=Runtime"},
      {false, false, "[rendered-authority] phase=relay-construction error=Trusted"},
  };
  for (const auto& c : cases) {
    Frame f;
    auto authority = std::make_unique<RecordingAuthority>(f.journal);
    if (c.world_fails) authority->world_error = gp::RenderedServerAuthorityError{"stalled", "Runtime"};
    authority->relay = c.relay_built;
    authority->world.tick_count = 1;
    f.app.authority = std::move(authority);
    f.app.parts.world->authority_present = false;

    const auto outcome = f.app.update_world_presentation(f.host, 1.0f / 60.0f);
    ASSERT_FALSE(outcome) << c.line;
    EXPECT_EQ(outcome.error(), gp::code::kAuthority);
    ASSERT_EQ(f.host.logs.size(), 1u) << c.line;
    EXPECT_EQ(f.host.logs[0].level, qorv_host_api::kLogError);
    EXPECT_EQ(f.host.logs[0].category, "rendered-authority");
    EXPECT_EQ(f.host.logs[0].message, c.line);
    // The presentation was not updated.
    EXPECT_FALSE(f.app.parts.world->authority_present) << c.line;
  }
}

TEST(WorldSource, TheHostedMatchIsTheSameProcessWorldAndAServersIsTheRelays) {
  Frame hosted;
  auto authority = std::make_unique<RecordingAuthority>(hosted.journal);
  authority->world.tick_count = 2;
  authority->world.ship_count = 1;
  authority->world.ships[0].player_slot = 4;
  authority->world.detached_component_count = 1;
  hosted.app.authority = std::move(authority);
  ASSERT_TRUE(hosted.app.update_world_presentation(hosted.host, 1.0f / 60.0f));
  const gp::WorldPresentation& shown = *hosted.app.parts.world;
  EXPECT_TRUE(shown.authority_present);
  EXPECT_EQ(shown.authority_ticks, 2u);
  EXPECT_TRUE(shown.ship_debris_valid);
  EXPECT_EQ(shown.authority_detached_components.size(), 1u);
  EXPECT_EQ(hosted.journal.count("authority.world_presentation_state"), 1u);

  // A server's match: the relay's world alone, the in-process lists emptied.
  Frame remote;
  remote.app.network_mode = qorv_client_network::mode::kTrusted;
  ASSERT_TRUE(remote.app.update_world_presentation(remote.host, 1.0f / 60.0f));
  EXPECT_FALSE(remote.app.parts.world->authority_present);
  EXPECT_FALSE(remote.app.parts.world->ship_debris_valid);
  EXPECT_TRUE(remote.app.parts.world->authority_detached_components.empty());
}

// The outcome is the status record of the local player's slot; a record
// holding an error code fails the frame with that code, before the world
// presentation runs.
TEST(WorldSource, TheLocalPlayersStatusRecordIsTheOutcome) {
  const struct {
    std::optional<std::uint8_t> slot;
    std::expected<std::int32_t, std::uint32_t> record;
    std::expected<std::int32_t, std::uint32_t> outcome;
  } cases[] = {
      {12, 19, 19},
      {12, std::unexpected(77u), std::unexpected(77u)},
      {std::nullopt, 19, 0},  // no local player yet
  };
  for (const auto& c : cases) {
    Frame f;
    auto authority = std::make_unique<RecordingAuthority>(f.journal);
    authority->local_slot = c.slot;
    authority->statuses.emplace(12, c.record);
    authority->statuses.emplace(0, 5);
    f.app.authority = std::move(authority);
    EXPECT_EQ(f.app.update_world_presentation(f.host, 1.0f / 60.0f), c.outcome);
    EXPECT_EQ(f.app.parts.world->authority_present, c.outcome.has_value());
  }
}

}  // namespace

namespace {

// The open deployable operator places its cursor in the tactical view: the
// world presentation is held there while it is open and goes back to the
// pilot's view when it closes.
TEST(WorldSource, TheOpenOperatorHoldsTheTacticalViewUntilItCloses) {
  Frame f;
  gp::WorldPresentation& world = *f.app.parts.world;
  f.app.parts.arena_presentation->configuration.view = static_cast<std::uint8_t>(gp::world::CameraView::CloseChase);
  ASSERT_TRUE(f.app.update_world_presentation(f.host, 1.0f / 60.0f));
  ASSERT_EQ(world.camera_mode(), static_cast<std::uint8_t>(gp::world::CameraView::CloseChase));

  f.app.controls.operator_panel_open = true;
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(f.app.update_world_presentation(f.host, 1.0f / 60.0f));
    EXPECT_EQ(world.camera_mode(), static_cast<std::uint8_t>(gp::world::CameraView::Tactical));
  }
  f.app.controls.operator_panel_open = false;
  ASSERT_TRUE(f.app.update_world_presentation(f.host, 1.0f / 60.0f));
  EXPECT_EQ(world.camera_mode(), static_cast<std::uint8_t>(gp::world::CameraView::CloseChase));
}

// The camera's keys: V cycles the view, [ and ] step the followed ship
// unless the open operator takes them for its kinds, held Z is target focus.
TEST(WorldSource, TheCamerasKeysAreHandedOnAsTheirControls) {
  using A = gp::InputAction;
  // The four controls: cycle, previous, next, focus.
  using Controls = std::array<bool, 4>;
  const struct {
    const char* what;
    std::set<A> pressed;
    std::set<A> held;
    bool operator_open;
    Controls controls;
  } cases[] = {
      {"nothing", {}, {}, false, {false, false, false, false}},
      {"the cycle", {A::CameraCycle}, {}, false, {true, false, false, false}},
      {"both subject steps", {A::CameraPreviousSubject, A::CameraNextSubject}, {}, false, {false, true, true, false}},
      {"the operator's kinds", {A::CameraPreviousSubject, A::CameraNextSubject, A::CameraCycle}, {}, true,
       {true, false, false, false}},
      {"focus held", {}, {A::CameraTargetFocus}, false, {false, false, false, true}},
      {"focus only pressed", {A::CameraTargetFocus}, {}, false, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    Journal journal;
    qorv_game_product_testing::RecordingClient client(journal);
    client.pressed = c.pressed;
    client.held = c.held;
    const gp::world::CameraControls controls = gp::camera_controls(client, c.operator_open);
    EXPECT_EQ((Controls{controls.view_cycle_pressed, controls.previous_subject_pressed, controls.next_subject_pressed,
                        controls.target_focus_held}),
              c.controls)
        << c.what;
  }
}

}  // namespace

}  // namespace world_source_test
