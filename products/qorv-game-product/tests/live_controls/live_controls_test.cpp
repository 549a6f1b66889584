// The live controls: each frame's command from the pilot's input and what
// the relay holds of the match. Frames run through the real session step
// over a relay holding real replicated records (lobby, world frame,
// strategic state) and a client holding what the player pressed; placement
// requests are judged on the real default arena.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_game_product/controls/live_operator.h"
#include "qorv_game_product/game_application.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_protocol/world_frame.h"
#include "strategic/strategic_fixture.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"
#include "support/server_relay.h"
#include "support/runtime_arenas.h"
#include "veva_varu/numeric.h"

namespace live_controls_test {
namespace {

namespace gp = qorv_game_product;
namespace qp = qorv_protocol;
namespace op = gp::game_controls::deployable_operator;
namespace live_operator = gp::game_controls::live_operator;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::ServerRelay;
using qorv_game_product_testing::RecordingClient;
using qorv_game_product_testing::RecordingSession;
using qp::ReplicatedTeam;
using strategic_test::StateRecords;

constexpr float kFrame = 1.0f / 60.0f;
constexpr std::uint8_t kLocal = 7;
constexpr std::uint8_t kMate = 8;
constexpr std::uint8_t kRival = 13;
constexpr std::uint8_t kOtherRival = 14;
// Open deck of the default arena where a turret fits, in millimetres; team
// A's relay on socket 3 supports it.
constexpr std::int32_t kClearX = 160000;
constexpr std::int32_t kClearZ = 60000;
constexpr std::size_t kForwardNorth = 3;

// Twelve a team: players 0 to 11 fly for team A, 12 to 23 for team B.
qp::LobbyState full_lobby() {
  std::vector<qp::LobbySlot> slots;
  for (std::uint8_t id = 0; id < 24; ++id) {
    qp::LobbySlot slot;
    slot.player_id = id;
    slot.team = id < 12 ? ReplicatedTeam::A : ReplicatedTeam::B;
    slot.controller = id == kLocal ? qp::LobbyController::Human : qp::LobbyController::Bot;
    slot.display_name = *qp::LobbyDisplayName::try_new("Pilot " + std::to_string(id));
    slots.push_back(slot);
  }
  auto state = qp::LobbyState::try_new(slots, 0, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                       qp::IntermissionState::Waiting, qp::LobbyPhase::Playing, std::nullopt,
                                       qp::SideAssignment::Normal);
  if (!state) throw std::runtime_error("the lobby was refused");
  return *state;
}

// A ship in play at (x, y, z) metres facing +Z.
qp::ReplicatedShip ship_at(std::uint8_t id, float x, float z, float y = 0.0f) {
  qp::ReplicatedShip ship;
  ship.player_id = id;
  const auto centimetres = [](float metres) { return veva_varu::numeric::f32_to_i32_saturating(metres * 100.0f); };
  ship.motion.position = {centimetres(x), centimetres(y), centimetres(z)};
  ship.motion.rotation = {32767, 0, 0, 0};
  ship.shield = 1000;
  ship.armour = 1000;
  return ship;
}

qp::WorldFrame world_of(std::vector<qp::ReplicatedShip> ships) {
  std::sort(ships.begin(), ships.end(), [](const auto& a, const auto& b) { return a.player_id < b.player_id; });
  return *qp::WorldFrame::try_new(120, ships);
}

// What the player pressed this frame: the core's routed controls with their
// one-frame triggers (handed out once, as the core does), the actions, their
// values and the pointer.
class PilotClient final : public RecordingClient {
 public:
  using RecordingClient::RecordingClient;
  qp::ControlState record;
  std::uint8_t triggers = 0;
  std::map<gp::InputAction, float> values;
  std::optional<gp::PointerState> pointer;

