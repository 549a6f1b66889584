// Elimination events: the event and frame rules, the packet's golden bytes
// and decoder rows, and a journal of ten eliminations sent to a peer in frames
// of up to four until it has acknowledged them all.
#include "qorv_protocol/elimination_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qorv_protocol/elimination_events_codec.h"
#include "replication_samples.h"

namespace elimination_events_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using EventErr = EliminationEventError;
using FrameErr = EliminationFrameError;
using Name = ProtocolText<64>;

// Pilot 3 ("Vesper") destroyed by pilot 7 ("Kade") of the other team.
EliminationEvent event(std::uint64_t sequence, std::uint64_t epoch = 2) {
  // The tick follows the sequence, so event(5) carries tick 605 and event(6) tick 606, the values
  // the golden bytes hold. The remainder keeps it between 600 and 1599 even for the largest 64-bit
  // sequence, which the frame rows use. Sequence 0 is accepted here because the struct is filled
  // in directly; the rules run only in try_new.
  return {.epoch = epoch,
          .sequence = sequence,
          .server_tick = 600 + static_cast<std::int64_t>(sequence % 1000),
          .destruction_seed = 0xC0FFEE,
          .impact = DestructionImpact{{100, -200, 300}, 4500, {700, 700, 0}},
          .relation = EliminationRelation::Enemy,
          .weapon = EliminationWeapon::KineticRocket,
          .attacker_id = 7,
          .attacker_name = Name::try_new("Kade"),
          .victim_id = 3,
          .victim_name = *Name::try_new("Vesper")};
}

// The argument's enum type selects the overload of message(). Comparing whole strings means that
// any rewording of a text, even of one letter, has to be repeated here.
TEST(EliminationEvent, FixedTexts) {
  EXPECT_EQ(message(EventErr::Sequence), "elimination event sequence is invalid");
  EXPECT_EQ(message(EventErr::ServerTick), "elimination event server tick is invalid");
  EXPECT_EQ(message(EventErr::DestructionImpact), "elimination destruction impact is invalid");
  EXPECT_EQ(message(EventErr::AttackerIdentity), "elimination attacker identity is incomplete");
  EXPECT_EQ(message(EventErr::Relation), "elimination relation conflicts with its identities");
  EXPECT_EQ(message(FrameErr::RetainedWindow), "elimination retained window is invalid");
  EXPECT_EQ(message(FrameErr::EventCount), "elimination frame event count is invalid");
  EXPECT_EQ(message(FrameErr::Epoch), "elimination frame contains a different epoch");
  EXPECT_EQ(message(FrameErr::SequenceGap), "elimination frame sequence is not contiguous");
}

