// The lobby state: its validation, the display name, the document's layout
// and decoder rows, and the full roster through its "lobby-state-chunk"
// packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "replication_samples.h"

namespace qorv_protocol_lobby_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using LErr = LobbyStateError;

// Builds a human-controlled slot that is ready when its id is even, so id 0 is ready and id 1 is
// not; the expected bytes in the minimal-state test rely on this. The name is unwrapped unchecked,
// so it must be one that LobbyDisplayName accepts.
LobbySlot slot(std::uint8_t id, ReplicatedTeam team, std::string_view name = "pilot") {
  return LobbySlot{qorv_simulation::ShipFrameId::RorarizivoV2,
                   LobbyController::Human,
                   id % 2 == 0,
                   team,
                   id,
                   *LobbyDisplayName::try_new(name)};
}

// Gives ids 0 to n - 1 in order, the first n / 2 on team A and the rest on B. For even sizes from
// 2 to 24 this is a roster that try_new accepts. Other sizes are built too, so that they can be
// shown refused: n = 3 puts id 0 on A and ids 1 and 2 on B.
std::vector<LobbySlot> roster(std::size_t n) {
  std::vector<LobbySlot> slots;
  for (std::size_t i = 0; i < n; ++i) {
    const auto id = static_cast<std::uint8_t>(i);
    slots.push_back(slot(id, i < n / 2 ? ReplicatedTeam::A : ReplicatedTeam::B, "pilot " + std::to_string(i)));
  }
  return slots;
}

ProtocolText<128> arena() { return *ProtocolText<128>::try_new("rift-crucible"); }

// Returns the result still wrapped, so a test can read the error of a refused roster or countdown.
// The other arguments are valid, which leaves those two as the only possible causes.
std::expected<LobbyState, LErr> make(const std::vector<LobbySlot>& slots, std::int32_t countdown = 5000) {
  return LobbyState::try_new(slots, countdown, arena(), IntermissionState::Waiting, LobbyPhase::Lobby, std::nullopt,
                             SideAssignment::Normal);
}

// A state with the largest roster, names and arena id, the optional digest present and non-default
// intermission and side values, so its document has every optional key and needs more than one
// chunk.
LobbyState full_lobby() {
  auto slots = roster(24);
  for (auto& s : slots) {
    std::string name = "Pilot " + std::to_string(s.player_id) + " ";
    // Padding to the full 32 bytes also puts an x after the trailing space, without which the name
    // would be refused: "Pilot 7 " is 8 bytes and gains 24 x's.
    name.resize(32, 'x');
    s.display_name = *LobbyDisplayName::try_new(name);
    s.controller = s.player_id % 3 == 0 ? LobbyController::Bot : LobbyController::Human;
  }
  return *LobbyState::try_new(slots, 2'000'000'000, *ProtocolText<128>::try_new(std::string(128, 'a')),
                              IntermissionState::ForcedStart, LobbyPhase::Deploying,
                              Sha256Digest::try_new(std::string(64, 'e')), SideAssignment::Swapped);
}

