// The official application ingress over a real session table: sessions
// admitted from real join tickets, maps admitted by a map status, messages
// charged to the sessions' buckets, input queued, taken and applied to the
// gameplay seats.
#include <gtest/gtest.h>

#include <variant>

#include "official_lane_bench.h"
#include "qorv_testing/counting_allocator.h"
#include "session_test_support.h"

namespace application_ingress_test {
namespace {

using namespace official_lane_bench;
using qs::IngressRefusal;
using Control = qp::ClientControlPacket;

// Adds one helper to the shared bench fixture. Each test works on its own bench, and many keep
// references into its records, seats and cursors, so later checks through those references see the
// state after the latest call.
class ApplicationIngress : public BenchTest {
 protected:
  // Only for outcomes of input messages: std::get throws when the accepted message was of another
  // kind. A refusal fails the test and yields 255, a count no test here expects, so the caller's
  // comparison fails too instead of reading an outcome that is not there.
  std::uint8_t new_frames(const std::expected<qs::IngressOutcome, IngressRefusal>& outcome) {
    EXPECT_TRUE(outcome.has_value());
    if (!outcome) return 255;
    return std::get<qs::InputAccepted>(outcome->result).new_frames;
  }
};

// admit_with_map leaves the session at sequence 2, so 3 is the first number a test can send. The
// second message with 3 is refused, yet it pays like an accepted one: the charge comes before the
// sequence check.
TEST_F(ApplicationIngress, SameSequenceIsStaleAndStillCharged) {
  const auto peer = bench->admit_with_map(1);
  auto& record = bench->record(peer);
  ASSERT_TRUE(bench->admit_packet(bench->message(peer, 3, Control::Heartbeat{})).has_value());
  // The bucket and the counter are copied because record is a reference and changes with the next
  // message.
  const auto bucket = record.message_bucket;
  const auto accepted = record.accepted_messages;

  const auto again = bench->admit_packet(bench->message(peer, 3, Control::Heartbeat{}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), IngressRefusal::StaleSequence);
  EXPECT_EQ(record.message_bucket, bucket - qs::kMessageUnits);
  // accepted_messages goes up for the stale message as well, so it counts messages that were paid
  // for, not messages that had an effect.
  EXPECT_EQ(record.accepted_messages, accepted + 1);
  EXPECT_EQ(record.last_accepted_sequence, 3U);

  // Older ones too, across the 32-bit wrap the difference is what counts.
  EXPECT_EQ(bench->admit_packet(bench->message(peer, 2, Control::Heartbeat{})).error(), IngressRefusal::StaleSequence);
  // Puts the last sequence 16 below the wrap. The next message has number 5, and 5 - 0xfffffff0 in
  // 32-bit arithmetic is 21, so it counts as 21 ahead although the plain number is smaller.
  record.last_accepted_sequence = 0xffff'fff0U;
  EXPECT_TRUE(bench->admit_packet(bench->message(peer, 5, Control::Heartbeat{})).has_value());
}

// A message the bucket cannot pay for must leave no trace but the refusal counter. If it moved the
// sequence, the client's resend of the same number would be stale; if it cleared the silence,
// unpaid messages would keep a session alive.
TEST_F(ApplicationIngress, EmptyBucketRefusesWithoutTouchingSequenceOrSilence) {
  const auto peer = bench->admit_with_map(1);
  auto& record = bench->record(peer);
  // One unit short of the price of a message, the tightest case that still has to be refused.
  record.message_bucket = qs::kMessageUnits - 1;
  record.silence = qs::SessionSeconds::of_seconds(3);
  const auto refused_before = record.rate_refused_messages;

  // Sequence 9 is newer than 2, so the empty bucket is the one thing that can refuse this message.
  const auto refused = bench->admit_packet(bench->message(peer, 9, Control::Heartbeat{}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), IngressRefusal::RateLimited);
  EXPECT_EQ(record.last_accepted_sequence, 2U);
  EXPECT_EQ(record.silence, qs::SessionSeconds::of_seconds(3));
  // The remainder stays whole: a refused message does not take what little is left.
  EXPECT_EQ(record.message_bucket, qs::kMessageUnits - 1);
  EXPECT_EQ(record.rate_refused_messages, refused_before + 1);
}

// Before the map is admitted, input and lobby commands are refused and do not count as a sign of
// life, while a heartbeat is accepted and resets the silence.
TEST_F(ApplicationIngress, InputBeforeMapAdmissionRefusedWhileHeartbeatKeepsTheSessionAlive) {
  // admit stops before the map status, unlike admit_with_map, so the session exists but may not
  // play yet.
  const auto peer = bench->admit(1);
  auto& record = bench->record(peer);
  record.silence = qs::SessionSeconds::of_seconds(4);

  EXPECT_EQ(bench->admit_packet(bench->message(peer, 2, frames(1, 2))).error(), IngressRefusal::NotAdmitted);
  EXPECT_EQ(bench->admit_packet(bench->message(peer, 3, Control::LobbyCommand{.ready = true})).error(),
            IngressRefusal::NotAdmitted);
  EXPECT_EQ(record.silence, qs::SessionSeconds::of_seconds(4));
  // The refused input has left nothing in the ring that could be applied once the map is admitted.
  EXPECT_EQ(bench->ingress->input_state(peer.slot).count, 0);

  const auto heartbeat = bench->admit_packet(bench->message(peer, 4, Control::Heartbeat{}));
  ASSERT_TRUE(heartbeat.has_value());
  EXPECT_EQ(heartbeat->kind, qp::ClientPacketKind::Heartbeat);
  // Down from the four seconds set above, which the two refused messages left as they were.
  EXPECT_EQ(record.silence, qs::SessionSeconds{});
  EXPECT_EQ(record.last_accepted_sequence, 4U);
}

// Each row sends one map status to a fresh session and checks the verdict twice: in the outcome
// handed back and in the session record.
TEST_F(ApplicationIngress, MapStatusVerdicts) {
  // status is what the client sends; state and reason are what the ingress must decide, and reason
  // can differ from the one the client gave.
  struct Row {
    const char* name;
    Control::MapStatus status;
    std::uint8_t state;
    qp::MapStatusReason reason;
  };
  // The offered map has gameplay digest 'a' and artifact digest 'b'. A status for other digests is
  // a HashMismatch whatever else it says: the last row reports Unsupported and still gets
  // HashMismatch. For the right map the client's own reason is kept, and a missing one becomes
  // ValidationFailed.
  const Row rows[] = {
      {"verified, names the offer", Bench::verified(), qs::kMapAdmitted, qp::MapStatusReason::None},
      {"verified, another digest",
       {.gameplay_digest = digest('f'), .artifact_digest = digest('b')},
       qs::kMapRefused,
       qp::MapStatusReason::HashMismatch},
      {"failed with its reason",
       {.gameplay_digest = digest('a'),
        .artifact_digest = digest('b'),
        .status = qp::MapStatusKind::Failed,
        .reason = qp::MapStatusReason::MissingPreinstalled},
       qs::kMapRefused,
       qp::MapStatusReason::MissingPreinstalled},
      {"declined without a reason",
       {.gameplay_digest = digest('a'), .artifact_digest = digest('b'), .status = qp::MapStatusKind::Declined},
       qs::kMapRefused,
       qp::MapStatusReason::ValidationFailed},
      {"failed, another map",
       {.gameplay_digest = digest('a'),
        .artifact_digest = digest('0'),
        .status = qp::MapStatusKind::Failed,
        .reason = qp::MapStatusReason::Unsupported},
       qs::kMapRefused,
       qp::MapStatusReason::HashMismatch},
  };
  int n = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new session for every row, so the verdict on one row cannot carry over to the next.
    const auto peer = bench->admit(n++);
    auto& record = bench->record(peer);
    // A time with a fraction, so that both parts of the reported time are checked: 2,500 ms must
    // come back as 2 seconds and 500,000,000 nanoseconds.
    record.unadmitted_time = qs::SessionSeconds::of_milliseconds(2500);
    const auto outcome = bench->admit_packet(bench->message(peer, 2, row.status));
    // A refused map is still an accepted message. The refusal is in the verdict, not in the error
    // of the expected.
    ASSERT_TRUE(outcome.has_value());
    const auto& verdict = std::get<qs::MapStatusAccepted>(outcome->result);
    EXPECT_EQ(verdict.map_admission_state, row.state);
    EXPECT_EQ(record.map_admission, row.state);
    if (row.state == qs::kMapAdmitted) {
      // Admission ends the wait and clears its clock; a refusal leaves the clock as it was, so the
      // time without a map goes on adding up.
      EXPECT_EQ(record.unadmitted_time, qs::SessionSeconds{});
      EXPECT_EQ(verdict.unadmitted_seconds, 0U);
    } else {
      EXPECT_EQ(record.map_admission_reason, static_cast<std::uint8_t>(row.reason));
      EXPECT_EQ(verdict.refusal_reason, static_cast<std::uint8_t>(row.reason));
      EXPECT_EQ(verdict.unadmitted_seconds, 2U);
      EXPECT_EQ(verdict.unadmitted_nanoseconds, 500'000'000U);
    }
  }
}

// A message has to name a live session by slot and generation together. A wrong generation, a slot
// without that session and a leased session all give the same NoSuchSession.
TEST_F(ApplicationIngress, StaleOrUnknownSessionFindsNothing) {
  const auto peer = bench->admit_with_map(1);
  auto stale = bench->message(peer, 5, Control::Heartbeat{});
  // The right slot with another generation, as a message meant for a different holder of the slot
  // would have.
  stale.generation += 1;
  EXPECT_EQ(bench->admit_packet(stale).error(), IngressRefusal::NoSuchSession);
  auto elsewhere = bench->message(peer, 5, Control::Heartbeat{});
  elsewhere.session_slot = 7;
  EXPECT_EQ(bench->admit_packet(elsewhere).error(), IngressRefusal::NoSuchSession);
  elsewhere.session_slot = 24;
  EXPECT_EQ(bench->admit_packet(elsewhere).error(), IngressRefusal::NoSuchSession);

  // A leased session receives nothing.
  ASSERT_TRUE(bench->sessions.begin_reconnect_lease(peer.generation, peer.slot, {kNow, 0}).has_value());
  // Slot, generation and sequence are all right here; the reconnect lease alone makes the session
  // unreachable.
  EXPECT_EQ(bench->admit_packet(bench->message(peer, 6, Control::Heartbeat{})).error(),
            IngressRefusal::NoSuchSession);
}

// Clients may repeat frames in later messages. The ring compares each frame with the last one
// queued and keeps those above it.
TEST_F(ApplicationIngress, DuplicateFramesAreSkipped) {
  const auto peer = bench->admit_with_map(1);
  EXPECT_EQ(new_frames(bench->admit_packet(bench->message(peer, 3, frames(11, 11)))), 1);
  // With 11 queued last, 10 and 11 are skipped and 12 and 13 are new. Frame 10 was not queued
  // before, but it counts as a duplicate too because it is not above 11.
  EXPECT_EQ(new_frames(bench->admit_packet(bench->message(peer, 4, frames(10, 13)))), 2);
  EXPECT_EQ(bench->ingress->counters().duplicate_frames, 2U);
  const auto& state = bench->ingress->input_state(peer.slot);
  EXPECT_EQ(state.count, 3);
  EXPECT_EQ(state.last_queued_frame, 13U);
  EXPECT_EQ(bench->ingress->counters().queued_input_frames, 3);

  std::vector<std::uint64_t> taken;
  // Three frames are queued and each take hands out one per slot, so the fourth take finds nothing
  // and must not repeat a frame.
  for (int i = 0; i < 4; ++i) {
    for (const auto& input : bench->ingress->take_next_inputs().view()) taken.push_back(input.frame);
  }
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{11, 12, 13}));
  EXPECT_EQ(bench->ingress->counters().queued_input_frames, 0);
}