// Each row starts from a valid event, changes it and passes it to try_new. A row with one fault
// shows a single rule; a row with two faults shows which rule is checked first.
TEST(EliminationEvent, TryNewRows) {
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas in the rows capture nothing. A lambda
    // with a capture would not convert to it.
    void (*change)(EliminationEvent&);
    // No value means that try_new must accept the changed event and return it as it was given.
    std::optional<EventErr> error;
  };
  // The three changes belong together. Clearing just the id or just the name is an incomplete
  // identity, and relation 0 is refused while an attacker is present.
  auto unattributed = [](EliminationEvent& e) {
    e.attacker_id.reset();
    e.attacker_name.reset();
    e.relation = EliminationRelation::Unattributed;
  };
  // The direction rows bound the vector's length. (1000, 0, 0) has length 1000 and the sample's
  // (700, 700, 0) about 990, and both pass. (600, 600, 0) has only about 849 and is refused, as is
  // (0, 0, 1001), just above 1000.
  const Row rows[] = {
      {"enemy with attacker", [](EliminationEvent&) {}, std::nullopt},
      {"relation 0 without attacker", unattributed, std::nullopt},
      {"id without name", [](EliminationEvent& e) { e.attacker_name.reset(); }, EventErr::AttackerIdentity},
      {"name without id", [](EliminationEvent& e) { e.attacker_id.reset(); }, EventErr::AttackerIdentity},
      {"self with relation 1", [](EliminationEvent& e) { e.attacker_id = 3; }, EventErr::Relation},
      {"self with relation 3",
       [](EliminationEvent& e) {
         // The sample's victim is pilot 3, so attacker id 3 makes the pilot its own attacker. That
         // identity is accepted with the self-inflicted relation and refused with relation 1, as
         // the row before shows.
         e.attacker_id = 3;
         e.relation = EliminationRelation::SelfInflicted;
       },
       std::nullopt},
      {"relation 3 with another attacker", [](EliminationEvent& e) { e.relation = EliminationRelation::SelfInflicted; },
       EventErr::Relation},
      {"relation 0 with attacker", [](EliminationEvent& e) { e.relation = EliminationRelation::Unattributed; },
       EventErr::Relation},
      {"team kill", [](EliminationEvent& e) { e.relation = EliminationRelation::Team; }, std::nullopt},
      {"direction (1000, 0, 0)", [](EliminationEvent& e) { e.impact->direction = {1000, 0, 0}; }, std::nullopt},
      {"direction (600, 600, 0)", [](EliminationEvent& e) { e.impact->direction = {600, 600, 0}; },
       EventErr::DestructionImpact},
      {"direction (0, 0, 1001)", [](EliminationEvent& e) { e.impact->direction = {0, 0, 1001}; },
       EventErr::DestructionImpact},
      {"speed 0", [](EliminationEvent& e) { e.impact->speed = 0; }, EventErr::DestructionImpact},
      {"no impact", [](EliminationEvent& e) { e.impact.reset(); }, std::nullopt},
      {"sequence 0 before a negative tick",
       [](EliminationEvent& e) {
         // Both values are invalid by themselves. Getting Sequence back shows that the sequence is
         // checked before the tick.
         e.sequence = 0;
         e.server_tick = -1;
       },
       EventErr::Sequence},
      {"tick -1 before a bad impact",
       [](EliminationEvent& e) {
         // The tick and the impact are both invalid here, and ServerTick must be the one reported.
         // With the row above, this fixes the order sequence, tick, impact.
         e.server_tick = -1;
         e.impact->speed = 0;
       },
       EventErr::ServerTick},
  };
  for (const Row& row : rows) {
    // A fresh event for each row keeps one row's change from leaking into the next.
    EliminationEvent e = event(5);
    row.change(e);
    const auto checked = EliminationEvent::try_new(e);
    if (row.error) {
      // The result is compared with an unexpected value, so an event that was wrongly accepted
      // shows up as an ordinary mismatch, and nothing is read from a result that holds no error.
      EXPECT_EQ(checked, std::unexpected(*row.error)) << row.name;
    } else {
      // Comparing with the changed event, not merely testing for success, also shows that try_new
      // alters no field on the way.
      EXPECT_EQ(checked, e) << row.name;
    }
  }
}

