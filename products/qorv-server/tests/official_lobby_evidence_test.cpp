// The official lobby's deployment lines, the party summary and the names the
// runtime's eliminations are journalled under, over a real session table
// (real tickets, admitted maps) and a real combat world.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "official_lane_bench.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/official_lobby_evidence.h"
#include "qorv_server/runtime_elimination_mapping.h"
#include "qorv_server/trusted_lan/lobby.h"
#include "session_test_support.h"

namespace official_lobby_evidence_test {
namespace {

using namespace official_lane_bench;
using namespace qorv_server::lobby_lifecycle;
namespace mapping = qorv_server::runtime_elimination_mapping;
using Control = qp::ClientControlPacket;
using MappingTag = qorv_server::RuntimeEliminationMappingError::Tag;

// Keeps the lines; refuses from the `refuse_from`th line on (0: never).
class RecordingLog final : public qorv_host_api::LogSink {
 public:
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    // size() + 1 is the ordinal of the line now arriving. A refused line is not stored, so the
    // size stops growing and later lines are refused too.
    if (refuse_from != 0 && lines.size() + 1 >= refuse_from) {
      return std::unexpected(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, 7});
    }
    // Category and text are joined by one space, so a single string comparison in the tests covers
    // both.
    lines.push_back(std::string(category) + " " + std::string(message.as_str()));
    return {};
  }
  std::vector<std::string> lines;
  std::size_t refuse_from = 0;
};

class OfficialLobbyEvidenceTest : public BenchTest {
 protected:
  // Sends one LobbyCommand as `peer` and has the gameplay take it in. The tests pass 3 as the
  // sequence of a peer's first packet after admit_with_map. A failed ASSERT here leaves only this
  // helper; the calling test records the failure and goes on.
  void ready(const qs::OfficialPeerSnapshot& peer, std::uint32_t sequence) {
    ASSERT_TRUE(bench->admit_packet(bench->message(peer, sequence, Control::LobbyCommand{.ready = true})));
    // Admission only puts the command in the ingress. Without this consume the gameplay would not
    // yet know the player is ready when the test looks.
    bench->gameplay->consume(*bench->ingress, {});
  }
};

TEST_F(OfficialLobbyEvidenceTest, ForcedStartHandsEveryUnreadyPlayerToABotThenApproves) {
  const auto first = bench->admit_with_map(1);
  const auto second = bench->admit_with_map(2);
  const auto third = bench->admit_with_map(3);
  ready(second, 3);
  OfficialLobbyEvidence evidence;
  RecordingLog log;

  // The last two arguments are the humans and ready figures that the approval line prints. The
  // caller supplies them: the lock-in test passes 0 and 0 with one session admitted, and the line
  // says 0 and 0.
  ASSERT_TRUE(evidence.observe_lifecycle_transition(log, bench->sessions, *bench->gameplay, transition::kForcedStart,
                                                    3, 1));
  // The line shows the number given to admit_with_map and the peer's player_slot. The control
  // states below are indexed by `slot` instead, so the two must not be swapped.
  const auto forced = [](int n, const qs::OfficialPeerSnapshot& peer) {
    return "lobby [lobby] forced-start bot holding client=client-" + std::to_string(n) +
           " playerId=" + std::to_string(peer.player_slot);
  };
  // Comparing the whole vector also fixes the order: bot lines in order of admission, then the
  // approval last, with no line for the ready second player.
  EXPECT_EQ(log.lines, (std::vector<std::string>{forced(1, first), forced(3, third),
                                                 "lobby [lobby] deployment approved state=forced-start humans=3 ready=1"}));
  EXPECT_EQ(evidence.control_state[first.slot], control_state::kBotHolding);
  // The second player has an admitted session, yet its entry keeps this value, because the forced
  // start marks only the players it hands to a bot.
  EXPECT_EQ(evidence.control_state[second.slot], control_state::kNoAdmittedSession);
  EXPECT_EQ(evidence.control_state[third.slot], control_state::kBotHolding);
}