// The ring of a slot holds eight frames. When it is full, a new frame pushes out the oldest, so
// the pilot's latest input survives.
TEST_F(ApplicationIngress, TenNewFramesKeepTheNewestEight) {
  const auto peer = bench->admit_with_map(1);
  EXPECT_EQ(new_frames(bench->admit_packet(bench->message(peer, 3, frames(1, 4)))), 4);
  EXPECT_EQ(new_frames(bench->admit_packet(bench->message(peer, 4, frames(5, 8)))), 4);
  // Both frames count as new although the ring was full: new_frames tells what was queued, and the
  // frames pushed out, 1 and 2, show in overflowed_frames.
  EXPECT_EQ(new_frames(bench->admit_packet(bench->message(peer, 5, frames(9, 10)))), 2);
  EXPECT_EQ(bench->ingress->counters().overflowed_frames, 2U);
  EXPECT_EQ(bench->ingress->counters().queued_input_frames, 8);

  std::vector<std::uint64_t> taken;
  for (int i = 0; i < 9; ++i) {
    for (const auto& input : bench->ingress->take_next_inputs().view()) {
      taken.push_back(input.frame);
      // The bench's frames give each control state its own frame number as fc_value, so this shows
      // that controls and number stayed together through the overflow.
      EXPECT_EQ(input.controls.fc_value, input.frame);
    }
  }
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
}

