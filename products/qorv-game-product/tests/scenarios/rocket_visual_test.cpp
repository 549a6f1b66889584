// The rocket visual acceptance's stage machine over samples built here: the
// targeting lines, the flare camera, the review's warhead, the splash, the
// paced retirement, the passed line's charge frames and every stage's
// timeout, frame by frame through the command step and the observer as the
// application runs them.
#include "qorv_game_product/scenarios/rocket_visual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qorv_arena_data/power_graph.h"
#include "qorv_game_product/launch_switches.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "support/fake_product_host.h"
#include "support/journal.h"

namespace rocket_visual_test {
namespace {

namespace gp = qorv_game_product;
namespace rvs = qorv_game_product::acceptance_rocket_visual;
namespace rv = qorv_server::rocket_visual_acceptance;
namespace stage = rvs::stage;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// Slots double as the player ids in the log lines. The target, 7, has a higher id than the farther
// enemy, 5, so picking the lowest id instead of the nearest ship would show up as a wrong target.
constexpr std::uint8_t kLauncher = 0;
constexpr std::uint8_t kAlly = 1;
constexpr std::uint8_t kNearEnemy = 4;
constexpr std::uint8_t kTarget = 7;
constexpr std::uint8_t kFarEnemy = 5;

// The formation the authority stages for launcher 0 at (100, 20, 50): the
// near enemy behind, enemies 5 and 7 ahead, ally 1 aside.
rvs::RocketRecord formation_record() {
  // Slots 4, 5 and 7 come out of the plan with 7 as the target, 180 ahead of the launcher, and 5
  // farther off. The expected distances in the targeting lines rest on this input.
  const std::uint8_t enemies[] = {kNearEnemy, kFarEnemy, kTarget};
  const std::uint8_t allies[] = {kAlly};
  // The plan is dereferenced directly below, so the launcher and slot lists must be ones for which
  // a formation exists.
  const auto formation = rv::plan_formation({100.0f, 20.0f, 50.0f}, kLauncher, enemies, allies);
  rvs::RocketRecord record;
  record.launcher = kLauncher;
  record.staged.formation = *formation;
  return record;
}

// What the fake actions were asked and answer.
class FakeActions final : public rvs::RocketVisualActions {
 public:
  // Empty by default, so the acquisition stage finds nobody and keeps waiting; the timeout table
  // relies on that.
  std::optional<std::uint8_t> acquired;
  bool retained = true;
  bool relocations_accepted = true;
  // One rocket is the count a paced retirement must report. A test sets 2 to make the run fail.
  std::expected<std::uint8_t, std::string> retired = 1;
  // The answer is an index into the sample's sockets: 1 picks the one the fixture names
  // "relay-north".
  std::expected<std::uint16_t, std::string> service = std::uint16_t{1};
  // A default-constructed expected with a void value holds success, so staging the threat succeeds
  // unless a test says otherwise.
  std::expected<void, std::string> threat;
  std::optional<rvs::FlareRecord> flare;
  // Empty means no replay to show, which keeps the replay selection waiting until its timeout on
  // frame 61.
  std::optional<ReplaySelection> selection;
  struct Relocation {
    std::uint8_t slot;
    gp::Vec3 position;
    float yaw;
  };
  // Kept in call order; the splash test expects the launcher's move first and the target's second.
  std::vector<Relocation> relocations;
  std::optional<gp::Vec3> inspection;
  // Starts at 255 so that a request for view 0 can be told from no request.
  std::uint8_t view = 255;

