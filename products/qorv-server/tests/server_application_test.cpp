// The server application over a recording runtime and a spying host: the
// offline start and its physical world, the official client and acceptance
// refusals, a client mode without a random source, the update's arguments
// and telemetry, shutdown, and what the server advertises without a
// configuration; then the offline authority on the runtime this build links.
#include "qorv_server/server_application.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/community_package.h"
#include "qorv_server/community_report.h"
#include "qorv_server/server_admission.h"
#include "qorv_testing/counting_allocator.h"
#include "recording_runtime.h"
#include "server_fixtures.h"
#include "server_launches.h"
#include "spy_host.h"

namespace server_application_test {
namespace {

using namespace qorv_server;
using server_test::LaunchFields;
using server_test::SpyHost;
namespace flags = launch::flags;

// A host holding a launch record and, unless told otherwise, the default
// arena and the shipped ship.
SpyHost host_for(const LaunchFields& fields, bool arena = true) {
  SpyHost host;
  // The content index selects the document: 1 is the arena, 2 the launch record, 3 the ship
  // manifest. Without an arena, entry 1 is simply not filled in here.
  host.content[2] = server_test::launch_text(fields);
  if (arena) host.content[1] = server_test::source_text(server_test::kDefaultArena);
  host.content[3] = server_test::source_text(server_test::kShippedManifest);
  return host;
}

// Copies the messages logged under exactly this category, in the order they were written, so that
// a test can compare one category without the others. Nothing logged gives an empty vector.
std::vector<std::string> messages(const SpyHost& host, std::string_view category) {
  std::vector<std::string> out;
  for (const auto& line : host.lines)
    if (line.category == category) out.push_back(line.message);
  return out;
}

// Runs the application over the recording runtime. The script is shared state reached through a
// pointer, so a test that builds a second application resets it first and takes the new pointer;
// otherwise the calls of both would end up in one list.
class ServerApplicationTest : public ::testing::Test {
 protected:
  // Reset before the application makes its first runtime.
  server_test::RuntimeScript* script = &server_test::reset_runtime_script();
  // Members are initialised in declaration order, so this has to stay below the script, whose
  // initialiser does the reset.
  server_test::RecordedServerApplication application;
};

// Compares the complete call list, which pins the order as well as the set of calls: arena,
// control world, match and bots come before initialize, and the physical world comes after it. Six
// players per team make the 12 ships given to the match.
TEST_F(ServerApplicationTest, OfflineStartPreparesASixPerTeamMatchAndParksEveryShip) {
  SpyHost host = host_for(server_test::offline_launch());
  ASSERT_TRUE(application.initialize(host));
  EXPECT_EQ(script->calls, (std::vector<std::string>{"replace_arena rift-crucible", "start_player_control_world 6",
                                                     "start_power_grid_match 12 0", "start_bot_world", "initialize",
                                                     "start_physical_ship_world"}));
  EXPECT_EQ(script->created, 2) << "the runtime made by creation and the prepared one that replaced it";
  EXPECT_EQ(application.runtime->phase(), qorv_runtime::RuntimePhase::Running);
  EXPECT_TRUE(application.owns_runtime());
  // An offline server has nothing to open, so the request is refused and the flag below stays
  // false.
  EXPECT_EQ(application.activate_transport(host), control_status::kRefused);
  EXPECT_FALSE(application.transport_active);
  EXPECT_FALSE(application.admission) << "an offline server advertises nothing";
  ASSERT_TRUE(application.launch);
  EXPECT_EQ(application.launch->players_per_team, 6);
  // Both bodies of each of the 12 ships are placed and switched off.
  EXPECT_EQ(host.bodies.size(), 24u);
  // Comparing the two whole collections shows that no body was left switched on, which the count
  // of 24 alone would not.
  EXPECT_EQ(host.inactive_bodies, host.bodies);
  const auto report = messages(host, "community-config");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_TRUE(report[0].starts_with("[arena] loaded rift-crucible: gameplaySha256=")) << report[0];
  EXPECT_TRUE(messages(host, "headless-init").empty());
}

// Makes the start fail at successive points of the physical world and checks the cleanup after
// each one. The failure must shut the prepared runtime down, destroy a host world if one was made,
// and leave the application as it was before the call.
TEST_F(ServerApplicationTest, PhysicalWorldFailuresDiscardTheWorldAndTheRuntime) {
  using StartError = qorv_runtime::PhysicalShipWorldStartError;
  struct Row {
    const char* name;
    std::optional<StartError> start_error;
    bool materialize;
    // Body whose deactivation the spy host refuses. The shield of slot 3 is body 25 + 3 = 28, and
    // the error has to name slot 3 again.
    std::optional<std::uint32_t> refused_body;
    std::uint32_t code;
    // Compared as a prefix, so a row need not spell out a variable tail such as the host's own
    // error text.
    std::string reason;
    // Only the refused body fails late enough for a host world to exist, so that row expects one
    // destruction and the others none.
    int worlds_destroyed;
  };
  const std::vector<Row> rows = {
      {"lifecycle", StartError::of(qorv_runtime::RuntimePhase::Created), true, std::nullopt, 52,
       "physical ship world requires a running runtime", 0},
      {"already active", StartError::of(StartError::Kind::AlreadyStarted), true, std::nullopt, 53,
       "physical ship world is already active", 0},
      {"plasma admission", StartError::of(StartError::Kind::PlasmaWeaponAdmission), true, std::nullopt, 65, "", 0},
      {"nothing materialised", std::nullopt, false, std::nullopt, 54, "physical ship world materialised no ship", 0},
      {"shield body of slot 3", std::nullopt, true, 25 + 3, 64, "host bodies of ship slot 3 could not be placed: ", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a clean script before its application is built; the settings and the recorded
    // calls of the previous row would otherwise carry over.
    script = &server_test::reset_runtime_script();
    script->physical_start_error = row.start_error;
    script->materialize = row.materialize;
    SpyHost host = host_for(server_test::offline_launch());
    host.refuse_inactive_body = row.refused_body;
    server_test::RecordedServerApplication fresh;
    // Calls the inner step instead of initialize, because its error still holds the code and the
    // reason separately, while initialize returns the bare code and logs the rest.
    const auto started = fresh.initialize_runtime(host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, row.code);
    ASSERT_TRUE(started.error().reason);
    EXPECT_TRUE(started.error().reason->starts_with(row.reason)) << *started.error().reason;
    EXPECT_EQ(host.physics_worlds_destroyed, row.worlds_destroyed);
    EXPECT_EQ(script->calls.back(), "shutdown") << "the prepared runtime is shut down";
    EXPECT_FALSE(fresh.launch) << "a failed start stores nothing";
    // Shutting down leaves a runtime in Stopped, so Created shows that the application still holds
    // the runtime it was built with and not the prepared one that failed.
    EXPECT_EQ(fresh.runtime->phase(), qorv_runtime::RuntimePhase::Created);
  }
}

// The recording runtime is no authority, so launches that depend on one must be refused with their
// own code and a logged reason, not started in a reduced form.
TEST_F(ServerApplicationTest, LanesAndHarnessesThisBuildLacksRefuseWithTheirCodes) {
  struct Row {
    const char* name;
    LaunchFields fields;
    bool arena;
    std::uint32_t code;
    std::string reason;
  };
  LaunchFields bot_parity = server_test::offline_launch();
  // Adds the harness flag to the flags of the ordinary offline launch, so the harness is the one
  // difference from a start that succeeds.
  bot_parity.flags |= flags::kBotParityAcceptance;
  const std::vector<Row> rows = {
      {"listen on a runtime that is no authority", server_test::listen_launch(), true, 60,
       "trusted-LAN-server-lane-needs-the-authoritative-runtime"},
      {"bot parity on a runtime that is no authority", bot_parity, true, 78,
       "bot-parity-acceptance-needs-the-authoritative-runtime"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = &server_test::reset_runtime_script();
    SpyHost host = host_for(row.fields, row.arena);
    server_test::RecordedServerApplication fresh;
    const auto started = fresh.initialize(host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), row.code);
    const auto lines = messages(host, "headless-init");
    // Exactly two lines are expected, the reason first and the code second; a third line or the
    // reverse order fails the row.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[headless-init-error] reason=" + row.reason);
    EXPECT_EQ(lines[1], "[headless-init-error] code=" + std::to_string(row.code));
    // Compares created with destroyed instead of naming a number, so the check holds whether the
    // refusal comes before or after the host world is made.
    EXPECT_EQ(host.physics_worlds_created, host.physics_worlds_destroyed) << "no host world outlives a failed start";
  }
}

TEST_F(ServerApplicationTest, TheOfficialClientWithoutItsSecretsEndsTheStartWith62) {
  LaunchFields official_client = server_test::client_launch();
  // This flag on top of the plain client launch selects the official client, which reads a join
  // ticket that the spy host does not hold.
  official_client.flags |= flags::kClientAdmission;
  SpyHost host = host_for(official_client);
  const auto started = application.initialize(host);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), 62u);
  EXPECT_EQ(messages(host, "headless-client"),
            (std::vector<std::string>{"[headless-client-error] official headless client failed: read join ticket"}));
  // The cause was already logged under the client's own category, so the start adds just its code
  // here and no reason line.
  EXPECT_EQ(messages(host, "headless-init"), (std::vector<std::string>{"[headless-init-error] code=62"}));
  EXPECT_FALSE(application.official_client);
}

TEST_F(ServerApplicationTest, AHeadlessClientKeepsItsArenaAndPreparesNoMatch) {
  // Clients have no players per team of their own; they never play the
  // local arena as a match of zero players. This host has no random source,
  // so the client cannot draw its nonce: the start ends with the client's
  // error and its code after the runtime was only initialized.
  SpyHost host = host_for(server_test::client_launch());
  const auto started = application.initialize(host);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), 57u);
  // An offline start records six calls; a client records this one, so neither the arena nor a
  // match was handed to the runtime.
  EXPECT_EQ(script->calls, (std::vector<std::string>{"initialize"}));
  EXPECT_EQ(messages(host, "headless-client"),
            (std::vector<std::string>{
                "[headless-client-error] headless client network failed: network transport is unavailable"}));
  // The same for discovery, which reads no arena at all.
  script = &server_test::reset_runtime_script();
  // Built without an arena, so a start that tried to read one would show up as a different error.
  SpyHost discover = host_for(server_test::discover_launch(), false);
  server_test::RecordedServerApplication prober;
  // Discovery fails for the same lack of a random source but has its own code, 58 where the client
  // has 57.
  EXPECT_EQ(prober.initialize(discover).error(), 58u);
  EXPECT_EQ(script->calls, (std::vector<std::string>{"initialize"}));
  EXPECT_EQ(messages(discover, "headless-client").size(), 1u);
}

