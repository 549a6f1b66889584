// The relay deployment acceptance: the proof camera of each view and its far
// plane, the phases a presented construction passes through, the bit-exact
// camera check and the lines written, frame by frame over samples built
// here; and the observer's waiting through the switchboard.
#include "qorv_game_product/scenarios/relay_deployment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"

namespace relay_deployment_test {
namespace {

namespace gp = qorv_game_product;
namespace rd = qorv_game_product::relay_deployment;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;

constexpr gp::Vec3 kSocket{948.0f, 0.0f, 84.0f};
// Rift-crucible's 32 x 48 cells of 24 m: its larger extent.
constexpr float kExtent = 1152.0f;

// The views' cameras on one socket: offset, a target 18 above the socket,
// the field of view, near 0.1, the arena's far plane, no up vector.
TEST(RelayDeploymentCamera, EachViewFramesTheSocketFromItsOffset) {
  struct Case {
    std::uint8_t view;
    std::string_view name;
    gp::Vec3 eye;
    float fov;
  };
  const Case cases[] = {
      {0, "close", {896.0f, 30.0f, 40.0f}, 56.0f},
      {1, "chase", {860.0f, 46.0f, 8.0f}, 60.0f},
      {2, "tactical", {947.75f, 156.0f, 83.75f}, 52.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rd::view_name(c.view), c.name);
    const gp::Camera camera = rd::proof_camera(kSocket, c.view, kExtent);
    EXPECT_EQ(camera.eye, c.eye);
    EXPECT_EQ(camera.target, (gp::Vec3{948.0f, 18.0f, 84.0f}));
    EXPECT_EQ(camera.field_of_view_degrees, c.fov);
    EXPECT_EQ(camera.near_distance, 0.1f);
    EXPECT_EQ(camera.far_distance, 5000.0f);
    EXPECT_FALSE(camera.up);
    EXPECT_EQ(camera.last, 0.0f);
    EXPECT_TRUE(gp::is_valid(camera));
  }
  // A socket standing on its own height is framed from there.
  const gp::Camera raised = rd::proof_camera({10.0f, 6.0f, 20.0f}, 0, kExtent);
  EXPECT_EQ(raised.eye, (gp::Vec3{-42.0f, 36.0f, -24.0f}));
  EXPECT_EQ(raised.target, (gp::Vec3{10.0f, 24.0f, 20.0f}));
}

// The far plane reaches the corner of the sky around the arena: never
// below 5000, the sky at least 2400 across.
TEST(RelayDeploymentCamera, TheFarPlaneGrowsWithTheArena) {
  const std::pair<float, float> cases[] = {
      {0.0f, 5000.0f},          // no extent: the sky's own minimum
      {kExtent, 5000.0f},       // 2400 across: 4317, below the floor
      {2000.0f, 7088.2032f},    // 4000 across
      {10000.0f, 34801.016f},   // 20000 across
  };
  for (const auto& [extent, far] : cases) EXPECT_FLOAT_EQ(rd::proof_far_plane(extent), far) << extent;
}

TEST(RelayDeploymentPhase, TheProgressBandsNameThePhases) {
  struct Case {
    bool deployed;
    float permille;
    rd::Phase phase;
  };
  const Case cases[] = {
      {false, 1000.0f, rd::Phase::Empty},       {true, 0.0f, rd::Phase::Opening},
      {true, 199.99f, rd::Phase::Opening},      {true, 200.0f, rd::Phase::FrameLift},
      {true, 599.99f, rd::Phase::FrameLift},    {true, 600.0f, rd::Phase::Assembly},
      {true, 839.99f, rd::Phase::Assembly},     {true, 840.0f, rd::Phase::Commissioning},
      {true, 999.99f, rd::Phase::Commissioning}, {true, 1000.0f, rd::Phase::Operational},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rd::deployment_phase(c.deployed, c.permille), c.phase) << c.deployed << " " << c.permille;
  }
}

TEST(RelayDeploymentDigest, TwoLowerCaseDigitsPerByteInOrder) {
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 8 + 7);
  EXPECT_EQ(rd::encode_sha256(digest), "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
  EXPECT_EQ(rd::encode_sha256({}), std::string(64, '0'));
}

// The scenario started on socket 10 in the close view, fed one sample a
// frame.
struct Frames : ::testing::Test {
  Journal journal;
  FakeProductHost host{journal};
  rd::RelayDeploymentScenario scenario;
  gp::Camera proof = rd::proof_camera(kSocket, 0, kExtent);

