// The in-client authority's scenario hooks on the default arena and a real
// Bullet world: the exclusive and local-peer guards, the hooks that advance
// at once, relocation with and without a heading, the damage-warning
// target's destruction, the scenarios' place in the update (bot parity
// advanced after every fixed tick) and the states dropped at shutdown and
// when the arena is replaced.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "rendered_authority_fixture.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/live_combat_acceptance.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/power_grid_match_hash.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace rendered_authority_hooks_test {
namespace {

namespace ra = qorv_server::rendered_authority;
namespace hooks = qorv_server::rendered_authority::authority_acceptance;
using Kind = ra::RenderedServerAuthorityErrorKind;
using Authority = ra::RenderedServerAuthority;
using HookTest = server_test::RenderedAuthorityTest;

// An enable hook as a call that reports only its error kind.
struct EnableHook {
  // Serves as the trace label, and the test of installed states compares it with literals to
  // decide which state must be present. Renaming an entry here therefore means renaming it in that
  // test too.
  const char* name;
  // Picks the hooks that are tried again with the local peer removed, where Kind::Trusted is
  // expected instead of success.
  bool local_peer;  // bound to the local player
  // Gives nullopt on success and the error's kind otherwise. The lambdas take the host even where
  // the hook itself has no use for it, so that one signature fits the whole table.
  std::function<std::optional<Kind>(Authority&, server_test::AuthorityHost&)> call;
};

// Flattens a hook's result so that hooks with different value types can share one table. The value
// and the error text are dropped, so a test that needs either calls the hook directly.
template <typename R>
std::optional<Kind> kind_of(const R& result) {
  return result ? std::nullopt : std::optional<Kind>(result.error().kind);
}

// Builds the table afresh on each call. The fixed arguments must be ones the default local setup
// accepts, because one test requires each entry to succeed on a new authority. A new hook added
// here is picked up by the guard loops at once, but it also needs its own line in the test of
// installed states.
std::vector<EnableHook> enable_hooks() {
  return {
      {"bot parity", false, [](Authority& a, auto& h) { return kind_of(hooks::enable_bot_parity_acceptance(a, h)); }},
      {"combat feel", false, [](Authority& a, auto& h) { return kind_of(hooks::enable_combat_feel_acceptance(a, h)); }},
      {"power-grid live combat", false,
       [](Authority& a, auto& h) { return kind_of(hooks::enable_power_grid_live_combat_acceptance(a, h)); }},
      {"hover glide", true, [](Authority& a, auto&) { return kind_of(hooks::enable_hover_glide_acceptance(a)); }},
      {"wall impact", true, [](Authority& a, auto&) { return kind_of(hooks::enable_wall_impact_acceptance(a, 1)); }},
      {"terrain/metal seam", true,
       [](Authority& a, auto&) { return kind_of(hooks::enable_terrain_metal_seam_acceptance(a)); }},
      {"ship surface attitude", true,
       [](Authority& a, auto&) { return kind_of(hooks::enable_ship_surface_attitude_acceptance(a)); }},
      {"deployable visual", true,
       [](Authority& a, auto&) { return kind_of(hooks::enable_deployable_visual_acceptance(a)); }},
      {"damage-warning visual", true,
       [](Authority& a, auto&) { return kind_of(hooks::enable_damage_warning_visual_acceptance(a, 0, 2, 0)); }},
      {"sustained-beam visual", true,
       [](Authority& a, auto&) { return kind_of(hooks::enable_sustained_beam_visual_acceptance(a, 1)); }},
  };
}

// Reads one ship's snapshot from the physical world. The result is empty when the runtime has no
// physical world, so callers check it once before they dereference it.
std::optional<qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot> ship(const Authority& authority, std::uint8_t slot) {
  const auto* world = authority.runtime().physical_world();
  return world != nullptr ? qorv_runtime::physical_ship_world::snapshot(*world, slot) : std::nullopt;
}

// The authority's line for a bot parity step that found a world missing.
const std::string kParityMissing = "[rendered-authority] bot parity failed: a world or record the step needs is missing";

// Copies the messages of one category out of the host's log, in the order they were written. Tests
// compare the whole list, so an extra, missing or reordered line of that category fails them.
std::vector<std::string> lines_of(const server_test::AuthorityHost& host, std::string_view category) {
  std::vector<std::string> lines;
  for (const auto& line : host.lines) {
    if (line.category == category) lines.push_back(line.message);
  }
  return lines;
}

// --- Guards ---

TEST_F(HookTest, EveryEnableHookIsRefusedOnALanHostBesideAScenarioAndInTheSoakOrFullMatchModes) {
  // One situation in which the hooks must be refused. The environment map is assigned whole for
  // each row, so keys set by one row do not leak into the next.
  struct Setting {
    const char* name;
    ra::RenderedServerSetup setup;
    std::map<std::string, std::string> environment;
    bool scenario_first;  // a hover glide switched on before
  };
  const std::vector<Setting> settings = {
      {"a LAN host", server_test::lan_authority_setup(), {}, false},
      {"a scenario already on", server_test::local_authority_setup(), {}, true},
      {"full-match mode",
       server_test::local_authority_setup(),
       {{"QORV_FULL_MATCH_PERFORMANCE", "1"}, {"QORV_BOT_ONLY", "1"}, {"TESSIVAR_CANDIDATE", "1"}},
       false},
      {"the power-grid AI soak",
       server_test::local_authority_setup(12),
       {{"QORV_COMBAT_STRESS", "power-grid-ai-v2"}, {"QORV_BOT_ONLY", "1"}, {"QORV_PLAYERS_PER_TEAM", "12"}},
       false},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.name);
    // The environment has to be in place before the authority is prepared, because the full-match
    // and soak rows differ from an ordinary local setup mainly through these variables.
    environment.values = setting.environment;
    auto authority = prepare(setting.setup);
    ASSERT_NE(authority, nullptr);
    // Only this row begins with a scenario on. The checks below use the same flag as the expected
    // value, since a refused hook must neither add a state nor remove the one that was there.
    if (setting.scenario_first) {
      ASSERT_TRUE(hooks::enable_hover_glide_acceptance(*authority));
    }
    // Taken before the hooks are called, so the later check asks only whether a refused hook
    // changed the suspension, whatever value the mode itself began with.
    const bool suspended = authority->runtime().bots_suspended();
    // The expected kind is Configuration for the hooks bound to the local player as well, so in
    // these settings the refusal for the mode is what the caller sees, not Kind::Trusted.
    for (const auto& hook : enable_hooks()) {
      SCOPED_TRACE(hook.name);
      EXPECT_EQ(hook.call(*authority, host), Kind::Configuration);
    }
    // Nothing was installed or staged, and the bots still fly.
    EXPECT_EQ(authority->scenarios().any(), setting.scenario_first);
    // For the row that began with hover glide, its record must outlast ten refused calls, one of
    // which is hover glide asked for a second time.
    EXPECT_EQ(authority->hover_glide_record().has_value(), setting.scenario_first);
    EXPECT_FALSE(authority->scenarios().damage_warning_target);
    EXPECT_EQ(authority->runtime().bots_suspended(), suspended);
    // The quick rotation minds only the LAN host.
    const auto rotation = hooks::enable_quick_rotation_acceptance(*authority, host);
    // The error text is read only when there is an error; reading it from a successful result
    // would be invalid, hence the conditional in the message.
    EXPECT_EQ(rotation.has_value(), !setting.setup.lan_host) << (rotation ? "" : rotation.error().text);
    authority->shutdown(host);
  }
}