// Sends good and bad times and deltas through one running application. A refused update must leave
// the runtime untouched, which the script's update counter shows.
TEST_F(ServerApplicationTest, UpdateChecksItsArgumentsBeforeTheLane) {
  SpyHost host = host_for(server_test::offline_launch());
  ASSERT_TRUE(application.initialize(host));
  const float inf = std::numeric_limits<float>::infinity();
  const double dinf = std::numeric_limits<double>::infinity();
  struct Row {
    double time;
    float delta;
    std::optional<std::uint32_t> code;
  };
  // Time is checked before delta: an infinite time with a negative delta gives 3, not 2. Negative
  // zero passes because it compares equal to zero, while -1e-45f, the negative float closest to
  // zero, is refused. Thus the limit is exact and has no tolerance.
  const std::vector<Row> rows = {
      {1.0, -0.0f, std::nullopt}, {1.0, 0.0f, std::nullopt},  {1.0, -0.001f, 2u},
      {1.0, -1e-45f, 2u},         {1.0, std::nanf(""), 2u},   {1.0, inf, 2u},
      {dinf, -0.001f, 3u},        {std::nan(""), 0.016f, 3u}, {-dinf, std::nanf(""), 3u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.time) + " " + std::to_string(row.delta));
    // The counter runs on across the rows, so each row measures against its own starting value.
    const int before = script->updates;
    const auto updated = application.update(host, row.time, row.delta);
    if (row.code) {
      ASSERT_FALSE(updated);
      EXPECT_EQ(updated.error(), *row.code);
      EXPECT_EQ(script->updates, before) << "the lane does not run";
    } else {
      EXPECT_TRUE(updated);
      EXPECT_EQ(script->updates, before + 1);
    }
  }
  EXPECT_EQ(application.telemetry.update_count, 2u) << "only the updates that ran are recorded";
}

