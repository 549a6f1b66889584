// The local player's command of each frame through the in-client authority
// on the default arena over a real Bullet world: the lobby requests and the
// team switch with the configuration it republishes, the abandoned slot
// handed back to its bot, the acknowledgement of eliminations through the
// presented snapshot, the bot-only modes, the guided-pair hook and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "rendered_authority_fixture.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"

namespace rendered_authority_submit_test {
namespace {

namespace ra = qorv_server::rendered_authority;
namespace proto = qorv_protocol;
using Kind = ra::RenderedServerAuthorityErrorKind;
using qorv_runtime::PlayerControlAuthority;

// Time step handed to every update. One submit followed by one update of this length makes one
// frame of the local player.
constexpr float kTick = server_test::kAuthorityTick;
// Prefix of the failure line. The refusal test appends the reason to it, while the other tests
// look for it to prove that no command failed.
constexpr std::string_view kFailed = "[rendered-authority] local command failed: ";

// Only the team preference is filled in, so the rest of the submission keeps its defaults. The
// text is dereferenced without a check and must therefore be one that ProtocolText<32> accepts.
ra::LocalSubmission team(std::string_view preference) {
  ra::LocalSubmission submission;
  submission.lobby.team_preference = *proto::ProtocolText<32>::try_new(preference);
  return submission;
}

// Asks for a ready state and nothing else. Passing false is still a request, which the step table
// uses to send a value equal to the one the peer already has.
ra::LocalSubmission ready(bool flag) {
  ra::LocalSubmission submission;
  submission.lobby.ready = flag;
  return submission;
}

class LocalCommand : public server_test::RenderedAuthorityTest {
 protected:
  // Log refusal is lifted first so that a test which stopped halfway can still shut down with a
  // working host. The pointer is null when a test has already shut down and reset its authority.
  void TearDown() override {
    host.refuse_logs.reset();
    if (authority) authority->shutdown(host);
  }
  // The ASSERT in here only leaves this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. Startup events are drained so that later checks see
  // only what the test itself queued.
  void start(std::uint8_t per_team) {
    authority = prepare(server_test::local_authority_setup(per_team));
    ASSERT_TRUE(authority);
    server_test::drain_events(*authority);
  }
  std::expected<std::int64_t, ra::RenderedServerAuthorityError> submit(const ra::LocalSubmission& submission) {
    return authority->submit(host, submission);
  }
  // The assigned player of each configuration in the queue; the queue is
  // emptied.
  std::vector<std::uint8_t> queued_configurations() {
    // Events that do not decode as a configuration are dropped from the queue too. A configuration
    // without an assigned player is listed as 255, so it cannot pass for a seat such as 0.
    std::vector<std::uint8_t> assigned;
    auto& events = authority->events();
    for (; !events.empty(); events.pop_front()) {
      const auto config = proto::ServerConfigPacketCodec::decode(events.at(0).bytes());
      if (config) assigned.push_back(config->fields().assigned_player_id.value_or(255));
    }
    return assigned;
  }
  // Searches everything the host has logged so far in the category, not only the latest call. A
  // caller that wants the lines of one step has to note the count beforehand or clear the log
  // between cases.
  std::vector<std::string> lines_starting(std::string_view category, std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : host.messages(category)) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // Returns the runtime's own state, not a copy, and k must name an existing slot. Calling it
  // again after each submit or update reads the current values.
  const qorv_runtime::PlayerControlState& slot(std::size_t k) const {
    return *authority->runtime().player_control()->slot(k);
  }
  // Needs the local peer to be present. The refusal case that resets the peer must not call this
  // afterwards, and its check looks at the lane instead.
  qorv_server::trusted_lan::TrustedLanLocalPeer& peer() { return *authority->lane().local_peer; }

