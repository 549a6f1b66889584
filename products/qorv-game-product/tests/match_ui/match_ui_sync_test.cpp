// The session glue that fills the match interface each frame: the screen
// that follows the lobby phase, the canvas, the lobby's clickable bands and
// keys, the live view's flashes, the records it converts, and the lobby
// requests reaching the endpoint's outgoing commands. The whole frame runs
// through SessionSteps over a relay and a client that hold what a server
// sent and what the player pressed.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "match_ui/match_ui_fixture.h"
#include "qorv_client/client_application.h"
#include "qorv_game_product/client/live_client_application.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/match_ui/surface.h"
#include "qorv_game_product/session/match_ui_sync.h"
#include "qorv_presentation/camera.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/world_frame.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"
#include "support/server_relay.h"
#include "../support/null_neighbours.h"
#include "world/publication_fixture.h"

namespace match_ui_sync_test {
namespace {

using namespace match_ui_test;
namespace qp = qorv_protocol;
namespace sync = qorv_game_product::match_sync;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::ServerRelay;

constexpr float kFrame = 1.0f / 60.0f;

// A protocol lobby of `per_team` players a team: the first `humans` are
// people, player `ready_player` is ready.
qp::LobbyState protocol_lobby(qp::LobbyPhase phase, std::uint8_t per_team = 2, std::uint8_t humans = 1,
                              std::optional<std::uint8_t> ready_player = std::nullopt,
                              std::int32_t countdown = 9500) {
  std::vector<qp::LobbySlot> slots;
  for (std::uint8_t id = 0; id < 2 * per_team; ++id) {
    qp::LobbySlot slot;
    slot.player_id = id;
    slot.team = id < per_team ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B;
    slot.controller = id < humans ? qp::LobbyController::Human : qp::LobbyController::Bot;
    slot.ready = ready_player == id;
    slot.display_name = *qp::LobbyDisplayName::try_new("Pilot " + std::to_string(id));
    slots.push_back(slot);
  }
  auto state = qp::LobbyState::try_new(slots, countdown, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                       qp::IntermissionState::LockIn, phase, std::nullopt,
                                       qp::SideAssignment::Normal);
  if (!state) throw std::runtime_error("the lobby was refused");
  return *state;
}

qp::WorldFrame protocol_world(std::initializer_list<qp::ReplicatedShip> ships) {
  return *qp::WorldFrame::try_new(120, std::vector<qp::ReplicatedShip>(ships));
}

// What the player pressed and held this frame, and the endpoint's link.
class PlayerClient final : public qorv_game_product_testing::NullClient {
 public:
  std::set<gp::InputAction> pressed;
  std::set<gp::InputAction> held;
  std::optional<gp::PointerPress> pointer;
  gp::LinkHealth link;
  std::optional<qorv_player_input::ControllerFamily> controller;  // the active controller
  const vevo_daza_dove::PreparedShip* ship = nullptr;

  bool action_pressed(gp::InputAction action) override { return pressed.contains(action); }
  bool action_held(gp::InputAction action) override { return held.contains(action); }
  std::optional<gp::PointerPress> pointer_press() override { return pointer; }
  gp::LinkHealth link_health() override { return link; }
  std::optional<qorv_player_input::ControllerFamily> active_controller() const override { return controller; }
  const vevo_daza_dove::PreparedShip* installed_ship() const override { return ship; }
};

// One application whose relay holds what a server sent and whose client is
// the one above, its frames run through the real session steps.
struct Session {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  ServerRelay* relay = nullptr;
  PlayerClient* client = nullptr;
  gp::SessionSteps steps;