TEST(LobbyState, TryNewChecksInOrder) {
  // A roster must have an even number of slots from 2 to 24; 0, 1, 3 and 26 break one or both
  // halves of that rule.
  for (const std::size_t n : {0u, 1u, 3u, 26u}) EXPECT_EQ(make(roster(n)).error(), LErr::RosterCapacity) << n;
  for (const std::size_t n : {2u, 24u}) EXPECT_TRUE(make(roster(n))) << n;
  // Both the size and the countdown are bad here, and the size is reported. With a valid size on
  // the next line, the same countdown gives its own error.
  EXPECT_EQ(make(roster(3), -1).error(), LErr::RosterCapacity);
  EXPECT_EQ(make(roster(4), -1).error(), LErr::Countdown);

  // Ids 0 and 2 are sorted but leave out 1, and the teams are still right, so only the contiguity
  // rule can refuse this roster.
  auto gap = roster(2);
  gap[1].player_id = 2;
  EXPECT_EQ(make(gap).error(), LErr::PlayerIds);
  // The ids stay 0 to 3, but the teams now run A, B, A, B. The first half of the ids has to be
  // team A and the second half team B, so slot 1 is the first to fail.
  auto crossed = roster(4);
  crossed[1].team = ReplicatedTeam::B;
  crossed[2].team = ReplicatedTeam::A;
  EXPECT_EQ(make(crossed).error(), LErr::SlotIdentity);
  // The id rule of a slot comes before its identity rule, slot by slot.
  crossed[1].player_id = 7;
  EXPECT_EQ(make(crossed).error(), LErr::PlayerIds);
  auto unnamed = roster(2);
  // A default-constructed name never went through try_new; the state refuses it under the slot
  // identity rule.
  unnamed[1].display_name = LobbyDisplayName{};
  EXPECT_EQ(make(unnamed).error(), LErr::SlotIdentity);

  EXPECT_EQ(message(LErr::RosterCapacity), "lobby roster capacity is invalid");
  EXPECT_EQ(message(LErr::Countdown), "lobby countdown exceeds signed 32-bit range");
  EXPECT_EQ(message(LErr::PlayerIds), "lobby player ids are not contiguous and sorted");
  EXPECT_EQ(message(LErr::SlotIdentity), "lobby slot identity is invalid");
}

TEST(LobbyDisplayName, Rules) {
  // Some literals are split before the letter a because a hex escape takes in all hex digits that
  // follow it: written as one literal, \x85a would be a single escape instead of a byte and a
  // letter.
  const struct {
    std::string text;
    bool valid;
  } rows[] = {
      {"Ada", true},
      {std::string(32, 'n'), true},
      {std::string(33, 'n'), false},
      {"", false},
      {"Ada ", false},
      {" Ada", false},
      {"A\tda", false},
      {"Ad\xC2\x85"
       "a",
       false},  // U+0085
      {"Ad\x7F"
       "a",
       false},
      {"Zo\xC3\xAB", true},
      {"\xFF\xFE", false},
  };
  for (const auto& row : rows) EXPECT_EQ(LobbyDisplayName::try_new(row.text).has_value(), row.valid) << row.text;
}

// Compares the whole document byte for byte, so key order counts as well as content. The absent
// digest and the default intermission and side values must leave no key behind.
TEST(LobbyStateCodec, MinimalStateWritesOnlyTheRequiredKeys) {
  const auto state = make(roster(2), 0);
  const auto encoded = LobbyStateCodec::encode(*state);
  ASSERT_TRUE(encoded);
  const Bytes slot0 = map_of(concat({pair("playerId", cbor_uint(0)), pair("team", cbor_text("team-a")),
                                     pair("displayName", cbor_text("pilot 0")), pair("controller", cbor_text("human")),
                                     pair("ready", cbor_bool(true)), pair("sf", cbor_uint(1))}));
  const Bytes slot1 = map_of(concat({pair("playerId", cbor_uint(1)), pair("team", cbor_text("team-b")),
                                     pair("displayName", cbor_text("pilot 1")), pair("controller", cbor_text("human")),
                                     pair("ready", cbor_bool(false)), pair("sf", cbor_uint(1))}));
  // The slots array has an indefinite length: 0x9F opens it, 0xFF closes it, and no count is
  // written.
  const Bytes expected = map_of(concat({pair("phase", cbor_text("lobby")), pair("countdownMillis", cbor_uint(0)),
                                        pair("arenaId", cbor_text("rift-crucible")),
                                        pair("slots", concat({Bytes{0x9F}, slot0, slot1, Bytes{0xFF}}))}));
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(expected));
  // Comparing the decode result with a plain state is true only when it holds a value, so a
  // refused document fails here too.
  EXPECT_EQ(LobbyStateCodec::decode(encoded->bytes()), *state);
}