  // Null until start() has run, and again after a test resets it between cases. One test can go
  // through several authorities this way, one at a time.
  std::unique_ptr<ra::RenderedServerAuthority> authority;
};

// All steps share one authority, so each starts from the seat, ready flag and sequence the
// previous one left, and the order of the table matters. Sequences count per stay in a seat: 1 to
// 4 in seat 0, then 1 to 3 in seat 12, then 1 again in seat 0.
TEST_F(LocalCommand, LobbyRequestsAndTeamSwitchesInOrder) {
  ASSERT_NO_FATAL_FAILURE(start(12));
  struct Step {
    std::string name;
    ra::LocalSubmission submission;
    // With twelve slots a side, team A holds seats 0 to 11 and team B begins at 12, which is why
    // the switch lands there.
    std::uint8_t seat;
    std::vector<std::string> lobby_lines;  // written by this step
    std::vector<std::uint8_t> configurations;  // queued by this step, their assigned players
    std::int64_t sequence;
  };
  // Names are matched without regard to case: "Team-B" is logged as team-b, and "FRIENDLY" leads
  // back to team A's seat 0. An unknown name is no error; the command still takes the next
  // sequence. Asking for the side already held, or for the ready state already set, logs nothing.
  const std::vector<Step> steps = {
      {"own side: the preference only", team("team-a"), 0, {}, {}, 1},
      {"ready equal to the peer's", ready(false), 0, {}, {}, 2},
      {"ready", ready(true), 0, {"[lobby] rendered-local ready=true"}, {}, 3},
      {"ready again", ready(true), 0, {}, {}, 4},
      {"switch to team B",
       team("Team-B"),
       12,
       {"[lobby] rendered-local switched team=team-b playerId=12"},
       {12},
       1},
      {"after the switch", ra::LocalSubmission{}, 12, {}, {}, 2},
      {"a preference that names no team", team("spectators"), 12, {}, {}, 3},
      {"back by another name", team("FRIENDLY"), 0, {"[lobby] rendered-local switched team=friendly playerId=0"}, {0}, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The log grows over all steps, so the count taken here marks where this step's own lines
    // begin.
    const auto before = lines_starting("network", "[lobby]").size();
    const auto sequence = submit(step.submission);
    ASSERT_TRUE(sequence) << sequence.error().text;
    EXPECT_EQ(*sequence, step.sequence);
    EXPECT_EQ(peer().seat, step.seat);
    // The peer's seat and the authority's own answer have to move together on a switch.
    EXPECT_EQ(authority->local_player_slot(), step.seat);
    const auto lines = lines_starting("network", "[lobby]");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              step.lobby_lines);
    // Reading the configurations also empties the queue, so the next step starts with none.
    EXPECT_EQ(queued_configurations(), step.configurations);
  }
  // A switch clears the ready flag and keeps the preference as asked.
  EXPECT_FALSE(peer().ready);
  EXPECT_EQ(peer().preferred_team->as_str(), "FRIENDLY");
  EXPECT_TRUE(lines_starting("rendered-authority", kFailed).empty());
}

// With one slot a side, seat 1 is all team B has. A refused switch is not a failed command: it
// still returns sequence 1, but the seat stays, the preference is not stored, and nothing is
// logged or republished.
TEST_F(LocalCommand, ASideWithoutAFreeSlotChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start(1));
  qorv_server::trusted_lan::TrustedLanSession holder;
  // A session in the seat is what makes it taken. In the other tests the same kind of slot is held
  // by a bot and can be switched to.
  holder.seat = 1;
  authority->lane().sessions.push_back(holder);
  const auto sequence = submit(team("team-b"));
  ASSERT_TRUE(sequence) << sequence.error().text;
  EXPECT_EQ(*sequence, 1);
  EXPECT_EQ(peer().seat, 0);
  EXPECT_FALSE(peer().preferred_team);
  EXPECT_TRUE(lines_starting("network", "[lobby]").empty());
  EXPECT_TRUE(queued_configurations().empty());
}

// Leaving a slot hands it back to its bot: held under its last input, its
// ship would fly and fire on. Coming back to a slot that took higher input
// sequences before is not refused as stale: the return takes sequence 1.
TEST_F(LocalCommand, ASwitchAwayAndBackWithTheTriggerHeld) {
  ASSERT_NO_FATAL_FAILURE(start(6));
  ra::LocalSubmission firing;
  firing.control.weapon.primary_fire = true;
  firing.control.flight.forward = qorv_simulation::ControlAxis::Positive;
  // One whole frame: submit, then update. The expected number shows whether the sequence went on
  // counting or began again after a switch.
  const auto fire = [&](std::int64_t expected) {
    const auto sequence = submit(firing);
    ASSERT_TRUE(sequence) << sequence.error().text;
    EXPECT_EQ(*sequence, expected);
    ASSERT_TRUE(authority->update(host, kTick));
  };
  for (std::int64_t n = 1; n <= 5; ++n) fire(n);
  EXPECT_EQ(slot(0).authority, PlayerControlAuthority::Remote);
  // The slot records the sequence of the last command it took, here 5 after five frames. This is
  // the high mark that must not block the return further down.
  EXPECT_EQ(slot(0).last_input_tick, 5u);

  // The switch and the held trigger travel in one submission. The checks below run before any
  // update, so the old slot is released and the new one already fires within the submit itself.
  auto to_b = firing;
  to_b.lobby.team_preference = *proto::ProtocolText<32>::try_new("team-b");
  const auto switched = submit(to_b);
  ASSERT_TRUE(switched) << switched.error().text;
  EXPECT_EQ(*switched, 1);
  EXPECT_EQ(slot(0).authority, PlayerControlAuthority::Bot);
  EXPECT_EQ(slot(0).remote_owner, 0u);
  // Both the stored input and the one in effect must be cleared, or the bot would take over a ship
  // whose trigger is still down.
  EXPECT_FALSE(slot(0).base.weapon.primary_fire);
  EXPECT_FALSE(slot(0).effective.weapon.primary_fire);
  EXPECT_EQ(slot(6).authority, PlayerControlAuthority::Remote);
  EXPECT_TRUE(slot(6).effective.weapon.primary_fire);
  ASSERT_TRUE(authority->update(host, kTick));
  // The switch itself used sequence 1 in the new slot, so the next frame there is 2.
  fire(2);

  auto to_a = firing;
  to_a.lobby.team_preference = *proto::ProtocolText<32>::try_new("team-a");
  const auto back = submit(to_a);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, 1);
  EXPECT_EQ(slot(0).authority, PlayerControlAuthority::Remote);
  // The mark has gone from 5 to 1. Had the slot kept 5 when it was handed back, sequence 1 would
  // have looked older than the last input.
  EXPECT_EQ(slot(0).last_input_tick, 1u);
  EXPECT_TRUE(slot(0).effective.weapon.primary_fire);
  EXPECT_EQ(slot(6).authority, PlayerControlAuthority::Bot);
  EXPECT_FALSE(slot(6).effective.weapon.primary_fire);
  ASSERT_TRUE(authority->update(host, kTick));
  fire(2);
  // Compares the whole log of the test, so a repeated or additional switch line would fail here
  // too.
  EXPECT_EQ((lines_starting("network", "[lobby] rendered-local switched")),
            (std::vector<std::string>{"[lobby] rendered-local switched team=team-b playerId=6",
                                      "[lobby] rendered-local switched team=team-a playerId=0"}));
  EXPECT_TRUE(lines_starting("rendered-authority", kFailed).empty());
}

