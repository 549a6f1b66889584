// The sustained-beam visual scenario's authority side on a real match of two
// players a team over Bullet on rift-crucible: the pair staged in each
// profile with its line written once, the pinning on later updates, the wait
// for a target that is out of play, a refused body undone in reverse order,
// and the scenario switched on through its hook and driven by the
// authority's own update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authority_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/sustained_beam_visual_acceptance.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/sustained_beam_visual.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "rendered_authority_fixture.h"

namespace qorv_server::rendered_authority {
namespace {

using qorv_runtime::testing::RuntimeMatch;

constexpr std::uint64_t kLocalPilot = 77;
constexpr std::uint8_t kPerTeam = 2;
constexpr std::uint8_t kTarget = kPerTeam;  // the first slot of the second team

// The authority's host, which records every body pose asked for and may
// refuse the poses of one body.
class BeamHost : public server_test::AuthorityHost {
 public:
  std::optional<std::uint32_t> refuse_pose_of;
  std::vector<std::pair<std::uint32_t, qorv_host_api::PhysicsVector3>> poses;
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_transform(
      std::uint32_t id, const qorv_host_api::PhysicsTransform& transform) override {
    poses.emplace_back(id, transform.position);
    if (refuse_pose_of == id) return std::unexpected(qorv_host_api::HostPhysicsError::HostFailure);
    return AuthorityHost::set_physics_body_transform(id, transform);
  }
};

class SustainedBeam : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(),
                                       host, {.players_per_team = kPerTeam});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
    // Every ship back to its (suspended) bot; the local player, slot 0,
    // flies under its own input.
    for (std::uint8_t slot = 0; slot < 2 * kPerTeam; ++slot) {
      ASSERT_TRUE(runtime().apply_player_control(qorv_runtime::ControlRelease{slot}));
    }
    ASSERT_TRUE(runtime().apply_player_control(qorv_runtime::RemoteControlFrame{kLocalPilot, 1, {}, 0}));
    for (auto& ship : match->physical().ships) {
      if (!ship) continue;
      ship->active = true;
      ship->materialization_elapsed_ticks = 300;
    }
  }
  void TearDown() override {
    match.reset();
    host.destroy_physics_world();
  }

  qorv_runtime::QorvRuntime& runtime() { return match->runtime(); }
  qorv_runtime::physical_ship_world::PhysicalPlayerShip& ship(std::uint8_t slot) {
    return *match->physical().ships[slot];
  }
  void tick() {
    auto active = [] { return qorv_runtime::TickMode::Active; };
    ASSERT_TRUE(runtime().update_internal(host, qorv_runtime::testing::kOneTickDelta, qorv_runtime::LobbyHook(active)));
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      if (line.category == "sustained-beam-visual") out.push_back(line.message);
    }
    return out;
  }

  BeamHost host;
  std::unique_ptr<RuntimeMatch> match;
};

float distance(const qorv_runtime::physics_frame::Vector3& a, const qorv_host_api::PhysicsVector3& b) {
  return std::hypot(a[0] - b.x, a[1] - b.y, a[2] - b.z);
}

// The muzzle of a staged line: its three values, each read back.
std::optional<qorv_runtime::physics_frame::Vector3> muzzle_of(const std::string& line) {
  const auto at = line.find(" muzzle=");
  if (at == std::string::npos) return std::nullopt;
  const std::string values = line.substr(at + 8, line.find(' ', at + 8) - (at + 8));
  if (values.find_first_of("eE") != std::string::npos) return std::nullopt;
  qorv_runtime::physics_frame::Vector3 out{};
  const char* cursor = values.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    out[i] = std::strtof(cursor, &end);
    if (end == cursor || (i < 2 && *end != ',') || (i == 2 && *end != '\0')) return std::nullopt;
    cursor = end + 1;
  }
  return out;
}

struct ProfileCase {
  bool no_contact;
  const char* profile;
  float reach;  // from the muzzle to the target
};

class SustainedBeamProfile : public SustainedBeam, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(SustainedBeamProfile, StagesThePairOnceAloudAndPinsItSilentlyAfter) {
  const auto& c = GetParam();
  SustainedBeamVisualAcceptance scenario(c.no_contact, 0, kTarget);
  ASSERT_FALSE(scenario.advance(host, runtime()));
  ASSERT_TRUE(scenario.staged());
  EXPECT_EQ(scenario.staged_source(), 0);
  EXPECT_EQ(scenario.staged_target(), kTarget);
  EXPECT_TRUE(runtime().bots_suspended());
  // Every slot but the local player's is held under a neutral input.
  EXPECT_FALSE(scenario.parked()[0]);
  for (std::uint8_t slot = 1; slot < 2 * kPerTeam; ++slot) EXPECT_TRUE(scenario.parked()[slot]) << int(slot);
  EXPECT_FALSE(scenario.parked()[2 * kPerTeam]);