TEST(EliminationEventFrame, TryNewRows) {
  struct Row {
    const char* name;
    // These three are passed to try_new in this order. They describe the sender's window: the
    // oldest sequence it still holds and the newest one it has.
    std::uint64_t epoch, first_retained, newest;
    std::vector<EliminationEvent> events;
    std::optional<FrameErr> error;
  };
  // The window may be empty: first retained 5 with newest 4 passes the window rule, so that row
  // fails on its event 5, which lies past the newest. First retained 6 with newest 4 leaves a hole
  // and is refused as a window. The last two rows use the largest 64-bit number, where adding one
  // gives 0: a window ending there is valid, but a following event 0 must not count as its
  // successor.
  const Row rows[] = {
      {"four in a row", 2, 1, 10, {event(5), event(6), event(7), event(8)}, std::nullopt},
      {"the newest alone", 2, 10, 10, {event(10)}, std::nullopt},
      {"first retained 5, newest 4, event 5", 2, 5, 4, {event(5)}, FrameErr::SequenceGap},
      {"first retained 6, newest 4", 2, 6, 4, {event(5)}, FrameErr::RetainedWindow},
      {"first retained 0", 2, 0, 4, {event(1)}, FrameErr::RetainedWindow},
      {"no events", 2, 1, 4, {}, FrameErr::EventCount},
      {"five events", 2, 1, 10, {event(1), event(2), event(3), event(4), event(5)}, FrameErr::EventCount},
      {"event below first retained", 2, 3, 10, {event(2)}, FrameErr::RetainedWindow},
      {"7, 8, 10", 2, 1, 10, {event(7), event(8), event(10)}, FrameErr::SequenceGap},
      {"8 after 8", 2, 1, 10, {event(8), event(8)}, FrameErr::SequenceGap},
      {"second event past newest", 2, 1, 7, {event(7), event(8)}, FrameErr::SequenceGap},
      {"event of epoch 2 in epoch 3", 3, 1, 10, {event(5, 2)}, FrameErr::Epoch},
      {"second event of another epoch", 2, 1, 10, {event(5), event(6, 3)}, FrameErr::Epoch},
      {"no upper bound on the largest newest", 2, std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(), {event(std::numeric_limits<std::uint64_t>::max())}, std::nullopt},
      {"no sequence after the largest (it would wrap to 0)", 2, std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(), {event(std::numeric_limits<std::uint64_t>::max()), event(0)},
       FrameErr::SequenceGap},
  };
  for (const Row& row : rows) {
    // The history flag is false in these rows, so none of the expected results depends on it.
    const auto frame = EliminationEventFrame::try_new(row.epoch, row.first_retained, row.newest, false, row.events);
    if (row.error) {
      EXPECT_EQ(frame.error(), *row.error) << row.name;
      continue;
    }
    // A refused frame has no events to read, so the test must stop before the next line
    // dereferences it.
    ASSERT_TRUE(frame) << row.name;
    // The comparison goes element by element, which covers the number of events and their order,
    // and does not need both sides to be the same container type.
    EXPECT_TRUE(std::ranges::equal(frame->events(), row.events)) << row.name;
  }
}

TEST(EliminationEventsCodec, GoldenPacket) {
  // The second event drops what an event may leave out: seed, impact and attacker. Beside the full
  // first event, it shows that absent values are written as no key at all, not as zero or null.
  EliminationEvent second = event(6);
  second.destruction_seed = 0;
  second.impact.reset();
  second.attacker_id.reset();
  second.attacker_name.reset();
  second.relation = EliminationRelation::Unattributed;
  second.weapon = EliminationWeapon::Explosion;
  const EliminationEvent events[] = {event(5), second};
  // The window is 4 to 6 with lost history, while the events are 5 and 6. The packet's first
  // retained sequence therefore differs from its first event, and a mix-up of the two would change
  // the bytes.
  const EliminationEventsPacket packet{header(), *EliminationEventFrame::try_new(2, 4, 6, true, events)};
  // Derived by hand from the key tables.
  const Bytes first_map = hex_bytes(
      "bf 6165 02 6171 05 6174 19025d 6173 1a00c0ffee 6169 9f 1864 38c7 19012c 1902bc 1902bc 00 191194 ff "
      "6172 01 6177 02 626169 07 62616e 644b616465 627669 03 62766e 66566573706572 ff");
  // No s, i, ai or an appears in this map. Relation 0 is still written as a value, since the
  // decoder demands the key r.
  const Bytes second_map = hex_bytes("bf 6165 02 6171 06 6174 19025e 6172 00 6177 06 627669 03 62766e 66566573706572 ff");
  // The frame map and its event list both have indefinite length, so the two closing ff bytes end
  // first the list and then the map. packet_with_frame puts the outer packet around them.
  const Bytes golden = packet_with_frame(
      "elimination-events", concat({hex_bytes("bf 6165 02 6166 04 6177 06 6172 f5 6176 9f"), first_map, second_map,
                                    hex_bytes("ff ff")}));
  const auto encoded = EliminationEventsPacketCodec::encode(packet);
  ASSERT_TRUE(encoded);
  // Hex strings are compared so that a failure prints both packets as readable text.
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden));
  // The decoder reads the hand-built bytes, not the encoder's output, so an error made alike in
  // both directions cannot hide.
  EXPECT_EQ(EliminationEventsPacketCodec::decode(golden), packet);
}