  std::optional<std::uint8_t> acquire_target() override { return acquired; }
  bool retain_target(std::uint8_t) override { return retained; }
  // The move is recorded before the answer is given, so a refused relocation still appears in the
  // list.
  bool relocate(std::uint8_t slot, const gp::Vec3& position, float yaw) override {
    relocations.push_back({slot, position, yaw});
    return relocations_accepted;
  }
  std::expected<std::uint8_t, std::string> retire_paced() override { return retired; }
  std::expected<std::uint16_t, std::string> stage_service() override { return service; }
  std::expected<void, std::string> stage_flare_threat() override { return threat; }
  std::optional<rvs::FlareRecord> flare_record() override { return flare; }
  void set_inspection_point(std::optional<gp::Vec3> point) override { inspection = point; }
  void follow_designated_target() override {}
  void request_view(std::uint8_t v) override { view = v; }
  std::optional<ReplaySelection> seek_replay(std::uint8_t) override { return selection; }
};

// Three cells of 1000 match the full charge of 1000 the tests use, so a ship built with the
// default has every cell charged. The last member starts at zero.
rvs::ShipSample ship(std::uint8_t slot, float shield, float armor, std::array<std::uint32_t, 3> cells = {1000, 1000, 1000}) {
  return {slot, shield, armor, cells, 0};
}

// A rocket or flare flying along +z at 80. Both the owned flag and the owner slot are set, so the
// scenario can tell the launcher's rockets from the target's. Kind 1 is the kinetic rocket and
// kind 2 the EMP one.
gp::world::RelayProjectile projectile(std::int32_t id, std::uint8_t kind, std::uint8_t owner) {
  gp::world::RelayProjectile p;
  p.id = id;
  p.kind = kind;
  p.owned = true;
  p.owner_slot = owner;
  p.velocity = {0.0f, 0.0f, 80.0f};
  return p;
}

// Holds the scenario together with the fake host, the fake actions and the world sample it is run
// against. Tests usually write scenario.stage and the few fields that stage reads, which enters
// the machine midway, then change ships, projectiles or the fake's answers between frames.
// GoogleTest builds a new fixture for each test, so nothing carries over.
struct RocketFrames : ::testing::Test {
  Journal journal;
  FakeProductHost host{journal};
  FakeActions actions;
  rvs::RocketVisualScenario scenario;
  // The order matters: tests reach the launcher as ships[0] and the ally as ships[1]. Shield and
  // armour of 100 each give every ship a total of 200, the splash baseline used below.
  std::vector<rvs::ShipSample> ships{ship(kLauncher, 100.0f, 100.0f), ship(kAlly, 100.0f, 100.0f),
                                     ship(kTarget, 100.0f, 100.0f)};
  std::vector<gp::world::RelayProjectile> projectiles;
  std::vector<qorv_arena_data::ArenaSocket> sockets;
  rvs::ObserverSample sample;

  RocketFrames() {
    scenario.record = formation_record();
    // Two entries make index 1 valid, the tower that the fake's service answer names.
    sockets.resize(2);
    sockets[1].id = "relay-north";
  }

  // Sets the world fields again on each call, so a test's change to ships, projectiles or sockets
  // reaches the next observation. Fields not set here, such as the inspection point and the arena
  // name, keep what the test gave them.
  rvs::ObserverSample& observed() {
    sample.world = true;
    sample.ships = ships;
    sample.projectiles = projectiles;
    sample.sockets = sockets;
    return sample;
  }
  // One frame as the application runs it: the command step, then the observer.
  std::expected<void, std::uint32_t> frame() {
    rvs::CommandSample command;
    command.playing = true;
    // The record comes from the scenario itself, so a test that replaces the scenario must give it
    // a record again before running frames.
    command.record = scenario.record;
    command.formation_shown = true;
    // A failing command step ends the frame with its own error code, and the observer does not run
    // on that frame.
    if (auto shaped = rvs::command_step(scenario, host, actions, command); !shaped) {
      return std::unexpected(shaped.error());
    }
    return rvs::observe(scenario, host, actions, observed());
  }
  // The frame on which the run failed (counted from 1), none within `most`.
  std::optional<std::uint32_t> failing_frame(std::uint32_t most) {
    for (std::uint32_t n = 1; n <= most; ++n) {
      const auto r = frame();
      if (!r) {
        // A non-fatal check, so a wrong error code is reported and the frame number is still
        // returned for the caller to compare.
        EXPECT_EQ(r.error(), rvs::kScenarioFailed);
        return n;
      }
    }
    // Empty differs from every expected frame number, so a stage that never times out fails the
    // caller's comparison.
    return std::nullopt;
  }
  // Takes error lines from every channel in the order written, which lets a test show that one
  // failure wrote exactly one such line.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& line : host.logs) {
      if (line.level == qorv_host_api::kLogError) out.push_back(line.message);
    }
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : host.logs) out.push_back(line.message);
    return out;
  }
};