// Runs just the peer-bound entries of the table, each on its own authority. The setup is an
// accepted one and no scenario is on, so the missing peer is the only reason left for a refusal.
TEST_F(HookTest, HooksOfTheLocalPlayerNeedTheLocalPeerAndInstallNothingWithoutIt) {
  for (const auto& hook : enable_hooks()) {
    if (!hook.local_peer) continue;
    SCOPED_TRACE(hook.name);
    auto authority = prepare(server_test::local_authority_setup());
    ASSERT_NE(authority, nullptr);
    // Removed after preparation, so everything else about the authority is as in a normal local
    // game.
    authority->lane().local_peer.reset();
    EXPECT_EQ(hook.call(*authority, host), Kind::Trusted);
    EXPECT_FALSE(authority->scenarios().any());
    // The two staging hooks suspend the bots when they succeed. This shows that the peer is
    // checked before that side effect, or that the effect does not remain.
    EXPECT_FALSE(authority->runtime().bots_suspended());
    authority->shutdown(host);
  }
}

// Enables one hook per authority and then looks at each state in turn, expecting exactly the one
// named by the entry. Reading the others as well catches a hook that installs a neighbour's state
// or a reader that reports a scenario which is off.
TEST_F(HookTest, EachHookInstallsItsOwnStateAndTheShapersReadOnlyWhatIsOn) {
  for (const auto& hook : enable_hooks()) {
    SCOPED_TRACE(hook.name);
    auto authority = prepare(server_test::local_authority_setup());
    ASSERT_NE(authority, nullptr);
    // Read before the hook is called, to show that the records are absent by default and that what
    // is seen later comes from the hook.
    EXPECT_FALSE(authority->hover_glide_record());
    EXPECT_FALSE(authority->wall_impact_record());
    EXPECT_FALSE(authority->terrain_metal_seam_record());
    EXPECT_EQ(authority->combat_feel_acceptance(), nullptr);
    // The rest of the pass depends on the scenario being on, so a refused hook ends the test here.
    ASSERT_EQ(hook.call(*authority, host), std::nullopt);
    const std::string name = hook.name;
    const auto& states = authority->scenarios();
    EXPECT_EQ(states.bot_parity.has_value(), name == "bot parity");
    EXPECT_EQ(authority->combat_feel_acceptance() != nullptr, name == "combat feel");
    EXPECT_EQ(states.power_grid_live_combat.has_value(), name == "power-grid live combat");
    EXPECT_EQ(authority->hover_glide_record().has_value(), name == "hover glide");
    EXPECT_EQ(authority->wall_impact_record().has_value(), name == "wall impact");
    EXPECT_EQ(authority->terrain_metal_seam_record().has_value(), name == "terrain/metal seam");
    // Compared by value and not just for presence: straight after the hook, before any update, the
    // record must hold 0.
    EXPECT_EQ(authority->ship_surface_attitude_record(),
              name == "ship surface attitude" ? std::optional(ra::ShipSurfaceAttitudeRecord{0}) : std::nullopt);
    EXPECT_EQ(states.deployable_visual.has_value(), name == "deployable visual");
    EXPECT_EQ(states.damage_warning_target.has_value(), name == "damage-warning visual");
    // The two stagings hold the bots.
    EXPECT_EQ(authority->runtime().bots_suspended(), name == "deployable visual" || name == "damage-warning visual");
    // A second scenario is refused whatever it is; the quick rotation joins.
    for (const auto& other : enable_hooks()) EXPECT_EQ(other.call(*authority, host), Kind::Configuration) << other.name;
    // Accepted here while a scenario is on, unlike the hooks in the loop above, so quick rotation
    // does not count as a scenario in the exclusive guard.
    EXPECT_TRUE(hooks::enable_quick_rotation_acceptance(*authority, host));
    authority->shutdown(host);
    EXPECT_FALSE(authority->scenarios().any()) << "shutdown drops every state";
  }
}