  const auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  const std::string head = std::string("[sustained-beam-visual] phase=authority-staged profile=") + c.profile +
                           " source=0 target=2 muzzle=";
  EXPECT_TRUE(written[0].starts_with(head)) << written[0];
  EXPECT_TRUE(written[0].ends_with(" realActors=true")) << written[0];
  const auto printed = muzzle_of(written[0]);
  ASSERT_TRUE(printed) << written[0];
  EXPECT_EQ(*printed, scenario.muzzle().position) << written[0];
  EXPECT_NEAR(distance(scenario.muzzle().position, ship(kTarget).transform.position), c.reach, 0.01f);
  EXPECT_EQ(ship(kTarget).shield, 100.0f);
  EXPECT_EQ(ship(kTarget).armor, 100.0f);

  // The source drifts and the target is hurt between updates; each update
  // puts both back, without a line.
  const auto source_pose = ship(0).transform.position;
  for (int n = 0; n < 5; ++n) {
    ship(0).transform.position.x += 3.0f;
    ship(kTarget).shield = 20.0f;
    tick();
    ASSERT_FALSE(scenario.advance(host, runtime()));
  }
  EXPECT_EQ(ship(0).transform.position.x, source_pose.x);
  EXPECT_EQ(ship(0).transform.position.z, source_pose.z);
  EXPECT_EQ(ship(kTarget).shield, 100.0f);
  EXPECT_EQ(lines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SustainedBeamProfile,
                         ::testing::Values(ProfileCase{false, "contact", 90.0f},
                                           ProfileCase{true, "no-contact", 500.0f}),
                         [](const auto& info) { return info.param.no_contact ? "NoContact" : "Contact"; });

// The local pilot holds the beam on the staged target: re-staged on every
// tick, the beam keeps emitting past the 180 ticks a hold lasts in play, so a
// client drawing few frames a second can still judge it.
TEST_F(SustainedBeam, TheStagedShootersBeamOutlastsTheHoldLimit) {
  SustainedBeamVisualAcceptance scenario(false, 0, kTarget);
  ASSERT_FALSE(scenario.advance(host, runtime()));
  qorv_protocol::ControlState firing;
  firing.weapon.primary_fire = true;
  firing.weapon.primary_weapon = qorv_simulation::PrimaryWeaponMode::ShieldBeam;
  for (std::uint64_t n = 1; n <= 200; ++n) {
    ASSERT_TRUE(runtime().apply_player_control(qorv_runtime::RemoteControlFrame{kLocalPilot, 1 + n, firing, 0}));
    tick();
    ASSERT_FALSE(scenario.advance(host, runtime())) << n;
    const auto& beam = runtime().beam_world()->player(0);
    ASSERT_TRUE(beam);
    ASSERT_EQ(beam->state, qorv_runtime::SustainedBeamState::Emitting) << n;
    ASSERT_TRUE(beam->has_contact) << n;
  }
}

TEST_F(SustainedBeam, ATargetOutOfPlayPausesWithoutFailingUntilItFliesAgain) {
  struct Case {
    const char* name;
    void (*spoil)(qorv_runtime::physical_ship_world::PhysicalPlayerShip&);
  };
  const Case cases[] = {
      {"destroyed", [](auto& s) { s.active = false; }},
      {"still materialising", [](auto& s) { s.materialization_elapsed_ticks = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SustainedBeamVisualAcceptance scenario(false, 0, kTarget);
    auto& target = ship(kTarget);
    const auto kept = target;
    c.spoil(target);
    const auto before = host.poses.size();
    for (int n = 0; n < 3; ++n) EXPECT_FALSE(scenario.advance(host, runtime()));
    EXPECT_FALSE(scenario.staged());
    EXPECT_EQ(host.poses.size(), before);  // nothing moved
    EXPECT_TRUE(lines().empty());
    target.active = kept.active;
    target.materialization_elapsed_ticks = kept.materialization_elapsed_ticks;
    EXPECT_FALSE(scenario.advance(host, runtime()));
    EXPECT_TRUE(scenario.staged());
    EXPECT_EQ(lines().size(), 1u);
    // Staged once, the pair is left where it is while the target is out.
    c.spoil(target);
    target.transform.position.x += 7.0f;
    const float moved_x = target.transform.position.x;
    EXPECT_FALSE(scenario.advance(host, runtime()));
    EXPECT_EQ(target.transform.position.x, moved_x);
    target.active = kept.active;
    target.materialization_elapsed_ticks = kept.materialization_elapsed_ticks;
    host.lines.clear();
  }
}

TEST_F(SustainedBeam, ARefusedSecondBodyPutsEveryMovedBodyBackLastFirstAndFails) {
  // The staged ships are every ship in slot order: the third is slot 2.
  struct Before {
    std::uint32_t hull, shield;
    qorv_host_api::PhysicsVector3 position;
  };
  std::vector<Before> before;
  for (std::uint8_t slot = 0; slot < 3; ++slot) {
    before.push_back({ship(slot).hull_body_id, ship(slot).shield_body_id, ship(slot).transform.position});
  }
  host.refuse_pose_of = before[2].shield;
  host.poses.clear();
  SustainedBeamVisualAcceptance scenario(false, 0, kTarget);
  EXPECT_TRUE(scenario.advance(host, runtime()));
  EXPECT_FALSE(scenario.staged());
  EXPECT_TRUE(lines().empty());

  // Staged: 0, 0', 1, 1', 2, 2' (refused); then back: 2, 1, 1', 0, 0'.
  const std::vector<std::uint32_t> order = {before[0].hull, before[0].shield, before[1].hull, before[1].shield,
                                            before[2].hull, before[2].shield, before[2].hull, before[1].hull,
                                            before[1].shield, before[0].hull, before[0].shield};
  ASSERT_EQ(host.poses.size(), order.size());
  for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(host.poses[k].first, order[k]) << k;
  const auto restored = [&](std::size_t k, std::size_t slot) {
    const auto& p = host.poses[k].second;
    EXPECT_EQ(p.x, before[slot].position.x) << k;
    EXPECT_EQ(p.y, before[slot].position.y) << k;
    EXPECT_EQ(p.z, before[slot].position.z) << k;
  };
  restored(6, 2);
  for (std::size_t k = 7; k < 9; ++k) restored(k, 1);
  for (std::size_t k = 9; k < 11; ++k) restored(k, 0);
  // No record was touched, and a later update stages once the host agrees.
  for (std::uint8_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(ship(slot).transform.position.x, before[slot].position.x) << int(slot);
  }
  host.refuse_pose_of.reset();
  EXPECT_FALSE(scenario.advance(host, runtime()));
  EXPECT_TRUE(scenario.staged());
  EXPECT_EQ(lines().size(), 1u);
}

// Through the hook and the authority's own update, on the default arena.
using BeamAuthority = server_test::RenderedAuthorityTest;

TEST_F(BeamAuthority, TheHookStagesTheLocalShipAgainstTheFirstOfTheOtherTeamInPlay) {
  auto authority = prepare(server_test::local_authority_setup(3));
  ASSERT_NE(authority, nullptr);
  ASSERT_TRUE(authority_acceptance::enable_sustained_beam_visual_acceptance(*authority, 0));
  const auto& state = authority->scenarios().sustained_beam_visual;
  ASSERT_TRUE(state);
  EXPECT_EQ(state->target(), 3);
  EXPECT_EQ(state->source(), authority->local_player_slot());
  // A second scenario is refused.
  EXPECT_EQ(authority_acceptance::enable_sustained_beam_visual_acceptance(*authority, 1).error().kind,
            RenderedServerAuthorityErrorKind::Configuration);
  ASSERT_TRUE(run_until_playing(*authority));
  for (int frame = 0; frame < 600 && !state->staged(); ++frame) {
    const auto updated = authority->update(host, server_test::kAuthorityTick);
    ASSERT_TRUE(updated) << updated.error().text;
    server_test::drain_events(*authority);
  }
  ASSERT_TRUE(state->staged());
  for (int frame = 0; frame < 30; ++frame) ASSERT_TRUE(authority->update(host, server_test::kAuthorityTick));
  std::vector<std::string> staged;
  for (const auto& line : host.lines) {
    if (line.category == "sustained-beam-visual") staged.push_back(line.message);
  }
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_TRUE(staged[0].starts_with("[sustained-beam-visual] phase=authority-staged profile=contact source=" +
                                    std::to_string(*authority->local_player_slot()) + " target=3 muzzle="))
      << staged[0];
  authority->shutdown(host);
}

}  // namespace
}  // namespace qorv_server::rendered_authority