TEST(LobbyStateCodec, FullStateRoundTripsAndDefaultsRestore) {
  const LobbyState state = full_lobby();
  const auto encoded = LobbyStateCodec::encode(state);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(LobbyStateCodec::decode(encoded->bytes()), state);

  // Explicit defaults decode as their absence.
  const auto minimal = make(roster(2), 0);
  const auto plain = LobbyStateCodec::encode(*minimal);
  // Leaves out the last byte, the break that ends the document's map, so that more pairs can be
  // added inside it. This works only because the map has an indefinite length; a definite head
  // would have to be recounted. The break is put back after the added pairs.
  Bytes with_defaults(plain->bytes().begin(), plain->bytes().end() - 1);
  with_defaults = concat({with_defaults, pair("intermissionState", cbor_text("waiting")),
                          pair("arenaSideAssignment", cbor_text("normal")), Bytes{0xFF}});
  EXPECT_EQ(LobbyStateCodec::decode(with_defaults), *minimal);
}

// The document of a two-slot roster as pairs, slot maps as pair lists.
struct LobbyDocument {
  // Holds every top-level pair except the slots, which bytes() adds. Encoding this list alone
  // therefore gives a document with its slots missing.
  PairList top;
  std::vector<PairList> slots;

  // Starts from a document the decoder accepts, so that a row's edit is the only reason for an
  // error.
  LobbyDocument() {
    top.set("phase", cbor_text("playing")).set("countdownMillis", cbor_uint(10)).set("arenaId", cbor_text("a"));
    for (std::uint8_t id = 0; id < 2; ++id) {
      PairList s;
      s.set("playerId", cbor_uint(id))
          .set("team", cbor_text(id == 0 ? "team-a" : "team-b"))
          .set("displayName", cbor_text("p"))
          .set("controller", cbor_text("bot"))
          .set("ready", cbor_bool(false))
          .set("sf", cbor_uint(1));
      slots.push_back(s);
    }
  }
  // Assembles the slots at the time of the call, so edits to the slot lists made up to then are
  // included. The array goes into a copy of the top pairs, which leaves the document itself
  // unchanged.
  Bytes bytes() const {
    Bytes array{0x9F};
    for (const auto& s : slots) array = concat({array, s.map()});
    array.push_back(0xFF);
    PairList all = top;
    all.set("slots", array);
    return all.map();
  }
};

