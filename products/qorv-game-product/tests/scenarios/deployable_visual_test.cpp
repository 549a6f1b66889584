// The deployable visual acceptance: its camera, what it counts in a
// published frame, the fabrication permille, the operator opened on a
// staged placement of the real default arena, the operator hold with its
// picture check and its request through the ordinary control, the
// authority's answer and the fabrication capture over strategic states
// built here; and the switchboard's wiring of the scenario.
#include "qorv_game_product/scenarios/deployable_visual.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_game_product/controls/game_controls.h"
#include "qorv_game_product/controls/live_operator.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_presentation/presentation_frame.h"
#include "strategic/strategic_fixture.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"
#include "support/runtime_arenas.h"
#include "support/seated_lobby.h"

namespace deployable_visual_test {
namespace {

namespace gp = qorv_game_product;
namespace dv = qorv_game_product::acceptance_deployable_visual;
namespace op = qorv_game_product::game_controls::deployable_operator;
namespace qp = qorv_protocol;
namespace qpres = qorv_presentation;
namespace kit = qorv_game_product::arena_presentation::deployables;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qp::ReplicatedTeam;
using strategic_test::StateRecords;

// The player number 7 and the turret number 9 differ, so a line or a lookup that mixed the two up
// would show in the expected texts.
constexpr std::uint8_t kPlayer = 7;
constexpr std::uint64_t kTurret = 9;
// Open deck of the default arena where a turret fits, in millimetres; team
// A's relay on socket 3 serves it.
constexpr std::int32_t kClearX = 160000;
// Placements are whole millimetres, while the ship positions in the operator test use the same
// spot divided by a thousand, 160 and 60.
constexpr std::int32_t kClearZ = 60000;
// This number serves both as the service node and node of the staged record and as the index of
// the built socket in the strategic state, so the two have to stay equal.
constexpr std::uint16_t kServingSocket = 3;

// The fields run player, service node, node, configuration, position and yaw. Height 0 will do
// where no arena is consulted; the operator test passes the measured deck height instead, because
// opening compares the two.
dv::StagedDeployable staged_at(std::int32_t y = 0) {
  return dv::StagedDeployable{kPlayer, kServingSocket, kServingSocket, 1, {kClearX, y, kClearZ}, -90000};
}

// A slot configured on the staged placement, its staged line written.
dv::DeployableVisualAcceptance configured(FakeProductHost& host, const dv::StagedDeployable& staged = staged_at()) {
  // Configuring writes the staged line, so the log is cleared afterwards and a later check of
  // host.logs sees just the step under test. The slot comes back in stage OperatorSetUp, and tests
  // of later stages set stage and counter by hand.
  dv::DeployableVisualAcceptance scenario;
  EXPECT_TRUE(scenario.configure(host, staged));
  host.logs.clear();
  return scenario;
}

// A published frame: `parts` visible turret parts, `fields` visible service
// fields and `paints` interface rectangles.
qpres::PresentationFrame picture(std::uint32_t parts, std::uint32_t fields, std::uint32_t paints) {
  qpres::PresentationFrame frame(qpres::PresentationCapacity{128, 64, 8, 8}, 0, false);
  // The service field is left out of this list because it is counted apart from the parts.
  const std::string_view kinds[] = {kit::kFoundation, kit::kChassis, kit::kPowerCore, kit::kLattice, kit::kAnchor};
  qpres::PresentationId id = 1;
  // Mesh numbers start at 1 and run on through both loops, so no two meshes of a picture share
  // one. A push the frame refuses is reported at once instead of leaving the picture short of the
  // counts asked for.
  const auto push = [&](std::string_view locator, std::uint8_t visible) {
    qpres::MeshInstance mesh;
    mesh.id = id++;
    mesh.locator = qpres::AssetLocator::try_new(locator).value();
    mesh.visible = visible;
    EXPECT_TRUE(frame.meshes.push(mesh));
  };
  // The five kinds repeat in turn: nine parts give two each of the foundation, chassis, power core
  // and lattice and one anchor. What counts is therefore the number of part meshes, not the number
  // of different models.
  for (std::uint32_t i = 0; i < parts; ++i) push(kinds[i % std::size(kinds)], 1);
  for (std::uint32_t i = 0; i < fields; ++i) push(kit::kServiceField, 1);
  for (std::uint32_t i = 0; i < paints; ++i) {
    qpres::UiPaintGeometry geometry;
    geometry.key = i + 1;
    EXPECT_TRUE(frame.ui.push_ui_rectangle(geometry, 0.0f, 0.0f));
  }
  return frame;
}

// Controls whose operator stands open with a clear preview on the staged
// node, as the scenario leaves them once it has opened the operator.
gp::GameControls clear_operator() {
  // The fields are written directly, without an arena or a state, so the hold tests depend on the
  // control's contents alone. A test can then spoil one field, such as the verdict, to make the
  // confirmation fail.
  gp::GameControls controls;
  op::DeployableOperatorControl& control = controls.deployable_operator;
  control.active = 1;
  control.configuration = 1;
  control.cursor_x = kClearX;
  control.cursor_z = kClearZ;
  control.cursor_yaw = -90000;
  control.view.active = 1;
  // The view names the same node as the staged record. The request checked further down takes its
  // socket, position, yaw and configuration from values that agree in both places.
  control.view.node_found = 1;
  control.view.node_socket = kServingSocket;
  control.view.verdict = op::kVerdictClear;
  return controls;
}

// The staged player's ship with an answer to its request, and `turrets`.
qp::StrategicState answered(std::optional<qp::StrategicDeployableRequest> request,
                            std::vector<qp::StrategicDeployable> turrets = {}) {
  // The player's ship is present even when request is empty, so that case means a player still
  // waiting for an answer and not a player missing from the state.
  StateRecords records;
  records.ships.push_back(StateRecords::ship(kPlayer, ReplicatedTeam::A));
  records.ships.back().deployable_request = request;
  records.deployables = std::move(turrets);
  return records.build();
}

// The staged player's turret `kTurret`, fabricating.
qp::StrategicDeployable fabricating(std::int32_t progress, std::int32_t total) {
  // Progress and total are passed separately so that a test can pick its permille: 719 of 1000
  // stays just under the capture threshold and 720 of 1000 meets it. Lifecycle 0 is the value the
  // capture line is expected to print.
  qp::StrategicDeployable turret = StateRecords::turret(kTurret, kPlayer, ReplicatedTeam::A, kClearX, 0, kClearZ);
  turret.lifecycle = 0;
  turret.fabrication = progress;
  turret.fabrication_required = total;
  return turret;
}

// The eye sits 82 to the side on both x and z and 48 above the placement, and the target 7 above
// it. For x = 36000 mm the position becomes 36.0, so the eye's x is 36 + 82 = 118.
TEST(DeployableVisualCamera, LooksAtThePlacementFromItsFixedOffset) {
  struct Case {
    std::array<std::int32_t, 3> position;
    gp::Vec3 eye;
    gp::Vec3 target;
  };
  // The second placement has a negative and fractional coordinates, which shows that the
  // millimetres are not cut to whole metres: -1500 gives -1.5 and an eye at 80.5. These values are
  // exact in a float, so plain equality is enough.
  const Case cases[] = {
      {{36000, 0, 84000}, {118.0f, 48.0f, 166.0f}, {36.0f, 7.0f, 84.0f}},
      {{-1500, 2250, 500}, {80.5f, 50.25f, 82.5f}, {-1.5f, 9.25f, 0.5f}},
  };
  for (const Case& c : cases) {
    const gp::Camera camera = dv::scenario_camera(c.position);
    EXPECT_EQ(camera.eye, c.eye);
    EXPECT_EQ(camera.target, c.target);
    EXPECT_FALSE(camera.up);
    EXPECT_EQ(camera.field_of_view_degrees, 38.0f);
    EXPECT_EQ(camera.near_distance, 0.1f);
    EXPECT_EQ(camera.far_distance, 4000.0f);
    EXPECT_TRUE(gp::is_valid(camera));
  }
}

TEST(DeployableVisualConfiguration, KeepsTheStagedRecordAndItsCameraAndSaysSo) {
  Journal journal;
  FakeProductHost host{journal};
  dv::DeployableVisualAcceptance scenario;
  // Player, service node and node are 0, 1 and 2, so exchanged fields would show in the line.
  // Player 0 has to be accepted as a real player, and the height of -250 checks that the sign is
  // printed.
  const dv::StagedDeployable staged{0, 1, 2, 1, {36000, -250, 84000}, -90000};
  ASSERT_TRUE(scenario.configure(host, staged));
  EXPECT_EQ(scenario.staged, staged);
  EXPECT_EQ(scenario.camera, dv::scenario_camera(staged.position));
  EXPECT_EQ(scenario.stage, dv::Stage::OperatorSetUp);
  EXPECT_EQ(host.lines_of("deployable-visual"),
            (std::vector<std::string>{"[deployable-visual] staged scenario=operator-fabrication-v1 player=0 "
                                      "serviceNode=1 node=2 configuration=1 position=36000,-250,84000 yaw=-90000 "
                                      "reserved=false"}));

  // A host that cannot write the line leaves the slot unconfigured.
  host.rejected_log_category = "deployable-visual";
  // A fresh slot is used because the first one already holds a record and a camera, which would
  // hide a refusal that stored something before failing. The checks ask that neither is kept. The
  // error code 84 is the same one the later steps return.
  dv::DeployableVisualAcceptance refused;
  EXPECT_EQ(refused.configure(host, staged).error(), 84u);
  EXPECT_FALSE(refused.staged);
  EXPECT_FALSE(refused.camera);
}

// Parts are the visible meshes of the turret kit but its service field; a
// look-alike folder or another model is neither.
TEST(DeployableVisualEvidence, CountsVisibleKitPartsServiceFieldsAndPaints) {
  // The base picture sets the expected counts of 3, 2 and 4; the five meshes pushed after it must
  // leave all three unchanged.
  qpres::PresentationFrame frame = picture(3, 2, 4);
  const auto push = [&frame](std::string_view locator, std::uint8_t visible) {
    qpres::MeshInstance mesh;
    // Adding the current mesh count to 1000 keeps these numbers clear of the picture's own 1 to 5
    // and different from one another.
    mesh.id = 1000 + frame.meshes.size();
    mesh.locator = qpres::AssetLocator::try_new(locator).value();
    mesh.visible = visible;
    ASSERT_TRUE(frame.meshes.push(mesh));
  };
  // Both hidden meshes carry genuine kit locators, so it is the visible flag alone that keeps them
  // out of the counts.
  push(kit::kChassis, 0);
  push(kit::kServiceField, 0);
  // This path and the next both begin with "models/deployables/grid-turret-v1", so a prefix test
  // that left off the folder's closing slash would wrongly take them in.
  push("models/deployables/grid-turret-v10/chassis.glb", 1);
  push("models/deployables/grid-turret-v1-service-field.glb", 1);
  push("models/ships/rorarizivo-v2/hull.glb", 1);
  EXPECT_EQ(dv::mesh_evidence(frame), (dv::MeshEvidence{3, 2, 4}));
}

TEST(DeployableVisualFabrication, PermilleOfTheTotalSaturatesAndNeedsATotal) {
  // Reaching this value means that the thousandfold did not fit in 32 bits, not that a turret
  // really got that far.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t progress;
    std::uint32_t total;
    std::optional<std::uint32_t> permille;
  };
  // Division cuts downwards, so 1 of 3 gives 333. 4294968 times 1000 is 4294968000, above the
  // 32-bit limit of 4294967295. With a total of 5000 the quotient, 858993, would fit, yet the
  // maximum is expected: the overflow is judged on the product before dividing. A total of 0 has
  // no answer, unlike progress 0 of 10, which is 0.
  const Case cases[] = {
      {0, 10, 0u},         {719, 1000, 719u}, {72, 100, 720u}, {1, 3, 333u}, {10, 10, 1000u},
      {4294967, 1, 4294967000u},  // the largest progress whose thousandfold fits
      {4294968, 1, kMax},         {4294968, 5000, kMax}, {5, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dv::fabrication_permille(c.progress, c.total), c.permille) << c.progress << "/" << c.total;
  }
}

// The operator opened on the staged placement of the real default arena:
// clear on the staged node exactly at the staged pose, with the reach taken
// from the player's ship in the state; anything else fails the frame.
TEST(DeployableVisualOperator, OpensClearOnTheStagedPlacementOrFails) {
  const auto arena_candidate = qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena);
  // This refers to data inside arena_candidate, which has to stay in scope for as long as the
  // arena is used.
  const qorv_arena_data::PreparedArenaData& arena = arena_candidate->prepared.data;
  op::DeployableOperatorControl probe;
  probe.cursor_x = kClearX;
  probe.cursor_z = kClearZ;
  // The deck height is measured with the operator's own support lookup at the staged x and z
  // rather than written down, so the test follows the arena data if the deck moves.
  probe.update_support_height(&arena);
  const std::int32_t deck = probe.cursor_y;