TEST(EliminationEventsCodec, TheLargestFrameFits) {
  // Four events with every field present at its longest: 64-byte names,
  // nine-byte numbers.
  const std::string name(64, 'W');
  std::vector<EliminationEvent> events;
  for (std::uint64_t s = 0; s < 4; ++s) {
    // The sequences are the four numbers ending at the largest signed 64-bit value: s = 0 gives
    // that value minus 3 and s = 3 the value itself. They must stay consecutive or the frame would
    // be refused. The epoch is equally large, so it also takes nine bytes.
    EliminationEvent e = event(std::numeric_limits<std::int64_t>::max() - 3 + s, std::numeric_limits<std::int64_t>::max());
    e.server_tick = std::numeric_limits<std::int64_t>::max();
    e.destruction_seed = 0xFFFFFFFF;
    // Each lowest 32-bit position takes five bytes, as does the highest speed. The direction
    // cannot simply be made as large as possible, since its length has to pass the impact rule.
    e.impact = DestructionImpact{{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::min()},
                                 0xFFFFFFFF,
                                 {-1000, 0, 0}};
    e.attacker_name = Name::try_new(name);
    e.victim_name = *Name::try_new(name);
    events.push_back(e);
  }
  // Epoch and newest are taken from the events themselves, because try_new refuses a frame whose
  // epoch differs from theirs or whose newest lies below the last event.
  const auto frame = EliminationEventFrame::try_new(events[0].epoch, 1, events[3].sequence, true, events);
  ASSERT_TRUE(frame);
  const EliminationEventsPacket packet{largest_header(), *frame};
  const auto encoded = EliminationEventsPacketCodec::encode(packet);
  ASSERT_TRUE(encoded);
  // The limit applies to the encoded packet including its header, which is why largest_header() is
  // used. A new or longer field must still fit within it.
  EXPECT_LE(encoded->size(), 1120u);
  EXPECT_EQ(EliminationEventsPacketCodec::decode(encoded->bytes()), packet);
}

// A valid event map, for rows to change.
PairList event_map() {
  // The map leaves out s and i, which are optional, so the unchanged map decodes. Each call builds
  // a new list, so a row can set, erase or add a pair without affecting another row.
  return PairList{{{"e", cbor_uint(2)}, {"q", cbor_uint(5)}, {"t", cbor_uint(600)}, {"r", cbor_uint(1)},
                   {"w", cbor_uint(1)}, {"ai", cbor_uint(7)}, {"an", cbor_text("Kade")}, {"vi", cbor_uint(3)},
                   {"vn", cbor_text("Vesper")}}};
}

Bytes impact_of(std::initializer_list<std::int64_t> items) {
  // 0x9F opens an array of indefinite length and the 0xFF below closes it, so the count is not
  // stated and the decoder has to count for itself. The items are three of position, three of
  // direction, then the speed.
  Bytes all{0x9F};
  for (const std::int64_t item : items) all = concat({all, cbor_int(item)});
  return concat({all, Bytes{0xFF}});
}