TEST(LobbyStateCodec, DecoderRows) {
  using Edit = std::function<void(LobbyDocument&)>;
  const auto cap = ProtocolCodecError::capacity();
  const auto mal = ProtocolCodecError::malformed();
  const auto inv = [](std::string_view f) { return ProtocolCodecError::invalid_field(f); };
  const auto mis = [](std::string_view f) { return ProtocolCodecError::missing_field(f); };
  // The expected error shows which stage refuses. A countdown of 2^31 - 1 is accepted, 2^31 passes
  // its key's reader but fails as "lobby state", and 2^32 already fails as "countdownMillis". In
  // the same way, playerId 24 is refused at its key, while id 2 in a two-slot roster is refused as
  // "slots".
  const struct {
    const char* name;
    Edit edit;
    std::optional<ProtocolCodecError> error;
  } rows[] = {
      {"valid", [](LobbyDocument&) {}, std::nullopt},
      {"ready as an integer", [](LobbyDocument& d) { d.slots[0].set("ready", cbor_uint(1)); }, mal},
      {"sf 2", [](LobbyDocument& d) { d.slots[0].set("sf", cbor_uint(2)); }, inv("slots.sf")},
      {"sf missing before others", [](LobbyDocument& d) { d.slots[1].erase("sf").erase("team").erase("ready"); },
       mis("slots.sf")},
      {"slot missing ready", [](LobbyDocument& d) { d.slots[1].erase("ready"); }, mis("slots.ready")},
      {"slot key repeated", [](LobbyDocument& d) { d.slots[1].add("team", cbor_text("team-b")); }, inv("slots.team")},
      {"playerId 24", [](LobbyDocument& d) { d.slots[1].set("playerId", cbor_uint(24)); }, inv("slots.playerId")},
      {"controller", [](LobbyDocument& d) { d.slots[1].set("controller", cbor_text("ai")); }, inv("slots.controller")},
      {"displayName 33 bytes", [](LobbyDocument& d) { d.slots[1].set("displayName", cbor_text(std::string(33, 'x'))); },
       cap},
      {"displayName trailing space", [](LobbyDocument& d) { d.slots[1].set("displayName", cbor_text("p ")); },
       inv("slots.displayName")},
      {"slot not a map", [](LobbyDocument& d) { d.slots[1] = PairList{}; }, mis("slots.sf")},
      {"unknown slot key", [](LobbyDocument& d) { d.slots[1].add("extra", cbor_text("x")); }, std::nullopt},
      {"countdown 2^31 - 1", [](LobbyDocument& d) { d.top.set("countdownMillis", cbor_uint(2147483647)); },
       std::nullopt},
      {"countdown 2^31", [](LobbyDocument& d) { d.top.set("countdownMillis", cbor_uint(2147483648u)); },
       inv("lobby state")},
      {"countdown 2^32", [](LobbyDocument& d) { d.top.set("countdownMillis", cbor_uint(4294967296u)); },
       inv("countdownMillis")},
      {"countdown text", [](LobbyDocument& d) { d.top.set("countdownMillis", cbor_text("1")); }, mal},
      {"digest upper case", [](LobbyDocument& d) { d.top.set("arenaGameplaySha256", cbor_text(std::string(64, 'A'))); },
       inv("arenaGameplaySha256")},
      {"digest lower case", [](LobbyDocument& d) { d.top.set("arenaGameplaySha256", cbor_text(std::string(64, 'a'))); },
       std::nullopt},
      {"phase", [](LobbyDocument& d) { d.top.set("phase", cbor_text("paused")); }, inv("phase")},
      {"phase repeated", [](LobbyDocument& d) { d.top.add("phase", cbor_text("lobby")); }, inv("phase")},
      {"intermission", [](LobbyDocument& d) { d.top.set("intermissionState", cbor_text("later")); },
       inv("intermissionState")},
      {"side", [](LobbyDocument& d) { d.top.set("arenaSideAssignment", cbor_text("mirrored")); },
       inv("arenaSideAssignment")},
      {"arenaId control character", [](LobbyDocument& d) { d.top.set("arenaId", cbor_text("a\nb")); }, inv("arenaId")},
      {"missing phase", [](LobbyDocument& d) { d.top.erase("phase"); }, mis("phase")},
      {"missing countdown", [](LobbyDocument& d) { d.top.erase("countdownMillis"); }, mis("countdownMillis")},
      {"missing arenaId", [](LobbyDocument& d) { d.top.erase("arenaId"); }, mis("arenaId")},
      // The roster's place rule comes before the missing scalars.
      {"ids 0, 2",
       [](LobbyDocument& d) {
         d.slots[1].set("playerId", cbor_uint(2));
         // The second fault is what tests the order: with the phase present, the row would give
         // the same error wherever the missing-key check stood.
         d.top.erase("phase");
       },
       inv("slots")},
      {"ids 1, 0 come back sorted", [](LobbyDocument& d) { std::swap(d.slots[0], d.slots[1]); }, std::nullopt},
      {"ids 0, 0", [](LobbyDocument& d) { d.slots[1].set("playerId", cbor_uint(0)); }, inv("slots")},
      {"three slots",
       [](LobbyDocument& d) {
         d.slots.push_back(d.slots[1]);
         // Makes the ids 0, 1, 2, which satisfy the place rule, so the odd roster size is what the
         // state's own validation refuses. Left at 1, the copied id would fail earlier, as
         // "slots".
         d.slots[2].set("playerId", cbor_uint(2));
       },
       inv("lobby state")},
      {"teams crossed", [](LobbyDocument& d) { d.slots[0].set("team", cbor_text("team-b")); }, inv("lobby state")},
      {"25 slots",
       [](LobbyDocument& d) {
         while (d.slots.size() < 25) d.slots.push_back(d.slots[1]);
       },
       cap},
  };
  for (const auto& row : rows) {
    LobbyDocument document;
    row.edit(document);
    const auto decoded = LobbyStateCodec::decode(document.bytes());
    if (row.error) {
      // Reading error() from a result that holds a value is undefined, so this must stop the test
      // before the next line. The rows after it then do not run.
      ASSERT_FALSE(decoded) << row.name;
      // Comparing the printed forms also compares the field name, and a mismatch shows both errors
      // as text.
      EXPECT_EQ(debug_string(decoded.error()), debug_string(*row.error)) << row.name;
    } else {
      EXPECT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
    }
  }
  // Missing slots, trailing bytes, not a map, empty and oversized input.
  LobbyDocument no_slots;
  EXPECT_EQ(LobbyStateCodec::decode(no_slots.top.map()).error(), ProtocolCodecError::missing_field("slots"));
  // The extra 0x00 is a complete CBOR integer, so the document before it is whole; the decoder
  // still refuses it, because nothing may follow the map.
  Bytes trailing = LobbyDocument{}.bytes();
  trailing.push_back(0x00);
  EXPECT_EQ(LobbyStateCodec::decode(trailing).error(), mal);
  EXPECT_EQ(LobbyStateCodec::decode(hex_bytes("9fff")).error(), mal);
  EXPECT_EQ(LobbyStateCodec::decode({}).error(), ProtocolCodecError::unexpected_end());
  // One byte over the 8,192 limit. The size is refused before the content, since these bytes only
  // open maps that never end.
  EXPECT_EQ(LobbyStateCodec::decode(Bytes(8193, 0xBF)).error(), cap);
}