// Ready from the first frame, forward held: once the round runs and the
// ship has materialised, the local ship moves under its commands.
TEST_F(LocalCommand, TheLocalShipFliesWithItsCommandsOnceTheRoundRuns) {
  ASSERT_NO_FATAL_FAILURE(start(1));
  // The same submission is sent in every frame, ready flag included. The count near the end shows
  // that the ready line is still logged only once, because later requests change nothing.
  ra::LocalSubmission forward = ready(true);
  forward.control.flight.forward = qorv_simulation::ControlAxis::Positive;
  const auto frame = [&] {
    const auto sequence = submit(forward);
    ASSERT_TRUE(sequence) << sequence.error().text;
    ASSERT_TRUE(authority->update(host, kTick));
    server_test::drain_events(*authority);
  };
  const auto playing = [&] {
    return authority->lane().lobby_lifecycle.phase == qorv_server::lobby_lifecycle::phase::kRunning;
  };
  // The bound keeps a lobby that never starts from hanging the test; the assertion after the loop
  // turns that case into a failure.
  for (int n = 0; n < 3000 && !playing(); ++n) ASSERT_NO_FATAL_FAILURE(frame());
  ASSERT_TRUE(playing());
  // Refers to the world's entry for ship 0 rather than to a copy, so the loop below sees the ship
  // become active and its tick count rise.
  const auto& ship = authority->runtime().physical_world()->ships[0];
  // An active ship is not enough: it must also have finished its materialization hold before its
  // flight is measured.
  for (int n = 0; n < 900 && !(ship->active && ship->materialization_elapsed_ticks >=
                                                   qorv_runtime::physical_ship_world::kMaterializationHoldTicks);
       ++n) {
    ASSERT_NO_FATAL_FAILURE(frame());
  }
  const auto start_position = authority->owner_presentation_state()->position;
  for (int n = 0; n < 240; ++n) ASSERT_NO_FATAL_FAILURE(frame());
  const auto owner = authority->owner_presentation_state();
  ASSERT_TRUE(owner);
  const float dx = owner->position[0] - start_position[0];
  const float dz = owner->position[2] - start_position[2];
  // Measures horizontal travel only and leaves out height, so a ship that merely sinks or climbs
  // does not pass. For example, dx 6 and dz 8 give exactly 10, which is just enough.
  EXPECT_GE(std::sqrt(dx * dx + dz * dz), 10.0f);
  EXPECT_EQ(owner->player_control, 1);
  EXPECT_EQ(slot(0).authority, PlayerControlAuthority::Remote);
  EXPECT_EQ(std::ranges::count(host.messages("network"), "[lobby] rendered-local ready=true"), 1);
  EXPECT_TRUE(lines_starting("rendered-authority", kFailed).empty());
}