// Feeds the telemetry with chosen clock readings and deltas, so that each figure can be worked out
// by hand. The three updates build on each other: the second works off the debt of the first, and
// the totals keep growing.
TEST_F(ServerApplicationTest, OfflineUpdateRecordsTheLanesWorkAndTheRuntimesReport) {
  SpyHost host = host_for(server_test::offline_launch());
  ASSERT_TRUE(application.initialize(host));
  // 50 ms of frame: two ticks in 30 ms of work, about 16.7 ms still owed.
  host.clock = {1'000'000, 31'000'000};
  // The clock holds the readings around the work: 31 ms - 1 ms = 30 ms. The 50 ms delta is worth
  // three ticks of 1/60 s, of which two run and one stays owed.
  ASSERT_TRUE(application.update(host, 0.05, 0.05f));
  const auto& t = application.telemetry;
  EXPECT_EQ(t.update_count, 1u);
  EXPECT_EQ(t.simulation_tick_count, 2u);
  // 30 ms over two ticks is 15 ms each, and both land in bucket 60, which makes a bucket 0.25 ms
  // wide.
  EXPECT_EQ(t.work_histogram[60], 2u) << "15 ms per tick";
  EXPECT_EQ(t.catch_up_update_count, 1u);
  // The first tick of an update is the regular one; just the second counts as catching up.
  EXPECT_EQ(t.catch_up_tick_count, 1u);
  EXPECT_EQ(t.max_ticks_per_update, 2);
  // The tolerance covers rounding: 0.05f is itself about 0.7 ns more than 0.05 s, and a tick is
  // not a whole number of nanoseconds.
  EXPECT_NEAR(static_cast<double>(t.simulation_debt_current_ns), 16'666'667.0, 2.0);
  EXPECT_EQ(t.pre_service_backlog_current_ns, 0u);

  // The next update's backlog is the debt the last one left; a clock that
  // went backwards measures no work.
  host.clock = {50'000'000, 40'000'000};
  // A zero delta adds no time, so the third tick runs entirely on the owed 16.7 ms.
  ASSERT_TRUE(application.update(host, 0.1, 0.0f));
  // The maximum stands for the debt after the first update. The current debt cannot serve here,
  // because this update has already worked it off.
  EXPECT_EQ(t.pre_service_backlog_current_ns, t.simulation_debt_max_ns);
  EXPECT_EQ(t.simulation_tick_count, 3u);
  // The end reading lies 10 ms before the start, so the work counts as zero and falls into the
  // lowest bucket; an unsigned subtraction would have produced a huge value.
  EXPECT_EQ(t.work_histogram[0], 1u);

  // A suspended runtime is counted as such.
  script->suspend = true;
  ASSERT_TRUE(application.update(host, 0.2, 0.016f));
  EXPECT_EQ(t.suspension_count, 1u);
  EXPECT_TRUE(t.suspended_now);
}