TEST(LobbyChunks, CutCountsAndCoordinates) {
  // A lobby state only reaches a few kilobytes, so the cut is checked on
  // documents of chosen sizes made by the encoder's own type.
  const LobbyState state = full_lobby();
  const auto encoded = *LobbyStateCodec::encode(state);
  // Rounds up: 768 bytes make one chunk and 769 make two.
  EXPECT_EQ(encoded.chunk_count(), (encoded.size() + 767) / 768);
  // Indexes run from 0 to the count minus 1, so the count itself is the first one refused.
  EXPECT_EQ(encoded.chunk(0, 0, encoded.chunk_count()).error(), SnapshotValueError::Chunk);
  EXPECT_EQ(encoded.chunk(-1, 0, 0).error(), SnapshotValueError::Timeline);
  EXPECT_EQ(encoded.chunk(0, -1, 0).error(), SnapshotValueError::Timeline);
  // Index first: a bad index with a negative epoch is Chunk.
  EXPECT_EQ(encoded.chunk(-1, 0, 200).error(), SnapshotValueError::Chunk);
  // Retires a copy, leaving the original usable. Afterwards there are no chunks, so even index 0
  // is out of range.
  auto retired = encoded;
  retired.retire();
  EXPECT_EQ(retired.chunk_count(), 0);
  EXPECT_EQ(retired.chunk(0, 0, 0).error(), SnapshotValueError::Chunk);
}

// A lobby state whose document is exactly `size` bytes: roster size, arena
// id and first name lengths tried in turn.
std::optional<EncodedLobbyState> lobby_document_of_size(std::size_t size) {
  // Steps by two because a state with an odd roster is refused, and the result of try_new below is
  // unwrapped unchecked.
  for (std::size_t n = 2; n <= 24; n += 2) {
    for (std::size_t name = 1; name <= 23; ++name) {
      // One more letter usually adds one byte, but CBOR text needs a second head byte from length
      // 24: 23 letters take 24 bytes and 24 letters take 26. The size skipped there can be reached
      // with a first name one letter longer, as names up to 23 keep a one-byte head.
      for (std::size_t arena_length = 1; arena_length <= 128; ++arena_length) {
        auto slots = roster(n);
        slots[0].display_name = *LobbyDisplayName::try_new(std::string(name, 'n'));
        const auto state =
            LobbyState::try_new(slots, 0, *ProtocolText<128>::try_new(std::string(arena_length, 'a')),
                                IntermissionState::Waiting, LobbyPhase::Lobby, std::nullopt, SideAssignment::Normal);
        auto encoded = LobbyStateCodec::encode(*state);
        if (encoded->size() == size) return *encoded;
        // The size only grows with the arena id, so longer ids cannot match either. This leaves
        // the innermost loop only, and the next name length is tried.
        if (encoded->size() > size) break;
      }
    }
  }
  return std::nullopt;
}