TEST_F(OfficialLobbyEvidenceTest, LockInOnlyApprovesAndOtherTransitionsSayNothing) {
  bench->admit_with_map(1);
  OfficialLobbyEvidence evidence;
  RecordingLog log;
  // Besides three named transitions the loop passes the bare number 255, which must also succeed
  // without writing a line.
  for (const std::uint8_t quiet : {transition::kNone, transition::kRunning, transition::kLobbyOpen, std::uint8_t{255}}) {
    ASSERT_TRUE(evidence.observe_lifecycle_transition(log, bench->sessions, *bench->gameplay, quiet, 1, 0));
  }
  EXPECT_TRUE(log.lines.empty());
  // The admitted player never readied up, but lock-in still writes no bot line; that belongs to
  // the forced start.
  ASSERT_TRUE(evidence.observe_lifecycle_transition(log, bench->sessions, *bench->gameplay, transition::kLockIn, 0, 0));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"lobby [lobby] deployment approved state=lock-in humans=0 ready=0"}));
}

TEST_F(OfficialLobbyEvidenceTest, ARefusedLineEndsTheObservation) {
  const auto first = bench->admit_with_map(1);
  OfficialLobbyEvidence evidence;
  RecordingLog log;
  log.refuse_from = 1;
  const auto observed =
      evidence.observe_lifecycle_transition(log, bench->sessions, *bench->gameplay, transition::kForcedStart, 1, 0);
  ASSERT_FALSE(observed.has_value());
  EXPECT_EQ(observed.error().kind, qorv_host_api::HostLogWriteError::Kind::Host);
  EXPECT_TRUE(log.lines.empty());
  // The slot is marked as bot holding only once its line has been written, so a refused line
  // leaves the entry as it was.
  EXPECT_EQ(evidence.control_state[first.slot], control_state::kNoAdmittedSession);
}

TEST_F(OfficialLobbyEvidenceTest, PartyStatusCountsTheRosterMembersOfOneParty) {
  const std::array<bool, kEvidenceSlots> none{};
  // With no members there is nobody left to wait for, so an empty party counts as ready, with a
  // count of 0.
  const auto empty = party_status({}, {}, *bench->gameplay, none);
  EXPECT_EQ(empty, (PartyStatus{true, 0, false}));
  EXPECT_EQ(empty.packed(), 1U);

  const auto first = bench->admit_with_map(1);
  const auto second = bench->admit_with_map(2);
  // Taken after both admissions, so it lists members of two parties. The counts of 1 below
  // therefore show that party_status filters by party.
  const auto roster = bench->sessions.admitted_peer_batch();
  std::array<bool, kEvidenceSlots> transferred{};

  const auto own = party_status(first.party, roster.listed(), *bench->gameplay, transferred);
  EXPECT_EQ(own, (PartyStatus{false, 1, false}));
  ready(first, 3);
  // The transfer flags are indexed by the session's `slot`, not by player_slot.
  transferred[first.slot] = true;
  const auto readied = party_status(first.party, roster.listed(), *bench->gameplay, transferred);
  EXPECT_EQ(readied, (PartyStatus{true, 1, true}));
  // Readiness sits in bit 0, as the empty party's value of 1 shows. The member count of 1 and the
  // transfer flag add 0x100 and 0x10000 between them, giving 0x10101.
  EXPECT_EQ(readied.packed(), 0x1'01'01U);
  // The other party's transfer and readiness do not count for this one.
  EXPECT_EQ(party_status(second.party, roster.listed(), *bench->gameplay, transferred), (PartyStatus{false, 1, false}));
}