// The three targeting lines name the launcher, the selection and the
// formation's evidence; eligible is the candidates less the one behind.
TEST_F(RocketFrames, TheAcquisitionWritesTheTargetingLinesAndFramesTheTarget) {
  // The answer must agree with the formation's own target, since the step checks it against the
  // record before writing anything.
  actions.acquired = kTarget;
  ASSERT_TRUE(frame());
  EXPECT_EQ(scenario.stage, stage::kReticle);
  EXPECT_EQ(host.lines_of("targeting"),
            std::vector<std::string>{"[targeting] acquired player=0 target=7 distanceSquared=32400 "
                                     "policy=nearest-forward-hostile tieBreak=player-id"});
  const auto smoke = host.lines_of("targeting-smoke");
  ASSERT_EQ(smoke.size(), 2u);
  EXPECT_EQ(smoke[0],
            "[targeting-smoke] acquired player=0 target=7 selectedDistanceSquared=32400 rejectedBehind=1 "
            "candidates=3 forwardEligible=2 policy=nearest-forward-hostile tieBreak=player-id");
  // Enemy 5 is the other forward one: 420 ahead, 34 to the side.
  EXPECT_EQ(smoke[1],
            "[targeting-smoke] nearest-proof player=0 selected=7 selectedDistanceSquared=32400 eligibleCount=2 "
            "eligible=5:177556,7:32400 rejectedBehind=1 exactMinimum=true policy=nearest-forward-hostile "
            "tieBreak=player-id");
  // The camera sits 30 short of the target's z, 200 against 230, and looks slightly down, from
  // 150.5 to 143.2, along the line from the launcher at z = 50.
  ASSERT_TRUE(scenario.proof_camera);
  EXPECT_EQ(scenario.proof_camera->eye, (gp::Vec3{100.0f, 150.5f, 200.0f}));
  EXPECT_EQ(scenario.proof_camera->target, (gp::Vec3{100.0f, 143.2f, 230.0f}));
  EXPECT_EQ(scenario.proof_camera->far_distance, 10000.0f);
}

// Until the world shows the staged formation, or outside play, the step
// neither acquires nor counts toward the acquisition's timeout.
TEST_F(RocketFrames, TheAcquisitionWaitsForTheFormationToShow) {
  actions.acquired = kNearEnemy;  // the old layout's nearest: wrong
  // The members are playing, record and formation shown. Here play is on but the formation has not
  // appeared; 100 steps are more than twice the 46 on which acquisition times out, so a running
  // counter would have failed the loop.
  rvs::CommandSample command{true, scenario.record, false};
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(rvs::command_step(scenario, host, actions, command));
  // The opposite half: the formation shows but play is off, and the same 100 steps must pass.
  command = {false, scenario.record, true};
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(rvs::command_step(scenario, host, actions, command));
  EXPECT_EQ(scenario.stage, stage::kAcquire);
  // Zero, not merely below the limit, proves that waiting spends none of the acquisition's time.
  EXPECT_EQ(scenario.stage_frames, 0u);
  EXPECT_TRUE(host.logs.empty());
  // Shown, the wrong enemy fails at once, writing nothing.
  command = {true, scenario.record, true};
  EXPECT_EQ(rvs::command_step(scenario, host, actions, command), std::unexpected(rvs::kScenarioFailed));
  EXPECT_TRUE(host.logs.empty());
}

// Calls the report directly, without the stage machine, to check the arithmetic of the candidate
// counts and the refusal of a selection the formation does not allow.
TEST(RocketTargeting, EligibleIsTheCandidatesLessOneAndRefusesAStranger) {
  Journal journal;
  FakeProductHost host{journal};
  rvs::RocketRecord none = formation_record();
  // With no enemies, taking away the one behind would give 0 - 1. The expected count stays at 0
  // rather than going negative or wrapping, and the report still succeeds.
  none.staged.formation.enemy_count = 0;
  ASSERT_TRUE(rvs::report_targeting_acceptance(host, none, kTarget));
  EXPECT_NE(host.lines_of("targeting-smoke")[0].find(" candidates=0 forwardEligible=0 "), std::string::npos);
  EXPECT_NE(host.lines_of("targeting-smoke")[1].find(" eligibleCount=0 "), std::string::npos);

  // Cleared so that the emptiness check below speaks only for the refused call.
  host.logs.clear();
  // The near enemy is behind: not a candidate, and nothing is written.
  EXPECT_EQ(rvs::report_targeting_acceptance(host, formation_record(), kNearEnemy),
            std::unexpected(rvs::kScenarioFailed));
  EXPECT_TRUE(host.logs.empty());
}