// A take gives at most one frame per slot, ordered by slot and not by arrival.
TEST_F(ApplicationIngress, OneFramePerSlotPerTakeInSlotOrder) {
  const auto first = bench->admit_with_map(1);
  const auto second = bench->admit_with_map(2);
  ASSERT_NE(first.slot, second.slot);
  // The second session's input is sent first, so an order by arrival would put frame 20 in front.
  bench->admit_packet(bench->message(second, 3, frames(20, 21)));
  bench->admit_packet(bench->message(first, 3, frames(7, 7)));
  EXPECT_EQ(bench->ingress->counters().slots_with_input, 2);

  const auto taken = bench->ingress->take_next_inputs();
  ASSERT_EQ(taken.count, 2);
  EXPECT_EQ(taken.inputs[0].owner.session_slot, first.slot);
  EXPECT_EQ(taken.inputs[0].frame, 7U);
  EXPECT_EQ(taken.inputs[1].frame, 20U);
  // The first slot is empty after its single frame, and the second still holds frame 21. The
  // maximum keeps the earlier 2.
  EXPECT_EQ(bench->ingress->counters().slots_with_input, 1);
  EXPECT_EQ(bench->ingress->counters().slots_with_input_maximum, 2);

  // Suspending the session throws away frame 21, so nothing of it is applied later.
  bench->ingress->suspend_peer_id(second.generation, second.slot);
  EXPECT_EQ(bench->ingress->take_next_inputs().count, 0);
  EXPECT_EQ(bench->ingress->counters().queued_input_frames, 0);
}

