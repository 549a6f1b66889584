// The weapon launch-origin acceptance: its proof cameras in every view, the
// cannon's target pitch on the shipped ship, the launch audits, and the
// phase machine driven frame by frame over evidence written here and a
// real world presentation (its projectiles, shield flashes and launch-flash
// pool), through all six cases and the flash-capacity peak.
#include "qorv_game_product/scenarios/weapon_launch_origin.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv_game_product/world/world_presentation.h"
#include "qorv_runtime_testing/fixtures.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace weapon_launch_origin_test {
namespace {

namespace gp = qorv_game_product;
namespace wlo = qorv_game_product::acceptance_weapon_launch_origin;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using wlo::Phase;

constexpr std::uint8_t kLocal = 3;
constexpr std::uint8_t kTarget = 12;

// A case staged facing +z with y up: the side is +x.
const wlo::StagedWeaponLaunchCase kStaged{
    {10.0f, 20.0f, 260.0f}, {10.0f, 20.0f, 30.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}};

const vevo_daza_dove::PreparedShip& ship() { return qorv_runtime::testing::default_ship(); }
const vevo_daza_dove::ShipJoint& pitch_joint() {
  for (const auto& joint : ship().manifest().joints) {
    if (joint.id == "cannon-pitch") return joint;
  }
  throw std::logic_error("the shipped ship has no cannon-pitch joint");
}

// A float as the scenario lines print it.
std::string shortest(float value) {
  std::array<char, 64> text{};
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return std::string(text.data(), r.ptr);
}

void expect_near(const gp::Vec3& actual, const gp::Vec3& expected) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "axis " << i;
}

// ---- the cameras ----