  void SetUp() override {
    scenario.started = true;
    scenario.socket = 10;
    scenario.proof_camera = proof;
  }
  // A frame whose socket shows `permille` (none: no deployment yet), the
  // proof camera published unless `published` says otherwise.
  std::expected<void, std::uint32_t> frame(std::optional<float> permille,
                                           std::optional<gp::Camera> published = std::nullopt,
                                           bool digest = true) {
    rd::DeploymentSample sample;
    sample.deployed = permille.has_value();
    sample.presented_permille = permille.value_or(0.0f);
    sample.authority_permille = static_cast<std::uint16_t>(std::lround(permille.value_or(0.0f)));
    sample.published_camera = published ? published : std::optional<gp::Camera>(proof);
    if (digest) sample.transform_sha256 = std::array<std::uint8_t, 32>{0xab};
    return rd::report_deployment_phase(scenario, host, sample);
  }
  // The phase of every phase line, then "complete" with its phase count.
  std::vector<std::string> reported() const {
    std::vector<std::string> out;
    const auto field = [](const std::string& line, std::string_view key) {
      const auto at = line.find(key) + key.size();
      return line.substr(at, line.find(' ', at) - at);
    };
    for (const auto& line : host.lines_of("relay-deployment")) {
      out.push_back(line.starts_with("[relay-deployment] complete ") ? "complete phases=" + field(line, " phases=")
                                                                    : field(line, " phase="));
    }
    return out;
  }
};

// A construction the presentation shows jumping from 150 to 900 permille
// reports "opening" and then "commissioning": the phases between never
// show, and the completion counts the four lines written.
TEST_F(Frames, AJumpInProgressSkipsThePhasesBetween) {
  ASSERT_TRUE(frame(std::nullopt));
  ASSERT_TRUE(frame(150.0f));
  ASSERT_TRUE(frame(150.0f));  // the same phase again: nothing
  ASSERT_TRUE(frame(900.0f));
  ASSERT_TRUE(frame(620.0f));  // a lower phase: nothing
  ASSERT_TRUE(frame(1000.0f));
  EXPECT_EQ(reported(), (std::vector<std::string>{"empty", "opening", "commissioning", "operational",
                                                  "complete phases=4"}));
  EXPECT_TRUE(scenario.completed);
  // The full lines of the first deployed phase and of the completion.
  const auto lines = host.lines_of("relay-deployment");
  EXPECT_EQ(lines[1],
            "[relay-deployment] phase=opening cycle=1 socket=10 authorityPermille=150 presentationPermille=150.000 "
            "collision=false transformSha256=ab" +
                std::string(62, '0') +
                " view=close cameraPublished=true cameraPosition=896.000,30.000,40.000 "
                "cameraTarget=948.000,18.000,84.000");
  EXPECT_EQ(lines.back(), "[relay-deployment] complete socket=10 phases=4 collision=true view=close cameraPublished=true");
  for (const auto& line : host.logs) EXPECT_EQ(line.level, qorv_host_api::kLogInfo) << line.message;
}

TEST_F(Frames, EveryPhaseInTurnCompletesWithSix) {
  ASSERT_TRUE(frame(std::nullopt));
  for (const float p : {0.0f, 300.0f, 700.0f, 900.0f, 1000.0f}) ASSERT_TRUE(frame(p));
  EXPECT_EQ(reported(), (std::vector<std::string>{"empty", "opening", "frame-lift", "assembly", "commissioning",
                                                  "operational", "complete phases=6"}));
  // The relay collides from 840 permille on.
  const auto lines = host.lines_of("relay-deployment");
  EXPECT_NE(lines[3].find(" collision=false "), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find(" collision=true "), std::string::npos) << lines[4];
}

// Before the deployment shows, the proof camera set on that very frame has
// not been published: no published camera, or another one, is accepted.
TEST_F(Frames, PhaseEmptyAcceptsACameraNotYetPublished) {
  gp::Camera other = proof;
  other.eye[0] += 1.0f;
  EXPECT_EQ(rd::verify_relay_deployment_camera(host, rd::Phase::Empty, 0, proof, std::nullopt), false);
  EXPECT_EQ(rd::verify_relay_deployment_camera(host, rd::Phase::Empty, 0, proof, other), false);
  EXPECT_EQ(rd::verify_relay_deployment_camera(host, rd::Phase::Empty, 0, proof, proof), true);
  EXPECT_TRUE(host.logs.empty());

  rd::DeploymentSample sample;
  sample.transform_sha256 = std::array<std::uint8_t, 32>{};
  ASSERT_TRUE(rd::report_deployment_phase(scenario, host, sample));
  const auto lines = host.lines_of("relay-deployment");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[relay-deployment] phase=empty cycle=0 socket=10 authorityPermille=0 ")) << lines[0];
  EXPECT_NE(lines[0].find(" cameraPublished=false "), std::string::npos) << lines[0];
}

// From "opening" on, a published camera one bit off the proof camera in any
// field (or with an up vector the proof camera has not) fails, with the
// mismatch line at level 3.
TEST_F(Frames, ACameraOneBitOffFailsFromOpeningOn) {
  const auto bump = [](float v) { return std::nextafter(v, INFINITY); };
  struct Case {
    std::string_view field;
    gp::Camera camera;
  };
  std::vector<Case> cases;
  const auto with = [&](std::string_view field, auto change) {
    gp::Camera c = proof;
    change(c);
    cases.push_back({field, c});
  };
  with("eye", [&](gp::Camera& c) { c.eye[2] = bump(c.eye[2]); });
  with("target", [&](gp::Camera& c) { c.target[1] = bump(c.target[1]); });
  with("fov", [&](gp::Camera& c) { c.field_of_view_degrees = bump(c.field_of_view_degrees); });
  with("near", [&](gp::Camera& c) { c.near_distance = bump(c.near_distance); });
  with("far", [&](gp::Camera& c) { c.far_distance = bump(c.far_distance); });
  with("offset", [&](gp::Camera& c) { c.last = bump(c.last); });
  with("up", [&](gp::Camera& c) { c.up = gp::Vec3{0.0f, 1.0f, 0.0f}; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    for (const rd::Phase phase : {rd::Phase::Opening, rd::Phase::Operational}) {
      host.logs.clear();
      EXPECT_EQ(rd::verify_relay_deployment_camera(host, phase, 0, proof, c.camera).error(), 84u);
      ASSERT_EQ(host.logs.size(), 1u);
      EXPECT_EQ(host.logs[0].level, qorv_host_api::kLogError);
      EXPECT_TRUE(host.logs[0].message.starts_with("[relay-deployment] camera-mismatch phase=" +
                                                   std::string(rd::phase_name(phase)) + " view=close "))
          << host.logs[0].message;
    }
  }
}

TEST_F(Frames, TheMismatchLineNamesBothCameras) {
  ASSERT_TRUE(frame(std::nullopt));
  gp::Camera chase = rd::proof_camera(kSocket, 1, kExtent);
  EXPECT_EQ(frame(250.0f, chase).error(), 84u);
  EXPECT_EQ(host.lines_of("relay-deployment").back(),
            "[relay-deployment] camera-mismatch phase=frame-lift view=close expectedPosition=896.000,30.000,40.000 "
            "expectedTarget=948.000,18.000,84.000 expectedFov=56.000 actual=position=860.000,46.000,8.000 "
            "target=948.000,18.000,84.000 fov=60.000 near=0.100 far=5000.000 offset=0.000");
  host.logs.clear();
  scenario.last_phase = rd::kNoPhase;
  rd::DeploymentSample none;
  none.deployed = true;
  none.presented_permille = 300.0f;
  EXPECT_EQ(rd::report_deployment_phase(scenario, host, none).error(), 84u);
  EXPECT_TRUE(host.logs[0].message.ends_with(" actual=none")) << host.logs[0].message;
}

TEST_F(Frames, ANewPhaseWithoutDigestOrProofCameraFails) {
  EXPECT_EQ(frame(100.0f, std::nullopt, false).error(), 84u);
  EXPECT_TRUE(host.logs.empty());
  scenario.proof_camera.reset();
  EXPECT_EQ(frame(100.0f).error(), 84u);
  // An ignored phase needs neither.
  scenario.last_phase = static_cast<std::uint8_t>(rd::Phase::Assembly);
  EXPECT_TRUE(frame(700.0f, std::nullopt, false));
}

// Through the switchboard: the slot exists only with the switch, takes its
// view from it, waits without the authority's deployment, and its camera is
// the proof camera once set.
TEST(RelayDeploymentObserver, WaitsForTheFirstDeployment) {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::ScenarioSwitchboard board;
  ASSERT_TRUE(board.run(gp::ScenarioHook::RelayDeployment, app, host));
  EXPECT_FALSE(board.relay_deployment);

  app.launch_switches.scenarios.relay_deployment = gp::RelayDeploymentSwitch{2};
  gp::game_launch::FrontendScenario live_combat;
  live_combat.value = gp::game_launch::scenario::kPowerGridLiveCombat;
  app.remembered_scenario = live_combat;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(board.run(gp::ScenarioHook::RelayDeployment, app, host));
  ASSERT_TRUE(board.relay_deployment);
  EXPECT_EQ(board.relay_deployment->view, 2);
  EXPECT_FALSE(board.relay_deployment->started);
  EXPECT_FALSE(board.cameras().relay_deployment);
  EXPECT_TRUE(host.logs.empty());

  board.relay_deployment->proof_camera = rd::proof_camera(kSocket, 2, kExtent);
  EXPECT_EQ(board.cameras().relay_deployment, board.relay_deployment->proof_camera);
  board.reset();
  EXPECT_FALSE(board.relay_deployment);
}

}  // namespace
}  // namespace relay_deployment_test