  Session() {
    auto r = std::make_unique<ServerRelay>();
    relay = r.get();
    app.parts.relay = std::move(r);
    auto c = std::make_unique<PlayerClient>();
    client = c.get();
    app.parts.client = std::move(c);
    host.display_metrics = qorv_host_api::DisplayMetrics{640, 360, 640, 360};
  }
  gp::MatchUi& ui() { return *app.parts.match_ui; }
  void frame(float delta = kFrame) {
    ASSERT_TRUE(steps.synchronize_live_match_ui(app, host, delta));
    client->pressed.clear();
    client->pointer.reset();
  }
};

TEST(MatchUiSync, TheScreenFollowsTheLobbyPhaseAndTheResultSticksIntoTheNextRound) {
  StateRecords records;
  records.tick = 4400;
  const qp::StrategicState final_state = records.build();
  records.tick = 4500;
  const qp::StrategicState next_round = records.build();

  gp::MatchUi ui;
  struct Step {
    std::optional<std::uint8_t> phase;  // none: no lobby
    bool strategic;
    std::uint8_t view;
  };
  // Lobby, deploying, playing, gameover, then playing again without a lobby
  // between: the result stays until the next lobby.
  const Step steps[] = {
      {std::nullopt, false, mu::kViewByPhase}, {mu::kPhaseLobby, false, mu::kViewLobby},
      {mu::kPhaseDeploying, false, mu::kViewDeployment}, {mu::kPhasePlaying, false, mu::kViewLive},
      {mu::kPhaseGameover, true, mu::kViewResult},      {mu::kPhasePlaying, true, mu::kViewResult},
      {mu::kPhasePlaying, true, mu::kViewResult},       {mu::kPhaseLobby, true, mu::kViewLobby},
      {mu::kPhasePlaying, true, mu::kViewLive},         {std::nullopt, true, mu::kViewByPhase},
  };
  int index = 0;
  for (const Step& step : steps) {
    if (step.phase) {
      ui.lobby_state = lobby({slot(0, mu::kCrown)}, *step.phase);
    } else {
      ui.lobby_state.reset();
    }
    ui.strategic_state.reset();
    if (step.strategic) ui.strategic_state = index == 4 ? final_state : next_round;
    sync::follow_lobby_phase(ui, kFrame);
    EXPECT_EQ(ui.match_view, step.view) << "step " << index;
    ++index;
  }
  // Only the gameover frame took the strategic state as the result.
  ASSERT_TRUE(ui.result_state);
  EXPECT_EQ(ui.result_state->tick(), 4400u);
}

TEST(MatchUiSync, EnteringOrLeavingTheLiveViewForgetsTheFlashesAndTheResultRevealsInStages) {
  gp::MatchUi ui;
  ui.lobby_state = lobby({slot(0, mu::kCrown)}, mu::kPhaseLobby);
  sync::follow_lobby_phase(ui, kFrame);
  ui.flash_timers = {0.2f, 0.1f};
  ui.previous_vitals = std::array<std::uint16_t, 2>{900, 800};
  ui.lobby_state->phase = mu::kPhasePlaying;
  sync::follow_lobby_phase(ui, kFrame);
  EXPECT_EQ(ui.match_view, mu::kViewLive);
  EXPECT_EQ(ui.flash_timers, (std::array<float, 2>{}));
  EXPECT_FALSE(ui.previous_vitals);

  // Staying live keeps them.
  ui.flash_timers = {0.2f, 0.1f};
  sync::follow_lobby_phase(ui, kFrame);
  EXPECT_EQ(ui.flash_timers, (std::array<float, 2>{0.2f, 0.1f}));

  // The result's reveal counts from its first frame: no rows, CROWN's from
  // 0.75 s, both teams' from 1.5 s.
  ui.lobby_state->phase = mu::kPhaseGameover;
  sync::follow_lobby_phase(ui, 0.5f);
  EXPECT_EQ(ui.flash_timers, (std::array<float, 2>{}));
  EXPECT_EQ(ui.result_reveal_stage, 1);
  const struct {
    float delta;
    std::uint8_t stage;
  } reveal[] = {{0.5f, 1}, {0.125f, 1}, {0.125f, 2}, {0.5f, 2}, {0.25f, 3}, {10.0f, 3}};
  for (const auto& r : reveal) {
    sync::follow_lobby_phase(ui, r.delta);
    EXPECT_EQ(ui.result_reveal_stage, r.stage) << ui.result_reveal_seconds;
  }
  ui.lobby_state->phase = mu::kPhaseLobby;
  sync::follow_lobby_phase(ui, kFrame);
  EXPECT_EQ(ui.result_reveal_stage, 0);
}

TEST(MatchUiSync, TheCanvasIsThePixelSizeOverTheDensityAtLeastOneByOne) {
  const struct {
    std::int64_t width, height;
    float density;
    std::optional<std::array<std::int32_t, 2>> canvas;
  } cases[] = {
      {640, 360, 1.0f, std::array{640, 360}},
      {0, 0, 1.0f, std::array{1, 1}},
      {0, 720, 2.0f, std::array{1, 360}},
      {1281, 721, 2.0f, std::array{641, 361}},  // 640.5 rounds up
      {1279, 719, 2.0f, std::array{640, 360}},  // 639.5 too
      {1000, 500, 3.0f, std::array{333, 167}},
      {800, 600, 0.0f, std::array{800, 600}},   // no density: 1
      {800, 600, std::numeric_limits<float>::quiet_NaN(), std::array{800, 600}},
      {std::int64_t{1} << 40, 10, 1.0f, std::array{std::numeric_limits<std::int32_t>::max(), 10}},
      {-1, 360, 1.0f, std::nullopt},
      {640, -360, 1.0f, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync::canvas_of(c.width, c.height, c.density), c.canvas) << c.width << " x " << c.height;
  }

}

TEST(MatchUiSync, AFrameSizesTheCanvasByTheDisplaysDensityOfTheFramebuffer) {
  // The frame takes the host's metrics, else the presentation surface; with
  // neither it keeps its canvas. The density is the larger of the backing
  // scale (framebuffer over window) and the 1920 x 1080 reference, at most 2.
  const auto surface = [](std::uint32_t w, std::uint32_t h) {
    qorv_host_api::PresentationSurfaceSnapshot out;
    out.pixel_width = w;
    out.pixel_height = h;
    return out;
  };
  const struct {
    const char* what;
    std::optional<qorv_host_api::DisplayMetrics> metrics;
    std::optional<qorv_host_api::PresentationSurfaceSnapshot> surface;
    std::array<std::int32_t, 2> canvas;
  } rows[] = {
      {"empty metrics", qorv_host_api::DisplayMetrics{0, 0, 0, 0}, std::nullopt, {1, 1}},
      {"the reference size", qorv_host_api::DisplayMetrics{1920, 1080, 1920, 1080}, std::nullopt, {1920, 1080}},
      {"smaller than the reference: density 1", qorv_host_api::DisplayMetrics{1280, 720, 1280, 720}, std::nullopt,
       {1280, 720}},
      {"a doubled backing scale", qorv_host_api::DisplayMetrics{1280, 720, 640, 360}, std::nullopt, {640, 360}},
      {"a 4K window of logical 1920 x 1080", qorv_host_api::DisplayMetrics{3840, 2160, 1920, 1080}, std::nullopt,
       {1920, 1080}},
      {"1440p at 4/3", qorv_host_api::DisplayMetrics{2560, 1440, 2560, 1440}, std::nullopt, {1920, 1080}},
      {"a wide framebuffer: the height's reference", qorv_host_api::DisplayMetrics{3440, 1440, 3440, 1440},
       std::nullopt, {2580, 1080}},
      {"5K capped at density 2", qorv_host_api::DisplayMetrics{5120, 2880, 5120, 2880}, std::nullopt, {2560, 1440}},
      {"metrics go before the surface", qorv_host_api::DisplayMetrics{1920, 1080, 1920, 1080}, surface(3840, 2160),
       {1920, 1080}},
      {"the surface without metrics", std::nullopt, surface(3840, 2160), {1920, 1080}},
      {"neither keeps the canvas", std::nullopt, std::nullopt, {1920, 1080}},
  };
  Session s;
  for (const auto& row : rows) {
    s.host.display_metrics = row.metrics;
    s.host.presentation_surface = row.surface;
    s.frame();
    EXPECT_EQ(s.ui().canvas_size, row.canvas) << row.what;
  }
}

TEST(MatchUiSync, ClicksSelectWithinTheReadyBarAndTheTeamBoxUpperBoundsExcluded) {
  using T = sync::LobbyTarget;
  const struct {
    double x, y;
    T target;
  } cases[] = {
      {28.0, 110.0, T::Ready},    {2019.9, 177.9, T::Ready}, {2020.0, 140.0, T::None}, {27.9, 140.0, T::None},
      {500.0, 178.0, T::None},    {500.0, 109.9, T::None},   {950.0, 1086.0, T::Team}, {1097.9, 1129.9, T::Team},
      {1098.0, 1100.0, T::None},  {1000.0, 1130.0, T::None}, {949.9, 1100.0, T::None}, {1024.0, 576.0, T::None},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::lobby_target_at(c.x, c.y), c.target) << c.x << ", " << c.y;

  // The 2048 x 1152 canvas fitted and centred: a 16:9 window scales, a
  // taller one is letterboxed, and the bars outside the canvas map to none.
  const auto exact = sync::lobby_canvas_mapping(640, 360).to_canvas(320, 180);
  ASSERT_TRUE(exact);
  EXPECT_DOUBLE_EQ((*exact)[0], 1024.0);
  EXPECT_DOUBLE_EQ((*exact)[1], 576.0);
  const auto boxed = sync::lobby_canvas_mapping(1280, 1080);
  EXPECT_DOUBLE_EQ(boxed.scale, 0.625);
  EXPECT_DOUBLE_EQ(boxed.origin[1], 180.0);
  const auto top = boxed.to_canvas(640, 180 + 80);  // canvas y 128: the ready bar
  ASSERT_TRUE(top);
  EXPECT_EQ(sync::lobby_target_at((*top)[0], (*top)[1]), T::Ready);
  EXPECT_FALSE(boxed.to_canvas(640, 100)) << "above the canvas";
}

TEST(MatchUiSync, TheLiveViewFlashesOnArmourOrElseShieldLossAndCountsDown) {
  gp::MatchUi ui;
  ui.viewer_player_id = 3;
  const auto frame_with = [&ui](std::uint16_t shield, std::uint16_t armour) {
    auto own = ship(3);
    own.shield = shield;
    own.armour = armour;
    auto other = ship(4);
    other.shield = 0;  // another ship's losses never flash
    other.armour = 0;
    ui.world_frame = world({own, other});
  };
  frame_with(1000, 1000);
  sync::step_live_vitals(ui, kFrame);
  EXPECT_EQ(ui.flash_timers, (std::array<float, 2>{})) << "the first frame compares with nothing";

  frame_with(900, 1000);
  sync::step_live_vitals(ui, kFrame);
  EXPECT_FLOAT_EQ(ui.flash_timers[0], 0.0f);
  EXPECT_FLOAT_EQ(ui.flash_timers[1], sync::kShieldFlashSeconds);

  frame_with(800, 950);  // both fell: the armour flash only
  sync::step_live_vitals(ui, 0.1f);
  EXPECT_FLOAT_EQ(ui.flash_timers[0], sync::kArmourFlashSeconds);
  EXPECT_FLOAT_EQ(ui.flash_timers[1], sync::kShieldFlashSeconds - 0.1f);

  frame_with(1000, 950);  // recharged: nothing new, both run down to 0
  sync::step_live_vitals(ui, 0.2f);
  EXPECT_FLOAT_EQ(ui.flash_timers[0], sync::kArmourFlashSeconds - 0.2f);
  EXPECT_FLOAT_EQ(ui.flash_timers[1], 0.0f);
  sync::step_live_vitals(ui, 1.0f);
  EXPECT_EQ(ui.flash_timers, (std::array<float, 2>{}));

  // Without the viewer's ship the comparison starts again.
  ui.world_frame = world({ship(4)});
  sync::step_live_vitals(ui, kFrame);
  EXPECT_FALSE(ui.previous_vitals);
}

TEST(MatchUiSync, AStagedVitalsPairStartsNoFlashOnce) {
  gp::MatchUi ui;
  ui.viewer_player_id = 3;
  auto own = ship(3);
  const auto frame_with = [&](std::uint16_t shield, std::uint16_t armour) {
    own.shield = shield;
    own.armour = armour;
    ui.world_frame = world({own});
  };
  frame_with(1000, 1000);
  sync::step_live_vitals(ui, kFrame);
  ui.staged_vitals = std::array<std::uint16_t, 2>{0, 140};
  frame_with(600, 1000);  // a frame before the staging still compares
  sync::step_live_vitals(ui, kFrame);
  EXPECT_FLOAT_EQ(ui.flash_timers[1], sync::kShieldFlashSeconds);
  ui.flash_timers = {};

  frame_with(0, 140);  // the staged pair: no flash, the notice is used up
  sync::step_live_vitals(ui, kFrame);
  EXPECT_EQ(ui.flash_timers, (std::array<float, 2>{}));
  EXPECT_FALSE(ui.staged_vitals);
  EXPECT_EQ(ui.previous_vitals, (std::array<std::uint16_t, 2>{0, 140}));

  frame_with(0, 100);  // the next loss flashes again
  sync::step_live_vitals(ui, kFrame);
  EXPECT_FLOAT_EQ(ui.flash_timers[0], sync::kArmourFlashSeconds);
}

TEST(MatchUiSync, TheProtocolRecordsBecomeTheInterfacesOwn) {
  const auto view = sync::lobby_view_of(protocol_lobby(qp::LobbyPhase::Deploying, 2, 1, 2, 61000));
  ASSERT_EQ(view.slots.size(), 4u);
  EXPECT_EQ(view.slots[0], slot(0, mu::kCrown, true, false, "Pilot 0"));
  EXPECT_EQ(view.slots[1], slot(1, mu::kCrown, false, false, "Pilot 1"));
  EXPECT_EQ(view.slots[2], slot(2, mu::kRoots, false, true, "Pilot 2"));
  EXPECT_EQ(view.slots[3], slot(3, mu::kRoots, false, false, "Pilot 3"));
  EXPECT_EQ(view.countdown_ms, 61000u);
  EXPECT_EQ(view.phase, mu::kPhaseDeploying);
  EXPECT_EQ(view.intermission, mu::kIntermissionLockIn);
  EXPECT_EQ(view.arena_id, "rift-crucible");

  const auto ships = sync::world_ships_of(protocol_world({ship(1, 500, -700), ship(6)}));
  ASSERT_EQ(ships.count, 2);
  EXPECT_EQ(ships.view()[0], ship(1, 500, -700));
  EXPECT_EQ(ships.view()[1].player_id, 6);

  // A local match has no session; a remote link carries its state and
  // reason, and its banner says whom and what.
  gp::LinkHealth link{3, false, "BUILD_MISMATCH"};
  EXPECT_EQ(sync::network_health_of(mu::kLocalMatch, link), mu::NetworkHealth{});
  const auto lan = sync::network_health_of(mu::kTrustedLanLink, link);
  EXPECT_EQ(lan, (mu::NetworkHealth{mu::kTrustedLanLink, 3, "BUILD_MISMATCH"}));
  EXPECT_EQ(sync::interruption_of(mu::NetworkHealth{}).official, 2) << "nothing drawn";
  const struct {
    std::uint8_t kind, state;
    std::optional<std::string> reason;
    mu::Interruption banner;
  } banners[] = {
      {mu::kTrustedLanLink, 1, std::nullopt, {std::nullopt, 0, 0}},
      {mu::kTrustedLanLink, 2, std::nullopt, {std::nullopt, 0, 2}},
      {mu::kOfficialLink, 2, std::nullopt, {std::nullopt, 1, 2}},
      {mu::kTrustedLanLink, 3, std::nullopt, {std::nullopt, 0, 4}},
      {mu::kTrustedLanLink, 3, "PROTOCOL_MISMATCH", {"PROTOCOL_MISMATCH", 0, 3}},
      {mu::kTrustedLanLink, 4, std::nullopt, {std::nullopt, 0, 0}},
  };
  for (const auto& b : banners) {
    EXPECT_EQ(sync::interruption_of(sync::network_health_of(b.kind, {b.state, false, b.reason})), b.banner)
        << int(b.kind) << " state " << int(b.state);
  }
}

TEST(MatchUiSync, AFrameCopiesTheServersStateAndConfirmsTheListedViewer) {
  Session s;
  s.app.network_mode = qorv_client_network::mode::kTrusted;
  s.client->link = {1, false, std::nullopt};
  s.relay->lobby = protocol_lobby(qp::LobbyPhase::Playing);
  s.relay->frame = protocol_world({ship(0), ship(2)});
  StateRecords records;
  s.relay->strategic = records.build();
  s.relay->assigned = 2;
  s.client->held.insert(gp::InputAction::ViewScoreboard);
  s.app.controls.deployable_operator.view.active = 1;
  s.app.controls.deployable_operator.view.verdict = 7;
  s.frame();

  gp::MatchUi& ui = s.ui();
  EXPECT_EQ(ui.network_health, (mu::NetworkHealth{mu::kTrustedLanLink, 1, std::nullopt}));
  ASSERT_TRUE(ui.lobby_state);
  EXPECT_EQ(ui.lobby_state->slots.size(), 4u);
  ASSERT_TRUE(ui.world_frame);
  EXPECT_EQ(ui.world_frame->count, 2);
  ASSERT_TRUE(ui.strategic_state);
  EXPECT_EQ(ui.strategic_state->tick(), records.tick);
  EXPECT_EQ(ui.viewer_player_id, 2);
  EXPECT_TRUE(ui.authority_confirmed);
  EXPECT_TRUE(ui.scoreboard_requested);
  EXPECT_EQ(ui.operator_view, s.app.controls.deployable_operator.view);
  EXPECT_EQ(ui.match_view, mu::kViewLive);
  EXPECT_EQ(ui.canvas_size, (std::array<std::int32_t, 2>{640, 360}));

  // A seat the roster does not list is not confirmed; released keys and a
  // server gone leave an empty view.
  s.relay->assigned = 9;
  s.client->held.clear();
  s.frame();
  EXPECT_FALSE(ui.authority_confirmed);
  EXPECT_FALSE(ui.scoreboard_requested);
  s.relay->lobby.reset();
  s.relay->frame.reset();
  s.relay->strategic.reset();
  s.relay->assigned.reset();
  s.frame();
  EXPECT_FALSE(ui.lobby_state);
  EXPECT_FALSE(ui.world_frame);
  EXPECT_FALSE(ui.strategic_state);
  EXPECT_FALSE(ui.viewer_player_id);
  EXPECT_FALSE(ui.authority_confirmed);
  EXPECT_EQ(ui.match_view, mu::kViewByPhase);
}

// A playing round on the shipped default arena, seen by player 0 of CROWN
// through a 1920 x 1080 window: the world presentation holds the live
// camera and the presented ships, as its update leaves them.
struct LiveRound : Session {
  gp::Camera camera;