// Commands that arrive between two updates are folded into one record per session slot. A field
// the later command leaves out keeps its earlier value, and a ship-frame request stays until the
// record is taken.
TEST_F(ApplicationIngress, LobbyCommandsMergeUntilTaken) {
  const auto peer = bench->admit_with_map(1);
  const auto team = *qp::ProtocolText<32>::try_new("blue");
  ASSERT_TRUE(bench->admit_packet(
      bench->message(peer, 3, Control::LobbyCommand{.ready = true, .preferred_team = team, .preferred_ship_frame = true})));
  // No ready value and no team: both stay; the ship-frame request stays too.
  ASSERT_TRUE(bench->admit_packet(bench->message(peer, 4, Control::LobbyCommand{})));
  const auto& record = bench->ingress->lobby_record(peer.slot);
  EXPECT_EQ(record.ready, qs::lobby_ready::kReady);
  EXPECT_EQ(record.preferred_team.text(), "blue");
  EXPECT_EQ(record.state, qs::lobby_record_state::kShipFrameRequest);
  // Two commands were admitted, but they share one record.
  EXPECT_EQ(bench->ingress->counters().lobby_records_outstanding, 1);

  bench->gameplay->consume(*bench->ingress, {});
  const auto& seat = bench->gameplay->seat(peer.player_slot);
  EXPECT_TRUE(seat.ready);
  // No input was sent: a lobby command is enough to make the seat active.
  EXPECT_TRUE(seat.active);
  EXPECT_TRUE(seat.preferred_team_changed);
  EXPECT_TRUE(seat.ship_frame_requested);
  EXPECT_EQ(seat.preferred_team.text(), "blue");
  EXPECT_EQ(bench->ingress->counters().lobby_records_outstanding, 0);
  // consume empties the record, so the same command is not applied again in the next update.
  EXPECT_EQ(bench->ingress->lobby_record(peer.slot).state, qs::lobby_record_state::kNoRecord);

  // A later command without "ready" leaves the seat's readiness alone;
  // an explicit false clears it.
  ASSERT_TRUE(bench->admit_packet(bench->message(peer, 5, Control::LobbyCommand{})));
  bench->gameplay->consume(*bench->ingress, {});
  EXPECT_TRUE(bench->gameplay->seat(peer.player_slot).ready);
  ASSERT_TRUE(bench->admit_packet(bench->message(peer, 6, Control::LobbyCommand{.ready = false})));
  bench->gameplay->consume(*bench->ingress, {});
  EXPECT_FALSE(bench->gameplay->seat(peer.player_slot).ready);
  // Four commands were sent, but the first two were merged and applied as one, which leaves three.
  EXPECT_EQ(bench->gameplay->counters().lobby_commands_applied, 3U);
}