TEST(WeaponLaunchOriginCamera, EachViewFramesTheLaunchAndTheImpact) {
  struct Case {
    std::uint8_t view;
    std::string_view name;
    gp::Vec3 plasma_eye, plasma_target;
    gp::Vec3 rocket_eye;
    gp::Vec3 impact_eye;
  };
  // Plasma looks 24 ahead of the muzzle (55 in the tactical view), rockets
  // at the cell itself, the impact at the aim point.
  const Case cases[] = {
      {0, "side", {170.0f, 28.0f, 54.0f}, {10.0f, 20.0f, 54.0f}, {170.0f, 28.0f, 30.0f}, {42.0f, 28.0f, 258.0f}},
      {1, "front", {10.0f, 26.0f, 214.0f}, {10.0f, 20.0f, 54.0f}, {10.0f, 26.0f, 190.0f}, {10.0f, 26.0f, 294.0f}},
      {2, "chase", {10.0f, 29.0f, 6.0f}, {10.0f, 20.0f, 54.0f}, {10.0f, 29.0f, -18.0f}, {10.0f, 29.0f, 232.0f}},
      {3, "tactical", {10.0f, 200.0f, 81.0f}, {10.0f, 20.0f, 85.0f}, {10.0f, 200.0f, 26.0f}, {10.0f, 54.0f, 256.0f}},
      {4, "distant-chase", {10.0f, 22.0f, -106.0f}, {10.0f, 20.0f, 54.0f}, {10.0f, 22.0f, -130.0f},
       {10.0f, 29.0f, 232.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wlo::view_name(c.view), c.name);
    const gp::Camera plasma = wlo::launch_camera(c.view, kStaged, wlo::LaunchKind::Plasma);
    EXPECT_EQ(plasma.eye, c.plasma_eye);
    EXPECT_EQ(plasma.target, c.plasma_target);
    const gp::Camera rocket = wlo::launch_camera(c.view, kStaged, wlo::LaunchKind::Rocket);
    EXPECT_EQ(rocket.eye, c.rocket_eye);
    EXPECT_EQ(rocket.target, kStaged.expected_origin);
    const gp::Camera impact = wlo::impact_camera(c.view, kStaged, kStaged.aim_point);
    EXPECT_EQ(impact.eye, c.impact_eye);
    EXPECT_EQ(impact.target, kStaged.aim_point);
    for (const gp::Camera& camera : {plasma, rocket, impact}) {
      EXPECT_EQ(camera.field_of_view_degrees, 60.0f);
      EXPECT_EQ(camera.near_distance, 0.1f);
      EXPECT_EQ(camera.far_distance, 10000.0f);
      EXPECT_FALSE(camera.up);
      EXPECT_EQ(camera.last, 0.0f);
      EXPECT_TRUE(gp::is_valid(camera));
    }
    // The impact camera in phases 6 to 8 only.
    for (const Phase phase : {Phase::LaunchPrepare, Phase::LaunchHold, Phase::PeakPrepare}) {
      EXPECT_EQ(wlo::proof_camera(phase, c.view, kStaged, kStaged.aim_point, wlo::LaunchKind::Plasma), plasma);
    }
    for (const Phase phase : {Phase::ImpactCamera, Phase::ImpactWait, Phase::ImpactHold}) {
      EXPECT_EQ(wlo::proof_camera(phase, c.view, kStaged, kStaged.aim_point, wlo::LaunchKind::Plasma), impact);
    }
  }
}

// A forward along the up vector leaves no side: the side view rises above
// the point instead. Axes are used as unit vectors, a zero one as up.
TEST(WeaponLaunchOriginCamera, ParallelAxesFallBackToLookingFromAbove) {
  wlo::StagedWeaponLaunchCase vertical = kStaged;
  vertical.forward = {0.0f, 3.0f, 0.0f};
  const gp::Camera launch = wlo::launch_camera(0, vertical, wlo::LaunchKind::Plasma);
  EXPECT_EQ(launch.target, (gp::Vec3{10.0f, 44.0f, 30.0f}));
  EXPECT_EQ(launch.eye, (gp::Vec3{10.0f, 212.0f, 30.0f}));
  const gp::Camera impact = wlo::impact_camera(0, vertical, vertical.aim_point);
  EXPECT_EQ(impact.eye, (gp::Vec3{10.0f, 58.0f, 260.0f}));

  wlo::StagedWeaponLaunchCase degenerate = kStaged;
  degenerate.forward = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(wlo::launch_camera(0, degenerate, wlo::LaunchKind::Rocket).eye, (gp::Vec3{10.0f, 188.0f, 30.0f}));

  wlo::StagedWeaponLaunchCase long_axes = kStaged;
  long_axes.forward = {0.0f, 0.0f, 5.0f};
  long_axes.up = {0.0f, NAN, 0.0f};  // not finite: up
  EXPECT_EQ(wlo::launch_camera(0, long_axes, wlo::LaunchKind::Plasma), wlo::launch_camera(0, kStaged,
                                                                                          wlo::LaunchKind::Plasma));
}

// ---- the cannon ----

TEST(WeaponLaunchOriginPitch, TheRequestPicksTheJointsLimitOrNeutral) {
  const auto& joint = pitch_joint();
  ASSERT_LT(joint.minimum_radians, joint.maximum_radians);
  const std::pair<std::int16_t, double> cases[] = {
      {-1000, joint.minimum_radians}, {-1, joint.minimum_radians}, {0, joint.neutral_radians},
      {1, joint.maximum_radians},     {1000, joint.maximum_radians},
  };
  for (const auto& [request, radians] : cases) {
    const auto pitch = wlo::target_cannon_pitch(&ship(), request);
    ASSERT_TRUE(pitch) << request;
    EXPECT_EQ(*pitch, static_cast<float>(radians)) << request;
  }
}

TEST(WeaponLaunchOriginPitch, NoShipNoJointOrABadValueFails) {
  EXPECT_EQ(wlo::target_cannon_pitch(static_cast<const vevo_daza_dove::PreparedShip*>(nullptr), 0).error(), 84u);
  std::vector<vevo_daza_dove::ShipJoint> joints = ship().manifest().joints;
  std::erase_if(joints, [](const auto& joint) { return joint.id == "cannon-pitch"; });
  EXPECT_EQ(wlo::target_cannon_pitch(joints, 0).error(), 84u);
  vevo_daza_dove::ShipJoint bad = pitch_joint();
  bad.maximum_radians = 1e300;  // beyond single precision
  bad.minimum_radians = NAN;
  EXPECT_EQ(wlo::target_cannon_pitch(std::vector{bad}, 5).error(), 84u);
  EXPECT_EQ(wlo::target_cannon_pitch(std::vector{bad}, -5).error(), 84u);
  EXPECT_TRUE(wlo::target_cannon_pitch(std::vector{bad}, 0));
}

// ---- the audits ----

// A staged origin on the x = 0 plane, so that a launch moved along x lies
// exactly that far from it.
const wlo::StagedWeaponLaunchCase kOnPlane{
    {0.0f, 12.0f, 190.0f}, {0.0f, 12.0f, -40.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}};

wlo::PlasmaLaunchEvidence partial_launch(float x) {
  return {9, kLocal, 1, 6600, 25200, 400, {x, 12.0f, -40.0f}};
}

TEST(WeaponLaunchOriginAudit, PlasmaWaitsForTheCasesLaunchAndChecksItWhole) {
  const wlo::WeaponLaunchCase& row = wlo::kCases[1];
  struct Case {
    std::string_view why;
    std::optional<wlo::PlasmaLaunchEvidence> launch;
    wlo::LaunchAudit::Verdict verdict;
  };
  auto with = [](auto change) {
    wlo::PlasmaLaunchEvidence e = partial_launch(0.0f);
    change(e);
    return e;
  };
  const Case cases[] = {
      {"absent", std::nullopt, wlo::LaunchAudit::Verdict::Pending},
      {"at the baseline", with([](auto& e) { e.event_sequence = 8; }), wlo::LaunchAudit::Verdict::Pending},
      {"another owner", with([](auto& e) { e.owner = kTarget; }), wlo::LaunchAudit::Verdict::Pending},
      {"on the origin", partial_launch(0.0f), wlo::LaunchAudit::Verdict::Passed},
      {"exactly 0.0001 away", partial_launch(0.0001f), wlo::LaunchAudit::Verdict::Passed},
      {"0.0002 away", partial_launch(0.0002f), wlo::LaunchAudit::Verdict::Rejected},
      {"another shot", with([](auto& e) { e.shot_sequence = 2; }), wlo::LaunchAudit::Verdict::Rejected},
      {"another charge", with([](auto& e) { e.charge_permille = 413; }), wlo::LaunchAudit::Verdict::Rejected},
      {"another cost", with([](auto& e) { e.energy_cost_milli = 6782; }), wlo::LaunchAudit::Verdict::Rejected},
      {"another damage", with([](auto& e) { e.damage_milli = 25564; }), wlo::LaunchAudit::Verdict::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Journal journal;
    FakeProductHost host(journal);
    wlo::WeaponLaunchOriginEvidence evidence;
    evidence.plasma_launch = c.launch;
    const auto audit = wlo::audit_plasma_launch(host, evidence, row, kLocal, kOnPlane, 8, 1);
    EXPECT_EQ(audit.verdict, c.verdict);
    EXPECT_EQ(host.logs.size(), c.verdict == wlo::LaunchAudit::Verdict::Rejected ? 1u : 0u);
    if (c.verdict == wlo::LaunchAudit::Verdict::Passed) {
      EXPECT_EQ(audit.charge_permille, 400);
      EXPECT_FLOAT_EQ(audit.damage, 25.2f);
    }
  }
  Journal journal;
  FakeProductHost host(journal);
  wlo::WeaponLaunchOriginEvidence evidence;
  evidence.plasma_launch = partial_launch(0.0002f);
  (void)wlo::audit_plasma_launch(host, evidence, row, kLocal, kOnPlane, 8, 1);
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_EQ(host.logs[0].level, qorv_host_api::kLogError);
  EXPECT_EQ(host.logs[0].message,
            "[weapon-launch-origin] phase=launch-rejected case=plasma-partial kind=plasma eventSequence=9 "
            "shotSequence=1 expectedShotSequence=1 chargePermille=400 expectedChargePermille=400 "
            "energyCostMilli=6600 expectedEnergyCostMilli=6600 damageMilli=25200 expectedDamageMilli=25200 "
            "actual=0.0002,12,-40 expected=0,12,-40 distance=0.0002");
}

TEST(WeaponLaunchOriginAudit, ARocketMustNameTheCasesCell) {
  const wlo::WeaponLaunchCase& row = wlo::kCases[4];  // cell 1
  struct Case {
    std::optional<std::int8_t> cell;
    float x;
    wlo::LaunchAudit::Verdict verdict;
    std::string rejected;
  };
  const Case cases[] = {
      {1, 0.0f, wlo::LaunchAudit::Verdict::Passed, ""},
      {1, 0.0001f, wlo::LaunchAudit::Verdict::Passed, ""},
      {std::nullopt, 0.0f, wlo::LaunchAudit::Verdict::Rejected,
       "[weapon-launch-origin] phase=launch-rejected case=rocket-cell-1 kind=rocket eventSequence=5 cell=None "
       "expectedCell=1 actual=0,12,-40 expected=0,12,-40 distance=0"},
      {2, 0.0f, wlo::LaunchAudit::Verdict::Rejected,
       "[weapon-launch-origin] phase=launch-rejected case=rocket-cell-1 kind=rocket eventSequence=5 cell=Some(2) "
       "expectedCell=1 actual=0,12,-40 expected=0,12,-40 distance=0"},
      {1, 0.0002f, wlo::LaunchAudit::Verdict::Rejected,
       "[weapon-launch-origin] phase=launch-rejected case=rocket-cell-1 kind=rocket eventSequence=5 cell=Some(1) "
       "expectedCell=1 actual=0.0002,12,-40 expected=0,12,-40 distance=0.0002"},
  };
  for (const Case& c : cases) {
    Journal journal;
    FakeProductHost host(journal);
    wlo::WeaponLaunchOriginEvidence evidence;
    evidence.rocket_launch = wlo::RocketLaunchEvidence{5, kLocal, c.cell, {c.x, 12.0f, -40.0f}};
    const auto audit = wlo::audit_rocket_launch(host, evidence, row, kLocal, kOnPlane, 4);
    EXPECT_EQ(audit.verdict, c.verdict) << c.rejected;
    if (c.rejected.empty()) {
      EXPECT_TRUE(host.logs.empty());
      continue;
    }
    ASSERT_EQ(host.logs.size(), 1u);
    EXPECT_EQ(host.logs[0].level, qorv_host_api::kLogError);
    EXPECT_EQ(host.logs[0].message, c.rejected);
  }
  // Not above the baseline: still waiting.
  Journal journal;
  FakeProductHost host(journal);
  wlo::WeaponLaunchOriginEvidence evidence;
  evidence.rocket_launch = wlo::RocketLaunchEvidence{4, kLocal, std::nullopt, {}};
  EXPECT_EQ(wlo::audit_rocket_launch(host, evidence, row, kLocal, kOnPlane, 4).verdict,
            wlo::LaunchAudit::Verdict::Pending);
}

// ---- the phase machine ----

// The scenario, the authority's evidence and a real presentation, stepped
// one observer frame at a time; `stage` plays the command step's staging
// and records what it asked for.
struct WeaponLaunchOriginMachine : ::testing::Test {
  Journal journal;
  FakeProductHost host{journal};
  gp::WorldPresentation presentation;
  wlo::WeaponLaunchOriginScenario scenario;
  wlo::WeaponLaunchOriginEvidence evidence;
  std::optional<wlo::LocalShip> local_ship = wlo::LocalShip{};
  std::optional<float> owner_pitch = 0.25f;
  std::vector<wlo::StageRequest> requests;
  int retirements = 0;
  bool retire_accepted = true;
  std::uint64_t sequence = 100;  // the authority's event sequences so far

  void SetUp() override {
    evidence.target = kTarget;
    evidence.target_shield = 100.0f;
    evidence.full_cell = 9000;
    evidence.cells = {9000, 9000, 9000};
    // Launches and an impact from before the scenario.
    evidence.plasma_launch = wlo::PlasmaLaunchEvidence{sequence, kLocal, 17, 1000, 14000, 0, {}};
    evidence.plasma_impact = wlo::PlasmaImpactEvidence{sequence, kLocal, kTarget, 0, false, false};
  }

  wlo::LaunchFrame frame() {
    return {evidence,    kLocal,     local_ship, owner_pitch, &ship(), presentation, [this] {
              ++retirements;
              return retire_accepted;
            }};
  }
  wlo::StepResult step() { return wlo::advance_weapon_launch_phase(scenario, host, frame()); }
  void steps(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(step()) << "frame " << i << " of phase "
                                                    << static_cast<int>(scenario.phase);
  }
  void stage() {
    requests.push_back(wlo::stage_request(scenario, local_ship->cannon_pitch));
    scenario.staged = true;
    scenario.staged_case = kStaged;
    scenario.first_staging_done = true;
  }
  std::vector<std::string> lines() const { return host.lines_of(std::string(wlo::kCategory)); }
  std::size_t count(std::string_view fragment) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  void present(std::uint8_t kind, std::int32_t id) {
    presentation.relay_projectiles = {gp::world::RelayProjectile{id, kStaged.expected_origin, {}, kind, true, kLocal,
                                                                  0.8f, 0.5f}};
  }
  void shield_flash(bool on) {
    presentation.transient_effects.clear();
    if (!on) return;
    gp::world::TransientEffect flash;
    flash.anchor = gp::world::ShieldAnchor{std::uint32_t{kTarget} << 8};
    flash.kind = static_cast<std::uint32_t>(gp::world::TransientKind::ShieldFlash);
    flash.id = 49;
    presentation.transient_effects.push_back(flash);
  }

  // One plasma case from its staging to its end, the authority answering
  // with the case's shot and a shield hit of `loss`.
  void play_plasma(float loss) {
    const wlo::WeaponLaunchCase& row = *scenario.current_case();
    stage();
    local_ship->cannon_pitch = *wlo::target_cannon_pitch(&ship(), row.cannon_pitch_request);
    steps(8);
    ASSERT_EQ(scenario.phase, Phase::LaunchBaseline);
    steps(12);
    ASSERT_EQ(scenario.phase, Phase::LaunchCharge);
    for (std::uint32_t held = 0; held < row.hold_frames; ++held) {
      // The charge the authority shows while the trigger is held.
      local_ship->charge_permille = static_cast<std::uint16_t>(std::min<std::uint32_t>(held * 10, 1000));
      local_ship->starved = false;
      ASSERT_TRUE(step());
    }
    ASSERT_EQ(scenario.phase, Phase::LaunchWait);
    evidence.plasma_launch = wlo::PlasmaLaunchEvidence{++sequence,          kLocal,
                                                       requests.back().shot_sequence, row.energy_cost_milli,
                                                       row.damage_milli,    row.charge_permille,
                                                       kStaged.expected_origin};
    evidence.plasma_in_flight = true;
    steps(2);  // the projectile is not presented yet
    ASSERT_EQ(scenario.phase, Phase::LaunchWait);
    present(0, 40 + static_cast<std::int32_t>(scenario.case_index));
    steps(1);
    ASSERT_EQ(scenario.phase, Phase::LaunchHold);
    steps(30);
    ASSERT_EQ(scenario.phase, Phase::ImpactCamera);
    presentation.relay_projectiles.clear();
    steps(4);
    ASSERT_EQ(scenario.phase, Phase::ImpactWait);
    evidence.plasma_in_flight = false;
    evidence.plasma_impact = wlo::PlasmaImpactEvidence{++sequence, kLocal, kTarget, row.charge_permille, false, false};
    evidence.target_shield = scenario.shield_before - loss;
    steps(1);  // no shield flash presented yet
    ASSERT_EQ(scenario.phase, Phase::ImpactWait);
    shield_flash(true);
    steps(1);
    ASSERT_EQ(scenario.phase, Phase::ImpactHold);
    shield_flash(false);
    steps(10);
    evidence.target_shield = 100.0f;  // the next case's first staging
  }

  void play_rocket() {
    const wlo::WeaponLaunchCase& row = *scenario.current_case();
    stage();
    // Cells still full from the last case are not ready: exactly 3 - cell.
    evidence.cells = {9000, 9000, 9000};
    for (std::uint8_t k = 0; k < row.cell; ++k) evidence.cells[k] = 0;
    steps(8);
    ASSERT_EQ(scenario.phase, Phase::LaunchBaseline);
    steps(12);
    ASSERT_EQ(scenario.phase, Phase::RocketTrigger);
    steps(1);
    ASSERT_EQ(scenario.phase, Phase::LaunchWait);
    evidence.rocket_launch = wlo::RocketLaunchEvidence{++sequence, kLocal, static_cast<std::int8_t>(row.cell),
                                                       kStaged.expected_origin};
    evidence.rocket_in_flight = true;
    present(1, 60 + static_cast<std::int32_t>(row.cell));
    steps(1);
    ASSERT_EQ(scenario.phase, Phase::LaunchHold);
    steps(30);
    presentation.relay_projectiles.clear();
    evidence.rocket_in_flight = false;
  }
};

// All six cases and the peak, as the authority and the presentation would
// answer them. The expected shot sequences run 0, 1, 2 (the peak stages the
// fourth) whatever the ship fired before; only "plasma-full" writes its
// charge window, once; the 49th flash of the peak is dropped.
TEST_F(WeaponLaunchOriginMachine, SixCasesAndThePeakPass) {
  // Not staged yet: phase 0 waits without counting.
  steps(20);
  EXPECT_EQ(scenario.phase, Phase::LaunchPrepare);
  EXPECT_TRUE(lines().empty());

  for (const float loss : {14.0f, 25.2f, 42.0f}) {
    play_plasma(loss);
    if (HasFatalFailure()) return;
  }
  for (int rocket = 0; rocket < 3; ++rocket) {
    play_rocket();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(retirements, 3);
  ASSERT_EQ(scenario.phase, Phase::PeakPrepare);
  EXPECT_EQ(scenario.case_index, 6u);
  EXPECT_FALSE(scenario.staged);

  // Plasma asks for shots 0, 1, 2; rockets for cells 0, 1, 2.
  ASSERT_EQ(requests.size(), 6u);
  for (std::uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].kind, wlo::LaunchKind::Plasma);
    EXPECT_EQ(requests[i].shot_sequence, i);
    EXPECT_EQ(requests[3 + i].kind, wlo::LaunchKind::Rocket);
    EXPECT_EQ(requests[3 + i].cell, i);
  }
  EXPECT_EQ(count("phase=charge-window "), 1u);
  EXPECT_EQ(count("phase=charge-window case=plasma-full "), 1u);
  EXPECT_EQ(count("phase=bolt-window "), 3u);
  EXPECT_EQ(count("phase=reveal "), 6u * 30u);
  EXPECT_EQ(count("phase=impact-window "), 3u);

  // The six launches' flashes as the presentation counted and retired them.
  presentation.projectile_launch_counters = {6, 6, 0};
  steps(3);
  EXPECT_EQ(scenario.phase, Phase::PeakPrepare);
  local_ship->cannon_pitch = 0.0f;
  stage();
  EXPECT_EQ(requests.back(), (wlo::StageRequest{wlo::LaunchKind::Plasma, 3, 0.0f, 0}));
  steps(1);
  ASSERT_EQ(scenario.phase, Phase::PeakBaseline);
  steps(11);
  EXPECT_EQ(presentation.projectile_launch_counters.evicted_at_capacity, 0u);
  steps(1);
  ASSERT_EQ(scenario.phase, Phase::PeakHold);
  const auto peak = presentation.weapon_launch_origin_telemetry(kLocal);
  EXPECT_EQ(peak.spawned, 54u);
  EXPECT_EQ(peak.active, 48u);
  EXPECT_EQ(peak.evicted_at_capacity, 1u);
  // The flashes stand in a grid of eight by six, 1.2 apart, centred on the
  // muzzle across the side and up axes.
  expect_near(presentation.transient_effects.front().position, {5.8f, 17.0f, 30.0f});
  expect_near(presentation.transient_effects[9].position, {7.0f, 18.2f, 30.0f});
  expect_near(presentation.transient_effects.back().position, {14.2f, 23.0f, 30.0f});

  // The presentation retires the 48 before the hold ends.
  presentation.transient_effects.clear();
  presentation.projectile_launch_counters.retired = 54;
  steps(9);
  EXPECT_EQ(scenario.phase, Phase::PeakHold);
  steps(1);
  EXPECT_EQ(scenario.phase, Phase::Passed);
  EXPECT_EQ(lines().back(),
            "[weapon-launch-origin] phase=passed view=side cases=6 peak=48 spawned=54 active=0 retired=54 "
            "dropped=1 duplicates=0");
  steps(5);
  EXPECT_EQ(scenario.phase, Phase::Passed);

  // The lines of the first case, in order.
  const std::vector<std::string> all = lines();
  const std::string pitch = shortest(*wlo::target_cannon_pitch(&ship(), -1000));
  EXPECT_EQ(all[0], "[weapon-launch-origin] phase=baseline-ready case=plasma-tap view=side kind=plasma pitchRadians=" +
                        pitch + " cell=-1 owner=3 expected=10,20,30 forward=0,0,1");
  EXPECT_EQ(all[1], "[weapon-launch-origin] phase=trigger case=plasma-tap view=side");
  EXPECT_EQ(all[2], "[weapon-launch-origin] phase=release case=plasma-tap view=side heldTicks=1 chargePermille=0");
  EXPECT_EQ(all[3],
            "[weapon-launch-origin] phase=launch-window case=plasma-tap view=side kind=plasma pitchRadians=0.25 "
            "cell=-1 owner=3 chargePermille=0 damage=14 expected=10,20,30 projectile=10,20,30 alpha=0.5 scale=0.8");
  EXPECT_EQ(all[4],
            "[weapon-launch-origin] phase=reveal case=plasma-tap view=side frame=1 alpha=0.5 distance=0 flashActive=0");
  EXPECT_EQ(all[10], "[weapon-launch-origin] phase=reveal case=plasma-tap view=side frame=7 alpha=0.5 distance=0 "
                     "flashActive=0");
  EXPECT_EQ(all[11], "[weapon-launch-origin] phase=bolt-window case=plasma-tap view=side chargePermille=0 "
                     "scale=0.8 alpha=0.5 flashActive=0");
  EXPECT_EQ(all[35], "[weapon-launch-origin] phase=impact-camera-enter case=plasma-tap view=side");
  EXPECT_EQ(all[36], "[weapon-launch-origin] phase=impact-baseline-ready case=plasma-tap view=side");
  EXPECT_EQ(all[37], "[weapon-launch-origin] phase=impact-window case=plasma-tap view=side chargePermille=0 "
                     "shieldBefore=100 shieldAfter=86 shieldLoss=14 impactActive=1");
}

// Plasma waits for the cannon on its target pitch and for the last round
// to land; rockets for no rocket in flight, the launch cadence run out and
// exactly 3 - cell full cells. Any frame not ready starts the count again.
TEST_F(WeaponLaunchOriginMachine, TheCaseWaitsForEightReadyFramesInARow) {
  stage();
  const float target = *wlo::target_cannon_pitch(&ship(), -1000);
  local_ship->cannon_pitch = target + 0.002f;
  steps(10);
  EXPECT_EQ(scenario.frame_counter, 0u);
  local_ship->cannon_pitch = target + 0.0009f;
  steps(7);
  evidence.plasma_in_flight = true;
  steps(1);
  EXPECT_EQ(scenario.frame_counter, 0u);
  evidence.plasma_in_flight = false;
  steps(7);
  EXPECT_EQ(scenario.phase, Phase::LaunchPrepare);
  steps(1);
  EXPECT_EQ(scenario.phase, Phase::LaunchBaseline);
  EXPECT_EQ(scenario.plasma_baseline, 100u);
  EXPECT_EQ(scenario.impact_baseline, 100u);
  EXPECT_EQ(scenario.rocket_baseline, 0u);

  struct Rocket {
    std::array<std::uint32_t, 3> cells;
    std::uint32_t cadence;
    bool in_flight;
    bool ready;
  };
  const Rocket rockets[] = {
      {{0, 9000, 9000}, 0, false, true},    {{9000, 9000, 9000}, 0, false, false},
      {{0, 4500, 9000}, 0, false, false},   {{0, 9000, 9000}, 1200, false, false},
      {{0, 9000, 9000}, 0, true, false},
  };
  for (const Rocket& r : rockets) {
    scenario = {};
    scenario.case_index = 4;  // cell 1: two full cells
    stage();
    evidence.cells = r.cells;
    evidence.guided_cadence_remaining = r.cadence;
    evidence.rocket_in_flight = r.in_flight;
    steps(8);
    EXPECT_EQ(scenario.phase, r.ready ? Phase::LaunchBaseline : Phase::LaunchPrepare) << r.cells[1];
  }
}

// The shield the plasma hit took must be the case's damage within 0.01.
TEST_F(WeaponLaunchOriginMachine, TheImpactCostsTheCasesDamageInShield) {
  const std::pair<float, bool> cases[] = {{14.005f, true}, {13.995f, true}, {14.02f, false}, {13.98f, false}};
  for (const auto& [loss, passes] : cases) {
    SCOPED_TRACE(loss);
    scenario = {};
    scenario.staged = true;
    scenario.staged_case = kStaged;
    scenario.phase = Phase::ImpactWait;
    scenario.shield_before = 100.0f;
    scenario.impact_baseline = 100;
    evidence.plasma_impact = wlo::PlasmaImpactEvidence{101, kLocal, kTarget, 0, false, false};
    evidence.target_shield = 100.0f - loss;
    shield_flash(true);
    host.logs.clear();
    const auto result = step();
    EXPECT_EQ(result.has_value(), passes);
    if (passes) {
      EXPECT_EQ(scenario.phase, Phase::ImpactHold);
      continue;
    }
    EXPECT_EQ(result.error(), 84u);
    EXPECT_EQ(scenario.phase, Phase::ImpactWait);
    ASSERT_EQ(host.logs.size(), 1u);
    EXPECT_EQ(host.logs[0].level, qorv_host_api::kLogError);
  }
  // A charge other than the case's fails at once too.
  scenario.phase = Phase::ImpactWait;
  evidence.plasma_impact->charge_permille = 10;
  evidence.target_shield = 86.0f;
  EXPECT_EQ(step().error(), 84u);
}

// The impact counts only when it is the case's clean shield hit on the
// target with exactly one shield flash on it; 120 frames without one fail.
TEST_F(WeaponLaunchOriginMachine, TheImpactWaitIgnoresOtherHitsAndTimesOut) {
  scenario.staged = true;
  scenario.staged_case = kStaged;
  scenario.phase = Phase::ImpactWait;
  scenario.shield_before = 100.0f;
  scenario.impact_baseline = 100;
  evidence.target_shield = 86.0f;
  using Hit = wlo::PlasmaImpactEvidence;
  const Hit hits[] = {
      {100, kLocal, kTarget, 0, false, false},        // not after the baseline
      {101, kTarget, kLocal, 0, false, false},        // the other way round
      {101, kLocal, std::nullopt, 0, false, false},   // the arena
      {101, kLocal, kTarget, 0, true, false},         // through to the hull
      {101, kLocal, kTarget, 0, false, true},         // an elimination
  };
  shield_flash(true);
  for (const Hit& hit : hits) {
    evidence.plasma_impact = hit;
    steps(1);
  }
  evidence.plasma_impact = Hit{101, kLocal, kTarget, 0, false, false};
  shield_flash(false);
  steps(1);
  EXPECT_EQ(scenario.phase, Phase::ImpactWait);
  steps(120 - 6);
  EXPECT_EQ(scenario.frame_counter, 120u);
  const auto late = step();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), 84u);
  EXPECT_EQ(host.logs.back().message,
            "[weapon-launch-origin] phase=failed case=plasma-tap view=side reason=impact-timeout");
}