  // Builds the state that opening reads: as many sockets as the arena has, so index 3 means the
  // same socket in both, with that one built for team A. Without a ship argument the player has no
  // ship, and reach cannot be worked out.
  const auto world = [&arena](std::optional<std::array<std::int32_t, 2>> ship) {
    StateRecords records;
    records.sockets.resize(arena.sockets.size());
    records.sockets[kServingSocket] = StateRecords::built(ReplicatedTeam::A, 500);
    if (ship) {
      records.ships.push_back(StateRecords::ship(kPlayer, ReplicatedTeam::A));
      records.ships.back().x = (*ship)[0];
      records.ships.back().z = (*ship)[1];
    }
    return records.build();
  };

  {
    Journal journal;
    FakeProductHost host{journal};
    // The staged height has to equal the measured deck exactly; one millimetre more is the first
    // failing case below.
    dv::DeployableVisualAcceptance scenario = configured(host, staged_at(deck));
    gp::GameControls controls;
    ASSERT_TRUE(scenario.open_operator(host, controls, world(std::array{160, 60}), &arena));
    EXPECT_EQ(scenario.stage, dv::Stage::OperatorHold);
    // Opening counts as the first frame of the hold, which is why the hold tests begin with
    // counter 1 and make 28 calls to arrive at frame 29.
    EXPECT_EQ(scenario.counter, 1u);
    const auto lines = host.lines_of("deployable-visual");
    ASSERT_EQ(lines.size(), 1u);
    // Only the two ends of the line are compared, because the service permille between them is
    // worked out from the arena and the state.
    EXPECT_TRUE(lines[0].starts_with("[deployable-visual] operator-ready node=3 servicePermille=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" preview=clear teamCapacity=18 liveSimulation=true")) << lines[0];
    const op::OperatorView& view = controls.deployable_operator.view;
    EXPECT_EQ(view.verdict, op::kVerdictClear);
    EXPECT_EQ(view.configuration, 1);
    EXPECT_EQ(view.yaw, -90000);
    EXPECT_EQ(view.pending, 0u);
    // Opening must not confirm by itself; the request is left to the sixtieth frame of the hold.
    EXPECT_FALSE(gp::game_controls::live_operator::pending_request(controls)) << "nothing asked for yet";
  }

  // Each row changes one input of the passing case above, so its failure can be put down to that
  // input alone.
  struct Case {
    const char* name;
    dv::StagedDeployable staged;
    std::optional<std::array<std::int32_t, 2>> ship;
  };
  dv::StagedDeployable other_node = staged_at(deck);
  // The service node stays 3 and just the node changes, so the node the operator finds no longer
  // matches the staged one.
  other_node.node = 4;
  const Case cases[] = {
      {"the staged height is not the deck's", staged_at(deck + 1), std::array{160, 60}},
      {"another node than the serving one", other_node, std::array{160, 60}},
      {"the ship beyond the operator's reach", staged_at(deck), std::array{160, 400}},
      {"no ship of the player in the state", staged_at(deck), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeProductHost host{journal};
    dv::DeployableVisualAcceptance scenario = configured(host, c.staged);
    gp::GameControls controls;
    // A failed opening leaves the stage where it was and writes no ready line, so the log cannot
    // suggest an operator that did not open.
    EXPECT_EQ(scenario.open_operator(host, controls, world(c.ship), &arena).error(), 84u);
    EXPECT_EQ(scenario.stage, dv::Stage::OperatorSetUp);
    EXPECT_TRUE(host.logs.empty());
  }
}

// At the 30th frame the published picture must show the ghost (nine
// parts), the service fields (three) and the operator panel (a paint).
TEST(DeployableVisualHold, TheOperatorPictureIsCheckedAtTheThirtiethFrame) {
  // The first row sits exactly on the three minimums and the second lies well above them, which
  // shows that they are lower limits and not exact counts. Each remaining row falls one short in a
  // single value.
  struct Case {
    std::uint32_t parts, fields, paints;
    bool captured;
  };
  const Case cases[] = {
      {9, 3, 1, true}, {20, 6, 40, true}, {8, 3, 1, false}, {9, 2, 1, false}, {9, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.parts << " " << c.fields << " " << c.paints);
    Journal journal;
    FakeProductHost host{journal};
    dv::DeployableVisualAcceptance scenario = configured(host);
    // Stage and counter are set to what a successful opening leaves behind, so the hold can be
    // tested without an arena.
    scenario.stage = dv::Stage::OperatorHold;
    scenario.counter = 1;
    gp::GameControls controls = clear_operator();
    const qpres::PresentationFrame frame = picture(c.parts, c.fields, c.paints);
    // These 28 calls take the counter from 1 to 29. They pass no frame and must still succeed,
    // since the picture is not looked at before frame 30.
    for (int i = 2; i < 30; ++i) ASSERT_TRUE(scenario.hold_operator(host, controls, nullptr));
    EXPECT_TRUE(host.logs.empty());
    const auto held = scenario.hold_operator(host, controls, &frame);
    if (!c.captured) {
      EXPECT_EQ(held.error(), 84u);
      // The capture line may appear only after the counts have passed; a picture that falls short
      // fails without leaving one.
      EXPECT_TRUE(host.logs.empty());
      continue;
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(host.lines_of("deployable-visual"),
              (std::vector<std::string>{"[deployable-visual] operator-capture frame=30 parts=" +
                                        std::to_string(c.parts) + " serviceFields=" + std::to_string(c.fields) +
                                        " uiPaints=" + std::to_string(c.paints) + " desktopCapture=false"}));
  }

  // Nothing published by the 30th frame fails it too.
  Journal journal;
  FakeProductHost host{journal};
  dv::DeployableVisualAcceptance scenario = configured(host);
  scenario.stage = dv::Stage::OperatorHold;
  // Starting from 29 makes the single call below the thirtieth frame, the one that needs a
  // picture.
  scenario.counter = 29;
  gp::GameControls controls = clear_operator();
  EXPECT_EQ(scenario.hold_operator(host, controls, nullptr).error(), 84u);
}

// From the 60th frame the request goes out on the ordinary control path:
// the pending request the next command carries is the staged placement.
TEST(DeployableVisualHold, TheRequestGoesOutThroughTheOperatorFromTheSixtiethFrame) {
  Journal journal;
  FakeProductHost host{journal};
  dv::DeployableVisualAcceptance scenario = configured(host);
  scenario.stage = dv::Stage::OperatorHold;
  // Starting from 30 puts the picture check behind, so frames 31 to 59 pass without a picture and
  // must not yet leave a request in the controls.
  scenario.counter = 30;
  gp::GameControls controls = clear_operator();
  for (int i = 31; i < 60; ++i) ASSERT_TRUE(scenario.hold_operator(host, controls, nullptr));
  EXPECT_FALSE(gp::game_controls::live_operator::pending_request(controls));
  ASSERT_TRUE(scenario.hold_operator(host, controls, nullptr));
  EXPECT_EQ(scenario.stage, dv::Stage::RequestSubmitted);
  // The counter returns to 0 for the next stage, and the revision is kept because the authority's
  // answer is matched against it.
  EXPECT_EQ(scenario.counter, 0u);
  EXPECT_EQ(scenario.revision, 1u);
  EXPECT_EQ(host.lines_of("deployable-visual"),
            (std::vector<std::string>{"[deployable-visual] request-submitted revision=1 path=ordinary-player-control"}));
  // This reads the request back from the controls, where the next command would take it, and not
  // from the scenario. It therefore shows that the ordinary confirmation ran.
  const auto request = gp::game_controls::live_operator::pending_request(controls);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->revision, 1u);
  EXPECT_EQ(request->action.kind, qorv_simulation::DeployableControlAction::Kind::Place);
  EXPECT_EQ(request->action.position_mm, (std::array<std::int32_t, 3>{kClearX, 0, kClearZ}));
  EXPECT_EQ(request->action.yaw_millidegrees, -90000);
  EXPECT_EQ(request->action.socket, kServingSocket);
  EXPECT_EQ(request->action.configuration, 1);

  // An operator the controls refuse to confirm from, or a line the host
  // cannot write, fails the frame.
  struct Case {
    const char* name;
    std::uint8_t verdict;
    const char* rejected;
  };
  const Case cases[] = {{"a preview no longer clear", op::kVerdictTooClose, ""},
                        {"the line not written", op::kVerdictClear, "deployable-visual"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal refusing_journal;
    FakeProductHost refusing{refusing_journal};
    dv::DeployableVisualAcceptance held = configured(refusing);
    held.stage = dv::Stage::OperatorHold;
    // One call from 59 reaches the frame that confirms, so each row tests the refusal without the
    // frames before it.
    held.counter = 59;
    gp::GameControls refused = clear_operator();
    refused.deployable_operator.view.verdict = c.verdict;
    refusing.rejected_log_category = c.rejected;
    EXPECT_EQ(held.hold_operator(refusing, refused, nullptr).error(), 84u);
    // With no submitted line in the log, a reader can take that line as proof that the request
    // really went out.
    EXPECT_TRUE(refusing.logs.empty());
  }
}

// An answer counts when its revision is at least the one asked for: 0 against 1 and 1 against 2
// still wait, while 3 against 1 is taken. Then outcomes 1 and 2 mean placed if a turret above 0 is
// named, and the refusals tested, 4 and 20, fail.
TEST(DeployableVisualRequest, TheAnswerWaitsFailsOrNamesTheTurret) {
  using Kind = dv::RequestAnswer::Kind;
  struct Case {
    const char* name;
    std::optional<qp::StrategicDeployableRequest> record;
    std::uint32_t revision;
    // A waiting or failed answer carries turret 0. That is why a placement naming turret 0 is read
    // as a failure and not as a turret.
    dv::RequestAnswer answer;
  };
  const Case cases[] = {
      {"no answer yet", std::nullopt, 1, {Kind::Waiting, 0}},
      {"not confirmed", qp::StrategicDeployableRequest{0, 1, 5, std::nullopt}, 1, {Kind::Waiting, 0}},
      {"an earlier request's answer", qp::StrategicDeployableRequest{1, 1, 5, std::nullopt}, 2, {Kind::Waiting, 0}},
      {"placed", qp::StrategicDeployableRequest{1, 1, 5, 2}, 1, {Kind::Placed, 5}},
      {"relocated", qp::StrategicDeployableRequest{1, 2, 6, std::nullopt}, 1, {Kind::Placed, 6}},
      {"a later answer", qp::StrategicDeployableRequest{3, 1, 7, std::nullopt}, 1, {Kind::Placed, 7}},
      {"refused", qp::StrategicDeployableRequest{1, 4, std::nullopt, std::nullopt}, 1, {Kind::Failed, 0}},
      {"refused, last reason", qp::StrategicDeployableRequest{1, 20, std::nullopt, std::nullopt}, 1, {Kind::Failed, 0}},
      {"placed without a turret", qp::StrategicDeployableRequest{1, 1, std::nullopt, std::nullopt}, 1,
       {Kind::Failed, 0}},
      {"placed on turret 0", qp::StrategicDeployableRequest{1, 1, 0, std::nullopt}, 1, {Kind::Failed, 0}},
  };
  for (const Case& c : cases) {
    // An absent record is handed over as a null pointer, which has to read as still waiting.
    EXPECT_EQ(dv::read_request_answer(c.record ? &*c.record : nullptr, c.revision), c.answer) << c.name;
  }
}

// The submitted request waits for its answer and for the turret it names;
// the accepted turret is captured once it is 720 permille fabricated with
// nine parts presented, and the verdict follows 20 frames later.
TEST(DeployableVisualObserve, AcceptsTheReplicatedTurretThenCapturesItsFabrication) {
  Journal journal;
  FakeProductHost host{journal};
  dv::DeployableVisualAcceptance scenario = configured(host);
  scenario.stage = dv::Stage::RequestSubmitted;
  scenario.revision = 1;
  // Twenty parts are more than the nine required, so the fabrication permille alone decides when
  // this test captures.
  const qpres::PresentationFrame twenty = picture(20, 0, 5);

  ASSERT_TRUE(scenario.observe(host, answered(std::nullopt), &twenty));
  const qp::StrategicDeployableRequest placed{1, 1, static_cast<std::int64_t>(kTurret), std::nullopt};
  // The answer already names turret 9, but the state holds no turrets. That is a wait and not a
  // failure, because the turret may arrive in a later state.
  ASSERT_TRUE(scenario.observe(host, answered(placed), &twenty));
  EXPECT_EQ(scenario.stage, dv::Stage::RequestSubmitted) << "the turret is not replicated yet";
  EXPECT_TRUE(host.logs.empty());

  // At 719 permille the turret can be accepted but not captured, which keeps the two steps apart.
  ASSERT_TRUE(scenario.observe(host, answered(placed, {fabricating(719, 1000)}), &twenty));
  EXPECT_EQ(scenario.stage, dv::Stage::Accepted);
  EXPECT_EQ(scenario.accepted, kTurret);
  EXPECT_EQ(host.lines_of("deployable-visual"),
            (std::vector<std::string>{"[deployable-visual] request-accepted revision=1 deployable=9 replicated=true"}));

  ASSERT_TRUE(scenario.observe(host, answered(placed, {fabricating(720, 1000)}), &twenty));
  EXPECT_EQ(scenario.stage, dv::Stage::Captured);
  // These 19 frames must all stay in Captured; the twentieth, below, gives the verdict.
  for (int i = 1; i < 20; ++i) ASSERT_TRUE(scenario.observe(host, answered(placed, {fabricating(900, 1000)}), &twenty));
  EXPECT_EQ(scenario.stage, dv::Stage::Captured);
  ASSERT_TRUE(scenario.observe(host, answered(placed, {fabricating(900, 1000)}), &twenty));
  EXPECT_EQ(scenario.stage, dv::Stage::Passed);
  // The capture line keeps 720 although later frames report 900, and it appears once: the evidence
  // belongs to the frame that first met both conditions.
  EXPECT_EQ(host.lines_of("deployable-visual"),
            (std::vector<std::string>{
                "[deployable-visual] request-accepted revision=1 deployable=9 replicated=true",
                "[deployable-visual] fabrication-capture deployable=9 progressPermille=720 lifecycle=0 parts=20 "
                "serviceFields=0 uiPaints=5 desktopCapture=false",
                "[deployable-visual] scenario-passed request=true operator=true heatmap=true ghost=true "
                "fabrication=true compiledParts=true replicated=true"}));
}

TEST(DeployableVisualObserve, TheCaptureNeedsSevenHundredTwentyPermilleAndNineParts) {
  const qpres::PresentationFrame twenty = picture(20, 0, 0);
  // Eight parts and three service fields make eleven turret meshes, so counting the fields as
  // parts would wrongly pass the limit of nine.
  const qpres::PresentationFrame eight = picture(8, 3, 0);
  struct Case {
    const char* name;
    std::int32_t progress;
    std::int32_t total;
    const qpres::PresentationFrame* frame;
    bool captured;
  };
  const Case cases[] = {
      {"719 permille with 20 parts", 719, 1000, &twenty, false},
      {"720 permille with 20 parts", 720, 1000, &twenty, true},
      {"720 permille of a total of 25", 18, 25, &twenty, true},
      {"720 permille with 8 parts", 720, 1000, &eight, false},
      {"720 permille, nothing published", 720, 1000, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeProductHost host{journal};
    dv::DeployableVisualAcceptance scenario = configured(host);
    scenario.stage = dv::Stage::Accepted;
    scenario.accepted = kTurret;
    // The state carries no answer any more: once accepted, the turret is followed by its number. A
    // frame that does not yet qualify, even a null one, still succeeds and leaves the scenario
    // waiting.
    ASSERT_TRUE(scenario.observe(host, answered(std::nullopt, {fabricating(c.progress, c.total)}), c.frame));
    EXPECT_EQ(scenario.stage, c.captured ? dv::Stage::Captured : dv::Stage::Accepted);
    EXPECT_EQ(host.logs.size(), c.captured ? 1u : 0u);
  }
}

// A missing turret means different things by stage: before acceptance the scenario waits for it,
// afterwards its absence fails the run. The second row supplies turret 10 of the same player, so
// finding just any turret of that owner is not enough.
TEST(DeployableVisualObserve, ARefusalOrALostTurretFails) {
  struct Case {
    const char* name;
    dv::Stage stage;
    qp::StrategicState world;
  };
  const Case cases[] = {
      {"the request refused", dv::Stage::RequestSubmitted,
       answered(qp::StrategicDeployableRequest{1, 4, std::nullopt, std::nullopt})},
      {"the accepted turret no longer replicated", dv::Stage::Accepted,
       answered(std::nullopt, {StateRecords::turret(kTurret + 1, kPlayer, ReplicatedTeam::A, 0, 0, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeProductHost host{journal};
    dv::DeployableVisualAcceptance scenario = configured(host);
    scenario.stage = c.stage;
    scenario.revision = 1;
    scenario.accepted = kTurret;
    EXPECT_EQ(scenario.observe(host, c.world, nullptr).error(), 84u);
    EXPECT_TRUE(host.logs.empty());
  }
}

// The switchboard holds the scenario while its switch is on, carries the
// playtest's lobby ready once without touching the rest of the command,
// lays its camera over from configuration on and forgets it at reset.
TEST(DeployableVisualSwitchboard, HoldsCarriesTheReadyAndShowsTheCamera) {
  Journal journal;
  FakeProductHost host{journal};
  qorv_game_product_testing::RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::ScenarioSwitchboard board;
  EXPECT_FALSE(board.holds_playtest_acceptance(app, gp::PlaytestAcceptance::DeployableVisual));
  // With the switch off the preparation succeeds and does nothing, so callers can run it without
  // testing the switch; no slot is created.
  EXPECT_TRUE(board.prepare_deployable_visual_acceptance(app, host));
  EXPECT_FALSE(board.deployable_visual);

  app.launch_switches.scenarios.deployable_visual = true;
  EXPECT_TRUE(board.holds_playtest_acceptance(app, gp::PlaytestAcceptance::DeployableVisual));
  EXPECT_FALSE(board.arm_playtest_acceptance(gp::PlaytestAcceptance::DeployableVisual, app, host))
      << "no same-process authority";
  // Unconfigured, the preparation and the observer wait.
  EXPECT_TRUE(board.prepare_deployable_visual_acceptance(app, host));
  EXPECT_TRUE(board.run(gp::ScenarioHook::DeployableVisual, app, host));
  // The slot exists by now but has no staged record, so it offers no camera. The assertion also
  // guards the dereferences further down.
  ASSERT_TRUE(board.deployable_visual);
  EXPECT_FALSE(board.cameras().deployable);

  recorded.parts.relay->assigned = kPlayer;
  recorded.parts.relay->lobby =
      qorv_game_product_testing::seated_lobby(kPlayer, qp::LobbyController::Human, qp::LobbyPhase::Lobby);
  gp::LiveCommand command;
  // This request stands for what the player had already put in the command, and it has to survive
  // when the ready is added.
  command.control.deployable_request = qp::DeployableRequest{qorv_simulation::DeployableControlAction::cancel(), 4};
  ASSERT_TRUE(board.prepare_acceptance_command(app, host, command, 0.016f));
  EXPECT_TRUE(command.lobby_ready);
  EXPECT_TRUE(command.control.deployable_request);
  // The lobby has not changed between the two commands, so what holds back a second ready is the
  // board's own memory of having sent it.
  gp::LiveCommand next;
  ASSERT_TRUE(board.prepare_acceptance_command(app, host, next, 0.016f));
  EXPECT_FALSE(next.lobby_ready) << "once";

  ASSERT_TRUE(board.deployable_visual->configure(host, staged_at()));
  EXPECT_EQ(board.cameras().deployable, dv::scenario_camera(staged_at().position));
  // The stage is passed on as a number: 0 for OperatorSetUp and 3 for Accepted, following the
  // order in which the scenario goes through its stages. Placing a new stage between them would
  // shift these values.
  EXPECT_EQ(board.cameras().deployable_stage, 0);
  board.deployable_visual->stage = dv::Stage::Accepted;
  EXPECT_EQ(board.cameras().deployable_stage, 3);
  // Reset drops the whole slot, and the camera overlay goes with it, although the scenario had
  // reached a later stage.
  board.reset();
  EXPECT_FALSE(board.deployable_visual);
  EXPECT_FALSE(board.cameras().deployable);
}

}  // namespace
}  // namespace deployable_visual_test