TEST(LobbyChunks, PieceBoundaries) {
  const auto exact = lobby_document_of_size(768);
  ASSERT_TRUE(exact);
  // An exact multiple of 768 must not produce an empty second chunk.
  EXPECT_EQ(exact->chunk_count(), 1);
  EXPECT_EQ(exact->chunk(0, 0, 0)->payload().size(), 768u);
  EXPECT_EQ(exact->chunk(0, 0, 1).error(), SnapshotValueError::Chunk);
  const auto over = lobby_document_of_size(769);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->chunk_count(), 2);
  EXPECT_EQ(over->chunk(0, 0, 0)->payload().size(), 768u);
  EXPECT_EQ(over->chunk(0, 0, 1)->payload().size(), 1u);
  // The single byte left over is the break that closes the document's map.
  EXPECT_EQ(over->chunk(0, 0, 1)->payload()[0], 0xFF);
  EXPECT_EQ(over->chunk(0, 0, 2).error(), SnapshotValueError::Chunk);
  // The last row is the largest document: 8,192 / 768 is about 10.7, so 11 chunks, which is also
  // the highest count the packet rows below allow.
  for (const auto& [length, count] : {std::pair{0u, 0}, {1u, 1}, {768u, 1}, {769u, 2}, {1536u, 2}, {8192u, 11}}) {
    EXPECT_EQ(chunk_count_of(length), count) << length;
  }
}