// The launch wait fails on a rejected launch, a missing owner state, and
// after 120 frames without the launch.
TEST_F(WeaponLaunchOriginMachine, TheLaunchWaitFailsOnARejectionOrAfterOneHundredTwentyFrames) {
  scenario.staged = true;
  scenario.staged_case = kStaged;
  scenario.phase = Phase::LaunchWait;
  scenario.plasma_baseline = 100;
  steps(120);
  EXPECT_EQ(step().error(), 84u);

  scenario.frame_counter = 0;
  evidence.plasma_launch = wlo::PlasmaLaunchEvidence{101, kLocal, 0, 1000, 14000, 0, kStaged.expected_origin};
  present(0, 7);
  owner_pitch.reset();
  EXPECT_EQ(step().error(), 84u);
  EXPECT_EQ(scenario.phase, Phase::LaunchWait);
  owner_pitch = 0.0f;
  evidence.plasma_launch->position[1] += 0.0002f;
  EXPECT_EQ(step().error(), 84u);
  EXPECT_NE(host.logs.back().message.find("phase=launch-rejected case=plasma-tap "), std::string::npos);
}

// A line the host fails to write fails the step and leaves the phase.
TEST_F(WeaponLaunchOriginMachine, AnUnwrittenLineFailsTheStepInPlace) {
  scenario.staged = true;
  scenario.staged_case = kStaged;
  scenario.phase = Phase::LaunchBaseline;
  scenario.frame_counter = 11;
  host.rejected_log_category = std::string(wlo::kCategory);
  EXPECT_EQ(step().error(), 84u);
  EXPECT_EQ(scenario.phase, Phase::LaunchBaseline);
  EXPECT_EQ(scenario.frame_counter, 11u);
  host.rejected_log_category.clear();
  steps(1);
  EXPECT_EQ(scenario.phase, Phase::LaunchCharge);
}