// An acknowledgement must name the open stream's epoch and a sequence from the last acknowledged
// up to the last delivered, both ends included.
TEST_F(ApplicationIngress, EliminationAcknowledgementsFollowTheCursor) {
  const auto peer = bench->admit_with_map(1);
  // Epoch 3 and last sequence 10 are the values the cursor is given further down, so journal and
  // cursor agree.
  bench->journal_epoch = 3;
  bench->journal_last = 10;
  const auto ack = [&](std::uint32_t sequence, std::uint64_t epoch, std::uint64_t q) {
    return bench->admit_packet(bench->message(peer, sequence, Control::EliminationAcknowledgement{epoch, q}));
  };
  // No stream yet: refused before it costs anything.
  const auto bucket = bench->record(peer).message_bucket;
  // The refusal uses up neither bucket nor sequence: the input that follows is sent with number 3
  // again and is accepted.
  EXPECT_EQ(ack(3, 3, 1).error(), IngressRefusal::NoStream);
  EXPECT_EQ(bench->record(peer).message_bucket, bucket);

  // The session's first input takes the slot; the pump then opens its stream.
  ASSERT_TRUE(bench->admit_packet(bench->message(peer, 3, frames(1, 1))));
  // The cursor belongs to the session slot. The reference is kept to the end of the test to see
  // when ingress clears it.
  auto& cursor = bench->ingress->elimination_cursor(peer.slot);
  cursor.open(peer.generation, peer.slot, peer.player_slot, 3);
  cursor.last_delivered = 10;
  // Wrong epoch, then 11 where 10 is the last delivered. Both are sent with sequence 4, and the
  // valid acknowledgement after them can still use 4, so these refusals do not use up the number.
  EXPECT_EQ(ack(4, 2, 1).error(), IngressRefusal::EpochMismatch);
  EXPECT_EQ(ack(4, 3, 11).error(), IngressRefusal::AcknowledgementBeyondDelivered);
  ASSERT_TRUE(ack(4, 3, 6).has_value());
  EXPECT_EQ(cursor.last_acknowledged, 6U);
  EXPECT_EQ(ack(5, 3, 5).error(), IngressRefusal::AcknowledgementBackwards);
  // Equal to the last acknowledged sequence: accepted.
  EXPECT_TRUE(ack(5, 3, 6).has_value());
  EXPECT_TRUE(ack(6, 3, 10).has_value());
  EXPECT_EQ(cursor.last_acknowledged, 10U);

  // More input of the same session keeps the stream; another player slot
  // in the slot clears it.
  ASSERT_TRUE(bench->admit_packet(bench->message(peer, 7, frames(2, 2))));
  // Then a message for another player slot sets the epoch to 0, the cursor's state without a
  // stream. Otherwise the new player slot would inherit acknowledgements that belong to the old
  // one.
  EXPECT_EQ(cursor.epoch, 3U);
  auto moved = bench->message(peer, 8, frames(3, 3));
  moved.player_slot = static_cast<std::uint8_t>(peer.player_slot + 1);
  ASSERT_TRUE(bench->admit_packet(moved));
  EXPECT_EQ(cursor.epoch, 0U);
}

