// The elimination journal: the ring of the last 128 eliminations, the frames
// a peer receives after its acknowledged sequence, the checks an elimination
// must pass, and the epochs of successive arenas.
#include "qorv_server/elimination_journal.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_testing/counting_allocator.h"

namespace qorv_server {
// Moves the counters where no test could record its way to.
struct JournalTestAccess {
  // Writes the two counters and leaves the stored events alone, so it belongs on a journal that is
  // still empty. Otherwise the events kept would not match the counters.
  static void set_counters(OfficialEliminationJournal& journal, std::uint64_t epoch, std::uint64_t next_sequence) {
    journal.epoch_ = epoch;
    journal.next_sequence_ = next_sequence;
  }
};
}  // namespace qorv_server

namespace elimination_journal_test {
namespace {

using qorv_protocol::EliminationRelation;
using qorv_server::JournalElimination;
using qorv_server::OfficialEliminationJournal;
using qorv_server::RuntimeEliminationMappingError;
using qorv_simulation::Team;
using Tag = RuntimeEliminationMappingError::Tag;

// Dereferences the result unchecked, so it is meant for short literals that are known to fit.
qorv_protocol::ProtocolText<64> text(std::string_view value) { return *qorv_protocol::ProtocolText<64>::try_new(value); }

// Victim 3 of team A destroyed by player 14 of team B.
JournalElimination kill(std::int64_t tick = 100) {
  // The result passes all checks as it stands, so a test can break one property and know which
  // check answers.
  JournalElimination e{qorv_protocol::EliminationEvent{.victim_name = text("Falcon")}, Team::A, std::nullopt};
  e.event.server_tick = tick;
  // Enemy is the relation these identities call for: ids 14 and 3 differ, and so do teams B and A.
  // Changing one of them means changing the relation too.
  e.event.relation = EliminationRelation::Enemy;
  e.event.attacker_id = 14;
  e.event.attacker_name = text("Osprey");
  e.event.victim_id = 3;
  // The direction is a vector whose unit length is 1000, so {0, 1000, 0} is exactly a unit vector.
  e.event.impact = qorv_protocol::DestructionImpact{{100, 200, 300}, 2'500, {0, 1000, 0}};
  e.victim_team = Team::A;
  e.attacker_team = Team::B;
  return e;
}

std::vector<std::uint64_t> sequences(const qorv_protocol::EliminationEventFrame& frame) {
  std::vector<std::uint64_t> out;
  for (const auto& event : frame.events()) out.push_back(event.sequence);
  return out;
}

TEST(EliminationJournal, APeerReceivesWhatItHasNotAcknowledgedFourAtATime) {
  OfficialEliminationJournal journal;
  // Having nothing to send is no error: the call succeeds and holds an empty optional. That is why
  // the tests below check both the result and the optional inside it.
  EXPECT_EQ(journal.frame_after(1, 0), std::nullopt);
  const auto stored = journal.record(kill());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->event.epoch, 1u);
  EXPECT_EQ(stored->event.sequence, 1u);
  const auto first = journal.frame_after(1, 0);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(sequences(**first), std::vector<std::uint64_t>{1});
  EXPECT_EQ((*first)->first_retained(), 1u);
  EXPECT_EQ((*first)->newest(), 1u);
  EXPECT_FALSE((*first)->history_lost());
  EXPECT_EQ((*first)->events()[0].victim_name.as_str(), "Falcon");
  // A peer that has acknowledged the newest sequence gets no frame.
  EXPECT_EQ(journal.frame_after(1, 1), std::nullopt);

  // Sequences now run from 1 to 7. After 2, five events are due and four fit, so 7 stays behind,
  // and the newest value of 7 tells the peer that more will follow.
  for (int k = 0; k < 6; ++k) ASSERT_TRUE(journal.record(kill(200 + k)));
  const auto next = journal.frame_after(1, 2);
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(sequences(**next), (std::vector<std::uint64_t>{3, 4, 5, 6}));
  EXPECT_EQ((*next)->newest(), 7u);
  // A frame is what the peers' codec carries.
  const qorv_protocol::ReplicationHeader header{
      .sequence = 1, .ack = 0, .ack_bits = 0,
      .session_token = *qorv_protocol::SessionToken::try_new("0123456789abcdef0123456789abcdef")};
  qorv_protocol::EliminationEventsPacket packet{header, **next};
  EXPECT_TRUE(qorv_protocol::EliminationEventsPacketCodec::encode(packet));
}

TEST(EliminationJournal, AfterTheRingWrapsAPeerFarBehindIsToldOfTheGap) {
  OfficialEliminationJournal journal;
  // 130 events in 128 places push out sequences 1 and 2, which makes 3 the oldest one retained.
  for (int k = 0; k < 130; ++k) ASSERT_TRUE(journal.record(kill(k)));
  EXPECT_EQ(journal.count(), 128u);
  struct Row {
    std::uint64_t after;
    std::vector<std::uint64_t> events;
    bool gap;
  };
  // A gap exists when the event right after the cursor is gone. A peer at 1 needs 2, which was
  // overwritten, while a peer at 2 needs 3, which is still there. Both receive the same four
  // events, and just the flag differs.
  for (const Row& row : {Row{0, {3, 4, 5, 6}, true}, Row{1, {3, 4, 5, 6}, true}, Row{2, {3, 4, 5, 6}, false},
                         Row{127, {128, 129, 130}, false}}) {
    const auto frame = journal.frame_after(1, row.after);
    ASSERT_TRUE(frame && *frame) << row.after;
    EXPECT_EQ(sequences(**frame), row.events) << row.after;
    EXPECT_EQ((*frame)->history_lost(), row.gap) << row.after;
    EXPECT_EQ((*frame)->first_retained(), 3u);
    EXPECT_EQ((*frame)->newest(), 130u);
  }
  // Adding one to this cursor would wrap to 0. It must count as being past the newest event, not
  // as a peer that has seen nothing.
  EXPECT_EQ(journal.frame_after(1, std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

TEST(EliminationJournal, AnArenaTransitionStartsANewEpochThatOldCursorsDoNotSee) {
  OfficialEliminationJournal journal;
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(journal.record(kill(k)));
  // The return value is the new epoch. The old events are dropped and the sequence starts at 1
  // again, so a sequence identifies an event only together with its epoch.
  EXPECT_EQ(journal.prepare_arena_transition(), 2u);
  EXPECT_EQ(journal.count(), 0u);
  EXPECT_EQ(journal.next_sequence(), 1u);
  ASSERT_TRUE(journal.record(kill()));
  // Epoch 2 does hold an event after sequence 0, but a cursor from epoch 1 must not be given it.
  EXPECT_EQ(journal.frame_after(1, 0), std::nullopt);
  const auto frame = journal.frame_after(2, 0);
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->epoch(), 2u);
  EXPECT_EQ((*frame)->events()[0].epoch, 2u);
  EXPECT_EQ(sequences(**frame), std::vector<std::uint64_t>{1});
}

TEST(EliminationJournal, EliminationsThatDoNotHoldTogetherAreRefusedAndLeaveTheJournalUnchanged) {
  struct Row {
    const char* name;
    void (*change)(JournalElimination&);
    std::optional<std::uint8_t> code;  // the event error, none: recorded
  };
  // Code 1 is for the tick, 2 for the impact, 3 for an attacker known only in part and 4 for a
  // relation that does not fit the identities. {600, 600, 0} has a length of about 849 and {1001,
  // 0, 0} one of 1001, so neither is a unit direction.
  const Row rows[] = {
      {"enemy kill", [](JournalElimination&) {}, std::nullopt},
      {"unit impact", [](JournalElimination& e) { e.event.impact->direction = {1000, 0, 0}; }, std::nullopt},
      {"no impact", [](JournalElimination& e) { e.event.impact.reset(); }, std::nullopt},
      {"negative tick", [](JournalElimination& e) { e.event.server_tick = -1; }, 1},
      {"short impact", [](JournalElimination& e) { e.event.impact->direction = {600, 600, 0}; }, 2},
      {"impact past unit", [](JournalElimination& e) { e.event.impact->direction = {1001, 0, 0}; }, 2},
      {"impact at rest", [](JournalElimination& e) { e.event.impact->speed = 0; }, 2},
      {"attacker without name", [](JournalElimination& e) { e.event.attacker_name.reset(); }, 3},
      {"attacker without team", [](JournalElimination& e) { e.attacker_team.reset(); }, 3},
      {"attacker without id",
       [](JournalElimination& e) {
         // Name and team remain, so the attacker is incomplete. The code is 3 even with the
         // relation set to Unattributed, since id, name and team must be present or absent
         // together.
         e.event.attacker_id.reset();
         e.event.relation = EliminationRelation::Unattributed;
       },
       3},
      {"attacker unattributed", [](JournalElimination& e) { e.event.relation = EliminationRelation::Unattributed; }, 4},
      {"teammate kill", [](JournalElimination& e) {
         e.attacker_team = Team::A;
         e.event.relation = EliminationRelation::Team;
       }, std::nullopt},
      {"teammate as enemy", [](JournalElimination& e) { e.attacker_team = Team::A; }, 4},
      {"enemy as teammate", [](JournalElimination& e) { e.event.relation = EliminationRelation::Team; }, 4},
      {"enemy as self", [](JournalElimination& e) { e.event.relation = EliminationRelation::SelfInflicted; }, 4},
      {"self-destruction",
       [](JournalElimination& e) {
         // Self-infliction needs the same player and the same team on both sides, so the team is
         // changed along with the id.
         e.attacker_team = Team::A;
         e.event.attacker_id = e.event.victim_id;
         e.event.relation = EliminationRelation::SelfInflicted;
       },
       std::nullopt},
      {"teammate as self",
       [](JournalElimination& e) {
         // The team matches but ids 14 and 3 still differ, which makes this a teammate kill under
         // the wrong relation.
         e.attacker_team = Team::A;
         e.event.relation = EliminationRelation::SelfInflicted;
       },
       4},
      {"unattributed",
       [](JournalElimination& e) {
         e.event.attacker_id.reset();
         e.event.attacker_name.reset();
         e.attacker_team.reset();
         e.event.relation = EliminationRelation::Unattributed;
       },
       std::nullopt},
      {"unattributed with a relation",
       [](JournalElimination& e) {
         // The relation stays Enemy from kill(), and with no attacker only Unattributed fits.
         e.event.attacker_id.reset();
         e.event.attacker_name.reset();
         e.attacker_team.reset();
       },
       4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OfficialEliminationJournal journal;
    // One good event goes in first, so the next sequence is 2. An accepted row moves it to 3; a
    // refused one must leave it at 2 with one event stored, using up no sequence.
    ASSERT_TRUE(journal.record(kill()));
    JournalElimination elimination = kill();
    row.change(elimination);
    const auto recorded = journal.record(elimination);
    if (!row.code) {
      ASSERT_TRUE(recorded) << message(recorded.error());
      EXPECT_EQ(journal.next_sequence(), 3u);
      continue;
    }
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), (RuntimeEliminationMappingError{Tag::Event, *row.code}));
    EXPECT_EQ(journal.next_sequence(), 2u);
    EXPECT_EQ(journal.count(), 1u);
  }
  EXPECT_EQ(message(RuntimeEliminationMappingError{Tag::Event, 4}), "elimination relation conflicts with its identities");
  EXPECT_EQ(message(RuntimeEliminationMappingError{Tag::Frame, 3}), "elimination frame sequence is not contiguous");
  EXPECT_EQ(message(RuntimeEliminationMappingError{Tag::HistoryLost, 0}), "runtime elimination history was lost");
}

TEST(EliminationJournal, AnExhaustedSequenceIsRefusedAndTheEpochWrapsToOne) {
  // The counters are unsigned, but their limit is the largest signed 64-bit value.
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  OfficialEliminationJournal journal;
  // This leaves exactly one sequence to give out. Recording takes kLargest - 1 and moves the
  // counter to kLargest, which is refused and never assigned.
  qorv_server::JournalTestAccess::set_counters(journal, kLargest, kLargest - 1);
  ASSERT_TRUE(journal.record(kill()));
  const auto exhausted = journal.record(kill());
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().tag, Tag::SequenceExhausted);
  EXPECT_EQ(message(exhausted.error()), "elimination sequence is exhausted");
  EXPECT_EQ(journal.count(), 1u);
  // The epoch goes from the largest value to 1, skipping 0. The transition also restarts the
  // sequence, which is what lets the journal record again.
  EXPECT_EQ(journal.prepare_arena_transition(), 1u);
  const auto fresh = journal.record(kill());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->event.epoch, 1u);
  EXPECT_EQ(fresh->event.sequence, 1u);
}

TEST(EliminationJournal, RecordingAndFramingAllocateNothing) {
  OfficialEliminationJournal journal;
  const JournalElimination elimination = kill();
  // Read after the journal and the elimination exist, so that building them is not counted.
  const std::uint64_t before = qorv_testing::allocation_count();
  std::uint64_t frames = 0;
  for (int k = 0; k < 10'000; ++k) {
    // Leaving early keeps a refusal from passing unnoticed, because the frame count then falls
    // short of 10,000.
    if (!journal.record(elimination)) break;
    // Six below the next sequence leaves five events due, more than the four a frame holds, so
    // full frames are built. Up to a next sequence of 6 the cursor is 0, which avoids an unsigned
    // underflow.
    const auto frame = journal.frame_after(journal.epoch(), journal.next_sequence() > 6 ? journal.next_sequence() - 6 : 0);
    if (frame && *frame) ++frames;
    // Happens after k = 2499, 4999, 7499 and 9999, each time once the frame has been taken. The
    // ring wraps many times within each epoch, so wrapping and transitions are both covered by the
    // allocation check.
    if (k % 2'500 == 2'499) journal.prepare_arena_transition();
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(frames, 10'000u);
}

}  // namespace
}  // namespace elimination_journal_test