// A rocket case ends after its reveal by retiring its rocket; a refused
// retirement fails. The peak refuses to start over stray flashes.
TEST_F(WeaponLaunchOriginMachine, RocketRetirementAndThePeaksPreconditions) {
  scenario.case_index = 3;
  scenario.staged = true;
  scenario.staged_case = kStaged;
  scenario.phase = Phase::LaunchHold;
  scenario.frame_counter = 29;
  retire_accepted = false;
  EXPECT_EQ(step().error(), 84u);
  EXPECT_EQ(scenario.phase, Phase::LaunchHold);
  retire_accepted = true;
  steps(1);
  EXPECT_EQ(retirements, 2);
  EXPECT_EQ(scenario.phase, Phase::LaunchPrepare);
  EXPECT_EQ(scenario.case_index, 4u);

  scenario = {};
  scenario.case_index = 6;
  scenario.phase = Phase::PeakPrepare;
  presentation.projectile_launch_counters = {7, 6, 0};
  EXPECT_EQ(step().error(), 84u);
  presentation.projectile_launch_counters = {6, 6, 0};
  steps(1);
  scenario.phase = Phase::PeakBaseline;  // not staged
  EXPECT_EQ(step().error(), 84u);
}

}  // namespace
}  // namespace weapon_launch_origin_test