// Covers the order inside such a hook: its state may stay installed only if the first step
// succeeds. Were it left behind after a failure, the exclusive guard would refuse later scenarios
// on this authority.
TEST_F(HookTest, AHookThatAdvancesAtOnceInstallsNothingWhenItsFirstStepFails) {
  // The bot parity harness needs two pilots a team: with one its first step
  // fails, and the authority stays free for another scenario.
  auto authority = prepare(server_test::local_authority_setup(1));
  ASSERT_NE(authority, nullptr);
  const auto refused = hooks::enable_bot_parity_acceptance(*authority, host);
  ASSERT_FALSE(refused);
  // The kind is BotParity and not Configuration, which tells a step that ran and failed from a
  // request refused by the guards.
  EXPECT_EQ(refused.error().kind, Kind::BotParity);
  EXPECT_EQ(lines_of(host, "rendered-authority"),
            std::vector<std::string>{kParityMissing});
  EXPECT_FALSE(authority->scenarios().any());
  // The practical proof that nothing stayed behind, since this hook is refused with Configuration
  // while another scenario is on.
  EXPECT_TRUE(hooks::enable_hover_glide_acceptance(*authority));
}

// --- Relocation ---

TEST_F(HookTest, AHeadingThatIsNotFiniteMovesNothing) {
  auto authority = prepare(server_test::local_authority_setup());
  ASSERT_NE(authority, nullptr);
  const auto before = ship(*authority, 0);
  ASSERT_TRUE(before);
  // Lies 20 units away on both x and z, so a move made before the heading was checked would show
  // plainly in the position.
  const qorv_host_api::PhysicsVector3 target{before->transform.position.x + 20.0f, before->transform.position.y,
                                             before->transform.position.z + 20.0f};
  // Covers NaN and both infinities. The ship is read again after each one, so a partial move
  // cannot be hidden by the next call.
  for (const float heading : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(heading);
    const auto moved = hooks::relocate_local_acceptance_ship_heading(*authority, host, 0, target, heading);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, Kind::PhysicalUpdate);
    EXPECT_EQ(moved.error().text, "heading_degrees must be finite");
    const auto after = ship(*authority, 0);
    // Exact equality is right here: no update runs between the two snapshots, so physics has had
    // no chance to shift the ship.
    EXPECT_EQ(after->transform.position, before->transform.position);
    EXPECT_EQ(after->transform.orientation, before->transform.orientation);
    EXPECT_EQ(after->flight.yaw_degrees, before->flight.yaw_degrees);
  }
}