TEST(EliminationEventsCodec, DecoderRows) {
  using E = ProtocolCodecError;
  // These helpers nest: with_event wraps one map as an event list, with_events puts the list into
  // a valid frame, and this one makes the frame a packet. A row can thus break one level and keep
  // the others valid.
  auto frame = [](const Bytes& pairs) { return packet_with_frame("elimination-events", map_of(pairs)); };
  auto with_events = [&frame](const Bytes& events) {
    // The frame has epoch 2 and the window 1 to 9, which matches the sample map's epoch 2 and
    // sequence 5. Refusals in rows built this way therefore come from the event or the list.
    return frame(concat({pair("e", cbor_uint(2)), pair("f", cbor_uint(1)), pair("w", cbor_uint(9)),
                         pair("v", concat({Bytes{0x9F}, events, Bytes{0xFF}}))}));
  };
  auto with_event = [&with_events](const PairList& map) { return with_events(map.map()); };
  const Bytes one = event_map().map();
  struct Row {
    const char* name;
    Bytes input;
    std::optional<E> error;
  };
  // The name in the error tells the level that refused: event.q for one key, event for the rules
  // across an event, frame for those across a frame. Player ids are checked as they are read, so
  // ai 24 wins over an absent e. A direction of 65536 + 1000 would become a valid 1000 if cut to
  // 16 bits, so the range must be checked before narrowing. An array announcing seven items but
  // holding two meets the map's break instead of an item and is malformed.
  const Row rows[] = {
      {"one event", with_event(event_map()), std::nullopt},
      {"seed absent", with_event(event_map().erase("s")), std::nullopt},
      {"w 0", with_event(event_map().set("w", cbor_uint(0))), E::invalid_field("event.w")},
      {"w 7", with_event(event_map().set("w", cbor_uint(7))), E::invalid_field("event.w")},
      {"r 4", with_event(event_map().set("r", cbor_uint(4))), E::invalid_field("event.r")},
      {"vi 24", with_event(event_map().set("vi", cbor_uint(24))), E::invalid_field("player id")},
      {"ai 24", with_event(event_map().set("ai", cbor_uint(24))), E::invalid_field("player id")},
      {"ai 24 before a missing e", with_event(event_map().set("ai", cbor_uint(24)).erase("e")),
       E::invalid_field("player id")},
      {"ai without an", with_event(event_map().erase("an")), E::invalid_field("event")},
      {"an with a leading space", with_event(event_map().set("an", cbor_text(" Kade"))), E::invalid_field("display name")},
      {"an of 65 bytes", with_event(event_map().set("an", cbor_text(std::string(65, 'k')))), E::capacity()},
      {"vn empty", with_event(event_map().set("vn", cbor_text(""))), E::invalid_field("display name")},
      {"no vn", with_event(event_map().erase("vn")), E::missing_field("event.vn")},
      {"no vi", with_event(event_map().erase("vi")), E::missing_field("event.vi")},
      {"e 0", with_event(event_map().set("e", cbor_uint(0))), E::invalid_field("event.e")},
      {"no e", with_event(event_map().erase("e")), E::missing_field("event.e")},
      {"q 0 passes its key, not the event", with_event(event_map().set("q", cbor_uint(0))), E::invalid_field("event")},
      {"q -1", with_event(event_map().set("q", cbor_int(-1))), E::invalid_field("event.q")},
      {"t -1", with_event(event_map().set("t", cbor_int(-1))), E::invalid_field("event.t")},
      {"s 2^32", with_event(event_map().set("s", cbor_uint(4294967296))), E::invalid_field("event.s")},
      {"no r", with_event(event_map().erase("r")), E::missing_field("event.r")},
      {"no w", with_event(event_map().erase("w")), E::missing_field("event.w")},
      {"ai twice", with_event(event_map().add("ai", cbor_uint(7))), E::invalid_field("event.ai")},
      {"unknown key", with_event(event_map().add("zz", Bytes{0x80})), std::nullopt},
      {"impact", with_event(event_map().set("i", impact_of({1, 2, 3, 700, 700, 0, 1}))), std::nullopt},
      {"definite impact", with_event(event_map().set("i", concat({Bytes{0x87}, cbor_int(1), cbor_int(2), cbor_int(3),
                                                                 cbor_int(1000), cbor_int(0), cbor_int(0), cbor_int(9)}))),
       std::nullopt},
      {"impact of six", with_event(event_map().set("i", impact_of({1, 2, 3, 700, 700, 0}))), E::invalid_field("event.i")},
      {"impact of eight", with_event(event_map().set("i", impact_of({1, 2, 3, 700, 700, 0, 1, 1}))),
       E::invalid_field("event.i")},
      {"definite impact of six", with_event(event_map().set("i", Bytes{0x86, 1, 2, 3, 4, 5, 6})),
       E::invalid_field("event.i")},
      {"impact (600, 600, 0)", with_event(event_map().set("i", impact_of({1, 2, 3, 600, 600, 0, 1}))),
       E::invalid_field("event.i")},
      {"impact speed 0", with_event(event_map().set("i", impact_of({1, 2, 3, 1000, 0, 0, 0}))),
       E::invalid_field("event.i")},
      {"impact direction beyond 16 bits", with_event(event_map().set("i", impact_of({1, 2, 3, 65536 + 1000, 0, 0, 1}))),
       E::invalid_field("event.i")},
      {"impact of two, then the map's break", with_event(event_map().set("i", Bytes{0x87, 1, 2})), E::malformed()},
      {"five events", with_events(concat({one, one, one, one, one})), E::capacity()},
      {"empty v", with_events({}), E::invalid_field("frame.v")},
      {"frame e 0", frame(concat({pair("e", cbor_uint(0)), pair("f", cbor_uint(1)), pair("w", cbor_uint(9)),
                                  pair("v", concat({Bytes{0x81}, one}))})),
       E::invalid_field("frame.e")},
      {"frame without f", frame(concat({pair("e", cbor_uint(2)), pair("w", cbor_uint(9)), pair("v", concat({Bytes{0x81}, one}))})),
       E::missing_field("frame.f")},
      {"frame w -1", frame(concat({pair("e", cbor_uint(2)), pair("f", cbor_uint(1)), pair("w", cbor_int(-1)),
                                   pair("v", concat({Bytes{0x81}, one}))})),
       E::invalid_field("frame.w")},
      {"frame without v", frame(concat({pair("e", cbor_uint(2)), pair("f", cbor_uint(1)), pair("w", cbor_uint(9))})),
       E::missing_field("frame.v")},
      {"frame f twice", frame(concat({pair("f", cbor_uint(1)), pair("f", cbor_uint(1))})), E::invalid_field("frame.f")},
      {"frame r as null", frame(pair("r", Bytes{0xF6})), E::malformed()},
      {"event epoch differs from the frame's",
       frame(concat({pair("e", cbor_uint(3)), pair("f", cbor_uint(1)), pair("w", cbor_uint(9)),
                     pair("v", concat({Bytes{0x81}, one}))})),
       E::invalid_field("frame")},
      {"an empty packet frame", concat({Bytes{0x80}}), E::wrong_message_kind()},
  };
  for (const Row& row : rows) {
    const auto decoded = EliminationEventsPacketCodec::decode(row.input);
    // An accepted packet leaves this empty, just like the expectation of an accepting row, so one
    // comparison covers both kinds of row.
    std::optional<E> error;
    if (!decoded) error = decoded.error();
    EXPECT_EQ(error, row.error) << row.name << ": " << (error ? debug_string(*error) : "accepted");
  }
  // An event without "s" decodes with seed 0 and is written again without it.
  const auto decoded = EliminationEventsPacketCodec::decode(with_event(event_map()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->frame.events()[0].destruction_seed, 0u);
  const auto again = EliminationEventsPacketCodec::encode(*decoded);
  // The key is the two bytes 61 73, so the search looks for "6173" in the whole encoded packet.
  EXPECT_EQ(hex_of(again->bytes()).find(hex_of(cbor_text("s"))), std::string::npos);
}

// The server's journal for one peer: eliminations 1..10 of epoch 2, of which
// the journal retains the sequences from `first_retained`. Each round sends
// the (at most four) events after the peer's acknowledgement in one packet;
// the peer acknowledges the newest it received, unless the packet is lost.
struct Journal {
  // The member order matters: the trimmed journal further down is built as Journal{2, 6, 10}, that
  // is epoch, first retained, newest.
  std::uint64_t epoch = 2;
  std::uint64_t first_retained = 1;
  std::uint64_t newest = 10;

  std::optional<EliminationEventsPacket> packet_after(std::uint64_t acknowledged, std::uint32_t sequence) const {
    // Sending starts after the acknowledgement, or at the oldest retained event if that comes
    // later. With 6 retained, an acknowledgement of 5 and one of 2 both start at 6.
    const std::uint64_t first = std::max(acknowledged + 1, first_retained);
    // With 10 acknowledged and 10 the newest, first is 11 and there is nothing to send. An empty
    // frame would not do, because try_new refuses a frame without events.
    if (first > newest) return std::nullopt;
    std::vector<EliminationEvent> events;
    for (std::uint64_t q = first; q <= newest && events.size() < 4; ++q) events.push_back(event(q, epoch));
    // History is lost when the next event the peer needs lies before the window. After 5 the peer
    // needs 6, and 6 < 6 is false; after 2 it needs 3, and 3 < 6 is true.
    const bool lost = acknowledged + 1 < first_retained;
    auto frame = EliminationEventFrame::try_new(epoch, first_retained, newest, lost, events);
    // EXPECT is used because ASSERT contains a plain return and cannot stand in a function that
    // returns a value.
    EXPECT_TRUE(frame);
    return EliminationEventsPacket{header(sequence), *frame};
  }
};

TEST(EliminationEventsCodec, AJournalOfTenReachesThePeerInFramesOfFour) {
  const Journal journal;
  // Sequences start at 1, so 0 stands for a peer that has acknowledged nothing.
  std::uint64_t acknowledged = 0;
  std::uint32_t sequence = 1;
  std::vector<std::uint64_t> received;
  std::vector<std::size_t> frame_sizes;
  // Four rounds send packets: 1 to 4, then 5 to 8 which is lost, 5 to 8 again, and 9 to 10. The
  // fifth finds nothing left and breaks. The limit of ten ends the loop even if the
  // acknowledgement failed to advance.
  for (int round = 0; round < 10; ++round) {
    const auto packet = journal.packet_after(acknowledged, sequence++);
    if (!packet) break;
    const auto wire = EliminationEventsPacketCodec::encode(*packet);
    ASSERT_TRUE(wire);
    // Skipping the rest leaves the acknowledgement at 4, so the next round builds the same events
    // again under a new packet sequence.
    if (round == 1) continue;  // lost on the way: sent again next round
    const auto decoded = EliminationEventsPacketCodec::decode(wire->bytes());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->frame.history_lost());
    frame_sizes.push_back(decoded->frame.events().size());
    for (const auto& e : decoded->frame.events()) {
      if (e.sequence > acknowledged) received.push_back(e.sequence);
    }
    // Events in a frame are consecutive and rising, so the last one is the newest received and
    // acknowledges those before it.
    acknowledged = decoded->frame.events().back().sequence;
  }
  // The lost packet is not counted, since sizes are noted after decoding. Ten events thus arrive
  // as 4, 4 and 2.
  EXPECT_EQ(frame_sizes, (std::vector<std::size_t>{4, 4, 2}));
  EXPECT_EQ(received, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_FALSE(journal.packet_after(10, 99));  // nothing left once all are acknowledged

  // The journal now retains 6..10. A peer that acknowledged 5 has lost
  // nothing; one that acknowledged 2 has lost 3 to 5.
  const Journal trimmed{2, 6, 10};
  const auto next = trimmed.packet_after(5, 1);
  EXPECT_FALSE(next->frame.history_lost());
  EXPECT_EQ(next->frame.events().front().sequence, 6u);
  const auto gap = trimmed.packet_after(2, 1);
  ASSERT_TRUE(gap);
  EXPECT_TRUE(gap->frame.history_lost());
  EXPECT_EQ(gap->frame.first_retained(), 6u);
  EXPECT_EQ(gap->frame.events().front().sequence, 6u);
  // The flag has to survive the wire, because the peer can learn of the lost events only from the
  // decoded frame.
  const auto decoded = EliminationEventsPacketCodec::decode(EliminationEventsPacketCodec::encode(*gap)->bytes());
  EXPECT_TRUE(decoded->frame.history_lost());
  // Events older than the retained window cannot be sent.
  const EliminationEvent stale[] = {event(5)};
  // The window 6 to 10 is valid in itself, so the refusal comes from event 5 lying below it, even
  // with the history flag set.
  EXPECT_EQ(EliminationEventFrame::try_new(2, 6, 10, true, stale).error(), FrameErr::RetainedWindow);
}

}  // namespace

}  // namespace elimination_events_test