// The eye stands off the midpoint of the two points, to the side by r and up by 0.32 r. The cases
// fit r = 0.72 e held between 82 and 170: for e = 150 that is 108 and a rise of 34.56; for e = 10,
// 7.2 becomes 82; for e = 400, 288 becomes 170.
TEST(RocketFlareCamera, StandsBesideTheLineOutToAClampedDistance) {
  struct Case {
    const char* name;
    gp::Vec3 p1, p2;
    gp::Vec3 eye;
  };
  const Case cases[] = {
      // e = 10: r rises to 82, to the left of the line along +z.
      {"close", {0.0f, 10.0f, 0.0f}, {0.0f, 10.0f, 10.0f}, {-82.0f, 10.0f + 82.0f * 0.32f, 5.0f}},
      // e = 150: r = 108.
      {"middle", {0.0f, 0.0f, 0.0f}, {150.0f, 0.0f, 0.0f}, {75.0f, 108.0f * 0.32f, 108.0f}},
      // e = 400: r falls to 170.
      {"far", {0.0f, 0.0f, 400.0f}, {0.0f, 0.0f, 0.0f}, {170.0f, 170.0f * 0.32f, 200.0f}},
      // One over the other: along +x.
      {"stacked", {5.0f, 0.0f, 5.0f}, {5.0f, 40.0f, 5.0f}, {87.0f, 20.0f + 82.0f * 0.32f, 5.0f}},
  };
  for (const Case& c : cases) {
    const gp::Camera camera = rvs::rocket_flare_camera(c.p1, c.p2);
    // The eye comes from products such as 108 x 0.32 that floats round, so it is compared within a
    // tolerance. The midpoint uses only sums and halves of small whole numbers and is compared
    // exactly.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(camera.eye[i], c.eye[i], 1e-3f) << c.name << " axis " << i;
    const gp::Vec3 m{(c.p1[0] + c.p2[0]) / 2, (c.p1[1] + c.p2[1]) / 2, (c.p1[2] + c.p2[2]) / 2};
    EXPECT_EQ(camera.target, m) << c.name;
    EXPECT_EQ(camera.field_of_view_degrees, 60.0f) << c.name;
    // The stacked pair has no horizontal direction to stand beside, so this also guards against a
    // camera made from a zero-length vector.
    EXPECT_TRUE(gp::is_valid(camera)) << c.name;
  }
}

// A review leaves the replay out, presses its warhead, and the first
// rocket must carry it.
TEST_F(RocketFrames, AReviewPressesItsWarheadAndRefusesAnotherRocket) {
  // Both switches are set on purpose: review 1 selects the EMP warhead and must win over the
  // replay.
  gp::RocketSmokeSwitch switches;
  switches.ordnance_replay = true;
  switches.review = 1;
  // This replaces the whole scenario, including the record the fixture put in, which is why the
  // record is set again before the first step.
  scenario = rvs::make_scenario(switches);
  EXPECT_FALSE(scenario.replay);
  ASSERT_EQ(scenario.review.profile, rvs::ReviewProfile::Emp);
  scenario.record = formation_record();
  // Enters at the press, skipping acquisition and the reticle stages, which other tests cover.
  scenario.stage = stage::kInitialPress;

  rvs::CommandSample command{true, scenario.record};
  const auto pressed = rvs::command_step(scenario, host, actions, command);
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(pressed->guided);
  EXPECT_EQ(pressed->warhead, rvs::ReviewProfile::Emp);
  EXPECT_EQ(pressed->designate, kTarget);
  EXPECT_EQ(host.lines_of("rocket-smoke"),
            std::vector<std::string>{"[rocket-smoke] control=guided-press stage=initial owner=rendered-command"});
  // The same sample a second time: the press lasts a single step, and its release is what moves
  // the machine on to waiting for the launch.
  const auto released = rvs::command_step(scenario, host, actions, command);
  ASSERT_TRUE(released);
  EXPECT_FALSE(released->guided);
  EXPECT_EQ(scenario.stage, stage::kLaunchWait);

  // A kinetic rocket of the launcher is not the reviewed one.
  const rvs::RocketVisualScenario waiting = scenario;
  projectiles = {projectile(1003, 1, kLauncher)};
  EXPECT_EQ(rvs::observe(scenario, host, actions, observed()), std::unexpected(rvs::kScenarioFailed));

  // Back to the state saved before the failed observation, so the EMP rocket is judged from the
  // same start as the kinetic one.
  scenario = waiting;
  host.logs.clear();
  projectiles = {projectile(1004, 2, kLauncher)};
  // One cell is spent by the launch, and the two left are the rockets=2 of the line. The full
  // charge still comes out as 1000, so it is not taken from the empty cell.
  ships[0].cells = {0, 1000, 1000};
  ASSERT_TRUE(rvs::observe(scenario, host, actions, observed()));
  EXPECT_EQ(host.lines_of("rocket-smoke"),
            (std::vector<std::string>{"[detonation-review] phase=launch profile=emp projectile=1004 kind=emp-rocket",
                                      "[rocket-smoke] launched player=0 target=7 rockets=2"}));
  EXPECT_TRUE(scenario.review.launched);
  EXPECT_EQ(scenario.full_charge, 1000u);
  EXPECT_EQ(scenario.stage, stage::kSplashSetup);
}