// The order of the steps matters: seat 21 must be asked for its bot name before the packet below
// gives it a human stream, since the answer changes after that.
TEST_F(OfficialLobbyEvidenceTest, DisplayNames) {
  // Without a session or a human stream: the shipping bot name.
  const auto bot = mapping::display_name(21, bench->sessions, *bench->gameplay);
  ASSERT_TRUE(bot.has_value());
  EXPECT_EQ(bot->as_str(), "Rorarizivo");
  EXPECT_EQ(mapping::display_name(1, bench->sessions, *bench->gameplay)->as_str(), "Raptor");

  // An admitted session is shown under its handle.
  const auto peer = bench->admit_with_map(1, "Ace_Pilot");
  EXPECT_EQ(mapping::display_name(peer.player_slot, bench->sessions, *bench->gameplay)->as_str(), "Ace_Pilot");

  // Seat 21 once flown by a human, now without its session: "Bot 22".
  auto onto = bench->message(peer, 3, frames(1, 1));
  // The packet still comes from the admitted peer, but names seat 21. Once consumed, that seat has
  // a human stream while no session sits in it. The name shown counts from one: 21 + 1 = 22.
  onto.player_slot = 21;
  ASSERT_TRUE(bench->admit_packet(onto));
  bench->gameplay->consume(*bench->ingress, {});
  EXPECT_EQ(mapping::display_name(21, bench->sessions, *bench->gameplay)->as_str(), "Bot 22");
}

// Records `count` unattributed eliminations of players 0, 1, 2, ...
qorv_runtime::AuthoritativeCombatWorld world_with(int count) {
  qorv_runtime::AuthoritativeCombatWorld world(24);
  for (int i = 0; i < count; ++i) {
    // Victims wrap round the 24 seats: with 64 records, the last has i = 63 and hits seat 15.
    // Seats 0 to 11 are team A, 12 to 23 team B.
    const auto victim = static_cast<std::uint8_t>(i % 24);
    // EXPECT rather than ASSERT, because an ASSERT needs a function returning void and this one
    // returns the world.
    EXPECT_TRUE(world
                    .record_elimination(100 + i, qorv_runtime::CombatWeapon::Plasma, 0, qorv_simulation::Team::None,
                                        victim, victim < 12 ? qorv_simulation::Team::A : qorv_simulation::Team::B,
                                        std::nullopt)
                    .has_value());
  }
  return world;
}

TEST_F(OfficialLobbyEvidenceTest, SynchronisationCopiesTheRuntimeHistoryUnderDisplayNames) {
  const auto peer = bench->admit_with_map(1, "Ace_Pilot");
  qorv_server::OfficialEliminationJournal journal;
  // Counts the runtime eliminations already copied. Each call reads and advances it, so it has to
  // be kept together with the journal it feeds.
  std::uint64_t cursor = 0;

  // Nothing to do without a world or before the first elimination.
  EXPECT_TRUE(mapping::synchronize_eliminations(nullptr, nullptr, bench->sessions, *bench->gameplay, journal, cursor));
  const auto none = world_with(0);
  EXPECT_TRUE(mapping::synchronize_eliminations(&none, nullptr, bench->sessions, *bench->gameplay, journal, cursor));
  EXPECT_EQ(journal.count(), 0U);

  // 64 is the most that can be outstanding at once; the last test shows 65 failing.
  const auto world = world_with(64);
  ASSERT_TRUE(mapping::synchronize_eliminations(&world, nullptr, bench->sessions, *bench->gameplay, journal, cursor));
  EXPECT_EQ(cursor, 64U);
  EXPECT_EQ(journal.count(), 64U);
  const auto frame = journal.frame_after(journal.epoch(), 0);
  // Two layers are checked before the dereference: the outer one for an error, the inner one for
  // there being a frame at all.
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  const auto events = (*frame)->events();
  ASSERT_EQ(events.size(), 4U);
  // world_with eliminates seats 0, 1, 2 and 3 first, so a peer seated below 4 has its handle among
  // the four events. Otherwise the loop would compare bot names only.
  ASSERT_LT(peer.player_slot, 4);
  for (const auto& event : events) {
    const std::string expected = event.victim_id == peer.player_slot
                                     ? "Ace_Pilot"
                                     : std::string(qorv_server::trusted_lan::shipping_bot_name(event.victim_id));
    EXPECT_EQ(event.victim_name.as_str(), expected);
  }

  // Synchronised already: nothing more.
  EXPECT_TRUE(mapping::synchronize_eliminations(&world, nullptr, bench->sessions, *bench->gameplay, journal, cursor));
  EXPECT_EQ(journal.count(), 64U);
}