// Guards the frame path against heap use: the counter is read after the start, whose allocations
// are allowed, and must be unchanged ten simulated seconds later.
TEST_F(ServerApplicationTest, TheOfflineLaneAllocatesNothingPerFrame) {
  SpyHost host = host_for(server_test::offline_launch());
  ASSERT_TRUE(application.initialize(host));
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int frame = 0; frame < 600; ++frame) {
    // Dividing by 60.0 keeps the frame time fractional. Nothing that allocates may be added to
    // this loop, a formatted trace for instance, since it would be counted against the lane.
    ASSERT_TRUE(application.update(host, frame / 60.0, 1.0f / 60.0f));
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(application.telemetry.update_count, 600u);
}

TEST_F(ServerApplicationTest, ARuntimeErrorIsTheUpdatesCodeWithoutTelemetry) {
  SpyHost host = host_for(server_test::offline_launch());
  ASSERT_TRUE(application.initialize(host));
  // Set after the start, so that the start succeeds and the first update is what meets the error.
  script->update_error = RuntimeError{RuntimeErrorKind::BotWorld, "bot world failed"};
  const auto updated = application.update(host, 1.0, 0.016f);
  ASSERT_FALSE(updated);
  // The runtime's error kind is turned into the update's numeric code: BotWorld becomes 13.
  EXPECT_EQ(updated.error(), 13u);
  // A failed update is not recorded, not even as an attempt.
  EXPECT_EQ(application.telemetry.update_count, 0u);
  EXPECT_TRUE(host.lines.size() == 1u) << "no line beyond the arena report";
}

// Shutdown must undo the start in order and clear what the application stored, and calling it
// again must change no counter and write no line.
TEST_F(ServerApplicationTest, ShutdownEndsThePhysicalWorldOnceAndASecondCallDoesNothing) {
  SpyHost host = host_for(server_test::offline_launch());
  ASSERT_TRUE(application.initialize(host));
  host.clock = {0, 1'000'000};
  // One recorded update makes the telemetry nonzero, without which the zero checks after shutdown
  // would prove nothing.
  ASSERT_TRUE(application.update(host, 0.02, 0.02f));
  ASSERT_EQ(application.telemetry.update_count, 1u);
  const std::size_t lines = host.lines.size();

  application.shutdown(host);
  EXPECT_EQ(host.physics_worlds_destroyed, 1);
  EXPECT_EQ(script->physical_worlds_retired, 1);
  // Takes the last two calls, since the list still begins with those of the start. The match has
  // to be retired before the runtime that holds it is shut down.
  const std::vector<std::string> tail(script->calls.end() - 2, script->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"retire_power_grid_match", "shutdown"}));
  EXPECT_EQ(application.runtime->phase(), qorv_runtime::RuntimePhase::Stopped);
  EXPECT_EQ(application.telemetry.update_count, 0u);
  EXPECT_EQ(application.telemetry.work_sample_count, 0u);
  EXPECT_FALSE(application.launch);
  EXPECT_FALSE(application.owns_runtime());
  EXPECT_EQ(host.transports_shut_down, 0) << "the transport was never opened";

  application.shutdown(host);
  EXPECT_EQ(host.physics_worlds_destroyed, 1);
  EXPECT_EQ(host.secrets_cleansed, 0);
  EXPECT_EQ(host.transports_shut_down, 0);
  // The count was taken before the first shutdown, so this shows that neither call logged
  // anything.
  EXPECT_EQ(host.lines.size(), lines);
}

TEST_F(ServerApplicationTest, ShutdownClosesAnOpenTransportOnce) {
  SpyHost host = host_for(server_test::offline_launch());
  ASSERT_TRUE(application.initialize(host));
  // Set by hand because an offline server refuses to open a transport. The next line then shows
  // that an open transport is reported as kOk before the launch mode matters.
  application.transport_active = true;
  EXPECT_EQ(application.activate_transport(host), control_status::kOk) << "already open";
  application.shutdown(host);
  application.shutdown(host);
  // The first shutdown clears the flag, and that is what keeps the second from closing the
  // transport again.
  EXPECT_EQ(host.transports_shut_down, 1);
  EXPECT_FALSE(application.transport_active);
}

// --- The offline authority on the runtime this build links ---

class QorvRuntimeServerApplicationTest : public ::testing::Test {
 protected:
  // Declared before the application, so it is destroyed after it and the application never
  // outlives its host.
  SpyHost host = host_for(server_test::offline_launch());
  ServerApplication application;  // runtimes from default_runtime_factory()
};

// Repeats the parking check on the linked runtime, where the body ids come from the ships
// themselves, then runs a tick to see the ships return.
TEST_F(QorvRuntimeServerApplicationTest, OfflineStartParksBothBodiesOfEveryShip) {
  ASSERT_TRUE(application.initialize(host));
  EXPECT_EQ(host.physics_worlds_created, 1);
  EXPECT_EQ(application.runtime->players_per_team(), 6);
  auto* world = application.runtime->physical_ship_world();
  ASSERT_NE(world, nullptr);
  std::size_t ships = 0;
  for (const auto& ship : world->ships) {
    // Slots without a ship are empty and skipped; the count of 12 below makes sure that the loop
    // checked something.
    if (!ship) continue;
    ++ships;
    EXPECT_TRUE(host.inactive_bodies.contains(ship->hull_body_id)) << int{ship->player_id};
    EXPECT_TRUE(host.inactive_bodies.contains(ship->shield_body_id)) << int{ship->player_id};
  }
  EXPECT_EQ(ships, 12u);
  EXPECT_TRUE(application.owns_runtime());
  EXPECT_EQ(application.activate_transport(host), control_status::kRefused);

  // The first active tick brings every parked ship back on its pad with both
  // bodies switched on: parked bodies must not stay out of the host's
  // collisions for the rest of the match.
  ASSERT_TRUE(application.update(host, 0.02, 0.02f));
  // The update's 20 ms cover one tick of about 16.7 ms, so a single tick has to be enough to
  // reactivate both bodies.
  for (const auto& ship : world->ships) {
    if (!ship) continue;
    EXPECT_TRUE(ship->active) << int{ship->player_id};
    EXPECT_FALSE(host.inactive_bodies.contains(ship->hull_body_id)) << int{ship->player_id};
    EXPECT_FALSE(host.inactive_bodies.contains(ship->shield_body_id)) << int{ship->player_id};
  }
}