// The splash waits while any of the three is only equal to its baseline,
// then writes the losses and stages the paced pair.
TEST_F(RocketFrames, TheSplashWaitsForAllThreeToFall) {
  scenario.stage = stage::kSplash;
  // The baselines are shield plus armour, 100 + 100 for each of the three ships.
  scenario.splash = {true, 200.0f, 200.0f, 200.0f};
  // The totals are now 190 for the launcher, 200 for the ally and 140 for the target. The ally
  // still equals its baseline, so the stage must hold although the other two have lost 10 and 60.
  ships = {ship(kLauncher, 90.0f, 100.0f), ship(kAlly, 100.0f, 100.0f), ship(kTarget, 40.0f, 100.0f)};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rvs::observe(scenario, host, actions, observed()));
  EXPECT_EQ(scenario.stage, stage::kSplash);
  EXPECT_TRUE(host.logs.empty());

  // The ally's total falls to 199.5. A loss of 0.5 is enough, and the line reports it unrounded.
  ships[1].shield = 99.5f;
  ASSERT_TRUE(rvs::observe(scenario, host, actions, observed()));
  EXPECT_EQ(host.lines_of("rocket-smoke"),
            std::vector<std::string>{"[rocket-smoke] splash enemy=60 ally=0.5 launcher=10"});
  EXPECT_EQ(scenario.stage, stage::kPacedReady);
  // The pair is placed at height 140 with 180 between them in z, the target turned by 180 degrees.
  // The launcher must be moved first.
  ASSERT_EQ(actions.relocations.size(), 2u);
  EXPECT_EQ(actions.relocations[0].slot, kLauncher);
  EXPECT_EQ(actions.relocations[0].position, (gp::Vec3{100.0f, 140.0f, 50.0f}));
  EXPECT_EQ(actions.relocations[1].slot, kTarget);
  EXPECT_EQ(actions.relocations[1].position, (gp::Vec3{100.0f, 140.0f, 230.0f}));
  EXPECT_EQ(actions.relocations[1].yaw, 180.0f);
}

// A paced launch whose retirement takes two rockets ends the run.
TEST_F(RocketFrames, APacedRetirementOfTwoRocketsFails) {
  scenario.stage = stage::kPacedCommit;
  scenario.full_charge = 1000;
  // Three cells were charged before and two are now, and that drop is how the observer recognises
  // that a paced launch happened.
  scenario.charged_cells = 3;
  ships[0].cells = {1000, 0, 1000};
  actions.retired = std::uint8_t{2};
  EXPECT_EQ(rvs::observe(scenario, host, actions, observed()), std::unexpected(rvs::kScenarioFailed));
  // The commit line is written before the retirement is asked for, so it stays in the log even
  // when the retirement then fails the run.
  EXPECT_EQ(host.lines_of("rocket-smoke"),
            (std::vector<std::string>{"[rocket-smoke] paced-commit chargedBefore=3 chargedAfter=2 cadenceTicks=production",
                                      "[rocket-smoke] phase=paced-retire count=2 expected=1"}));
  // Only the retirement line is at error level; the commit line before it is an ordinary one.
  EXPECT_EQ(errors(), std::vector<std::string>{"[rocket-smoke] phase=paced-retire count=2 expected=1"});
}

// The second paced launch stages the service tower and reports the cells.
TEST_F(RocketFrames, TheSecondPacedLaunchStagesTheTower) {
  scenario.stage = stage::kPacedCommit;
  // One paced launch is already counted, so the drop seen here is the second, the one that leads
  // to the tower and the rearm stage.
  scenario.paced_launches = 1;
  scenario.full_charge = 1000;
  scenario.charged_cells = 2;
  // A cell at 500 of 1000 is not charged. Only the third counts, so the number falls from 2 to 1
  // and the launch is recognised.
  ships[0].cells = {500, 0, 1000};
  ships[0].reserved = 120;
  ASSERT_TRUE(rvs::observe(scenario, host, actions, observed()));
  EXPECT_EQ(scenario.stage, stage::kRearm);
  // The index is the fake's service answer, and the line names the socket at that index.
  EXPECT_EQ(scenario.tower, 1);
  EXPECT_EQ(host.lines_of("rocket-smoke").back(),
            "[rocket-smoke] cell-charge-start tower=relay-north cells=500,0,1000 current=production reserved=120");
}