TEST_F(OfficialLobbyEvidenceTest, AttributedEliminationsCarryBothNamesAndImpactsAreChecked) {
  const auto peer = bench->admit_with_map(1, "Ace_Pilot");
  ASSERT_LT(peer.player_slot, 12);
  qorv_runtime::AuthoritativeCombatWorld world(24);
  const qorv_runtime::CombatDestructionImpact unit{.position_centimetres = {1, 2, 3},
                                                   .direction_milliper = {1000, 0, 0},
                                                   .speed_centimetres_per_second = 500};
  ASSERT_TRUE(world.record_elimination(200, qorv_runtime::CombatWeapon::KineticRocket, peer.player_slot,
                                       qorv_simulation::Team::A, 13, qorv_simulation::Team::B, unit));
  qorv_runtime::CombatDestructionImpact skewed = unit;
  // The length is the square root of 600² + 600², about 849 instead of the 1000 of `unit`. The
  // combat world records it all the same; the check comes when the elimination is synchronised.
  skewed.direction_milliper = {600, 600, 0};
  ASSERT_TRUE(world.record_elimination(201, qorv_runtime::CombatWeapon::Plasma, 13, qorv_simulation::Team::B,
                                       peer.player_slot, qorv_simulation::Team::A, skewed));

  qorv_server::OfficialEliminationJournal journal;
  std::uint64_t cursor = 0;
  // Records are copied one by one and the cursor moves with each, so an error in the second does
  // not undo the first.
  const auto synced = mapping::synchronize_eliminations(&world, nullptr, bench->sessions, *bench->gameplay, journal, cursor);
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(synced.error().tag, MappingTag::DestructionImpact);
  // The first stays recorded, the cursor on it.
  EXPECT_EQ(cursor, 1U);
  const auto frame = journal.frame_after(journal.epoch(), 0);
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  const auto& event = (*frame)->events()[0];
  EXPECT_EQ(event.attacker_name->as_str(), "Ace_Pilot");
  EXPECT_EQ(event.victim_name.as_str(), qorv_server::trusted_lan::shipping_bot_name(13));
  EXPECT_EQ(event.relation, qp::EliminationRelation::Enemy);
}

TEST_F(OfficialLobbyEvidenceTest, SixtyFiveUnsynchronisedEliminationsLoseTheHistory) {
  qorv_server::OfficialEliminationJournal journal;
  std::uint64_t cursor = 0;
  // With the cursor at 0, all 65 records are outstanding, one more than the history holds. The
  // call then copies nothing, rather than the 64 that remain, and leaves cursor and journal
  // untouched.
  const auto world = world_with(65);
  const auto lost = mapping::synchronize_eliminations(&world, nullptr, bench->sessions, *bench->gameplay, journal, cursor);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().tag, MappingTag::HistoryLost);
  EXPECT_EQ(qorv_server::message(lost.error()), "runtime elimination history was lost");
  EXPECT_EQ(cursor, 0U);
  EXPECT_EQ(journal.count(), 0U);

  // One behind the ring's reach still copies.
  std::uint64_t near = 1;
  ASSERT_TRUE(mapping::synchronize_eliminations(&world, nullptr, bench->sessions, *bench->gameplay, journal, near));
  EXPECT_EQ(near, 65U);
}

}  // namespace
}  // namespace official_lobby_evidence_test