// Each consume applies one frame per seat, so two queued frames need two updates.
TEST_F(ApplicationIngress, GameplaySeatsApplyFramesInOrderAndSwitchOffOnExpiry) {
  const auto peer = bench->admit_with_map(1);
  bench->admit_packet(bench->message(peer, 3, frames(5, 6)));
  bench->gameplay->consume(*bench->ingress, {});
  const auto& seat = bench->gameplay->seat(peer.player_slot);
  EXPECT_EQ(seat.last_applied_frame, 5U);
  // The first session to use a seat sets its counter to 1.
  EXPECT_EQ(seat.session_counter, 1U);
  EXPECT_TRUE(seat.active);
  bench->gameplay->consume(*bench->ingress, {});
  EXPECT_EQ(seat.last_applied_frame, 6U);
  EXPECT_EQ(seat.controls.fc_value, 6U);
  EXPECT_EQ(bench->gameplay->counters().applied_inputs, 2U);

  // Another session's expiry leaves the seat alone; its own switches it off.
  qs::OfficialSessionExpiry other{.generation = peer.generation + 1, .slot = peer.slot, .player_slot = peer.player_slot};
  bench->gameplay->consume(*bench->ingress, std::span(&other, 1));
  EXPECT_TRUE(seat.active);
  qs::OfficialSessionExpiry own{.generation = peer.generation, .slot = peer.slot, .player_slot = peer.player_slot};
  bench->gameplay->consume(*bench->ingress, std::span(&own, 1));
  EXPECT_FALSE(seat.active);
  // Switching off also forgets the applied frame and sets the controls back to neutral, so the
  // ship does not go on flying on its last input.
  EXPECT_EQ(seat.last_applied_frame, 0U);
  EXPECT_EQ(seat.controls, qp::ControlState{});
  EXPECT_EQ(bench->gameplay->counters().deactivations, 1U);

  // An expiry on a seat never used sets it up, counter 1, switched off.
  qs::OfficialSessionExpiry fresh{.generation = 1, .slot = 9, .player_slot = 20};
  bench->gameplay->consume(*bench->ingress, std::span(&fresh, 1));
  EXPECT_EQ(bench->gameplay->seat(20).session_counter, 1U);
  EXPECT_FALSE(bench->gameplay->seat(20).active);
  // Still 1: the fresh seat was not active, so its expiry is no deactivation.
  EXPECT_EQ(bench->gameplay->counters().deactivations, 1U);
}

// Without a new input epoch a refreshed client, numbering its frames from 1
// again, would be dropped as duplicate by the ring and as stale by the seat.
TEST_F(ApplicationIngress, NewInputEpochQueuesAndAppliesFramesFromOneAgain) {
  const auto peer = bench->admit_with_map(1);
  bench->admit_packet(bench->message(peer, 3, frames(40, 41)));
  bench->admit_packet(bench->message(peer, 4, Control::LobbyCommand{.ready = true}));
  // Applies frame 40 and leaves 41 in the ring, so the new epoch finds something to clear on both
  // sides.
  bench->gameplay->consume(*bench->ingress, {});
  const auto& seat = bench->gameplay->seat(peer.player_slot);
  ASSERT_EQ(seat.last_applied_frame, 40U);
  const std::uint64_t counter = seat.session_counter;

  // Without it: frames 1..2 are duplicates.
  EXPECT_EQ(new_frames(bench->admit_packet(bench->message(peer, 5, frames(1, 2)))), 0);

  // Resets ring and seat in one call. Both are needed: the ring would skip frames up to 41 and the
  // seat those up to 40.
  bench->ingress->begin_input_epoch(*bench->gameplay, peer.generation, peer.slot, peer.player_slot);
  EXPECT_EQ(seat.session_counter, counter + 1);
  EXPECT_EQ(seat.last_applied_frame, 0U);
  EXPECT_TRUE(seat.ready);  // lobby values stay with the same session
  // Frame 41 of the old epoch is gone. If it stayed, the seat would apply it and then take the new
  // frames 1 to 3 for old ones.
  EXPECT_EQ(bench->ingress->input_state(peer.slot).count, 0);
  EXPECT_EQ(bench->ingress->input_state(peer.slot).last_queued_frame, 0U);
  EXPECT_EQ(bench->ingress->counters().queued_input_frames, 0);

  EXPECT_EQ(new_frames(bench->admit_packet(bench->message(peer, 6, frames(1, 3)))), 3);
  bench->gameplay->consume(*bench->ingress, {});
  EXPECT_EQ(seat.last_applied_frame, 1U);
  bench->gameplay->consume(*bench->ingress, {});
  bench->gameplay->consume(*bench->ingress, {});
  EXPECT_EQ(seat.last_applied_frame, 3U);
  EXPECT_EQ(seat.controls.fc_value, 3U);
  EXPECT_EQ(bench->gameplay->counters().stale_inputs, 0U);
  // The same session goes on under a new counter, which is not counted as a change of hands.
  EXPECT_EQ(bench->gameplay->counters().session_changes, 0U);
}