  LiveRound() {
    app.arena.owner.current = std::make_unique<gp::GameArenaCandidate>();
    app.arena.owner.current->prepared = default_arena();
    relay->lobby = protocol_lobby(qp::LobbyPhase::Playing);
    relay->strategic = StateRecords{}.build();
    relay->assigned = 0;
    host.display_metrics = qorv_host_api::DisplayMetrics{1920, 1080, 1920, 1080};
    host.presentation_surface = surface(1920, 1080);
    camera.eye = {576.0f, 40.0f, 300.0f};
    camera.target = {576.0f, 30.0f, 400.0f};
    camera.far_distance = 4000.0f;
    app.parts.world->camera.camera = camera;
    present({presented(0, {576.0f, 30.0f, 384.0f}), presented(2, {576.0f, 30.0f, 480.0f})});
  }

  static qorv_host_api::PresentationSurfaceSnapshot surface(std::uint32_t w, std::uint32_t h) {
    qorv_host_api::PresentationSurfaceSnapshot out;
    out.pixel_width = w;
    out.pixel_height = h;
    return out;
  }
  // An active ship of full hull at `at`, facing +z.
  static qorv_client::presentation::world_interpolation::InterpolatedShipFrame presented(std::uint8_t slot,
                                                                                      std::array<float, 3> at) {
    qorv_client::presentation::world_interpolation::InterpolatedShipFrame ship;
    ship.player_slot = slot;
    ship.position = at;
    ship.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    ship.hull = 100.0f;
    ship.shield = 100.0f;
    ship.present = 1;
    return ship;
  }
  void present(std::initializer_list<qorv_client::presentation::world_interpolation::InterpolatedShipFrame> ships) {
    auto& frame = app.parts.world->world_frame.emplace();
    for (const auto& ship : ships) frame.push(ship);
  }
};

TEST(MatchUiSync, ALiveFrameWithTheCameraOnTheSurfaceRunsTheWorldPasses) {
  LiveRound round;
  round.app.controls.has_target = true;
  round.app.controls.target = 2;
  round.frame();
  const mu::TrackingUi& tracking = round.ui().tracking;
  ASSERT_EQ(round.ui().match_view, mu::kViewLive);

  // The surface is the live camera's on the drawable.
  qorv_presentation::Camera scene;
  scene.eye = round.camera.eye;
  scene.target = round.camera.target;
  scene.near = round.camera.near_distance;
  scene.far = round.camera.far_distance;
  scene.vertical_fov_degrees = round.camera.field_of_view_degrees;
  const auto expected = mu::surface::current_camera_surface(1920, 1080, scene);
  ASSERT_TRUE(expected);
  ASSERT_TRUE(tracking.camera_surface);
  EXPECT_EQ(tracking.camera_surface->view, expected->view);
  EXPECT_EQ(tracking.camera_surface->projection, expected->projection);
  EXPECT_EQ(tracking.canvas_width, 1920u);
  EXPECT_EQ(tracking.canvas_height, 1080u);

  // The minimap of CROWN's side and the bracket on the target ahead.
  ASSERT_TRUE(tracking.minimap);
  EXPECT_EQ(tracking.minimap->image.as_str(), "ui/minimaps/rift-crucible-team-a.png");
  EXPECT_FLOAT_EQ(tracking.minimap->own_x, 112.0f);
  ASSERT_TRUE(tracking.target_marker);
  EXPECT_FALSE(tracking.target_marker->edge_arrow);
  EXPECT_GT(tracking.target_marker->bracket_width, 0);
  EXPECT_NE(tracking.target_marker->label.find("Pilot 2 96M"), std::string::npos) << tracking.target_marker->label;
  // The target 96 m ahead is on the radar above its centre.
  ASSERT_TRUE(tracking.minimap->target_radar);
  EXPECT_EQ((*tracking.minimap->target_radar)[0], 112);
  EXPECT_LT((*tracking.minimap->target_radar)[1], 112);
  // The target key shows in the hints while the pass tracks the target.
  EXPECT_NE(tracking.instructions.find("TARGET"), std::string::npos) << tracking.instructions;

  // Without a drawable, or without a camera, the passes do not run.
  round.host.presentation_surface.reset();
  round.frame();
  EXPECT_FALSE(tracking.camera_surface);
  EXPECT_FALSE(tracking.minimap);
  EXPECT_FALSE(tracking.target_marker);
  round.host.presentation_surface = LiveRound::surface(1920, 1080);
  round.app.parts.world->camera.camera.reset();
  round.frame();
  EXPECT_FALSE(tracking.camera_surface);
  EXPECT_FALSE(tracking.minimap);
  round.app.parts.world->camera.camera = round.camera;
  round.frame();
  EXPECT_TRUE(tracking.minimap);

  // A 4K framebuffer keeps the 1920 x 1080 canvas the markers are placed on.
  round.host.display_metrics = qorv_host_api::DisplayMetrics{3840, 2160, 3840, 2160};
  round.host.presentation_surface = LiveRound::surface(3840, 2160);
  round.frame();
  EXPECT_EQ(tracking.canvas_width, 1920u);
  EXPECT_EQ(tracking.canvas_height, 1080u);
  ASSERT_TRUE(tracking.camera_surface);
  EXPECT_EQ(tracking.camera_surface->pixel_width, 3840u);
  EXPECT_TRUE(tracking.minimap);
  EXPECT_TRUE(tracking.target_marker);
}

TEST(MatchUiSync, TheTrackingReadsThePresentedShipsElseTheRelaysFrame) {
  LiveRound round;
  // The local ship materialising for 60 ticks: the launch countdown.
  auto own = LiveRound::presented(0, {576.0f, 30.0f, 384.0f});
  own.materialization_frames = 1;
  own.materialization_clock = 60;
  own.cannon_pitch = 0.25f;
  round.present({own});
  round.frame();
  const mu::TrackingUi& tracking = round.ui().tracking;
  ASSERT_TRUE(tracking.ships);
  ASSERT_EQ(tracking.ships->count, 1);
  const mu::tracking::ShipEntry& entry = tracking.ships->entries[0];
  EXPECT_FLOAT_EQ(entry.z, 384.0f);
  EXPECT_FLOAT_EQ(entry.qw, 1.0f);
  EXPECT_FLOAT_EQ(entry.cannon_pitch, 0.25f);
  EXPECT_EQ(entry.materializing, 1);
  EXPECT_EQ(entry.materialization_ticks, 60);
  EXPECT_EQ(tracking.launch_status(), "SHIP MATERIALIZATION IN PROGRESS");
  EXPECT_EQ(tracking.launch_countdown_tenths(), (305 - 60) / 6);

  // Queued for a clear bay.
  own.materialization_frames = 0;
  own.queued = 1;
  round.present({own});
  round.frame();
  EXPECT_EQ(tracking.launch_status(), "WAITING FOR CLEAR LAUNCH BAY");

  // Nothing presented: the relay's latest frame, in metres.
  round.app.parts.world->world_frame.reset();
  round.relay->frame = protocol_world({ship(0, 12345, -500)});
  round.frame();
  ASSERT_TRUE(tracking.ships);
  ASSERT_EQ(tracking.ships->count, 1);
  EXPECT_FLOAT_EQ(tracking.ships->entries[0].x, 123.45f);
  EXPECT_FLOAT_EQ(tracking.ships->entries[0].z, -5.0f);
  EXPECT_FLOAT_EQ(tracking.ships->entries[0].hull, 100.0f);
  round.relay->frame.reset();
  round.frame();
  EXPECT_FALSE(tracking.ships);
}

TEST(MatchUiSync, TheImpactPulsesAreTheLiveViewsFlashes) {
  LiveRound round;
  round.relay->frame = protocol_world({ship(0)});
  round.frame();
  EXPECT_EQ(round.ui().impact_pulses.shield, 0.0f);
  EXPECT_EQ(round.ui().impact_pulses.armour, 0.0f);
  auto hit = ship(0);
  hit.shield = 900;
  round.relay->frame = protocol_world({hit});
  round.frame(0.05f);
  EXPECT_FLOAT_EQ(round.ui().impact_pulses.shield, sync::kShieldFlashSeconds);
  EXPECT_EQ(round.ui().impact_pulses.armour, 0.0f);
  hit.armour = 800;
  round.relay->frame = protocol_world({hit});
  round.frame(0.05f);
  EXPECT_FLOAT_EQ(round.ui().impact_pulses.shield, sync::kShieldFlashSeconds - 0.05f);
  EXPECT_FLOAT_EQ(round.ui().impact_pulses.armour, sync::kArmourFlashSeconds);
}

TEST(MatchUiSync, LobbyKeysAndClicksTurnIntoPendingRequests) {
  // The local player 1 on CROWN, not ready, in a local match.
  Session s;
  s.relay->lobby = protocol_lobby(qp::LobbyPhase::Lobby, 2, 2);
  s.relay->assigned = 1;
  gp::MatchUi& ui = s.ui();

  s.client->pressed = {gp::InputAction::LobbyReady};
  s.frame();
  EXPECT_FALSE(ui.team_focus);
  EXPECT_EQ(ui.pending_ready, 1);
  EXPECT_FALSE(ui.pending_team);

  s.client->pressed = {gp::InputAction::ChangeTeam};
  s.frame();
  EXPECT_TRUE(ui.team_focus);
  EXPECT_EQ(ui.pending_team, "team-b");

  // Next moves the selection back to the ready toggle; activating it asks
  // for ready again (the roster still says not ready).
  ui.pending_ready = 2;
  s.client->pressed = {gp::InputAction::UiDown};
  s.frame();
  EXPECT_FALSE(ui.team_focus);
  EXPECT_EQ(ui.pending_ready, 2) << "moving alone activates nothing";
  s.client->pressed = {gp::InputAction::UiActivate};
  s.frame();
  EXPECT_EQ(ui.pending_ready, 1);

  // A click on the team box (canvas 1000, 1100 = pixel 312.5, 343.75 of the
  // 640 x 360 window) selects the team switch and activates it; one at the
  // ready bar's right end is outside it.
  ui.pending_team.reset();
  s.client->pointer = gp::PointerPress{312, 343, 640, 360};
  s.frame();
  EXPECT_TRUE(ui.team_focus);
  EXPECT_EQ(ui.pending_team, "team-b");
  ui.pending_ready = 2;
  s.client->pointer = gp::PointerPress{632, 40, 640, 360};  // canvas x 2022.4
  s.frame();
  EXPECT_TRUE(ui.team_focus);
  EXPECT_EQ(ui.pending_ready, 2);
  s.client->pointer = gp::PointerPress{320, 40, 640, 360};
  s.frame();
  EXPECT_FALSE(ui.team_focus);
  EXPECT_EQ(ui.pending_ready, 1);

  // Outside the lobby phase, or for a viewer the roster does not list, keys
  // do nothing.
  ui.pending_ready = 2;
  s.relay->lobby = protocol_lobby(qp::LobbyPhase::Deploying, 2, 2);
  s.client->pressed = {gp::InputAction::LobbyReady};
  s.frame();
  EXPECT_EQ(ui.pending_ready, 2);
  s.relay->lobby = protocol_lobby(qp::LobbyPhase::Lobby, 2, 2);
  s.relay->assigned = 7;
  s.client->pressed = {gp::InputAction::LobbyReady};
  s.frame();
  EXPECT_EQ(ui.pending_ready, 2);

  // In trusted play before the link is up the viewer may not act: the
  // selection is cleared.
  s.relay->assigned = 1;
  s.app.network_mode = qorv_client_network::mode::kTrusted;
  s.client->link = {0, false, std::nullopt};
  ui.pending_team = "team-b";
  s.client->pressed = {gp::InputAction::LobbyReady};
  s.frame();
  EXPECT_EQ(ui.pending_ready, 2);
  EXPECT_FALSE(ui.pending_team);
}

// The ready key once the round deploys or runs: it takes the viewer's seat
// back from the automatic pilot holding it, and asks nothing for a seat the
// viewer already flies or while the link is down.
TEST(MatchUiSync, InADeployedRoundTheReadyKeyTakesTheSeatFromTheAutomaticPilot) {
  const struct {
    const char* name;
    qp::LobbyPhase phase;
    std::uint8_t humans;  // players 0 .. humans - 1 are flown by people
    std::uint8_t link;
    std::uint8_t expected;
  } cases[] = {
      {"running, the bot flying the seat", qp::LobbyPhase::Playing, 0, 1, 1},
      {"deploying, the bot flying the seat", qp::LobbyPhase::Deploying, 0, 1, 1},
      {"running, the seat already the viewer's", qp::LobbyPhase::Playing, 2, 1, 2},
      {"the round over", qp::LobbyPhase::Gameover, 0, 1, 2},
      {"running, the link reconnecting", qp::LobbyPhase::Playing, 0, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.app.parts.frontend->state.screen = gp::screen::kLiveMatch;
    s.app.network_mode = qorv_client_network::mode::kTrusted;
    s.client->link = {c.link, false, std::nullopt};
    s.relay->lobby = protocol_lobby(c.phase, 2, c.humans);
    s.relay->assigned = 1;
    s.frame();
    s.client->pressed = {gp::InputAction::LobbyReady};
    s.frame();
    EXPECT_EQ(s.ui().pending_ready, c.expected);
    EXPECT_FALSE(s.ui().pending_team);
  }
}

// A ready pressed on the match screen while Game still connects (no lobby,
// then a lobby whose link is not up) is kept and taken on the first frame
// the viewer may act; a second press meanwhile takes it back, and leaving
// the match screen forgets it.
TEST(MatchUiSync, AReadyPressedWhileConnectingCountsOnceTheViewerMayAct) {
  Session s;
  gp::MatchUi& ui = s.ui();
  s.app.parts.frontend->state.screen = gp::screen::kLiveMatch;
  s.app.network_mode = qorv_client_network::mode::kTrusted;
  s.client->link = {0, false, std::nullopt};
  const auto press = [&] {
    s.client->pressed = {gp::InputAction::LobbyReady};
    s.frame();
  };
  const auto link_up_in_lobby = [&] {
    s.relay->lobby = protocol_lobby(qp::LobbyPhase::Lobby, 2, 2);
    s.relay->assigned = 1;
    s.frame();
    EXPECT_EQ(ui.pending_ready, 2) << "the link is not up yet";
    s.client->link = {1, false, std::nullopt};
    s.frame();
  };

  press();
  s.frame();
  EXPECT_EQ(ui.pending_ready, 2);
  link_up_in_lobby();
  EXPECT_EQ(ui.pending_ready, 1);
  EXPECT_FALSE(ui.ready_owed);
  ui.pending_ready = 2;
  s.frame();
  EXPECT_EQ(ui.pending_ready, 2) << "taken once";

  // Pressed twice before the link is up: nothing is asked.
  s.relay->lobby.reset();
  s.relay->assigned.reset();
  s.client->link = {0, false, std::nullopt};
  press();
  press();
  link_up_in_lobby();
  EXPECT_EQ(ui.pending_ready, 2);

  // Joining a running round whose seat the automatic pilot holds: the early
  // press takes control.
  s.relay->lobby.reset();
  s.relay->assigned.reset();
  s.client->link = {0, false, std::nullopt};
  press();
  s.relay->lobby = protocol_lobby(qp::LobbyPhase::Playing, 2, 0);
  s.relay->assigned = 1;
  s.client->link = {1, false, std::nullopt};
  s.frame();
  EXPECT_EQ(ui.pending_ready, 1);

  // Pressed, then the title shown: forgotten.
  ui.pending_ready = 2;
  s.relay->lobby.reset();
  s.relay->assigned.reset();
  s.client->link = {0, false, std::nullopt};
  press();
  s.app.parts.frontend->state.screen = gp::screen::kTitle;
  s.frame();
  s.app.parts.frontend->state.screen = gp::screen::kLiveMatch;
  link_up_in_lobby();
  EXPECT_EQ(ui.pending_ready, 2);
}

TEST(MatchUiSync, ThePendingRequestsLeaveOnceWithTheNextCommandForTheEndpoint) {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  auto live = std::make_unique<gp::LiveClientApplication>();
  gp::LiveClientApplication& client = *live;
  app.parts.client = std::move(live);
  gp::MatchUi& ui = *app.parts.match_ui;
  const auto& outgoing = client.core().network().pending_commands();

  ui.pending_ready = 1;
  ui.pending_team = "team-b";
  ASSERT_TRUE(app.submit_rendered_network_command(host, gp::LiveCommand{}));
  EXPECT_EQ(outgoing.ready, true);
  EXPECT_EQ(outgoing.preferred_team, 1);
  EXPECT_EQ(ui.pending_ready, 2);
  EXPECT_FALSE(ui.pending_team);

  // Withdrawn readiness is sent as such; team A is 0.
  ui.pending_ready = 0;
  ui.pending_team = "team-a";
  ASSERT_TRUE(app.submit_rendered_network_command(host, gp::LiveCommand{}));
  EXPECT_EQ(outgoing.ready, false);
  EXPECT_EQ(outgoing.preferred_team, 0);

  // Nothing pending asks nothing of the endpoint.
  client.core().network().pending_commands() = {};
  ASSERT_TRUE(app.submit_rendered_network_command(host, gp::LiveCommand{}));
  EXPECT_FALSE(outgoing.ready);
  EXPECT_FALSE(outgoing.preferred_team);
}

// ---- the control hints' device, aim zoom and relay requests ----

TEST(MatchUiSync, TheHintsAndPromptsTakeTheStyleOfTheActiveDevice) {
  using F = qorv_player_input::ControllerFamily;
  const struct {
    std::optional<F> active;
    const char* hints;
    const char* scoreboard;
  } rows[] = {
      {std::nullopt, "X PLASMA // R ROCKET // C FLARE // E WARHEAD // Z ZOOM // V CLOSE // F TAG", "TAB"},
      {F::PlayStation,
       "D-PAD LEFT PLASMA // RIGHT BUMPER ROCKET // CIRCLE FLARE // D-PAD RIGHT WARHEAD // LEFT STICK ZOOM // "
       "RIGHT STICK CLOSE // D-PAD DOWN TAG",
       "D-PAD UP"},
      {F::Nintendo,
       "D-PAD LEFT PLASMA // RIGHT BUMPER ROCKET // A FLARE // D-PAD RIGHT WARHEAD // LEFT STICK ZOOM // "
       "RIGHT STICK CLOSE // D-PAD DOWN TAG",
       "D-PAD UP"},
      {F::Standard,
       "D-PAD LEFT PLASMA // RIGHT BUMPER ROCKET // B FLARE // D-PAD RIGHT WARHEAD // LEFT STICK ZOOM // "
       "RIGHT STICK CLOSE // D-PAD DOWN TAG",
       "D-PAD UP"},
  };
  LiveRound round;
  for (const auto& row : rows) {
    round.client->controller = row.active;
    round.frame();
    EXPECT_EQ(round.ui().tracking.instructions, row.hints);
    EXPECT_EQ(round.ui().scoreboard_prompt.label(), row.scoreboard);
  }
}

TEST(MatchUiSync, HoldingAimZoomOnATargetGivesTheSightItsOpticalZoom) {
  using gp::world::CameraView;
  const struct {
    const char* what;
    CameraView view;
    bool held;
    bool target;
    std::uint8_t zoom;
  } rows[] = {
      {"held on a target", CameraView::Player, true, true, 1},
      {"released", CameraView::Player, false, true, 0},
      {"held in the close chase", CameraView::CloseChase, true, true, 1},
      {"held without a target", CameraView::Player, true, false, 0},
      {"held in the cockpit, which does not zoom", CameraView::Cockpit, true, true, 0},
  };
  for (const auto& row : rows) {
    LiveRound round;
    round.client->ship = &publication_test::prepared_ship();
    round.app.parts.world->camera.normal_view = row.view;
    round.app.controls.has_target = row.target;
    round.app.controls.target = 2;
    if (row.held) round.client->held = {gp::InputAction::CameraTargetFocus};
    round.frame();
    const auto& sight = round.ui().tracking.cannon_sight;
    ASSERT_TRUE(sight) << row.what;
    EXPECT_EQ(sight->optical_zoom, row.zoom) << row.what;
  }
}

TEST(MatchUiSync, AnAttemptRecordStandsForItsOutcome) {
  using Kind = qorv_simulation::MatchCommandRejectionKind;
  using O = mu::tracking::RelayOutcome;
  const auto record = [](std::int64_t code, std::optional<Kind> kind = std::nullopt) {
    qorv_runtime::RelayConstructionRecord r;
    r.result_code = code;
    if (kind) r.rejection = qorv_simulation::MatchCommandRejection{*kind};
    r.attempts = 1;
    return r;
  };
  using Outcome = std::optional<mu::tracking::RelayRequestOutcome>;
  const struct {
    qorv_runtime::RelayConstructionRecord record;
    Outcome outcome;
  } rows[] = {
      {record(qorv_runtime::kRelayNoAttempt), std::nullopt},
      {record(qorv_runtime::kRelayStarted), mu::tracking::RelayRequestOutcome{O::Accepted}},
      {record(qorv_runtime::kRelayAcceptedOtherwise), mu::tracking::RelayRequestOutcome{O::Accepted}},
      {record(qorv_runtime::kRelayUnavailable), mu::tracking::RelayRequestOutcome{O::NoBuildableRelay}},
      {record(10, Kind::OutOfRange), mu::tracking::RelayRequestOutcome{O::Rejected, Kind::OutOfRange}},
      // The refusal's code shares its number with an accepted attempt's.
      {record(18, Kind::InvariantViolation), mu::tracking::RelayRequestOutcome{O::Rejected, Kind::InvariantViolation}},
  };
  for (const auto& row : rows) EXPECT_EQ(sync::relay_outcome_of(row.record), row.outcome) << row.record.result_code;
}

// A match run in this process: the pilot's relay control goes out with the
// command, and the authority's record of the local slot answers it.
struct HostedRound : LiveRound {
  qorv_game_product_testing::RecordingAuthority* authority = nullptr;

  HostedRound() {
    auto a = std::make_unique<qorv_game_product_testing::RecordingAuthority>(journal);
    authority = a.get();
    a->local_slot = 0;
    a->relay_record = qorv_runtime::RelayConstructionRecord{};
    app.authority = std::move(a);
  }
  void relay_control(bool held) {
    if (held) {
      app.last_submitted_controls.buttons |= gp::kButtonDeployPowerNode;
    } else {
      app.last_submitted_controls.buttons &= ~gp::kButtonDeployPowerNode;
    }
  }
  // The authority counts one more attempt, refused with `kind` or else
  // with `code`.
  void answer(std::int64_t code, std::optional<qorv_simulation::MatchCommandRejectionKind> kind = std::nullopt) {
    auto& r = *authority->relay_record;
    r.attempts += 1;
    r.result_code = kind ? static_cast<std::int64_t>(*kind) : code;
    r.rejection.reset();
    if (kind) r.rejection = qorv_simulation::MatchCommandRejection{*kind};
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : ui().tracking.notifications) out.push_back(n.text);
    return out;
  }
};

TEST(MatchUiSync, EachRelayRequestIsAnnouncedOnceWithTheAuthoritysAnswer) {
  using Kind = qorv_simulation::MatchCommandRejectionKind;
  using V = std::vector<std::string>;
  HostedRound round;
  round.frame();
  EXPECT_FALSE(round.ui().tracking.last_relay_request);

  // Pressed: pending, nothing said until the answer comes a frame later.
  round.relay_control(true);
  round.frame();
  EXPECT_TRUE(round.ui().tracking.last_relay_request);
  EXPECT_EQ(round.notices(), V{});
  round.answer(0, Kind::OutOfConstructionReach);
  round.frame();
  round.frame();
  EXPECT_EQ(round.notices(), V{"RELAY OFFLINE // CAPTURE A CONNECTED NODE FIRST"});

  // The same refusal again, answered within the frame of the press, is a
  // new request and said again.
  round.relay_control(false);
  round.frame();
  round.relay_control(true);
  round.answer(0, Kind::OutOfConstructionReach);
  round.frame();
  EXPECT_EQ(round.notices(), (V{"RELAY OFFLINE // CAPTURE A CONNECTED NODE FIRST",
                                "RELAY OFFLINE // CAPTURE A CONNECTED NODE FIRST"}));

  // Started: nothing to say. Nothing in reach: said.
  round.relay_control(false);
  round.frame();
  round.relay_control(true);
  round.answer(qorv_runtime::kRelayStarted);
  round.frame();
  EXPECT_EQ(round.notices().size(), 2u);
  round.relay_control(false);
  round.frame();
  round.relay_control(true);
  round.frame();
  round.answer(qorv_runtime::kRelayUnavailable);
  round.frame();
  EXPECT_EQ(round.notices().back(), "NO BUILDABLE RELAY IN RANGE");
  EXPECT_EQ(round.notices().size(), 3u);
}

TEST(MatchUiSync, ARelayAnswerIsNeverAnnouncedLateOrWithoutAnAnswer) {
  using Kind = qorv_simulation::MatchCommandRejectionKind;
  // An answer the record held before the frames began is old news.
  HostedRound round;
  round.answer(0, Kind::InsufficientEnergy);
  round.frame();
  round.frame();
  EXPECT_TRUE(round.notices().empty());

  // An answer that comes while the live view is not shown is dropped.
  round.relay_control(true);
  round.frame();
  round.relay->lobby = protocol_lobby(qp::LobbyPhase::Lobby);
  round.answer(0, Kind::InsufficientEnergy);
  round.frame();
  round.relay->lobby = protocol_lobby(qp::LobbyPhase::Playing);
  round.frame();
  EXPECT_TRUE(round.notices().empty());
  EXPECT_FALSE(round.ui().tracking.last_relay_request);

  // In remote play no answer reaches the client: a request stays pending.
  LiveRound remote;
  remote.app.last_submitted_controls.buttons = gp::kButtonDeployPowerNode;
  for (int i = 0; i < 3; ++i) remote.frame();
  const auto pending = remote.ui().tracking.last_relay_request;
  EXPECT_TRUE(pending);
  EXPECT_TRUE(remote.ui().tracking.notifications.empty());
  remote.app.last_submitted_controls.buttons = 0;
  remote.frame();
  remote.app.last_submitted_controls.buttons = gp::kButtonDeployPowerNode;
  remote.frame();
  EXPECT_NE(remote.ui().tracking.last_relay_request, pending);
  EXPECT_TRUE(remote.ui().tracking.notifications.empty());
}

}  // namespace

}  // namespace match_ui_sync_test