TEST(LobbyChunks, FullRosterTravelsThroughPackets) {
  const LobbyState state = full_lobby();
  const auto encoded = LobbyStateCodec::encode(state);
  ASSERT_TRUE(encoded);
  // With a single chunk the loop would show nothing about joining pieces.
  ASSERT_GE(encoded->chunk_count(), 2);
  Bytes joined;
  for (std::uint8_t i = 0; i < encoded->chunk_count(); ++i) {
    const auto chunk = encoded->chunk(9, 41, i);
    ASSERT_TRUE(chunk);
    // The sequence is 2^32 - 1, the largest accepted; the packet rows below refuse 0 and 2^32.
    const LobbySnapshotChunkPacket packet{4'294'967'295u, token(), *chunk};
    const auto bytes = LobbySnapshotChunkPacketCodec::encode(packet);
    ASSERT_TRUE(bytes);
    EXPECT_LE(bytes->size(), 1120u);
    const auto decoded = LobbySnapshotChunkPacketCodec::decode(bytes->bytes());
    ASSERT_TRUE(decoded) << debug_string(decoded.error());
    EXPECT_EQ(*decoded, packet);
    // The pieces are plain cuts of the document, so appending the payloads in index order restores
    // it. A lost or swapped piece would make the final comparison fail.
    joined.insert(joined.end(), decoded->chunk.payload().begin(), decoded->chunk.payload().end());
  }
  EXPECT_EQ(LobbyStateCodec::decode(joined), state);
}

// Takes signed coordinates so that rows can write negative ones. The payload is filler, not a
// lobby document: the packet decoder checks its length against c and n but does not decode it.
Bytes lobby_frame(std::int64_t c, std::int64_t n, std::size_t payload) {
  return map_of(concat({pair("e", cbor_uint(1)), pair("t", cbor_uint(2)), pair("c", cbor_int(c)),
                        pair("n", cbor_int(n)), pair("p", cbor_bytes(Bytes(payload, 0x5A)))}));
}

Bytes lobby_packet(const Bytes& body) { return message("lobby-state-chunk", body); }

// Returns bare pairs rather than a map, so a row can put further pairs in front, such as an
// unknown key or a repeated frame. The 64-bit sequence lets a row write 2^32.
Bytes lobby_body(std::uint64_t sequence, const Bytes& frame) {
  return concat({pair("sequence", cbor_uint(sequence)), pair("frame", frame), pair("st", cbor_text(kTokenText))});
}

TEST(LobbyChunks, PacketDecoderRows) {
  const auto inv = [](std::string_view f) { return ProtocolCodecError::invalid_field(f); };
  // Every chunk but the last must be full: 700 bytes pass as chunk 1 of 2 but not as chunk 0 of 2.
  // A count of 256 is refused at its own key, "frame.n", while 12 gets past the key and is refused
  // for the frame as a whole.
  const struct {
    const char* name;
    Bytes packet;
    std::optional<ProtocolCodecError> error;
  } rows[] = {
      {"last chunk short", lobby_packet(lobby_body(1, lobby_frame(1, 2, 700))), std::nullopt},
      {"non-final chunk short", lobby_packet(lobby_body(1, lobby_frame(0, 2, 700))), inv("frame")},
      {"n 12", lobby_packet(lobby_body(1, lobby_frame(11, 12, 10))), inv("frame")},
      {"n 256", lobby_packet(lobby_body(1, lobby_frame(0, 256, 10))), inv("frame.n")},
      {"c -1", lobby_packet(lobby_body(1, lobby_frame(-1, 1, 10))), inv("frame.c")},
      {"empty payload", lobby_packet(lobby_body(1, lobby_frame(0, 1, 0))), inv("frame")},
      {"payload 769", lobby_packet(lobby_body(1, lobby_frame(0, 1, 769))), ProtocolCodecError::capacity()},
      {"sequence 0", lobby_packet(lobby_body(0, lobby_frame(0, 1, 10))), inv("sequence")},
      {"sequence 2^32", lobby_packet(lobby_body(1ull << 32, lobby_frame(0, 1, 10))), inv("sequence")},
      {"ack is unknown here", lobby_packet(concat({pair("ack", cbor_uint(5)), lobby_body(1, lobby_frame(0, 1, 10))})),
       std::nullopt},
      {"repeated frame",
       lobby_packet(concat({pair("frame", lobby_frame(0, 1, 10)), lobby_body(1, lobby_frame(0, 1, 10))})),
       inv("frame")},
      {"missing frame", lobby_packet(concat({pair("sequence", cbor_uint(1)), pair("st", cbor_text(kTokenText))})),
       ProtocolCodecError::missing_field("frame")},
      {"missing st", lobby_packet(concat({pair("sequence", cbor_uint(1)), pair("frame", lobby_frame(0, 1, 10))})),
       ProtocolCodecError::missing_field("st")},
      {"missing frame.p",
       lobby_packet(lobby_body(1, map_of(concat({pair("e", cbor_uint(1)), pair("t", cbor_uint(2)),
                                                 pair("c", cbor_uint(0)), pair("n", cbor_uint(1))})))),
       ProtocolCodecError::missing_field("frame.p")},
      {"negative epoch",
       lobby_packet(
           lobby_body(1, map_of(concat({pair("e", cbor_int(-1)), pair("t", cbor_uint(2)), pair("c", cbor_uint(0)),
                                        pair("n", cbor_uint(1)), pair("p", cbor_bytes(Bytes(3, 1)))})))),
       inv("frame.e")},
      {"wrong kind", message("world-frame-chunk", lobby_body(1, lobby_frame(0, 1, 10))),
       ProtocolCodecError::wrong_message_kind()},
  };
  for (const auto& row : rows) {
    const auto decoded = LobbySnapshotChunkPacketCodec::decode(row.packet);
    if (row.error) {
      ASSERT_FALSE(decoded) << row.name;
      EXPECT_EQ(debug_string(decoded.error()), debug_string(*row.error)) << row.name;
    } else {
      EXPECT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
    }
  }
  // A packet may have at most 1,120 bytes. One more is reported as capacity, although these bytes
  // would not form a message either.
  EXPECT_EQ(LobbySnapshotChunkPacketCodec::decode(Bytes(1121, 0x9F)).error(), ProtocolCodecError::capacity());
}

}  // namespace

}  // namespace qorv_protocol_lobby_test