// chargeFrames is the frame count of stage 20 when the line is written.
TEST_F(RocketFrames, ThePassedLineCountsItsFramesInStageTwenty) {
  scenario.stage = stage::kPassed;
  scenario.full_charge = 1000;
  scenario.tower = 1;
  ships[0].cells = {1000, 520, 1000};
  // Set on the sample directly, since observed() leaves this field alone. The stage needs it in
  // order to pass.
  sample.inspection_point = true;
  sample.arena_name = "rift-crucible";
  // Frames 1 to 35 must write nothing. The observation after the loop is the 36th, and the number
  // it prints is that count.
  for (int i = 1; i < 36; ++i) ASSERT_TRUE(rvs::observe(scenario, host, actions, observed()));
  EXPECT_TRUE(host.logs.empty());
  ASSERT_TRUE(rvs::observe(scenario, host, actions, observed()));
  const auto lines = host.lines_of("rocket-smoke");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[rocket-smoke] passed arena=rift-crucible cells=1000,520,1000 chargeFrames=36 towerService=true "
            "pacedLaunches=true flareDiversion=true flareImpactDetonation=true ownerBlastClear=true "
            "flareVisible=false incomingActive=false modelPresentation=true kineticVisible=true empVisible=true "
            "cameraPitch=source-exact explicitProofCamera=true");
  EXPECT_EQ(scenario.stage, stage::kDone);

  // Without the inspection point the stage fails at once.
  scenario.stage = stage::kPassed;
  sample.inspection_point = false;
  EXPECT_EQ(rvs::observe(scenario, host, actions, observed()), std::unexpected(rvs::kScenarioFailed));
}

// The flare is judged by the record: its diversion moves the camera
// between flare and rocket, its impact shows the ordnance model.
TEST_F(RocketFrames, TheFlareDivertsThenInterceptsTheRocket) {
  namespace flag = rv::flare_flag;
  scenario.stage = stage::kDiversion;
  scenario.full_charge = 1000;
  // The middle cell at 300 is not full, so the diverted line reports cells=2.
  ships[0].cells = {1000, 300, 1000};
  // The flare belongs to the launcher and the incoming kinetic rocket to the target, the two
  // objects the diverted line calls visible and active.
  projectiles = {projectile(2001, 3, kLauncher), projectile(1010, 1, kTarget)};
  rvs::FlareRecord flare;
  flare.flags.bits = flag::kWritten | flag::kRocketLive | flag::kRocketArmed | flag::kFlareLive |
                     flag::kFlareDiverted | flag::kFlareRisen;
  flare.flare_sequence = 9;
  // The same number as the flare's own sequence ties the diversion to this flare; the impact is
  // later judged against it.
  flare.incoming_diversion_sequence = 9;
  // An age of 0.8 is past the rise time of 0.5, in agreement with the risen flag.
  flare.flare_age_seconds = 0.8f;
  flare.rise_seconds = 0.5f;
  flare.hold_height = 18.0f;
  flare.minimum_clearance = 30.0f;
  flare.flare_position = {100.0f, 160.0f, 60.0f};
  flare.incoming_position = {100.0f, 150.0f, -60.0f};
  actions.flare = flare;
  scenario.flare = flare;
  ASSERT_TRUE(frame());
  EXPECT_EQ(scenario.stage, stage::kFlareCamera);
  EXPECT_EQ(host.lines_of("flare-smoke"),
            std::vector<std::string>{"[flare-smoke] diverted owner=0 sequence=9 consumed=true cells=2 "
                                     "incomingActive=true flareVisible=true riseSeconds=0.5 holdHeight=18.0 "
                                     "minimumClearance=30.0"});
  // The flare is the first point and the rocket the second. Swapping them would put the eye on the
  // other side of the line.
  EXPECT_EQ(scenario.proof_camera, rvs::rocket_flare_camera(flare.flare_position, flare.incoming_position));

  // The camera stage holds the view for a while before the impact is judged; after these 12 frames
  // it has moved on.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(frame());
  EXPECT_EQ(scenario.stage, stage::kFlareImpact);

  // The live flags are gone and the interception and detonation flags have come, as after an
  // impact. The sequence stays 9, so this is the flare that diverted the rocket.
  flare.flags.bits = flag::kWritten | flag::kIntercepted | flag::kDetonated | flag::kFlareDiverted;
  flare.detonation_position = {100.0f, 155.5f, 2.0f};
  actions.flare = flare;
  ASSERT_TRUE(frame());
  EXPECT_EQ(host.lines_of("flare"),
            std::vector<std::string>{"[flare] intercepted sequence=9 detonation=true position=100,155.5,2"});
  EXPECT_EQ(host.lines_of("ordnance-model-smoke"),
            std::vector<std::string>{"[ordnance-model-smoke] asset=models/ordnance/guided-rocket-v1.glb "
                                     "collider=0.42,0.42,1.7937598 scale=1.0,1.0,1.0 kinetic=1.0,0.24,0.025 "
                                     "emp=0.025,0.72,1.0"});
  // The point shares the launcher's x and z, 100 and 50, at height 164. The next stage fails
  // without an inspection point, so it must be set here.
  EXPECT_EQ(actions.inspection, (gp::Vec3{100.0f, 164.0f, 50.0f}));
  EXPECT_EQ(scenario.stage, stage::kPassed);
}