// The acknowledgement names the snapshot the client presented; every
// elimination frame queued before it counts as taken, which moves the local
// player's elimination cursor and ends the resending of those frames. A
// frame goes out with every update until then, and never after.
TEST_F(LocalCommand, APresentedSnapshotAcknowledgesTheEliminationFramesQueuedBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(start(6));
  auto& journal = authority->lane().elimination_journal;
  // No sequence is passed in, since the journal numbers the records itself. That is why victim 6,
  // the first record of the second epoch, goes out as sequence 1.
  const auto record = [&](std::uint8_t victim) {
    qorv_server::JournalElimination elimination{
        proto::EliminationEvent{.victim_id = victim, .victim_name = *proto::ProtocolText<64>::try_new("Wing")},
        qorv_simulation::Team::A, std::nullopt};
    ASSERT_TRUE(journal.record(elimination));
  };
  // The sequences of the elimination frames one update queues.
  const auto sent = [&] {
    EXPECT_TRUE(authority->update(host, kTick));
    std::vector<std::uint64_t> sequences;
    auto& events = authority->events();
    for (; !events.empty(); events.pop_front()) {
      if (const auto packet = proto::EliminationEventsPacketCodec::decode(events.at(0).bytes())) {
        for (const auto& event : packet->frame.events()) sequences.push_back(event.sequence);
      }
    }
    return sequences;
  };
  const auto tick = [&] { return static_cast<std::int64_t>(authority->runtime().tick()); };
  // Returns the peer's cursor after the submit. The submit must succeed even when the
  // acknowledgement is unusable: such a value is ignored, not refused.
  const auto acknowledge = [&](std::int64_t epoch, std::int64_t presented) {
    ra::LocalSubmission submission;
    submission.acknowledgement = ra::SnapshotAcknowledgement{epoch, presented};
    EXPECT_TRUE(submit(submission));
    return peer().elimination_cursor;
  };
  using Sequences = std::vector<std::uint64_t>;

  record(1);
  record(2);
  EXPECT_EQ(sent(), (Sequences{1, 2}));
  const std::int64_t first = tick();  // the frame of 1 and 2 went out here
  EXPECT_EQ(sent(), (Sequences{1, 2})) << "unacknowledged frames go out every update";
  record(3);
  record(4);
  EXPECT_EQ(sent(), (Sequences{1, 2, 3, 4}));
  // If the first frame went out at tick 10, this one is at 12. The two further updates bring the
  // runtime to 14, because a presented tick must lie below the current one and the last row needs
  // 13.
  const std::int64_t second = tick();  // 3 and 4 went out here
  EXPECT_EQ(sent(), (Sequences{1, 2, 3, 4}));
  EXPECT_EQ(sent(), (Sequences{1, 2, 3, 4}));  // the runtime is two ticks past the second frame

  struct Row {
    std::string name;
    std::int64_t epoch, presented;
    std::uint64_t cursor;  // afterwards
  };
  // The rows run in order on one peer, so the cursor carries over. With the first frame at tick 10
  // and the second at 12, presenting 10 acknowledges nothing, 11 covers eliminations 1 and 2, 12
  // adds nothing, and 13 covers 3 and 4. A snapshot has to come after the frame, not level with
  // it, and an older tick never moves the cursor back.
  for (const auto& row : std::vector<Row>{
           {"the snapshot the frame went out after", 1, first, 0},
           {"an older epoch", 0, second, 0},
           {"an epoch not yet begun", 2, second, 0},
           {"negative", 1, -1, 0},
           {"a tick the runtime has not completed", 1, tick(), 0},
           {"a snapshot after the first frame", 1, first + 1, 2},
           {"below the previous", 1, first, 2},
           {"the snapshot the second frame went out after", 1, second, 2},
           {"a snapshot after the second frame", 1, second + 1, 4}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(acknowledge(row.epoch, row.presented), row.cursor);
    EXPECT_EQ(peer().elimination_epoch, 1u);
  }
  // The highest accepted tick is kept; the rejected rows, including the one with the larger
  // current tick, left no trace in it.
  EXPECT_EQ(authority->elimination_acknowledgement().acknowledged_tick(), static_cast<std::uint64_t>(second + 1));
  for (int update = 0; update < 3; ++update) EXPECT_TRUE(sent().empty()) << "an acknowledged frame is never sent again";

  // A later elimination goes out until a snapshot after it is presented.
  record(5);
  EXPECT_EQ(sent(), (Sequences{5}));
  const std::int64_t third = tick();
  // Two more updates, so that the tick after the third frame is already complete when it is
  // acknowledged.
  EXPECT_EQ(sent(), (Sequences{5}));
  EXPECT_EQ(sent(), (Sequences{5}));
  EXPECT_EQ(acknowledge(1, third + 1), 5u);
  EXPECT_TRUE(sent().empty());
  // Once all eliminations are acknowledged, no sent frames remain to be remembered.
  EXPECT_EQ(authority->elimination_acknowledgement().remembered(), 0u);

  // A new journal epoch (a new arena) numbers its eliminations from 1 again
  // and forgets the old epoch's acknowledgements.
  journal.prepare_arena_transition();
  // The test moves the peer to the new epoch by hand. Its cursor goes back to 0 because the new
  // numbering starts at 1, and an old cursor of 5 would cover it.
  peer().elimination_epoch = journal.epoch();
  peer().elimination_cursor = 0;
  record(6);
  EXPECT_EQ(sent(), (Sequences{1}));
  const std::int64_t fourth = tick();
  EXPECT_EQ(sent(), (Sequences{1}));
  EXPECT_EQ(sent(), (Sequences{1}));
  // The same tick is offered twice. Under the old epoch it counts for nothing and does not use the
  // tick up, so it is accepted right after under the new one.
  EXPECT_EQ(acknowledge(1, fourth + 1), 0u) << "the old epoch";
  EXPECT_EQ(acknowledge(2, fourth + 1), 1u) << "the new epoch";
  EXPECT_TRUE(sent().empty());
}

TEST_F(LocalCommand, BotOnlyModesTakeOnlyTheAdmissionAndTheAcknowledgement) {
  struct Mode {
    std::string name;
    std::map<std::string, std::string> environment;
    std::uint8_t per_team;
  };
  for (const auto& mode : std::vector<Mode>{
           {"full match", {{"QORV_FULL_MATCH_PERFORMANCE", "1"}, {"QORV_BOT_ONLY", "1"}, {"TESSIVAR_CANDIDATE", "1"}}, 6},
           {"soak",
            {{"QORV_COMBAT_STRESS", "power-grid-ai-v2"}, {"QORV_BOT_ONLY", "1"}, {"QORV_PLAYERS_PER_TEAM", "12"}},
            12}}) {
    SCOPED_TRACE(mode.name);
    // The environment has to be in place before start(), since the mode is already settled when
    // the authority comes back from it.
    environment.values = mode.environment;
    ASSERT_NO_FATAL_FAILURE(start(mode.per_team));
    ASSERT_TRUE(authority->full_match() || authority->power_grid_ai());
    ASSERT_TRUE(peer().ready);
    // Asks for everything at once: another team, not ready, another ship, fire and thrust. Only
    // the closed admission may take effect, although each command still gets its sequence.
    ra::LocalSubmission everything = team("team-b");
    everything.lobby.ready = false;
    everything.lobby.ship_selection = true;
    everything.control.weapon.primary_fire = true;
    everything.control.flight.forward = qorv_simulation::ControlAxis::Positive;
    everything.admission = false;
    for (std::int64_t n = 1; n <= 3; ++n) {
      const auto sequence = submit(everything);
      ASSERT_TRUE(sequence) << sequence.error().text;
      EXPECT_EQ(*sequence, n);
      ASSERT_TRUE(authority->update(host, kTick));
    }
    EXPECT_EQ(peer().seat, 0);
    EXPECT_TRUE(peer().ready);
    EXPECT_EQ(peer().ship_choice, 0);
    EXPECT_FALSE(authority->lane().fresh_admission_open);
    // Covers both sides, 12 slots in the first mode and 24 in the second, so the local player's
    // own slot 0 is checked along with the others.
    for (std::size_t k = 0; k < 2u * mode.per_team; ++k) EXPECT_EQ(slot(k).authority, PlayerControlAuthority::Bot) << k;
    EXPECT_TRUE(lines_starting("network", "[lobby] rendered-local").empty());
    EXPECT_TRUE(lines_starting("rendered-authority", kFailed).empty());
    // The next mode needs a new authority, so this one is shut down while the host is still at
    // hand and then released.
    authority->shutdown(host);
    authority.reset();
  }
}

// The bot parity check plays the offline server's match: the round runs
// from the first tick, and the local slot stays its bot's whatever the local
// command holds, though the lobby requests still count.
TEST_F(LocalCommand, TheBotParityCheckKeepsTheLocalSlotItsBotsFromTheFirstTick) {
  ASSERT_NO_FATAL_FAILURE(start(6));
  // Switched on after the start and before the first command, so no frame has yet given the local
  // player its slot.
  ASSERT_TRUE(qorv_server::rendered_authority::authority_acceptance::enable_bot_parity_acceptance(*authority, host));
  EXPECT_EQ(authority->lane().lobby_lifecycle.phase, qorv_server::lobby_lifecycle::phase::kRunning);
  ra::LocalSubmission everything = ready(true);
  everything.control.weapon.primary_fire = true;
  everything.control.flight.forward = qorv_simulation::ControlAxis::Positive;
  const auto* match = authority->runtime().match();
  ASSERT_NE(match, nullptr);
  const std::uint64_t first = match->tick();
  for (std::int64_t n = 1; n <= 120; ++n) {
    const auto sequence = submit(everything);
    ASSERT_TRUE(sequence) << sequence.error().text;
    // Commands are numbered as usual even though their control part never reaches the slot.
    EXPECT_EQ(*sequence, n);
    const auto updated = authority->update(host, kTick);
    ASSERT_TRUE(updated) << updated.error().text;
    server_test::drain_events(*authority);
  }
  // Comparing with the tick taken before the first command shows that the match itself advanced,
  // not merely the runtime around it.
  EXPECT_GT(authority->runtime().match()->tick(), first) << "the match runs with no lobby wait";
  for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(slot(k).authority, PlayerControlAuthority::Bot) << k;
  EXPECT_TRUE(peer().ready);
  EXPECT_EQ(std::ranges::count(host.messages("network"), "[lobby] rendered-local ready=true"), 1);
  EXPECT_TRUE(lines_starting("rendered-authority", kFailed).empty());
}

// The cases show the order within a submit: admission first, then the lobby requests, then the
// control input. Whatever was applied before the failing stage stays applied.
TEST_F(LocalCommand, RefusalsAreLoggedAndKeepWhatWasApplied) {
  struct Case {
    std::string name;
    // Runs on a freshly started authority and breaks one condition just before the submit.
    std::function<void()> setup;
    ra::LocalSubmission submission;
    std::string line;  // the failure line; empty: the host refuses every line
    // Runs before the shutdown, while the lane and the peer can still be read.
    std::function<void()> check;
  };
  ra::LocalSubmission close_admission;
  close_admission.admission = false;
  // At INT64_MAX no next sequence exists, yet the ready flag has already been set and logged by
  // then. Seat 20 lies outside the twelve slots of a six-a-side match. When the lobby line is
  // refused the flag is set all the same, so the change comes before its log line.
  const std::vector<Case> cases = {
      {"no local peer", [this] { authority->lane().local_peer.reset(); }, close_admission,
       "trusted LAN configuration is invalid", [this] { EXPECT_FALSE(authority->lane().fresh_admission_open); }},
      {"the input sequence at its end", [this] { peer().command_counter = INT64_MAX; }, ready(true),
       "trusted LAN configuration is invalid",
       [this] {
         EXPECT_TRUE(peer().ready);
         EXPECT_TRUE(host.logged("[lobby] rendered-local ready=true"));
       }},
      {"a slot outside the roster", [this] { peer().seat = 20; }, ra::LocalSubmission{},
       "player control targets a ship outside the admitted roster", [] {}},
      {"the lobby line refused", [this] { host.refuse_logs = 7; }, ready(true), "", [this] { EXPECT_TRUE(peer().ready); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start(6));
    c.setup();
    // Counted after the setup, so only lines from the submit can make a difference.
    const std::size_t lines_before = host.lines.size();
    const auto refused = submit(c.submission);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Trusted);
    // Kind and text are the same for every cause; the actual reason appears only in the log line.
    EXPECT_EQ(refused.error().text, "rendered trusted-LAN authority failed");
    if (c.line.empty()) {
      EXPECT_EQ(host.lines.size(), lines_before);
    } else {
      ASSERT_FALSE(host.lines.empty());
      EXPECT_EQ(host.lines.back().message, std::string(kFailed) + c.line);
      EXPECT_EQ(host.lines.back().category, "rendered-authority");
      EXPECT_EQ(host.lines.back().level, 3u);
    }
    c.check();
    // Logging is restored before the shutdown, and the lines are cleared so that the next case
    // finds only its own.
    host.refuse_logs.reset();
    host.lines.clear();
    authority->shutdown(host);
    authority.reset();
  }
  // A stopped authority takes no command.
  ASSERT_NO_FATAL_FAILURE(start(6));
  authority->shutdown(host);
  EXPECT_EQ(submit(ra::LocalSubmission{}).error().kind, Kind::Trusted);
}

// The guided-weapon verification pair is staged only behind the lane's
// switch, in play, for a ready pair, and once.
TEST_F(LocalCommand, TheGuidedPairHookStaysBehindItsSwitch) {
  struct Case {
    std::string name;
    bool switch_on;
    std::uint8_t target;
    bool staged;
  };
  // With six a side the roster ends at slot 11, so target 20 has no ship. Slot 6 is the first of
  // the other side.
  for (const auto& c : std::vector<Case>{{"switch off", false, 6, false},
                                         {"a target without a ship", true, 20, false},
                                         {"a ready pair", true, 6, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start(6));
    // The phase is set directly, which spares the wait for the lobby.
    authority->lane().lobby_lifecycle.phase = qorv_server::lobby_lifecycle::phase::kRunning;
    authority->lane().guided_pair_acceptance = c.switch_on;
    // Both ships of the pair are made active and fully materialised by hand, in all three cases.
    // What differs is only the switch and the target.
    for (const std::uint8_t k : {0, 6}) {
      auto& ship = *authority->runtime().physical_world()->ships[k];
      ship.active = true;
      ship.materialization_elapsed_ticks = qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
    }
    ra::LocalSubmission guided;
    guided.control.weapon.guided_ordnance = true;
    guided.control.target_player = c.target;
    ASSERT_TRUE(submit(guided));
    // The second, identical command checks that the pair is staged once: the log must hold a
    // single staging line.
    ASSERT_TRUE(submit(guided));
    EXPECT_EQ(peer().guided_pair_staged, c.staged);
    const auto staged = lines_starting("network", "[weapon-acceptance]");
    if (c.staged) {
      EXPECT_EQ(staged, (std::vector<std::string>{"[weapon-acceptance] pair staged attacker=0 target=6 "
                                                  "boundary=rendered-guided-input realWeaponPath=true"}));
      const auto& attacker = *authority->runtime().physical_world()->ships[0];
      const auto& target = *authority->runtime().physical_world()->ships[6];
      // Staging puts both ships at the same height.
      EXPECT_EQ(target.transform.position.y, attacker.transform.position.y);
    } else {
      EXPECT_TRUE(staged.empty());
    }
    EXPECT_TRUE(lines_starting("rendered-authority", kFailed).empty());
    host.lines.clear();
    authority->shutdown(host);
    authority.reset();
  }
}

}  // namespace
}  // namespace rendered_authority_submit_test