TEST_F(QorvRuntimeServerApplicationTest, TheOfflineLaneStepsTheHostWorldEveryTickAndAllocatesNothing) {
  ASSERT_TRUE(application.initialize(host));
  // Past the ships' materialisation hold, so that they fly.
  for (int frame = 0; frame < 360; ++frame) ASSERT_TRUE(application.update(host, frame / 60.0, 1.0f / 60.0f));
  // The 360 frames before this reading last six seconds; whatever they allocate is not counted,
  // and the next 600 frames may add nothing.
  const std::uint64_t before = qorv_testing::allocation_count();
  // The index continues at 360, so the time passed in goes on from 6.0 s instead of jumping back
  // to zero.
  for (int frame = 360; frame < 960; ++frame) {
    ASSERT_TRUE(application.update(host, frame / 60.0, 1.0f / 60.0f));
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(application.telemetry.update_count, 960u);
  // The runtime's own tick number and the recorded total must agree, so no tick is lost or counted
  // twice between them; the next line holds the host's physics steps to the same number, one step
  // per tick.
  EXPECT_EQ(application.runtime->last_update().tick, application.telemetry.simulation_tick_count);
  EXPECT_EQ(static_cast<std::uint64_t>(host.physics_steps), application.telemetry.simulation_tick_count);
}

TEST_F(QorvRuntimeServerApplicationTest, ShutdownEndsTheWorldOnceAndASecondCallDoesNothing) {
  ASSERT_TRUE(application.initialize(host));
  // 50 ms run more than one tick, so there is a used world and nonzero telemetry for the shutdown
  // to clear.
  ASSERT_TRUE(application.update(host, 0.05, 0.05f));
  const std::size_t lines = host.lines.size();
  application.shutdown(host);
  EXPECT_EQ(host.physics_worlds_destroyed, 1);
  EXPECT_EQ(application.runtime->physical_ship_world(), nullptr);
  EXPECT_EQ(application.runtime->phase(), qorv_runtime::RuntimePhase::Stopped);
  EXPECT_EQ(application.runtime->players_per_team(), 0) << "the control world is gone";
  EXPECT_EQ(application.telemetry.update_count, 0u);
  EXPECT_FALSE(application.owns_runtime());

  application.shutdown(host);
  EXPECT_EQ(host.physics_worlds_destroyed, 1);
  EXPECT_EQ(host.secrets_cleansed, 0);
  EXPECT_EQ(host.transports_shut_down, 0);
  EXPECT_EQ(host.lines.size(), lines);
}

// --- The deployable lifecycle harness of a listening server ---

TEST_F(QorvRuntimeServerApplicationTest, TheDeployableHarnessStagesForSlotZeroAndRefusesAPlaceThePilotWillNotAskFor) {
  // Without the harness a listening server starts its lane and builds
  // nothing for it.
  SpyHost plain = host_for(server_test::listen_launch());
  plain.random = true;
  ASSERT_TRUE(application.initialize(plain));
  auto* authority = application.runtime->authority();
  ASSERT_NE(authority, nullptr);
  EXPECT_FALSE(authority->bots_suspended());
  // Socket 1 is the one the harness's proposal names further down, so finding it empty shows that
  // nothing was staged without the flag.
  EXPECT_EQ(authority->match()->network().sockets()[1].structure, qorv_simulation::PowerGridStructureKind::None);

  // With it, slot 0's relay and turret place are staged; on the shipped
  // arena the place lies beside relay 1, not where the deployable-lifecycle
  // pilot asks (x 30 m, z 1026 m, on socket 4): the start fails with 78 and
  // leaves no host world behind.
  LaunchFields fields = server_test::listen_launch();
  fields.flags |= flags::kDeployableLifecycleAcceptance;
  SpyHost harness = host_for(fields);
  harness.random = true;
  // A second application, because the fixture's one is already running the plain server.
  ServerApplication refused;
  const auto started = refused.initialize(harness);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), 78u);
  // The hyphens are separators, so x-36000 means 36000 and yaw--90000 means -90000. Positions are
  // in millimetres: the place is 36 m by 84 m, against the pilot's 30 m by 1026 m. The reason line
  // again comes before the code.
  EXPECT_EQ(messages(harness, "headless-init"),
            (std::vector<std::string>{"[headless-init-error] reason=deployable-lifecycle-staging-proposed-x-36000-y-0-"
                                      "z-84000-yaw--90000-socket-1-configuration-1--not-the-pilot-s-placement",
                                      "[headless-init-error] code=78"}));
  // The placement is judged after the host world exists, so this failure has a world to take down,
  // unlike one found while the launch is still being read.
  EXPECT_EQ(harness.physics_worlds_created, 1);
  EXPECT_EQ(harness.physics_worlds_destroyed, 1);
  EXPECT_FALSE(refused.launch) << "a failed start stores nothing";
}