// An interception by another flare than the one that diverted the rocket
// is the owner hit: the shield and armour it had when the threat was staged.
TEST_F(RocketFrames, AnImpactOfAnotherFlareFailsWithTheOwnersDamage) {
  namespace flag = rv::flare_flag;
  scenario.stage = stage::kFlareImpact;
  // The scenario remembers flare 9 while the record below reports flare 10. That mismatch alone
  // turns an intercepted, detonated impact into a failure.
  scenario.flare_sequence = 9;
  scenario.owner_before = {100.0f, 100.0f};
  rvs::FlareRecord flare;
  flare.flags.bits = flag::kWritten | flag::kIntercepted | flag::kDetonated;
  flare.flare_sequence = 10;
  flare.source_shield = 20.0f;
  flare.source_armor = 95.0f;
  actions.flare = flare;
  // The observer is called here without the command step, so the record is put into the scenario
  // as well as the fake.
  scenario.flare = flare;
  EXPECT_EQ(rvs::observe(scenario, host, actions, observed()), std::unexpected(rvs::kScenarioFailed));
  EXPECT_EQ(errors(), std::vector<std::string>{"[flare-smoke] phase=impact owner-damaged shieldBefore=100 "
                                               "shieldAfter=20 armorBefore=100 armorAfter=95"});
}