  PilotInput take_pilot_input() override { return {record, std::exchange(triggers, std::uint8_t{0})}; }
  float action_value(gp::InputAction action) override {
    const auto it = values.find(action);
    return it == values.end() ? 0.0f : it->second;
  }
  std::optional<gp::PointerState> pointer_state() override { return pointer; }
};

// The recorded session steps with the real live controls.
class LiveSession final : public RecordingSession {
 public:
  using RecordingSession::RecordingSession;
  gp::LiveCommand compose_live_controls(gp::GameApplication& app, qorv_host_api::ProductHost& host,
                                        float delta) override {
    return gp::SessionSteps::compose_live_controls(app, host, delta);
  }
};

constexpr std::uint8_t kAcquire = 0x1;
constexpr std::uint8_t kOperatorPress = 0x4;

// One application on the live-match screen whose relay holds what a server
// sent and whose client is the one above; player 7 flies for team A with 8,
// against 13 and 14.
struct Live {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  ServerRelay* relay = nullptr;
  PilotClient* client = nullptr;
  gp::SessionSteps steps;

  Live() {
    auto r = std::make_unique<ServerRelay>();
    relay = r.get();
    app.parts.relay = std::move(r);
    auto c = std::make_unique<PilotClient>(journal);
    client = c.get();
    app.parts.client = std::move(c);
    app.parts.frontend->state.screen = gp::screen::kLiveMatch;
    relay->assigned = kLocal;
    relay->lobby = full_lobby();
  }
  gp::GameControls& controls() { return app.controls; }
  op::DeployableOperatorControl& operator_control() { return app.controls.deployable_operator; }
  // One frame of the live controls; the presses end with it.
  gp::LiveCommand frame(float delta = kFrame) {
    gp::LiveCommand command = steps.compose_live_controls(app, host, delta);
    client->pressed.clear();
    return command;
  }
};

// ---- map admission ----

TEST(LiveControls, OnlyTheLiveMatchAdmitsAndARemoteClientOnlyOnTheMapItsServerAdmitted) {
  struct Case {
    const char* name;
    std::uint8_t screen;
    std::uint8_t mode;
    std::optional<std::uint8_t> status;  // the map control's status code
    bool matches;                        // the status names the active arena
    bool admitted;
  };
  namespace mode = qorv_client_network::mode;
  const Case cases[] = {
      {"title, offline", gp::screen::kTitle, mode::kOffline, std::nullopt, false, false},
      {"title, trusted on the admitted map", gp::screen::kTitle, mode::kTrusted, 5, true, false},
      {"settings, local match", gp::screen::kSettings, mode::kLocalMatch, std::nullopt, false, false},
      {"live, offline", gp::screen::kLiveMatch, mode::kOffline, std::nullopt, false, true},
      {"live, hosting on the LAN", gp::screen::kLiveMatch, mode::kLanHost, std::nullopt, false, true},
      {"live, trusted on the admitted map", gp::screen::kLiveMatch, mode::kTrusted, 5, true, true},
      {"live, official on the verified map", gp::screen::kLiveMatch, mode::kOfficial, 4, true, true},
      {"live, trusted, another map", gp::screen::kLiveMatch, mode::kTrusted, 5, false, false},
      {"live, trusted, still acquiring", gp::screen::kLiveMatch, mode::kTrusted, 2, true, false},
      {"live, trusted, no offer yet", gp::screen::kLiveMatch, mode::kTrusted, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    Live live;
    live.app.arena.owner.current = qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kQuietArena);
    live.app.parts.arena_presentation->activated = live.app.arena.owner.current.get();
    live.app.parts.frontend->state.screen = c.screen;
    live.app.network_mode = c.mode;
    if (c.status) live.client->status = gp::MapStatus{*c.status, *c.status >= 4};
    live.client->map_matches = c.matches;
    EXPECT_EQ(live.frame().map_admitted, c.admitted) << c.name;
  }
}

// ---- the pilot's command and the target ----

// Through the whole frame: what the endpoint is handed for the server is the
// pilot's routed controls with the target, and the match interface mirrors
// the same controls.
TEST(LiveControls, TheServerReceivesThePilotsControlsWithTheTarget) {
  Live live;
  live.app.parts.session = std::make_unique<LiveSession>(live.journal);
  // The rival 40 m ahead, the other one nearer but behind, the team mate
  // nearest and ahead.
  live.relay->frame = world_of({ship_at(kLocal, 0.0f, 0.0f), ship_at(kMate, 0.0f, 10.0f),
                                ship_at(kRival, 5.0f, 40.0f), ship_at(kOtherRival, 0.0f, -8.0f)});
  live.client->record.flight.forward = qorv_simulation::ControlAxis::Positive;
  live.client->record.flight.yaw = qorv_simulation::ControlAxis::Negative;
  live.client->record.flight.boost = true;
  live.client->record.weapon.primary_fire = true;
  live.client->record.weapon.cannon_pitch.value = -500;
  live.client->triggers = kAcquire;
  ASSERT_TRUE(live.app.update(live.host, 1.0, kFrame));

  ASSERT_EQ(live.client->outgoing.size(), 1u);
  const gp::LiveCommand& sent = live.client->outgoing.back();
  qp::ControlState expected = live.client->record;
  expected.target_player = kRival;
  EXPECT_EQ(sent.control, expected);
  EXPECT_TRUE(sent.map_admitted);

  gp::PilotControls pilot;
  pilot.axes[gp::kAxisForward] = 1.0f;
  pilot.axes[gp::kAxisYaw] = -1.0f;
  pilot.axes[gp::kAxisBoost] = 1.0f;
  pilot.axes[gp::kAxisCannonPitch] = -0.5f;
  pilot.buttons = gp::kButtonPrimaryFire;
  EXPECT_EQ(sent.pilot, pilot);
  EXPECT_EQ(live.app.parts.match_ui->mirrored_controls, pilot);
  EXPECT_EQ(live.app.last_submitted_controls, pilot);
}

// The acquire press picks the nearest valid enemy ahead once; without a
// press the target is kept wherever it flies while it stays a valid enemy,
// and dropped when it is not.
TEST(LiveControls, APressAcquiresOnceAndTheTargetIsKeptWhileItStaysAValidEnemy) {
  Live live;
  // Nobody ahead: the press finds nothing...
  live.relay->frame = world_of({ship_at(kLocal, 0.0f, 0.0f), ship_at(kRival, 0.0f, -30.0f)});
  live.client->triggers = kAcquire;
  EXPECT_FALSE(live.frame().control.target_player);
  // ...and does not linger into the next frame, when a rival is ahead.
  live.relay->frame = world_of({ship_at(kLocal, 0.0f, 0.0f), ship_at(kRival, 0.0f, 30.0f)});
  EXPECT_FALSE(live.frame().control.target_player);
  EXPECT_FALSE(live.controls().has_target);

  live.client->triggers = kAcquire;
  EXPECT_EQ(live.frame().control.target_player, kRival);
  // A nearer rival ahead and the held one behind: no press, the target holds.
  live.relay->frame = world_of(
      {ship_at(kLocal, 0.0f, 0.0f), ship_at(kRival, 0.0f, -60.0f), ship_at(kOtherRival, 0.0f, 5.0f)});
  EXPECT_EQ(live.frame().control.target_player, kRival);
  // Out of play: dropped, and not taken back when it returns.
  auto down = ship_at(kRival, 0.0f, 20.0f);
  down.v_flag = false;
  live.relay->frame = world_of({ship_at(kLocal, 0.0f, 0.0f), down});
  EXPECT_FALSE(live.frame().control.target_player);
  live.relay->frame = world_of({ship_at(kLocal, 0.0f, 0.0f), ship_at(kRival, 0.0f, 20.0f)});
  EXPECT_FALSE(live.frame().control.target_player);
  EXPECT_FALSE(live.controls().has_target);
}

// ---- the deployable operator ----

// A live match with the strategic state: the local ship at (x, z) metres
// and `records` as the state.
void set_scene(Live& live, const StateRecords& records, float x, float z, bool in_play = true) {
  auto local = ship_at(kLocal, x, z);
  local.v_flag = in_play;
  live.relay->frame = world_of({local, ship_at(kRival, 0.0f, 0.0f)});
  live.relay->strategic = records.build();
}

StateRecords plain_records() {
  StateRecords records;
  records.ships.push_back(StateRecords::ship(kLocal, ReplicatedTeam::A));
  records.ships.push_back(StateRecords::ship(kRival, ReplicatedTeam::B));
  return records;
}

TEST(LiveControls, TheOperatorOpensAtTheShipOnItsPress) {
  Live live;
  set_scene(live, plain_records(), 100.0f, 120.5f);
  live.frame();
  EXPECT_FALSE(live.controls().operator_panel_open);

  live.client->triggers = kOperatorPress;
  const gp::LiveCommand opened = live.frame();
  EXPECT_TRUE(opened.operator_panel_open);
  EXPECT_EQ(live.operator_control().cursor_x, 100000);
  EXPECT_EQ(live.operator_control().cursor_z, 120500);
  EXPECT_EQ(live.operator_control().view.active, 1);
  EXPECT_FALSE(opened.control.deployable_request) << "opening is not a request";
  // The next frame does not toggle it.
  EXPECT_TRUE(live.frame().operator_panel_open);

  // Without a ship in play the press opens nothing.
  Live down;
  set_scene(down, plain_records(), 100.0f, 120.5f, false);
  down.client->triggers = kOperatorPress;
  EXPECT_FALSE(down.frame().operator_panel_open);
}

// Either back key closes the operator and withdraws a pending request, also
// while the ship is down or the strategic state is gone: the frontend does
// not read those keys while the operator is open, so nothing else would.
TEST(LiveControls, TheOperatorClosesOnEitherBackKeyWhateverElseHolds) {
  struct Case {
    const char* name;
    gp::InputAction key;
    bool ship_in_play;
    bool strategic;
  };
  const Case cases[] = {
      {"menu back", gp::InputAction::MenuBack, true, true},
      {"cancel", gp::InputAction::UiCancel, true, true},
      {"menu back, ship down", gp::InputAction::MenuBack, false, true},
      {"cancel, no strategic state", gp::InputAction::UiCancel, true, false},
  };
  for (const Case& c : cases) {
    Live live;
    set_scene(live, plain_records(), 50.0f, 50.0f);
    live.client->triggers = kOperatorPress;
    ASSERT_TRUE(live.frame().operator_panel_open) << c.name;
    live.operator_control().request.marker = live_operator::kRequestPlace;
    live.operator_control().request.sequence = 3;
    set_scene(live, plain_records(), 50.0f, 50.0f, c.ship_in_play);
    if (!c.strategic) live.relay->strategic.reset();
    ASSERT_TRUE(live.frame().control.deployable_request) << c.name << ": the request is carried while open";

    live.client->pressed.insert(c.key);
    const gp::LiveCommand closed = live.frame();
    EXPECT_FALSE(closed.operator_panel_open) << c.name;
    EXPECT_FALSE(closed.control.deployable_request) << c.name;
    EXPECT_EQ(live.operator_control().request.marker, op::kNoRequest) << c.name;
    EXPECT_EQ(live.operator_control().view.active, 0) << c.name;
  }
}

// Open at the ship (100, 100) metres.
void open_at(Live& live, const StateRecords& records, float x = 100.0f, float z = 100.0f) {
  set_scene(live, records, x, z);
  live.client->triggers = kOperatorPress;
  ASSERT_TRUE(live.frame().operator_panel_open);
}

// The cursor runs 180 units a second along the camera's ground directions
// (+Z forward without a tactical camera) and never leaves the circle of 180
// units around the ship.
TEST(LiveControls, TheCursorMovesByTheKeysAndStaysWithin180UnitsOfTheShip) {
  Live live;
  open_at(live, plain_records());
  live.client->values[gp::InputAction::CursorForward] = 1.0f;
  live.frame(0.5f);
  EXPECT_EQ(live.operator_control().cursor_z, 190000);
  EXPECT_EQ(live.operator_control().cursor_x, 100000);
  live.frame(2.0f);
  EXPECT_EQ(live.operator_control().cursor_z, 280000) << "pulled back onto the circle";
  EXPECT_EQ(live.operator_control().cursor_x, 100000);
  // Backwards and sideways at once, from the ship: forward minus back,
  // right minus left.
  live.operator_control().cursor_x = 100000;
  live.operator_control().cursor_z = 100000;
  live.client->values = {{gp::InputAction::CursorBack, 1.0f}, {gp::InputAction::CursorLeft, 1.0f}};
  live.frame(5.0f);
  const std::int64_t dx = live.operator_control().cursor_x - 100000;
  const std::int64_t dz = live.operator_control().cursor_z - 100000;
  EXPECT_EQ(std::abs(dx), 127279) << "along the diagonal, on the circle";
  EXPECT_EQ(std::abs(dz), 127279);
  EXPECT_LT(dz, 0);
}

TEST(LiveControls, ACursorBeyondReachIsPulledBackAlongItsDirectionRoundedHalfAwayFromZero) {
  struct Case {
    std::array<std::int32_t, 2> cursor;
    std::array<std::int32_t, 2> ship;
    std::array<std::int32_t, 2> expected;
  };
  const Case cases[] = {
      {{180000, 0}, {0, 0}, {180000, 0}},                   // on the circle: kept
      {{180001, 0}, {0, 0}, {180000, 0}},                   // just past it
      {{300000, 400000}, {0, 0}, {108000, 144000}},         // 3-4-5
      {{-300000, -400000}, {0, 0}, {-108000, -144000}},     // the same, negative
      {{200000, 200000}, {0, 0}, {127279, 127279}},         // 127279.22
      {{-200000, 200000}, {0, 0}, {-127279, 127279}},       // symmetric about zero
      {{1000, 1000}, {-500000, 1000}, {-320000, 1000}},     // around a ship off the origin
      {{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, {INT32_MIN + 127279, INT32_MAX - 127279}},  // no overflow
      {{5, 1}, {0, 0}, {5, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_operator::clamp_to_reach(c.cursor, c.ship), c.expected) << c.cursor[0] << "," << c.cursor[1];
  }
}

// Rotation follows the difference of the two rotation controls, 1,500
// thousandths of a degree a frame at full difference, and wraps from
// 179.999 degrees to -180.
TEST(LiveControls, RotationWrapsFrom179999ToMinus180000) {
  Live live;
  open_at(live, plain_records());
  live.operator_control().cursor_yaw = 177000;
  live.client->values = {{gp::InputAction::DeployableRotateLeft, 0.45f},
                         {gp::InputAction::DeployableRotateRight, 0.5f}};
  live.frame();
  EXPECT_EQ(live.operator_control().cursor_yaw, 177000) << "inside the dead zone";
  live.client->values = {{gp::InputAction::DeployableRotateRight, 1.0f}};
  live.frame();
  EXPECT_EQ(live.operator_control().cursor_yaw, 178500);
  live.frame();
  EXPECT_EQ(live.operator_control().cursor_yaw, -180000);
  live.client->values = {{gp::InputAction::DeployableRotateLeft, 1.0f}};
  live.frame();
  EXPECT_EQ(live.operator_control().cursor_yaw, 178500);

  const std::pair<std::int64_t, std::int32_t> wraps[] = {
      {179999, 179999}, {180000, -180000}, {-180000, -180000}, {-180001, 179999}, {540000, -180000}, {0, 0}};
  for (const auto& [value, expected] : wraps) EXPECT_EQ(live_operator::wrap_rotation(value), expected) << value;
}

// Over the tactical view the pointer places the cursor where its view ray
// meets the ground; a pointer that stays still leaves the cursor to the keys.
TEST(LiveControls, ThePointerOverTheTacticalViewPlacesTheCursorOnTheGround) {
  Live live;
  open_at(live, plain_records());
  gp::WorldPresentation& world = *live.app.parts.world;
  world.camera.normal_view = gp::world::CameraView::Tactical;
  gp::Camera camera;
  camera.eye = {100.0f, 50.0f, 100.0f};
  camera.target = {100.0f, 0.0f, 150.0f};
  camera.field_of_view_degrees = 60.0f;
  world.camera.camera = camera;

  // The centre pixel of an odd framebuffer looks along the camera: at the
  // camera's target.
  live.client->pointer = gp::PointerState{320, 180, 641, 361, qorv_host_api::pointer_flag::kPresent};
  live.frame();
  EXPECT_NEAR(live.operator_control().cursor_x, 100000, 2);
  EXPECT_NEAR(live.operator_control().cursor_z, 150000, 2);
  EXPECT_TRUE(live.controls().cursor_by_pointer);

  // Higher on the screen is farther away along the view.
  live.client->pointer->y = 150;
  live.frame();
  EXPECT_NEAR(live.operator_control().cursor_x, 100000, 2);
  EXPECT_GT(live.operator_control().cursor_z, 150000);
  const std::int32_t held = live.operator_control().cursor_z;

  // The pointer still: the keys move the cursor, along the camera's forward.
  live.client->values[gp::InputAction::CursorForward] = 1.0f;
  live.frame(0.1f);
  EXPECT_EQ(live.operator_control().cursor_z, held + 18000);
  EXPECT_FALSE(live.controls().cursor_by_pointer);

  // Outside the tactical view the pointer does not steer.
  live.client->values.clear();
  world.camera.normal_view = gp::world::CameraView::Player;
  live.client->pointer->y = 100;
  live.frame();
  EXPECT_EQ(live.operator_control().cursor_z, held + 18000);
}

TEST(LiveControls, AViewRayMissingTheGroundPlacesNothing) {
  gp::Camera level;
  level.eye = {0.0f, 10.0f, 0.0f};
  level.target = {0.0f, 10.0f, 50.0f};
  const live_operator::PointerSample above{320, 10, 641, 361, 0};
  EXPECT_FALSE(live_operator::pointer_on_plane(level, above, 0.0f)) << "the ray climbs away from the ground";
  const live_operator::PointerSample centre{320, 180, 641, 361, 0};
  EXPECT_FALSE(live_operator::pointer_on_plane(level, centre, 0.0f)) << "parallel to the ground";
  const live_operator::PointerSample below{320, 350, 641, 361, 0};
  ASSERT_TRUE(live_operator::pointer_on_plane(level, below, 0.0f));
  gp::Camera broken = level;
  broken.target = broken.eye;
  EXPECT_FALSE(live_operator::pointer_on_plane(broken, below, 0.0f));
  EXPECT_FALSE(live_operator::pointer_on_plane(level, {320, 350, 0, 0, 0}, 0.0f));
}

// The default arena with team A's relay on socket 3 and the local ship on
// the open deck beside it.
StateRecords arena_records(const qorv_arena_data::PreparedArenaData& arena) {
  StateRecords records = plain_records();
  records.sockets.resize(arena.sockets.size());
  records.sockets[kForwardNorth] = StateRecords::built(ReplicatedTeam::A, 500);
  return records;
}

struct ArenaLive : Live {
  ArenaLive() {
    app.arena.owner.current = qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena);
  }
  const qorv_arena_data::PreparedArenaData& arena() { return app.arena.owner.current->prepared.data; }
};

// A request at a clear spot places the selected kind on the supporting node
// with the cursor's pose, numbered after the last answer seen; at the
// personal limit it replaces the operator's own turret; one pending request
// at a time.
TEST(LiveControls, ARequestAtAClearSpotPlacesOrReplacesTheSelectedKind) {
  struct Case {
    const char* name;
    int owned;
    qorv_simulation::DeployableControlAction::Kind kind;
  };
  const Case cases[] = {
      {"below the limit", 0, qorv_simulation::DeployableControlAction::Kind::Place},
      {"at the limit", 3, qorv_simulation::DeployableControlAction::Kind::Relocate},
  };
  for (const Case& c : cases) {
    ArenaLive live;
    StateRecords records = arena_records(live.arena());
    for (int i = 0; i < c.owned; ++i) {
      records.deployables.push_back(
          StateRecords::turret(20 + i, kLocal, ReplicatedTeam::A, 20000 + i * 40000, 0, 240000));
    }
    open_at(live, records, kClearX / 1000.0f, kClearZ / 1000.0f);
    live.operator_control().last_request_sequence = 41;
    // Two kinds on, one back: the laser.
    live.client->pressed = {gp::InputAction::DeployableNextKind};
    live.frame();
    live.client->pressed = {gp::InputAction::DeployableNextKind};
    live.frame();
    live.client->pressed = {gp::InputAction::DeployablePreviousKind};
    live.frame();
    ASSERT_EQ(live.operator_control().view.verdict, op::kVerdictClear) << c.name;

    live.operator_control().cursor_yaw = -90000;
    live.client->pressed = {gp::InputAction::DeployableRequest};
    const auto request = live.frame().control.deployable_request;
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(request->revision, 42u) << c.name;
    EXPECT_EQ(request->action.kind, c.kind) << c.name;
    EXPECT_EQ(request->action.configuration, 1) << c.name;
    EXPECT_EQ(std::size_t{request->action.socket}, kForwardNorth) << c.name;
    EXPECT_EQ(request->action.position_mm,
              (std::array<std::int32_t, 3>{kClearX, live.operator_control().cursor_y, kClearZ}))
        << c.name;
    EXPECT_EQ(request->action.yaw_millidegrees, -90000) << c.name;
    EXPECT_EQ(live.operator_control().view.pending, 1u) << c.name;

    // Pending: the next press changes nothing, and the request is carried on.
    live.operator_control().cursor_yaw = 0;
    live.client->pressed = {gp::InputAction::DeployableRequest};
    EXPECT_EQ(live.frame().control.deployable_request, request) << c.name;
  }
}

// A rotation outside the authority's range takes up the sequence but is not
// sent; a pointer button is a request press too.
TEST(LiveControls, ARotationOutOfRangeUsesUpTheSequenceWithoutARequest) {
  ArenaLive live;
  open_at(live, arena_records(live.arena()), kClearX / 1000.0f, kClearZ / 1000.0f);
  live.operator_control().last_request_sequence = 6;
  live.operator_control().cursor_yaw = 180000;
  live.client->pointer = gp::PointerState{10, 10, 640, 360,
                                          qorv_host_api::pointer_flag::kPresent | qorv_host_api::pointer_flag::kPressed};
  EXPECT_FALSE(live.frame().control.deployable_request);
  EXPECT_EQ(live.operator_control().request.sequence, 7u);
  EXPECT_EQ(live.operator_control().request.marker, op::kNoRequest);

  live.operator_control().cursor_yaw = 179999;
  const auto request = live.frame().control.deployable_request;
  ASSERT_TRUE(request);
  EXPECT_EQ(request->revision, 7u);
}

// A recall needs a deployable of one's own; after the largest sequence the
// numbering starts again at 1. A client that has seen no answer yet takes
// the first it sees, however large.
TEST(LiveControls, ARecallAfterTheLargestSequenceSeenIsNumberedOne) {
  Live live;
  StateRecords records = plain_records();
  open_at(live, records);
  live.client->pressed = {gp::InputAction::DeployableRecall};
  EXPECT_FALSE(live.frame().control.deployable_request) << "nothing of its own to recall";

  records.deployables.push_back(StateRecords::turret(5, kLocal, ReplicatedTeam::A, 90000, 0, 90000));
  records.ships[0].deployable_request = qp::StrategicDeployableRequest{2147483647, 1, 5, std::nullopt};
  set_scene(live, records, 100.0f, 100.0f);
  live.client->pressed = {gp::InputAction::DeployableRecall};
  const auto request = live.frame().control.deployable_request;
  ASSERT_TRUE(request);
  EXPECT_EQ(live.operator_control().last_request_sequence, 2147483647u);
  EXPECT_EQ(request->revision, 1u);
  EXPECT_EQ(request->action, qorv_simulation::DeployableControlAction::cancel());
  EXPECT_EQ(live.operator_control().request.marker, live_operator::kRequestRecall);
}

TEST(LiveControls, RequestSequencesCountToTheLargestSignedValueAndStartAgain) {
  const std::pair<std::uint32_t, std::uint32_t> steps[] = {
      {0, 1}, {41, 42}, {2147483646, 2147483647}, {2147483647, 1}, {2147483648u, 2147483647}, {UINT32_MAX, 1}};
  for (const auto& [last, next] : steps) EXPECT_EQ(live_operator::next_request_sequence(last), next) << last;
  // Newer by less than 2^30 counts as reached, across the wrap too.
  EXPECT_TRUE(live_operator::sequence_reached(5, 5));
  EXPECT_TRUE(live_operator::sequence_reached(2, UINT32_MAX - 3));
  EXPECT_FALSE(live_operator::sequence_reached(4, 5));
  EXPECT_FALSE(live_operator::sequence_reached(5 + (1u << 30), 5));
}

// The server's answer to the pending request ends it and stays on display
// for 4 s; an accepted placement (1) or recall (2) closes the operator, a
// refusal leaves it open.
TEST(LiveControls, AnAnswerEndsTheRequestClosesTheOperatorWhenAcceptedAndShowsFourSeconds) {
  struct Case {
    std::uint8_t kind;
    std::optional<std::int64_t> first;
    bool stays_open;
    std::array<std::int32_t, 3> position;  // the placed turret's, else the request's
    std::int32_t yaw;
  };
  const Case cases[] = {
      {1, 77, false, {81000, 2000, 93000}, 4500},
      {2, 5, false, {70000, 1000, 71000}, -1000},
      {4, std::nullopt, true, {70000, 1000, 71000}, -1000},
  };
  for (const Case& c : cases) {
    Live live;
    StateRecords records = plain_records();
    open_at(live, records);
    auto& control = live.operator_control();
    control.request = op::PlacementRequest{9, 70000, 1000, 71000, -1000, 3, 0, live_operator::kRequestPlace};
    control.last_request_sequence = 8;

    auto placed = StateRecords::turret(77, kLocal, ReplicatedTeam::A, 81000, 2000, 93000);
    placed.yaw = 4500;
    records.deployables.push_back(placed);
    records.ships[0].deployable_request = qp::StrategicDeployableRequest{9, c.kind, c.first, std::nullopt};
    set_scene(live, records, 100.0f, 100.0f);
    const gp::LiveCommand answered = live.frame(0.5f);
    EXPECT_EQ(answered.operator_panel_open, c.stays_open) << int(c.kind);
    EXPECT_FALSE(answered.control.deployable_request) << int(c.kind);
    EXPECT_EQ(control.last_request_sequence, 9u);
    ASSERT_TRUE(live.controls().deployable_acknowledgement) << int(c.kind);
    const auto shown = *live.controls().deployable_acknowledgement;
    EXPECT_EQ(shown.sequence, 9u);
    EXPECT_EQ(shown.kind, c.kind);
    EXPECT_EQ(shown.position, c.position) << int(c.kind);
    EXPECT_EQ(shown.yaw, c.yaw) << int(c.kind);
    EXPECT_EQ(control.view.feedback, (op::PlacementFeedback{c.kind, 9})) << int(c.kind);

    // The same answer again is no new one; the display runs out at 4 s.
    for (int i = 1; i < 8; ++i) {
      live.frame(0.5f);
      ASSERT_TRUE(live.controls().deployable_acknowledgement) << int(c.kind) << " after " << i * 0.5 << " s";
      EXPECT_FLOAT_EQ(live.controls().deployable_acknowledgement->seconds, 4.0f - 0.5f * i);
    }
    live.frame(0.5f);
    EXPECT_FALSE(live.controls().deployable_acknowledgement) << int(c.kind);
  }
}

// An answer to an older request than the pending one leaves it pending.
TEST(LiveControls, AnOlderAnswerLeavesTheRequestPending) {
  Live live;
  StateRecords records = plain_records();
  open_at(live, records);
  live.operator_control().request = op::PlacementRequest{9, 70000, 1000, 71000, 0, 3, 0, live_operator::kRequestPlace};
  live.operator_control().last_request_sequence = 7;
  records.ships[0].deployable_request = qp::StrategicDeployableRequest{8, 4, std::nullopt, std::nullopt};
  set_scene(live, records, 100.0f, 100.0f);
  EXPECT_TRUE(live.frame().control.deployable_request);
  EXPECT_EQ(live.operator_control().last_request_sequence, 8u);
  EXPECT_FALSE(live.controls().deployable_acknowledgement);
  EXPECT_TRUE(live.controls().operator_panel_open);
}

}  // namespace

}  // namespace live_controls_test