// Moves the ship once without a heading and once with one. The first call must carry over
// orientation and yaw untouched; the second must set both from the degrees given.
TEST_F(HookTest, RelocationMovesTheShipWithItsOwnHeadingOrTheOneGiven) {
  auto authority = prepare(server_test::local_authority_setup());
  ASSERT_NE(authority, nullptr);
  // The ship is moved during play and not in the lobby, where the ships are parked.
  ASSERT_TRUE(run_until_playing(*authority));
  const auto start = ship(*authority, 0);
  ASSERT_TRUE(start);
  const qorv_host_api::PhysicsVector3 first{start->transform.position.x + 15.0f, start->transform.position.y,
                                            start->transform.position.z};
  const auto relocated = hooks::relocate_local_acceptance_ship(*authority, host, 0, first);
  ASSERT_TRUE(relocated) << relocated.error().text;
  const auto kept = ship(*authority, 0);
  EXPECT_EQ(kept->transform.position, first);
  EXPECT_EQ(kept->transform.orientation, start->transform.orientation);
  EXPECT_EQ(kept->flight.yaw_degrees, start->flight.yaw_degrees);

  // Uses the point the ship already stands on, so the heading is the only thing this call can
  // change.
  ASSERT_TRUE(hooks::relocate_local_acceptance_ship_heading(*authority, host, 0, first, 90.0f));
  const auto turned = ship(*authority, 0);
  EXPECT_FLOAT_EQ(turned->flight.yaw_degrees, 90.0f);
  // A turn of 90 degrees about the y axis is a quaternion of half the angle: w is cos 45 and y is
  // sin 45, both sqrt(0.5), about 0.7071. The x and z parts stay exactly 0.
  EXPECT_NEAR(turned->transform.orientation.w, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(turned->transform.orientation.y, std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(turned->transform.orientation.x, 0.0f);
  EXPECT_EQ(turned->transform.orientation.z, 0.0f);

  // A slot without a ship, and a LAN host, are refused.
  EXPECT_EQ(hooks::relocate_local_acceptance_ship(*authority, host, 23, first).error().kind, Kind::PhysicalUpdate);
  // Shut down before the LAN authority is prepared, because both use the fixture's one host.
  authority->shutdown(host);
  auto lan = prepare(server_test::lan_authority_setup());
  ASSERT_NE(lan, nullptr);
  EXPECT_EQ(hooks::relocate_local_acceptance_ship(*lan, host, 0, first).error().kind, Kind::Configuration);
  EXPECT_EQ(hooks::relocate_local_acceptance_ship_heading(*lan, host, 0, first, 0.0f).error().kind,
            Kind::Configuration);
  lan->shutdown(host);
}

// --- The damage-warning target ---

TEST_F(HookTest, OnlyAWholeStagedTargetIsDestroyed) {
  struct Case {
    const char* name;
    std::uint8_t mode;  // 0 whole, 1 at the warning level, 3 cut off from power
  };
  for (const auto& c : std::vector<Case>{{"whole", 0}, {"at the warning level", 1}, {"cut off", 3}}) {
    SCOPED_TRACE(c.name);
    auto authority = prepare(server_test::local_authority_setup());
    ASSERT_NE(authority, nullptr);
    // Before any staging the refusal is Configuration, while a target that was staged but is no
    // longer there gives DamageWarningVisual. The test checks both, so the two cases must stay
    // distinct.
    EXPECT_EQ(hooks::destroy_damage_warning_visual_acceptance(*authority).error().kind, Kind::Configuration)
        << "nothing staged yet";
    const auto staged = hooks::enable_damage_warning_visual_acceptance(*authority, c.mode, 0, 0);
    ASSERT_TRUE(staged) << staged.error().text;
    // Kept because the socket has to be looked up again after the destruction, when the structure
    // it held is gone.
    const auto socket = staged->structure.socket;
    ASSERT_TRUE(hooks::destroy_damage_warning_visual_acceptance(*authority));
    const auto& after = authority->runtime().match()->network().sockets()[socket];
    EXPECT_EQ(after.structure, qorv_simulation::PowerGridStructureKind::None);
    // Gone: a second destruction finds nothing that was staged.
    EXPECT_EQ(hooks::destroy_damage_warning_visual_acceptance(*authority).error().kind, Kind::DamageWarningVisual);
    authority->shutdown(host);
  }
}

// Sets up a target that the staging hook does not give: the record is written by hand over a
// structure that a ship has only begun. Socket, kind and team all agree with the record, so the
// unfinished progress is what must cause the refusal.
TEST_F(HookTest, APartlyBuiltTargetIsNotDestroyed) {
  auto authority = prepare(server_test::local_authority_setup());
  ASSERT_NE(authority, nullptr);
  ASSERT_TRUE(run_until_playing(*authority));
  // A team B ship begins a relay beside its root, as a builder would: the
  // staged record names that structure while it is still being built.
  auto& runtime = authority->runtime();
  const auto plan = runtime.power_grid_live_combat_plan();
  ASSERT_TRUE(plan);
  // The plan's first ship and first socket are used together; both lists must be non-empty, as
  // front() on an empty one is undefined.
  const std::uint8_t builder = plan->ships.front();
  const std::uint16_t socket = plan->sockets.front();
  const auto stand = runtime.power_grid_live_combat_staging_position(socket);
  ASSERT_TRUE(stand);
  const auto before_move = ship(*authority, builder);
  ASSERT_TRUE(before_move);
  // The staging position has two coordinates, x and z. The height is taken from the ship's present
  // place, so the ship is shifted level.
  const qorv_host_api::PhysicsVector3 position{static_cast<float>((*stand)[0]), before_move->transform.position.y,
                                               static_cast<float>((*stand)[1])};
  // The ship is first placed in the physical world and then sent the matching move command below,
  // so that both agree on where the builder stands before construction is ordered. Heading and
  // orientation are passed back unchanged.
  ASSERT_TRUE(runtime.relocate_acceptance_ship_with_pose(host, builder, position, before_move->flight.yaw_degrees,
                                                         before_move->transform.orientation));
  qorv_runtime::PowerGridLiveCombatAction move;
  move.kind = qorv_simulation::MatchCommandKind::MoveShip;
  move.position = {(*stand)[0], (*stand)[1]};
  ASSERT_TRUE(runtime.apply_power_grid_live_combat_action(builder, move));
  qorv_runtime::PowerGridLiveCombatAction build;
  build.kind = qorv_simulation::MatchCommandKind::BeginConstruction;
  build.structure = qorv_simulation::PowerGridStructureKind::Relay;
  build.socket = socket;
  ASSERT_TRUE(runtime.apply_power_grid_live_combat_action(builder, build));
  // A reference into the match's own sockets, not a copy. The record below is filled from it so
  // that it matches what stands there.
  const auto& building = runtime.match()->network().sockets()[socket];
  // Guards the premise: progress is in thousandths, and at 1000 the relay would be whole and the
  // refusal below would prove nothing.
  ASSERT_LT(building.progress_permille, 1000);
  qorv_runtime::StagedDamageWarningTarget staged;
  staged.structure.socket = socket;
  staged.structure.kind = building.structure;
  staged.structure.team = building.owner;
  authority->scenarios().damage_warning_target = staged;

  // The match is hashed before and after the refused call, so a change to any hashed part of it
  // shows, not just one at this socket.
  const std::string before = *qorv_server::power_grid_match_hash::power_grid_match_sha256(runtime);
  const auto refused = hooks::destroy_damage_warning_visual_acceptance(*authority);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::DamageWarningVisual);
  EXPECT_EQ(*qorv_server::power_grid_match_hash::power_grid_match_sha256(runtime), before);
  // A record naming the other team or kind, or a socket past the last, is
  // refused alike.
  staged.structure.socket = static_cast<std::uint16_t>(runtime.match()->network().sockets().size());
  // The socket is now equal to the number of sockets, one past the last valid index. The call has
  // to check the range before it looks the socket up.
  authority->scenarios().damage_warning_target = staged;
  EXPECT_EQ(hooks::destroy_damage_warning_visual_acceptance(*authority).error().kind, Kind::DamageWarningVisual);
}

// --- The update ---

TEST_F(HookTest, BotParityIsAdvancedAfterEveryTickWhateverTheFrameLength) {
  // Two authorities over the same match: one runs frames of one tick, the
  // other frames of two. The harness sees the same ticks and writes the
  // same lines, and the matches end on the same state.
  struct Run {
    // Lines, digest and final phase together describe a run, so two runs can be compared after
    // their authorities are gone.
    std::vector<std::string> lines;
    std::string digest;
    qorv_server::bot_parity_acceptance::Phase phase{};
  };
  const auto run = [&](float frame, int frames) {
    // Each run has its own host, which keeps the two logs apart; with a shared one the lines of
    // the second run would include those of the first.
    server_test::AuthorityHost own;
    auto prepared = Authority::prepare(own, server_test::local_authority_setup(), environment.lookup());
    EXPECT_TRUE(prepared);
    // The lambda returns a value, so the ASSERT macros, which need a void function, cannot be used
    // in it. A failed preparation is reported by the EXPECT above and yields an empty Run.
    if (!prepared) return Run{};
    auto& authority = **prepared;
    authority.lane().local_peer->ready = true;
    EXPECT_TRUE(hooks::enable_bot_parity_acceptance(authority, own));
    for (int n = 0; n < frames; ++n) {
      const auto updated = authority.update(own, frame);
      EXPECT_TRUE(updated) << updated.error().text << " frame " << n;
      if (!updated) break;
      // Emptied after each frame, so the events of thousands of frames do not pile up in the
      // queue.
      server_test::drain_events(authority);
    }
    // Collected before the shutdown, which drops the scenario states; reading the phase afterwards
    // would dereference an empty optional.
    Run result{lines_of(own, "bot-parity"),
               *qorv_server::power_grid_match_hash::power_grid_match_sha256(authority.runtime()),
               authority.scenarios().bot_parity->phase()};
    authority.shutdown(own);
    return result;
  };
  // Both runs cover the same time: 3000 frames of one tick here and 1500 frames of two ticks
  // below. The two products must stay equal if either number is changed.
  const Run single = run(server_test::kAuthorityTick, 3000);
  const Run doubled = run(2.0f * server_test::kAuthorityTick, 1500);
  // Without this, two runs that both wrote nothing would compare as equal and the test would pass
  // for no reason.
  ASSERT_FALSE(single.lines.empty()) << "the harness wrote nothing to compare";
  EXPECT_EQ(doubled.lines, single.lines);
  EXPECT_EQ(doubled.digest, single.digest);
  EXPECT_EQ(doubled.phase, single.phase);
}

TEST_F(HookTest, AFailedBotParityStepEndsTheFrameAfterItsTickWithItsVariant) {
  // Installed past its hook on a match of one a team, the harness fails on
  // the first tick it sees: a frame of two ticks stops after that one.
  auto authority = prepare(server_test::local_authority_setup(1));
  ASSERT_NE(authority, nullptr);
  // Written straight into the states because the enable hook would run the first step itself, fail
  // and leave nothing installed, and then the update would never meet the failure.
  authority->scenarios().bot_parity.emplace();
  const std::uint64_t before = authority->runtime().tick();
  // The queue may already hold events from the preparation, so the check is against this count and
  // not against zero.
  const std::size_t queued = authority->events().size();
  const auto updated = authority->update(host, 2.0f * server_test::kAuthorityTick);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind, Kind::BotParity);
  // The harness wrote no failure line of its own: the authority says why.
  EXPECT_EQ(lines_of(host, "rendered-authority"),
            std::vector<std::string>{kParityMissing});
  // The frame is long enough for two ticks, yet the counter rises by one: the failing step follows
  // the first tick, and the second is not run.
  EXPECT_EQ(authority->runtime().tick(), before + 1);
  EXPECT_EQ(authority->events().size(), queued) << "nothing was published after the failure";
}

TEST_F(HookTest, ScenarioStatesLiveUntilTheArenaIsReplaced) {
  auto authority = prepare(server_test::local_authority_setup());
  ASSERT_NE(authority, nullptr);
  ASSERT_TRUE(hooks::enable_wall_impact_acceptance(*authority, 0));
  // New transfer terms keep the scenario; a new arena drops it.
  auto setup = server_test::local_authority_setup();
  setup.map_transfer.transfer_policy = 2;
  // The result stays at 1 while the arena is kept and becomes 2 once it is replaced below.
  ASSERT_EQ(authority->reconfigure(host, setup), 1);
  EXPECT_TRUE(authority->wall_impact_record());
  setup.arena_locator = "/maps/another.runtime-arena.json";
  const auto replaced = authority->reconfigure(host, setup);
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(*replaced, 2);
  EXPECT_FALSE(authority->scenarios().any());
  // Succeeds only because the old scenario is gone; had wall impact been kept, the exclusive guard
  // would answer Configuration.
  EXPECT_TRUE(hooks::enable_hover_glide_acceptance(*authority));
}

}  // namespace
}  // namespace rendered_authority_hooks_test