// Every waiting stage fails on the frame its counter reaches its limit,
// never before, writing its level-3 line first where it has one.
TEST_F(RocketFrames, EachStageTimesOutOnItsFrame) {
  // Written but otherwise without flags: a record exists and nothing has happened to the flare, so
  // the diversion and impact stages can only wait. It is the flags: 1 in the diversion's
  // diagnostic.
  rvs::FlareRecord quiet;
  quiet.flags.bits = rv::flare_flag::kWritten;
  struct Case {
    const char* name;
    std::uint8_t stage;
    std::uint32_t frame;
    std::string line;  // the level-3 line's start; empty: none
  };
  // Frames count from 1, so acquisition survives 45 and fails on the 46th. The review fails on its
  // 600th and the paced stages on their 601st, which is why each stage is pinned to its own
  // number.
  const Case cases[] = {
      {"acquisition", stage::kAcquire, 46, ""},
      {"reticle", stage::kReticle, 46, "[targeting-smoke] reticle timeout targetVisible=false offscreenIndicator=false"},
      {"offscreen", stage::kOffscreen, 46, ""},
      {"reticle regained", stage::kReticleRegained, 46, ""},
      {"launch wait", stage::kLaunchWait, 61,
       "[rocket-smoke] phase=launch-wait timeout diagnostic=RocketVisualAuthorityDiagnostic { fixed_tick: 0, "},
      {"splash", stage::kSplash, 181, "[rocket-smoke] phase=splash-wait timeout diagnostic="},
      {"review", stage::kReviewComplete, 600, ""},
      {"paced ready", stage::kPacedReady, 601, "[rocket-smoke] phase=paced-ready timeout diagnostic="},
      {"paced commit", stage::kPacedCommit, 601, "[rocket-smoke] phase=paced-wait timeout diagnostic="},
      {"rearm", stage::kRearm, 1051, "[rocket-smoke] phase=rearm timeout cells=[1000, 0, 1000] capacity=1000 "},
      {"diversion", stage::kDiversion, 91,
       "[flare-smoke] phase=diversion timeout diagnostic=RocketFlareAuthorityDiagnostic { flags: 1, "},
      {"flare impact", stage::kFlareImpact, 181, "[flare-smoke] phase=impact timeout diagnostic="},
      {"replay start", stage::kReplaySelect, 61, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.logs.clear();
    // A new scenario for each case clears the frame counter and whatever the previous stage left
    // behind.
    scenario = rvs::RocketVisualScenario{};
    scenario.record = formation_record();
    // A launch still pending keeps the paced stage from firing.
    scenario.record->staged.guided.guided_pending = true;
    scenario.review.profile = rvs::ReviewProfile::KineticRocket;
    scenario.stage = c.stage;
    scenario.full_charge = 1000;
    // Two matches the two full cells set below, so the paced commit sees no drop and takes nothing
    // for a launch.
    scenario.charged_cells = 2;
    // Equal to the totals of the undamaged ships, so the splash never sees a loss.
    scenario.splash = {true, 200.0f, 200.0f, 200.0f};
    scenario.flare = quiet;
    actions.flare = quiet;
    // The empty middle cell keeps the rearm stage from finishing and appears in its timeout line.
    ships[0].cells = {1000, 0, 1000};
    // The bound of 1200 lies above the longest wait, 1051, so every stage has room to fail by
    // itself.
    EXPECT_EQ(failing_frame(1200), c.frame);
    // The machine must neither have moved on before the limit nor change stage as it fails.
    EXPECT_EQ(scenario.stage, c.stage);
    const auto failures = errors();
    if (c.line.empty()) {
      EXPECT_TRUE(failures.empty());
    } else {
      ASSERT_EQ(failures.size(), 1u);
      // Only the start is compared, because the rest of a line holds the full diagnostic, whose
      // form has its own test.
      EXPECT_TRUE(failures[0].starts_with(c.line)) << failures[0];
    }
  }
}

// Pins the exact text of both diagnostics, since the timeout lines embed it. Fields left at their
// defaults are checked too, so a new, renamed or reordered field shows up here.
TEST(RocketDiagnostic, PrintsInDebugForm) {
  rv::RocketVisualAuthorityDiagnostic d;
  d.fixed_tick = 42;
  d.guided_pending = true;
  // A rejection that is present prints wrapped in Some, by its enumerator's name.
  d.guided_rejection = qorv_runtime::GuidedWeaponRejection::NoTarget;
  d.ordnance_cells_milli = {1000, 0, 250};
  d.last_guided_launch_sequence = 3;
  EXPECT_EQ(rvs::debug_form(d),
            "RocketVisualAuthorityDiagnostic { fixed_tick: 42, strategic_tick: 0, input_tick: 0, guided_input: false, "
            "guided_trigger_held: false, guided_pending: true, guided_rejection: Some(NoTarget), "
            "last_guided_input_tick: 0, last_guided_trigger_fixed_tick: 0, last_guided_pending_fixed_tick: 0, "
            "available_energy_milli: 0, reserved_energy_milli: 0, ordnance_cells_milli: [1000, 0, 250], "
            "guided_launch_cadence_ticks_remaining: 0, last_guided_launch_sequence: 3 }");
  rvs::FlareRecord f;
  // A set id prints as Some(2), while the ids and sequences left alone print None instead of 0.
  f.flare_id = 2;
  // 0.25 is exact in binary and prints as written. Whole floats print without a decimal point, as
  // 0, unlike the 18.0 of the flare-smoke line.
  f.flare_age_seconds = 0.25f;
  EXPECT_EQ(rvs::debug_form(f),
            "RocketFlareAuthorityDiagnostic { flags: 0, incoming_projectile_id: None, "
            "incoming_diversion_sequence: None, incoming_position: [0, 0, 0], flare_id: Some(2), flare_sequence: None, "
            "flare_age_seconds: 0.25, flare_position: [0, 0, 0], detonation_position: [0, 0, 0], source_shield: 0, "
            "source_armor: 0, rise_seconds: 0, hold_height: 0, minimum_clearance: 0 }");
}

}  // namespace
}  // namespace rocket_visual_test