// Ring and seat each follow their owner: the ring starts again when its session moves to another
// player slot, and the seat when another session flies it.
TEST_F(ApplicationIngress, AnotherPlayerSlotResetsTheSlotAndTheSeatChangesHands) {
  const auto peer = bench->admit_with_map(1);
  bench->admit_packet(bench->message(peer, 3, frames(1, 2)));
  bench->gameplay->consume(*bench->ingress, {});
  ASSERT_EQ(bench->gameplay->seat(peer.player_slot).last_applied_frame, 1U);

  // The same session after a reassignment: the ring starts again for it.
  auto moved = bench->message(peer, 4, frames(1, 1));
  moved.player_slot = static_cast<std::uint8_t>(peer.player_slot + 1);
  // Frame 1 was queued before under the old player slot and is new again here. The count of 1
  // below shows that the old frame 2 was dropped.
  EXPECT_EQ(new_frames(bench->admit_packet(moved)), 1);
  EXPECT_EQ(bench->ingress->input_state(peer.slot).count, 1);
  bench->gameplay->consume(*bench->ingress, {});
  EXPECT_EQ(bench->gameplay->seat(moved.player_slot).last_applied_frame, 1U);

  // A second session flying the first seat is a session change.
  const auto second = bench->admit_with_map(2);
  auto onto = bench->message(second, 3, frames(9, 9));
  onto.player_slot = peer.player_slot;
  bench->admit_packet(onto);
  bench->gameplay->consume(*bench->ingress, {});
  // The earlier move to an unused seat did not count. This one does, because the seat had belonged
  // to the first session.
  EXPECT_EQ(bench->gameplay->counters().session_changes, 1U);
  EXPECT_EQ(bench->gameplay->seat(peer.player_slot).session_counter, 2U);
  EXPECT_EQ(bench->gameplay->seat(peer.player_slot).generation, second.generation);
}

// Admitting messages, taking inputs and applying them must not touch the heap.
TEST_F(ApplicationIngress, HotPathsAllocateNothing) {
  const auto a = bench->admit_with_map(1);
  const auto b = bench->admit_with_map(2);
  // The messages are built before the count is read, so that what building them allocates stays
  // out of the measurement.
  const auto input = bench->message(a, 3, frames(1, 4));
  const auto lobby = bench->message(b, 3, Control::LobbyCommand{.ready = true});
  const auto more = bench->message(a, 4, frames(5, 8));
  const auto before = qorv_testing::allocation_count();
  EXPECT_TRUE(bench->admit_packet(input).has_value());
  EXPECT_TRUE(bench->admit_packet(lobby).has_value());
  EXPECT_TRUE(bench->admit_packet(more).has_value());
  const auto taken = bench->ingress->take_next_inputs();
  bench->gameplay->consume(*bench->ingress, {});
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // One input, since session b sent a lobby command and no frames. The consume before it applied
  // that command and the next frame of a.
  EXPECT_EQ(taken.count, 1);
  // The count does see allocations.
  const auto boxed = std::make_unique<int>(1);
  EXPECT_GT(qorv_testing::allocation_count(), before);
}

}  // namespace
}  // namespace application_ingress_test
