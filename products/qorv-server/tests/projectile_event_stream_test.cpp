/*
 * Checks a stream that takes projectile events, directly or from the runtime's journals, and
 * repeats them over several snapshot frames. Enqueuing validates an event, numbers it and places
 * it by class in a queue of 64: detonations first, then impacts, then launches. Observing the
 * runtime reads the journal entries added since the last call, and a new arena epoch starts that
 * reading over. Building a frame uses up one send of the events it carries, and an event leaves
 * the queue after its last send. Counters keep apart what the journal overwrote, what the queue
 * had no room for and what was sent.
 */
#include "qorv_server/projectile_event_stream.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "qorv_testing/counting_allocator.h"

namespace qorv_server {
namespace projectile_event_stream_test {
namespace {

using qorv_protocol::ProjectileEventKind;
using qorv_protocol::ReplicatedProjectileEvent;
using qorv_protocol::ReplicatedProjectileKind;

// Builds an event whose kind and identity agree, since the stream refuses an identity outside the
// range for its kind.
ReplicatedProjectileEvent event_of(ProjectileEventKind kind, std::int32_t identity = 5) {
  ReplicatedProjectileEvent e;
  e.event_kind = kind;
  e.identity = identity;
  e.kind = kind == ProjectileEventKind::RocketDetonation ? ReplicatedProjectileKind::KineticRocket
                                                         : ReplicatedProjectileKind::Plasma;
  // Detonations use identities from 1000 to 1071, so identity 5 becomes 1005 and 70 becomes 1070.
  // Other kinds keep the number as given.
  if (kind == ProjectileEventKind::RocketDetonation) e.identity = 1000 + identity % 72;
  return e;
}

// A failed assertion leaves only this helper, not the test that called it.
void enqueue(OfficialProjectileEventStream& stream, ProjectileEventKind kind, std::uint8_t sends,
             std::int32_t identity = 5) {
  ASSERT_TRUE(stream.enqueue_with_source(event_of(kind, identity), sends, {}, false));
}

TEST(ProjectileEventStream, SequencesStartAtOneAndRefuseZero) {
  OfficialProjectileEventStream stream;
  enqueue(stream, ProjectileEventKind::Launch, 2);
  EXPECT_EQ(stream.queue()[0].event.sequence, 1u);
  EXPECT_EQ(stream.next_sequence(), 2);

  stream.set_next_sequence(0);
  const auto refused = stream.enqueue_with_source(event_of(ProjectileEventKind::Launch), 2, {}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "projectile event sequence is outside the positive wire range");

  // The largest value can still be given out once. The call after it reports an overflow instead
  // of wrapping to a negative number.
  stream.set_next_sequence(std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(stream.enqueue_with_source(event_of(ProjectileEventKind::Launch), 2, {}, false));
  const auto overflow = stream.enqueue_with_source(event_of(ProjectileEventKind::Launch), 2, {}, false);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(message(overflow.error()), "projectile presentation sequence overflowed");
}

// One value is wrong at a time, and each is put right before the next is broken, so every message
// can be tied to its cause. Launch identities end at 99, which makes 100 the first one refused.
TEST(ProjectileEventStream, EventValuesAreChecked) {
  OfficialProjectileEventStream stream;
  auto e = event_of(ProjectileEventKind::Launch, 100);
  EXPECT_EQ(message(stream.enqueue_with_source(e, 2, {}, false).error()),
            "projectile event identity is outside the fixed pool namespace for its kind");
  e.identity = 1;
  e.charge = 1001;
  EXPECT_EQ(message(stream.enqueue_with_source(e, 2, {}, false).error()), "projectile event charge is outside 0..=1000");
  e.charge = 0;
  e.tick = -1;
  EXPECT_EQ(message(stream.enqueue_with_source(e, 2, {}, true).error()),
            "projectile event timeline is outside the signed wire range");
  // A negative snapshot tick is refused even though nothing is queued.
  EXPECT_EQ(message(stream.frame_for_snapshot(-1).error()), "projectile event timeline is outside the signed wire range");
}

// The ring keeps 100 of the 130 entries, so 30 are lost before they are read. Of the 100 read, the
// queue takes 64 and the other 36 are dropped. A launch does not push out another launch, so the
// oldest survive: entry 31 was pushed with i = 30 and has tick 10 + 30 = 40.
TEST(ProjectileEventStream, PlasmaJournalThatOutranItsCursorCountsLostAndDropped) {
  auto journal = std::make_unique<PlasmaLaunchJournal>();
  for (int i = 0; i < 130; ++i) journal->push(PlasmaLaunchRecord{0, 10 + i, 1, 2, static_cast<std::uint8_t>(i % 100)});
  OfficialProjectileEventStream stream;
  ASSERT_TRUE(stream.observe_runtime({7, journal.get(), nullptr, nullptr, nullptr}));
  EXPECT_EQ(stream.counters().lost, 30u);
  EXPECT_EQ(stream.counters().queued, 64u);
  EXPECT_EQ(stream.counters().dropped, 36u);
  EXPECT_EQ(stream.queue().size(), 64u);
  EXPECT_EQ(stream.queue()[0].event.tick, 40);  // entry 31 is the oldest still in the ring
  EXPECT_EQ(stream.queue()[0].source.player, 1);

  // Nothing new: nothing read again.
  ASSERT_TRUE(stream.observe_runtime({7, journal.get(), nullptr, nullptr, nullptr}));
  EXPECT_EQ(stream.counters().queued, 64u);
  EXPECT_EQ(stream.counters().lost, 30u);
}

// What a full queue gives up depends on the newcomer. A launch meeting only launches is dropped
// itself, and so is an impact meeting only detonations. An impact pushes out the launch nearest
// the front, and a detonation pushes out the oldest detonation. The enqueue succeeds in all these
// cases; only the dropped counter tells.
TEST(ProjectileEventStream, FullQueueEvictsTheLeastImportantNearestTheFront) {
  OfficialProjectileEventStream stream;
  for (int i = 0; i < 64; ++i) enqueue(stream, ProjectileEventKind::Launch, 2, i);
  enqueue(stream, ProjectileEventKind::Launch, 2, 99);
  EXPECT_EQ(stream.counters().dropped, 1u);
  EXPECT_EQ(stream.queue().back().event.identity, 63);

  enqueue(stream, ProjectileEventKind::ShieldImpact, 4, 77);
  EXPECT_EQ(stream.counters().dropped, 2u);
  EXPECT_EQ(stream.queue().size(), 64u);
  // The impact takes the place ahead of all launches, not the slot of the one it pushed out.
  EXPECT_EQ(stream.queue()[0].event.event_kind, ProjectileEventKind::ShieldImpact);
  EXPECT_EQ(stream.queue()[1].event.identity, 1);  // launch 0 was evicted

  OfficialProjectileEventStream detonations;
  for (int i = 0; i < 64; ++i) enqueue(detonations, ProjectileEventKind::RocketDetonation, 8, i);
  enqueue(detonations, ProjectileEventKind::SolidImpact, 4);
  EXPECT_EQ(detonations.counters().dropped, 1u);
  EXPECT_EQ(detonations.queue()[0].event.identity, 1000);
  // Identity 1000 leaves from the front and 1070 joins at the back, so detonations stay in order
  // of arrival.
  enqueue(detonations, ProjectileEventKind::RocketDetonation, 8, 70);
  EXPECT_EQ(detonations.counters().dropped, 2u);
  EXPECT_EQ(detonations.queue()[0].event.identity, 1001);
  EXPECT_EQ(detonations.queue().back().event.identity, 1070);
}

// Events go in as launch, solid, detonation, shield, detonation. They come out with both
// detonations first and the launch last, and the impacts keep their arrival order, solid before
// shield.
TEST(ProjectileEventStream, EventsArePlacedByClass) {
  OfficialProjectileEventStream stream;
  enqueue(stream, ProjectileEventKind::Launch, 2, 1);
  enqueue(stream, ProjectileEventKind::SolidImpact, 4, 2);
  enqueue(stream, ProjectileEventKind::RocketDetonation, 8, 3);
  enqueue(stream, ProjectileEventKind::ShieldImpact, 4, 4);
  enqueue(stream, ProjectileEventKind::RocketDetonation, 8, 5);
  std::vector<ProjectileEventKind> order;
  for (const auto& q : stream.queue()) order.push_back(q.event.event_kind);
  EXPECT_EQ(order, (std::vector{ProjectileEventKind::RocketDetonation, ProjectileEventKind::RocketDetonation,
                                ProjectileEventKind::SolidImpact, ProjectileEventKind::ShieldImpact,
                                ProjectileEventKind::Launch}));
}

TEST(ProjectileEventStream, EachClassIsSentItsNumberOfTimes) {
  OfficialProjectileEventStream stream;
  enqueue(stream, ProjectileEventKind::Launch, 2, 1);
  enqueue(stream, ProjectileEventKind::SolidImpact, 4, 2);
  enqueue(stream, ProjectileEventKind::RocketDetonation, 8, 3);
  auto frame = stream.frame_for_snapshot(100);
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->events().size(), 3u);
  // The sequences are listed for the frame that first carries the events; in the later frames,
  // which only repeat them, the list is empty.
  EXPECT_EQ(stream.frame_sequences().size(), 3u);
  // Gives 0 for a kind that is no longer queued, the same as having no sends left.
  const auto left = [&](ProjectileEventKind kind) {
    for (const auto& q : stream.queue()) {
      if (q.event.event_kind == kind) return int{q.sends_left};
    }
    return 0;
  };
  EXPECT_EQ(left(ProjectileEventKind::RocketDetonation), 7);
  EXPECT_EQ(left(ProjectileEventKind::SolidImpact), 3);
  EXPECT_EQ(left(ProjectileEventKind::Launch), 1);
  int frames = 1;
  while (true) {
    auto next = stream.frame_for_snapshot(100 + frames);
    ASSERT_TRUE(next);
    // A successful result without a frame means the queue has run dry. That call is not counted,
    // so the detonation's 8 sends give 8 frames.
    if (!*next) break;
    EXPECT_TRUE(stream.frame_sequences().empty());
    ++frames;
  }
  EXPECT_EQ(frames, 8);
  EXPECT_EQ(stream.counters().frames, 8u);
  EXPECT_EQ(stream.counters().events_sent, 14u);  // 8 + 4 + 2
}

TEST(ProjectileEventStream, ImpactsKeepTheirFirstFrameTickAndLaunchesTheirJournalTick) {
  auto journals = std::make_unique<std::pair<GuidedLaunchJournal, PlasmaImpactJournal>>();
  // The launch's expected wire values come from this record: tick 77, identity 1000 + 3 = 1003,
  // and a position in hundredths. There 1.0 becomes 100, and 0.005 is rounded up to 1 instead of
  // being cut to 0.
  journals->first.push(GuidedLaunchRecord{0, 77, 3, 4, 1, {1.0f, 2.0f, 0.005f}});
  PlasmaImpactRecord impact;
  impact.projectile_id = 9;
  impact.target = PlasmaImpactTarget::Player;
  // The player hit goes out as the event's player and the value as its charge. The owner, 14, is a
  // different number so that a mix-up of the two would show.
  impact.target_byte = 6;
  impact.layer = PlasmaImpactLayer::Shield;
  impact.value = 400;
  impact.owner_player_id = 14;
  impact.damage_milli = 28'000;
  impact.ship = PlasmaShipHitRecord{500, 100.0f, 72.0f, 90.0f, 90.0f, false};
  journals->second.push(impact);
  OfficialProjectileEventStream stream;
  ASSERT_TRUE(stream.observe_runtime({1, nullptr, &journals->first, &journals->second, nullptr}));
  // The impact first goes out in the frame for tick 120 and must still say 120 in the frames for
  // 123 and 126. A repeat that took the current tick would look like a later hit.
  for (const std::int64_t tick : {120, 123, 126}) {
    auto frame = stream.frame_for_snapshot(tick);
    ASSERT_TRUE(frame && *frame);
    // The impact's journal record travels with it each time it is put back;
    // a launch has none.
    for (const auto& q : stream.queue()) {
      if (q.event.event_kind != ProjectileEventKind::ShieldImpact) {
        EXPECT_FALSE(q.impact);
        continue;
      }
      ASSERT_TRUE(q.impact && q.impact->ship) << tick;
      EXPECT_EQ(q.impact->owner_player_id, 14);
      EXPECT_EQ(q.impact->damage_milli, 28'000u);
      EXPECT_EQ(q.impact->ship->match_tick, 500u);
      EXPECT_EQ(q.impact->ship->shield_after, 72.0f);
    }
    for (const auto& e : (*frame)->events()) {
      if (e.event_kind == ProjectileEventKind::ShieldImpact) {
        EXPECT_EQ(e.tick, 120);
        EXPECT_EQ(e.player, 6);
        EXPECT_EQ(e.charge, 400);
      } else {
        EXPECT_EQ(e.tick, 77);
        EXPECT_EQ(e.identity, 1003);
        EXPECT_EQ(e.kind, ReplicatedProjectileKind::EmpRocket);
        EXPECT_EQ(e.position, (std::array<std::int32_t, 3>{100, 200, 1}));
      }
    }
  }
}

// Changing the epoch from 1 to 2 discards the queued launch and reads the detonation again.
// Sequence numbers do not restart: 1 and 2 were used before the change, so the event read again
// gets 3.
TEST(ProjectileEventStream, NewArenaEpochRebindsAndEmptiesTheQueue) {
  auto journal = std::make_unique<GuidedDetonationJournal>();
  journal->push(GuidedDetonationRecord{0, 1, 0, {}});
  OfficialProjectileEventStream stream;
  ASSERT_TRUE(stream.observe_runtime({1, nullptr, nullptr, nullptr, journal.get()}));
  EXPECT_EQ(stream.queue().size(), 1u);
  enqueue(stream, ProjectileEventKind::Launch, 2);
  ASSERT_TRUE(stream.observe_runtime({2, nullptr, nullptr, nullptr, journal.get()}));
  // Cursors restart: the journal's entry is read again for the new arena.
  ASSERT_EQ(stream.queue().size(), 1u);
  EXPECT_EQ(stream.queue()[0].event.sequence, 3u);

  // The epoch is unchanged, so only this new entry is read, and its position cannot be turned into
  // wire integers.
  journal->push(GuidedDetonationRecord{0, 2, 0, {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}});
  const auto failed = stream.observe_runtime({2, nullptr, nullptr, nullptr, journal.get()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()), "projectile presentation position is not finite");

  stream.reset_for_round();
  EXPECT_TRUE(stream.queue().empty());
  // The next number is still 4: the failed event used none up, and a round reset empties the queue
  // without winding the sequence back.
  EXPECT_EQ(stream.next_sequence(), 4);
}

// The journal and stream are created before the first count, so only the stream's own work is
// measured. A hundred impacts against 64 places make the full-queue path run as well.
TEST(ProjectileEventStream, StreamOperationsAllocateNothing) {
  auto journal = std::make_unique<PlasmaImpactJournal>();
  for (int i = 0; i < 100; ++i) journal->push(PlasmaImpactRecord{});
  auto stream = std::make_unique<OfficialProjectileEventStream>();
  const std::uint64_t before = qorv_testing::allocation_count();
  ASSERT_TRUE(stream->observe_runtime({1, nullptr, nullptr, journal.get(), nullptr}));
  // These assertions lie inside the measured span, so they too must not allocate when they pass.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(stream->frame_for_snapshot(i));
  EXPECT_TRUE(stream->remove(0));
  EXPECT_EQ(qorv_testing::allocation_count(), before);
}

}  // namespace
}  // namespace projectile_event_stream_test
}  // namespace qorv_server