// Checks the comparison itself, apart from a server start: the fixed place is accepted, and a
// change to a single field is enough for refusal.
TEST(DeployableLifecyclePlacement, OnlyThePilotsFixedPlaceInFieldOrderHolds) {
  using qorv_runtime::DeployablePlacementProposal;
  using qorv_simulation::DeployableConfiguration;
  // Position in millimetres as x, y, z, followed by yaw, socket and configuration: 30000 is 30 m
  // and 1026000 is 1026 m.
  const DeployablePlacementProposal pilot{{30000, 10000, 1026000}, 0, 4, DeployableConfiguration::Laser};
  EXPECT_TRUE(proposes_pilot_deployable_placement(pilot));
  struct Row {
    const char* name;
    // A plain function pointer suffices, because the lambdas in the rows capture nothing.
    void (*change)(DeployablePlacementProposal&);
  };
  // The coordinates differ by one millimetre, so a comparison with a tolerance would fail. The
  // swapped row keeps the same numbers in the wrong places, which a check ignoring the field order
  // would accept.
  const std::vector<Row> rows = {
      {"x", [](DeployablePlacementProposal& p) { p.position[0] = 30001; }},
      {"y", [](DeployablePlacementProposal& p) { p.position[1] = 9999; }},
      {"z", [](DeployablePlacementProposal& p) { p.position[2] = 1026001; }},
      {"x and z swapped", [](DeployablePlacementProposal& p) { std::swap(p.position[0], p.position[2]); }},
      {"yaw", [](DeployablePlacementProposal& p) { p.yaw = 90000; }},
      {"socket", [](DeployablePlacementProposal& p) { p.socket = 1; }},
      {"configuration", [](DeployablePlacementProposal& p) { p.configuration = DeployableConfiguration::Cannon; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh copy, so the changes do not add up and a refusal belongs to its
    // own row.
    DeployablePlacementProposal changed = pilot;
    row.change(changed);
    EXPECT_FALSE(proposes_pilot_deployable_placement(changed));
  }
}

// Goes through the inputs that decide the advertisement: launch mode, local arena, configuration
// and admitted maps. Some combinations advertise nothing without being an error, while inputs that
// contradict each other give 40.
TEST(ServerAdmission, WithoutAConfigurationOnlyAListeningServerAdvertises) {
  using server_admission::prepare_server_admission;
  const auto arena = server_test::fixture_arena("harbor.runtime-arena.json");
  const auto offer = community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
  ASSERT_TRUE(offer);
  const std::optional<qorv_protocol::ShipCatalogueIdentity> key = qorv_protocol::ShipCatalogueIdentity{1, 2, 3};
  server_test::SpyHost host;

  auto listen = launch::HeadlessLaunchSpec{};
  listen.mode = launch::HeadlessLaunchMode::Listen;
  listen.players_per_team = 4;
  listen.server_name = "Harbor Night";
  const auto advertised = prepare_server_admission(host, listen, nullptr, nullptr, nullptr, &*offer, key);
  ASSERT_TRUE(advertised);
  ASSERT_TRUE(advertised->policy);
  // A server without a configuration has a policy but no admission security.
  EXPECT_FALSE(advertised->security);
  const auto& policy = *advertised->policy;
  EXPECT_EQ(policy.map_offer, *offer);
  // The launch record sets neither rate here, so both come from the preparation itself; the
  // snapshot rate is not a divisor of the tick rate.
  EXPECT_EQ(policy.tick_rate, 30);
  EXPECT_EQ(policy.snapshot_rate, 20);
  EXPECT_EQ(policy.players_per_team, 4);
  EXPECT_EQ(policy.server_name.as_str(), "Harbor Night");
  EXPECT_EQ(policy.phase.as_str(), "lobby");
  EXPECT_EQ(policy.profile_key, key);

  // Other modes, and a listener without an arena, advertise nothing.
  auto offline = listen;
  offline.mode = launch::HeadlessLaunchMode::Offline;
  // The call succeeds and just leaves the policy empty, which is why the result is dereferenced
  // here while the refusals below look at the error.
  EXPECT_FALSE(prepare_server_admission(host, offline, nullptr, nullptr, nullptr, &*offer, key)->policy);
  EXPECT_FALSE(prepare_server_admission(host, listen, nullptr, nullptr, nullptr, nullptr, key)->policy);

  // Disagreeing inputs.
  struct Row {
    const char* name;
    std::uint8_t players_per_team;
    std::string server_name;
  };
  // The player counts lie on both sides of the accepted range: 12 is valid in the configuration
  // test below, 13 is not. A name may be neither empty nor 129 bytes long, nor begin with a space.
  for (const Row& row :
       {Row{"no players", 0, "Harbor Night"}, Row{"13 players", 13, "Harbor Night"}, Row{"blank name", 6, " Harbor"},
        Row{"empty name", 6, ""}, Row{"129-byte name", 6, std::string(129, 'n')}}) {
    SCOPED_TRACE(row.name);
    // The rest of the listener stays valid, so the refusal can be traced to the two fields changed
    // here.
    auto disagreeing = listen;
    disagreeing.players_per_team = row.players_per_team;
    disagreeing.server_name = row.server_name;
    const auto refused = prepare_server_admission(host, disagreeing, nullptr, nullptr, nullptr, &*offer, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 40u);
  }
  const auto config = server_test::fixture_config();
  auto resources = server_test::MemoryResources::with_fixture_maps();
  const auto maps = community_maps::admit_community_maps(resources, config.document.gameplay, nullptr);
  ASSERT_TRUE(maps);
  // Three contradictions follow, each with the same code: maps need a configuration, a
  // configuration excludes a local arena, and a configuration needs maps even when no arena is
  // given.
  EXPECT_EQ(prepare_server_admission(host, listen, nullptr, nullptr, &*maps, &*offer, key).error().code, 40u)
      << "maps without a configuration";
  EXPECT_EQ(prepare_server_admission(host, listen, &config, nullptr, &*maps, &*offer, key).error().code, 40u)
      << "a configuration with a local arena";
  EXPECT_EQ(prepare_server_admission(host, listen, &config, nullptr, nullptr, nullptr, key).error().code, 40u)
      << "a configuration without maps";
}

// With a configuration, the advertised values come from it and from the admitted maps. The launch
// record stays at its defaults, and no local offer or catalogue key is passed.
TEST(ServerAdmission, AConfigurationAdvertisesItsInitialMapAndAPrivateLanSecurity) {
  auto config = server_test::fixture_config();
  auto resources = server_test::MemoryResources::with_fixture_maps();
  const auto maps = community_maps::admit_community_maps(resources, config.document.gameplay, nullptr);
  ASSERT_TRUE(maps);
  launch::HeadlessLaunchSpec configured;
  server_test::SpyHost host;
  const auto advertised =
      server_admission::prepare_server_admission(host, configured, &config, nullptr, &*maps, nullptr, std::nullopt);
  ASSERT_TRUE(advertised && advertised->policy);
  // The offer belongs to the map at index `initial`, which need not be the first one in the list.
  EXPECT_EQ(advertised->policy->map_offer, maps->maps[maps->initial].offer);
  EXPECT_EQ(advertised->policy->map_offer.fields().arena_id.as_str(), "minimal");
  EXPECT_EQ(advertised->policy->players_per_team, 12);
  EXPECT_EQ(advertised->policy->server_name.as_str(), "Fixture Server");
  ASSERT_TRUE(advertised->security);
  EXPECT_FALSE(advertised->security->is_official());
  // Two teams of 12 give the 24 sessions.
  EXPECT_EQ(advertised->security->maximum_sessions(), 24);

  // An invited-alpha configuration asks for official security, which this
  // host cannot give (no packet crypto): 30 with its reason.
  config.document.identity.environment = qorv_community_contract::server_config::CommunityEnvironment::InvitedAlpha;
  // Everything else is as in the call that succeeded, so the environment alone turns the result
  // into an error.
  const auto official =
      server_admission::prepare_server_admission(host, configured, &config, nullptr, &*maps, nullptr, std::nullopt);
  ASSERT_FALSE(official);
  EXPECT_EQ(official.error().code, 30u);
  EXPECT_EQ(official.error().reason, "host packet crypto is unavailable");
}

// A log that takes lines until its `refuse_at`-th (counted from 1), which it
// refuses with every later one.
class LimitedLog final : public qorv_host_api::LogSink {
 public:
  // Zero, the default, turns refusal off and the log takes every line.
  explicit LimitedLog(std::size_t refuse_at = 0) : refuse_at_(refuse_at) {}
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    // size() + 1 is the number of the arriving line. With refuse_at 2 the first line passes (1 <
    // 2) and the second does not; as a refused line is not stored, the size stays at 1 and later
    // ones are refused too.
    if (refuse_at_ != 0 && lines.size() + 1 >= refuse_at_) {
      return std::unexpected(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, 9});
    }
    lines.push_back({level, std::string(category), std::string(message.as_str())});
    return {};
  }
  std::vector<server_test::LogLine> lines;

 private:
  std::size_t refuse_at_;
};

// Gives each test its own configuration and the maps admitted for it, so a test may edit the
// configuration without affecting another.
class ActiveRuntimeReport : public ::testing::Test {
 protected:
  // The admission can fail, so it is done here and not in a member initialiser: a failed assertion
  // in SetUp keeps the test body from running on empty maps.
  void SetUp() override {
    auto resources = server_test::MemoryResources::with_fixture_maps();
    auto admitted = community_maps::admit_community_maps(resources, config.document.gameplay, nullptr);
    ASSERT_TRUE(admitted);
    maps = std::move(*admitted);
  }

  qorv_community_contract::server_config::DecodedCommunityServerConfig config = server_test::fixture_config();
  community_maps::VerifiedCommunityServerMaps maps;
};

// Writes the report three times, for a plain configuration, a sealed package and a run without an
// outbox, and compares the later ones with the first. The order of the lines is part of what is
// checked.
TEST_F(ActiveRuntimeReport, ConfiguredAndSealedRunsReportTheirLinesInOrder) {
  const std::string fingerprint = community_report::hex_digest(config.fingerprint);
  const std::string minimal = community_report::hex_digest(maps.maps[maps.initial].gameplay_sha256);
  LimitedLog log;
  ASSERT_TRUE(write_active_runtime_report(log, config, nullptr, maps));
  ASSERT_EQ(log.lines.size(), 8u);
  for (const auto& line : log.lines) {
    EXPECT_EQ(line.category, "community-config");
    EXPECT_EQ(line.level, 1u);
  }
  EXPECT_EQ(log.lines[0].message,
            "[community-config-activation] activated sequence=1 owner=application revisionId=fixture-rev-1 "
            "transition=initial-start exactPackage=false packageCatalogueSha256=none");
  EXPECT_TRUE(log.lines[1].message.starts_with("[community-config-resolved] {\"admissionFingerprint\":\"" +
                                               fingerprint + "\",\"config\":{"))
      << log.lines[1].message;
  // The resolved line is one long JSON text, so the test looks for fragments. Their leading and
  // trailing commas tie a match to a complete field.
  for (const std::string part : {",\"exactPackage\":false,", ",\"packageCatalogueSha256\":null,",
                                 ",\"validationOnly\":false,", "\"secretReferences\":{\"joinTicketKey\":\"<redacted-reference>\"}"}) {
    EXPECT_NE(log.lines[1].message.find(part), std::string::npos) << part;
  }
  // The key reference appears in its redacted form, and this makes sure that its original form is
  // not somewhere else in the line.
  EXPECT_EQ(log.lines[1].message.find("env:"), std::string::npos);
  EXPECT_EQ(log.lines[2].message, "[server-config] playersPerTeam=12 maxActiveSessions=24 lanMapTransfer=true");
  EXPECT_EQ(log.lines[3].message, "[battle-roster] playersPerTeam=12 totalPlayers=24");
  EXPECT_EQ(log.lines[4].message, "[rotation] configured arenas=3 current=minimal");
  EXPECT_EQ(log.lines[5].message, "[arena] loaded minimal: gameplaySha256=" + minimal);
  EXPECT_EQ(log.lines[6].message, "[battle-result-outbox] configured owner=application");
  EXPECT_EQ(log.lines[7].message, "[battle-result] configured season=season-1 owner=application");

  // A sealed package: its catalogue digest, and the package's identity as
  // the one the server admits under.
  auto catalogue = server_test::fixture_catalogue();
  // The identity and the digest text must be taken before the catalogue is moved into the package
  // below.
  const auto identity = community_package::package_fingerprint(config.fingerprint, catalogue.digest);
  const std::string digest = catalogue.digest.to_hex();
  const SealedPackageCatalogue package{std::move(catalogue), identity};
  LimitedLog sealed;
  ASSERT_TRUE(write_active_runtime_report(sealed, config, &package, maps));
  ASSERT_EQ(sealed.lines.size(), 8u);
  EXPECT_TRUE(sealed.lines[0].message.ends_with(" exactPackage=true packageCatalogueSha256=" + digest));
  // In the plain run this field held the configuration's own fingerprint; here it is the
  // fingerprint computed from the configuration and the catalogue digest together.
  EXPECT_TRUE(sealed.lines[1].message.starts_with("[community-config-resolved] {\"admissionFingerprint\":\"" +
                                                  community_report::hex_digest(identity) + "\","));
  EXPECT_NE(sealed.lines[1].message.find(",\"exactPackage\":true,"), std::string::npos);
  EXPECT_NE(sealed.lines[1].message.find(",\"packageCatalogueSha256\":\"" + digest + "\","), std::string::npos);
  // The package changes just the first two lines, so the remaining six must match the plain run
  // word for word.
  for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(sealed.lines[i].message, log.lines[i].message);

  // Without an outbox the two outbox lines are left out.
  config.document.results.outbox_path.clear();
  LimitedLog no_outbox;
  ASSERT_TRUE(write_active_runtime_report(no_outbox, config, nullptr, maps));
  // Eight lines less the two about the outbox and its season.
  EXPECT_EQ(no_outbox.lines.size(), 6u);
}

TEST_F(ActiveRuntimeReport, TheFirstRefusedLineEndsTheReportWith34) {
  // Covers the first line, the last and two between. The lines kept number one less than the
  // refused one, so refusal at 6 leaves 5, and nothing is written after the failure.
  for (const std::size_t refused : {1u, 2u, 6u, 8u}) {
    SCOPED_TRACE(refused);
    LimitedLog log(refused);
    const auto reported = write_active_runtime_report(log, config, nullptr, maps);
    ASSERT_FALSE(reported);
    EXPECT_EQ(reported.error().code, 34u);
    EXPECT_EQ(log.lines.size(), refused - 1);
  }
  // A line the log could never take (a control character in the season) is
  // refused before the log is asked.
  config.document.results.season_id = "season\n1";
  // This log refuses nothing itself, so the error can only come from building the message.
  LimitedLog log;
  const auto reported = write_active_runtime_report(log, config, nullptr, maps);
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error().code, 34u);
  // The season appears in the eighth line alone, so the seven before it have already been written
  // when the report fails; they are not taken back.
  EXPECT_EQ(log.lines.size(), 7u);
}

}  // namespace

}  // namespace server_application_test
