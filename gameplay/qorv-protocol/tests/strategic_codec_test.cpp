// The strategic state document: its layout, the decoder's rows, the
// publication ladder for states past 8,192 bytes, and the busiest state
// through shuffled, repeated "strategic-snapshot-chunk" packets.
#include "qorv_protocol/strategic_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "replication_samples.h"
#include "strategic_samples.h"

namespace strategic_codec_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;

// Joins already encoded items into an indefinite CBOR array: 0x9F opens it and 0xFF closes it,
// with no count in front. An empty list gives the two bytes 0x9F 0xFF. The items are not checked,
// which lets the rows build arrays the encoder would never write.
Bytes array_of(std::initializer_list<Bytes> items) {
  Bytes out{0x9F};
  for (const auto& item : items) out = concat({out, item});
  out.push_back(0xFF);
  return out;
}

// The same for lists whose length is known at run time, such as a lane of n equal entries or the
// ships of a document.
Bytes array_of(const std::vector<Bytes>& items) {
  Bytes out{0x9F};
  for (const auto& item : items) out = concat({out, item});
  out.push_back(0xFF);
  return out;
}

// One array per key, all of the same length, with entry i of each lane describing socket i. The
// order is the one in which the encoder writes them. "sp" and "se" hold booleans and "su" uses -1
// for no value; the others are written here as unsigned numbers.
const char* const kSocketLanes[] = {"so", "ss", "sc", "sh", "sp", "sd", "se", "sg", "sr", "sx", "su"};

// The document of an empty grid (no sockets, edges, ships or deployables),
// written by hand.
PairList empty_document() {
  // PairList keeps the order of insertion and set() replaces in place, so the order of these calls
  // is the key order of the document. Later edits to an existing key keep its position, and a new
  // key lands after "s".
  PairList d;
  d.set("r", cbor_text("power-grid-v1"))
      .set("rh", cbor_text(digest_text('a')))
      .set("a", cbor_text(digest_text('b')))
      .set("t", cbor_uint(77))
      .set("q", cbor_uint(5))
      .set("p", cbor_uint(0))
      .set("w", cbor_uint(0))
      .set("x", cbor_uint(0))
      .set("o", cbor_uint(0));
  for (const char* lane : kSocketLanes) d.set(lane, array_of({}));
  d.set("e", array_of({}))
      .set("ho", array_of({cbor_uint(1), cbor_uint(2)}))
      .set("hh", array_of({cbor_uint(500), cbor_uint(500)}))
      .set("ht", array_of({cbor_uint(0), cbor_uint(0)}))
      .set("hc", array_of({cbor_uint(0), cbor_uint(0)}))
      .set("s", array_of({}));
  return d;
}

// Takes the grid contents out of small_sample() and leaves the rest, so the remaining values
// (tick, digests, hangars) must agree with those written by hand in empty_document().
StrategicSample empty_sample() {
  StrategicSample sample = small_sample();
  sample.sockets.clear();
  sample.edges.clear();
  sample.ships.clear();
  sample.deployables.clear();
  return sample;
}

// The ship map of sample_ship(0), written by hand.
PairList ship_document() {
  // Keys whose fields are absent or zero are not listed, because the encoder leaves them out. "oc"
  // always needs three cells; a row below with two is refused.
  PairList s;
  s.set("a", cbor_text("player-00"))
      .set("t", cbor_uint(1))
      .set("x", cbor_int(-812))
      .set("z", cbor_int(640))
      .set("e", cbor_uint(100'000))
      .set("l", cbor_bool(false))
      .set("r", cbor_uint(240))
      .set("oc", array_of({cbor_uint(1000), cbor_uint(640), cbor_uint(0)}));
  return s;
}

// The 26 items of busy_deployable(0) with its target removed, by hand.
std::vector<Bytes> deployable_items() {
  // A deployable is an array without keys, so an item's position is its meaning. The decoder rows
  // rely on these indexes: 2 is the team, 5 a position coordinate, 8 the supporting node, 16 the
  // collision flag, 21 the target, 23 the pitch. The removed target stays as null (0xF6), since
  // dropping it would shift every later item.
  return {cbor_uint(9'900),   cbor_text("player-00"), cbor_uint(1),
          cbor_uint(0),       cbor_int(-1'234'567),   cbor_int(45'000),
          cbor_int(-987'654), cbor_int(-180'000),     cbor_uint(0),
          cbor_uint(875),     cbor_uint(2),           cbor_uint(0),
          cbor_uint(3'600),   cbor_uint(3'600),       cbor_uint(41'000),
          cbor_uint(60'000),  cbor_bool(true),        cbor_uint(180),
          cbor_uint(1'999),   cbor_uint(2'000),       cbor_uint(45),
          Bytes{0xF6},        cbor_int(-179'999),     cbor_int(-90'000),
          cbor_uint(10'000),  cbor_uint(30)};
}

// Fixes the smallest layout byte for byte. Optional keys vanish when they have nothing to say, but
// the socket lanes are written even when empty, because the decoder reports a missing lane as an
// error.
TEST(StrategicStateCodec, EmptyGridLayout) {
  const auto state = empty_sample().build();
  ASSERT_TRUE(state);
  const auto encoded = StrategicStateCodec::encode(*state);
  ASSERT_TRUE(encoded);
  // No "d", "sa", "sb", "of", "dt", "dr", "di" or "du"; every socket lane as
  // 0x9F 0xFF.
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(empty_document().map()));
  EXPECT_EQ(hex_of(encoded->bytes().first(4)), "bf61726d");  // the map, the key "r", a 13-byte text
  const auto decoded = StrategicStateCodec::decode(encoded->bytes());
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(*decoded, *state);
  EXPECT_TRUE(decoded->sockets().empty());
}

// Covers what the empty grid cannot: socket lanes with entries, a ship, and an optional key that
// appears once it has a value.
TEST(StrategicStateCodec, OptionalKeysAndLanes) {
  StrategicSample sample = empty_sample();
  // Four sockets with default values, so each lane shows how its default is written.
  sample.sockets.resize(4);
  // Index 3 is the last of the four sockets. A focus past the sockets is refused, so this value
  // depends on the resize above. The second team has no focus and must come out as -1.
  sample.parts.objective_focus = {std::optional<std::uint16_t>{3}, std::nullopt};
  sample.ships = {sample_ship(0)};
  const auto state = sample.build();
  ASSERT_TRUE(state);
  const auto encoded = StrategicStateCodec::encode(*state);
  ASSERT_TRUE(encoded);
  PairList expected = empty_document();
  for (const char* lane : kSocketLanes) {
    const bool boolean = std::string_view(lane) == "sp" || std::string_view(lane) == "se";
    // 0x20 is the CBOR byte for -1, which "su" uses for none; a zero there would be an actual
    // value.
    const Bytes entry = std::string_view(lane) == "su" ? Bytes{0x20} : boolean ? cbor_bool(false) : cbor_uint(0);
    expected.set(lane, array_of({entry, entry, entry, entry}));
  }
  // A ship with "om" 0 and "er" 0 carries neither key.
  expected.set("s", array_of({ship_document().map()}));
  // "of" is not in the empty document, so it is appended and follows "s", which is where the
  // encoder puts it. The absent focus is written as -1 to keep the lane at two entries.
  expected.set("of", array_of({cbor_uint(3), Bytes{0x20}}));
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(expected.map()));
  EXPECT_EQ(StrategicStateCodec::decode(encoded->bytes()), *state);
}

// When the whole state fits, publication must be the plain encoding with nothing dropped: level 0,
// the same bytes, and an equal state after decoding.
TEST(StrategicStateCodec, SmallStatesComeBackExactlyAtLevelZero) {
  for (const StrategicSample& sample : {small_sample(), empty_sample()}) {
    const auto state = sample.build();
    ASSERT_TRUE(state);
    const auto plain = StrategicStateCodec::encode(*state);
    const auto published = StrategicStateCodec::encode_for_publication(*state);
    // Both results are needed by the lines below, so one fatal check covers them.
    ASSERT_TRUE(plain && published);
    EXPECT_EQ(published->level, 0);
    EXPECT_EQ(hex_of(published->encoded.bytes()), hex_of(plain->bytes()));
    EXPECT_EQ(StrategicStateCodec::decode(plain->bytes()), *state);
  }
  // The busy state with short identities and fewer deployables fits whole.
  StrategicSample sample = busy_sample();
  // Deployables take up much of the busy state, so cutting them to eight brings it under the limit
  // with every ship still in place.
  sample.deployables.resize(8);
  const auto state = sample.build();
  const auto published = StrategicStateCodec::encode_for_publication(*state);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->level, 0);
  EXPECT_EQ(StrategicStateCodec::decode(published->encoded.bytes()), *state);
}

// What a level-L document leaves out, applied to the sample.
StrategicSample without_level(StrategicSample sample, std::uint8_t level) {
  // The levels add up: level 2 drops what level 1 drops and more, and level 3 adds the deployable
  // requests. Level 0 returns the sample unchanged. The tests encode the result in full to predict
  // the publisher's output, so this function must change together with the ladder.
  for (StrategicShip& ship : sample.ships) {
    if (level >= 1) {
      // A ship with a pending reservation keeps its last reservation at every level, because a
      // reader checks the pending one against it. The other fields of this level go without a
      // condition.
      if (!ship.reservation_sequence) ship.last_reservation.reset();
      ship.last_launch_tick.reset();
      ship.last_flare.reset();
      ship.last_flare_tick.reset();
      ship.flare_on_record.reset();
      ship.flare_expiry.reset();
    }
    if (level >= 3) ship.deployable_request.reset();
  }
  if (level >= 2) {
    // Targets and designators hold identity texts, so this step saves more the longer the
    // identities are.
    for (StrategicDeployable& deployable : sample.deployables) deployable.target.reset();
    for (StrategicDesignation& designation : sample.parts.designations) designation.designator.reset();
  }
  return sample;
}

// A receiver of strategic pieces: keeps the pieces of the newest (epoch,
// tick), ignores older ones and repeats, and hands back the joined
// document once every index is present.
struct Reassembly {
  // Compared as a pair, so the epoch decides first and the tick matters just within one epoch. The
  // start value is below every real key, which makes the first piece count as newer.
  std::pair<std::int64_t, std::int64_t> key{-1, -1};
  // Sorted by index, so walking the map gives the pieces in document order however they arrived.
  std::map<std::uint8_t, Bytes> pieces;
  // Taken from the first piece of the current key. It is 0 until then, but no piece is compared
  // with it before it has been set.
  std::uint8_t count = 0;

  // Returns the document whenever the set is complete after a piece of the current key. A repeat
  // that arrives after completion therefore returns it again, and the caller has to keep the first
  // result.
  std::optional<Bytes> accept(const StrategicSnapshotChunk& chunk) {
    const std::pair<std::int64_t, std::int64_t> incoming{chunk.epoch(), chunk.timeline()};
    if (incoming < key) return std::nullopt;
    // A newer key throws away the unfinished older set. Mixing pieces of two publications would
    // join bytes that do not belong together.
    if (incoming > key) {
      key = incoming;
      pieces.clear();
      count = chunk.count();
    }
    // A piece that claims another count for the same key does not fit the set and is ignored.
    if (chunk.count() != count) return std::nullopt;
    // emplace leaves an existing entry alone, so a repeated index neither replaces its piece nor
    // raises the number of pieces, and the size can be compared with the count.
    pieces.emplace(chunk.index(), Bytes(chunk.payload().begin(), chunk.payload().end()));
    if (pieces.size() != count) return std::nullopt;
    Bytes joined;
    for (const auto& [index, piece] : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
  }
};

// Every packet of a published state, each encoded and decoded again.
std::vector<StrategicSnapshotChunk> packets_of(const EncodedStrategicState& encoded, std::int64_t epoch,
                                               std::int64_t tick) {
  // What is returned has been through the packet codec, so the receiver test works with chunks as
  // they come off the wire. The checks are non-fatal because a fatal one cannot be used in a
  // function that returns a value.
  std::vector<StrategicSnapshotChunk> chunks;
  for (std::uint8_t i = 0; i < encoded.chunk_count(); ++i) {
    const auto chunk = encoded.chunk(epoch, tick, i);
    EXPECT_TRUE(chunk);
    // With every header number at its largest, the packet is as big as its header can make it. A
    // chunk that stays within 1,120 bytes here also does so under a smaller header.
    const StrategicSnapshotChunkPacket packet{largest_header(), *chunk};
    const auto bytes = StrategicSnapshotChunkPacketCodec::encode(packet);
    EXPECT_TRUE(bytes);
    EXPECT_LE(bytes->size(), 1120u);
    const auto decoded = StrategicSnapshotChunkPacketCodec::decode(bytes->bytes());
    EXPECT_TRUE(decoded) << debug_string(decoded.error());
    EXPECT_EQ(*decoded, packet);
    chunks.push_back(decoded->chunk);
  }
  return chunks;
}

// Holds no state; it exists to carry the length of the player identities as the test parameter.
class BusiestState : public ::testing::TestWithParam<std::size_t> {};

// Player identities of 9 bytes ("player-00"), 16 and 32: levels 0, 1, 2.
INSTANTIATE_TEST_SUITE_P(NameLengths, BusiestState, ::testing::Values(9u, 16u, 32u));

// Follows one state along its whole path: choosing the level, cutting into chunks, packets,
// arrival out of order, joining and decoding. The final comparison is with the reduced state, as
// the dropped fields cannot come back.
TEST_P(BusiestState, PublishesAtTheLevelItNeedsAndTravelsInChunks) {
  const StrategicSample sample = busy_sample(GetParam());
  const auto state = sample.build();
  ASSERT_TRUE(state) << message(state.error());
  const auto published = StrategicStateCodec::encode_for_publication(*state);
  ASSERT_TRUE(published) << debug_string(published.error());
  ASSERT_LE(published->level, 3);
  // Plain encoding has no ladder, so it succeeds exactly when the state needs no reduction.
  EXPECT_EQ(StrategicStateCodec::encode(*state).has_value(), published->level == 0);
  EXPECT_LE(published->encoded.size(), 8192u);
  // With a single piece neither order nor completeness would be put to the test.
  EXPECT_GE(published->encoded.chunk_count(), 2);
  // No lower level fits.
  const auto expected = without_level(sample, published->level).build();
  ASSERT_TRUE(expected);
  // Builds each lower level by hand and expects it not to fit, which shows that the publisher did
  // not drop more than it had to. At level 0 the loop has nothing to do.
  for (std::uint8_t lower = 0; lower < published->level; ++lower) {
    EXPECT_FALSE(StrategicStateCodec::encode(*without_level(sample, lower).build())) << int{lower};
  }
  // What the level keeps encodes, whole, to the very same document.
  EXPECT_EQ(hex_of(StrategicStateCodec::encode(*expected)->bytes()), hex_of(published->encoded.bytes()));

  // An older publication's pieces, then this one's shuffled with repeats.
  const auto older = StrategicStateCodec::encode_for_publication(*small_sample().build());
  std::vector<StrategicSnapshotChunk> arrivals = packets_of(published->encoded, 3, 999'999);
  const std::size_t count = arrivals.size();
  arrivals.insert(arrivals.end(), arrivals.begin(), arrivals.begin() + 2);
  // The fixed seed starts the generator in the same state on every run, so a failing order can be
  // repeated.
  std::mt19937 shuffle(7);
  std::ranges::shuffle(arrivals, shuffle);
  // The last arrival completes the set; move one unique index to the end.
  Reassembly receiver;
  // The older pieces have the smaller epoch but the larger tick: (2, 1,000,000) against (3,
  // 999,999). A receiver that looked at the tick first would take them for newer.
  const auto stale = packets_of(older->encoded, 2, 1'000'000);
  std::optional<Bytes> joined;
  std::size_t accepted = 0;
  for (const auto& chunk : arrivals) {
    const auto done = receiver.accept(chunk);
    // The old pieces are offered after every new one, at each stage of the set. None may yield a
    // document, and none may clear what has been collected, or the set would not be complete at
    // the end.
    for (const auto& old : stale) EXPECT_FALSE(receiver.accept(old));
    // Repeats after completion return the document again, so the first one is kept along with the
    // number of pieces it was made from.
    if (done && !joined) {
      joined = done;
      accepted = receiver.pieces.size();
    }
  }
  ASSERT_TRUE(joined);
  EXPECT_EQ(accepted, count);
  EXPECT_EQ(hex_of(*joined), hex_of(published->encoded.bytes()));
  const auto decoded = StrategicStateCodec::decode(*joined);
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  // Compared with the reduced state and not with the original, which still has the fields this
  // level leaves out.
  EXPECT_EQ(*decoded, *expected);
}

// Walks the identity length from 9 to 64 and records which levels occur. Every published document
// is also decoded and compared with the reduced sample of its level.
TEST(StrategicStateCodec, EveryLevelIsReachedAndAStateNoLevelFitsIsRefused) {
  // Longer identities push the busy state down the ladder one level at a
  // time; a ruleset and identities at their longest fit no level.
  std::array<bool, 4> reached{};
  for (std::size_t length = 9; length <= 64; ++length) {
    const auto state = busy_sample(length).build();
    ASSERT_TRUE(state);
    const auto published = StrategicStateCodec::encode_for_publication(*state);
    // Long identities may leave no level that fits. That is allowed here, provided the error is
    // capacity and not something else.
    if (!published) {
      EXPECT_EQ(published.error(), ProtocolCodecError::capacity());
      continue;
    }
    reached[published->level] = true;
    const auto decoded = StrategicStateCodec::decode(published->encoded.bytes());
    EXPECT_EQ(decoded, *without_level(busy_sample(length), published->level).build()) << length;
    // A pending launch reservation keeps the mark a reader checks it by.
    for (const StrategicShip& ship : decoded->ships()) {
      // Looks at the decoded ships themselves, so the rule is checked apart from without_level(),
      // which applies the same condition to the expected state.
      if (ship.reservation_sequence) {
        EXPECT_TRUE(ship.last_reservation) << length << " " << ship.actor.as_str();
      }
    }
  }
  StrategicSample level0 = busy_sample();
  level0.deployables.resize(8);
  // The cut-down busy state from the test above stands for level 0, so this entry does not depend
  // on whether the shortest identities still fit whole.
  reached[0] = StrategicStateCodec::encode_for_publication(*level0.build())->level == 0;
  EXPECT_EQ(reached, (std::array<bool, 4>{true, true, true, true}));

  // The state itself is valid and builds; it is just too large to write. Both ways of encoding
  // must say so with the same error instead of returning a shortened document.
  const auto largest = busy_sample(64, std::string(128, 'r')).build();
  ASSERT_TRUE(largest);
  EXPECT_EQ(StrategicStateCodec::encode_for_publication(*largest).error(), ProtocolCodecError::capacity());
  EXPECT_EQ(StrategicStateCodec::encode(*largest).error(), ProtocolCodecError::capacity());
}

TEST(StrategicStateCodec, ADocumentOfEightKilobytesMakesElevenPieces) {
  // The ruleset's length and the number of deployable targets tuned until
  // the document is 8,192 bytes exactly.
  std::optional<EncodedStrategicState> exact;
  // Two knobs are needed to land on one exact size: keeping or dropping a target moves it in
  // coarse steps, and the ruleset's length in fine ones. Both loops end at the first hit, and the
  // fatal check below catches a search without one.
  for (std::size_t targets = 0; targets <= 36 && !exact; ++targets) {
    for (std::size_t ruleset = 1; ruleset <= 128 && !exact; ++ruleset) {
      StrategicSample sample = busy_sample(9, std::string(ruleset, 'r'));
      for (std::size_t i = targets; i < sample.deployables.size(); ++i) sample.deployables[i].target.reset();
      const auto encoded = StrategicStateCodec::encode(*sample.build());
      // Combinations that are too large have no value to measure, so success is tested before the
      // size.
      if (encoded && encoded->size() == 8192) exact = *encoded;
    }
  }
  ASSERT_TRUE(exact);
  // A piece carries 768 bytes, so 8,192 = 10 * 768 + 512 gives ten full pieces and an eleventh of
  // 512. This is the largest count a receiver has to accept; the packet rows refuse 12.
  EXPECT_EQ(exact->chunk_count(), 11);
  EXPECT_EQ(exact->chunk(5, 6, 10)->payload().size(), 512u);
  // Eleven pieces have the indexes 0 to 10, so 11 is the first one past the end. A negative tick
  // is refused with an error of its own.
  EXPECT_EQ(exact->chunk(5, 6, 11).error(), SnapshotValueError::Chunk);
  EXPECT_EQ(exact->chunk(5, -6, 3).error(), SnapshotValueError::Timeline);
}

// The document of small_sample() as pair lists: ships as maps, the
// deployable as items.
struct StrategicDocument {
  // A valid document in editable form. Each decoder row gets its own copy and changes one part
  // before bytes() puts the parts together.
  PairList top = empty_document();
  std::vector<PairList> ships{ship_document()};
  std::vector<std::vector<Bytes>> deployables{deployable_items()};

  // Works on a copy, so calling it does not change the document. "s" is overwritten from the ship
  // list, which means a row has to edit the ships through that list and not through the top-level
  // pair.
  Bytes bytes() const {
    PairList all = top;
    std::vector<Bytes> ship_maps;
    for (const auto& s : ships) ship_maps.push_back(s.map());
    all.set("s", array_of(ship_maps));
    // The encoder writes no "d" for an empty list, so none is added here either. When present it
    // is a new key and therefore follows "s".
    if (!deployables.empty()) {
      std::vector<Bytes> arrays;
      for (const auto& d : deployables) arrays.push_back(array_of(d));
      all.set("d", array_of(arrays));
    }
    return all.map();
  }
};

// Each row edits the valid document and names the error expected from decode, or nullopt when it
// must still be accepted. Where a row breaks two things, it fixes which is reported first, as with
// a missing socket lane, which comes before a missing "r".
TEST(StrategicStateCodec, DecoderRows) {
  using Edit = std::function<void(StrategicDocument&)>;
  const auto cap = ProtocolCodecError::capacity();
  const auto mal = ProtocolCodecError::malformed();
  const auto inv = [](std::string_view f) { return ProtocolCodecError::invalid_field(f); };
  const auto mis = [](std::string_view f) { return ProtocolCodecError::missing_field(f); };
  // Fills all eleven lanes with n matching entries, so that a row can then spoil a single lane.
  // Growing one lane alone would be reported as unequal socket lanes.
  const auto sockets = [](StrategicDocument& d, std::size_t n) {
    for (const char* lane : kSocketLanes) {
      const bool boolean = std::string_view(lane) == "sp" || std::string_view(lane) == "se";
      d.top.set(lane, array_of(std::vector<Bytes>(n, boolean ? cbor_bool(true) : cbor_uint(1))));
    }
  };
  // The error tells which layer refused. A wrong CBOR type is malformed, and too many entries
  // exceed capacity. A value outside its field's range names the key, with "s." in front inside a
  // ship. Values that fit one by one but break a rule of the model name the whole: "s",
  // "deployable" or "strategic state". The 25 ships are all alike, yet capacity is expected, so
  // the count is checked before duplicates.
  const struct {
    const char* name;
    Edit edit;
    std::optional<ProtocolCodecError> error;
  } rows[] = {
      {"valid", [](StrategicDocument&) {}, std::nullopt},
      {"unknown key", [](StrategicDocument& d) { d.top.add("zz", array_of({cbor_text("x")})); }, std::nullopt},
      {"second t", [](StrategicDocument& d) { d.top.add("t", cbor_uint(1)); }, inv("t")},
      {"key of 17 bytes", [](StrategicDocument& d) { d.top.add(std::string(17, 'k'), cbor_uint(1)); }, cap},
      {"w 3", [](StrategicDocument& d) { d.top.set("w", cbor_uint(3)); }, inv("w")},
      {"p 2", [](StrategicDocument& d) { d.top.set("p", cbor_uint(2)); }, inv("p")},
      {"t as text", [](StrategicDocument& d) { d.top.set("t", cbor_text("1")); }, mal},
      {"rh upper case", [](StrategicDocument& d) { d.top.set("rh", cbor_text(std::string(64, 'A'))); }, inv("rh")},
      {"r control character", [](StrategicDocument& d) { d.top.set("r", cbor_text("a\x01")); }, inv("r")},
      {"so entry 3",
       [&](StrategicDocument& d) {
         sockets(d, 2);
         d.top.set("so", array_of({cbor_uint(1), cbor_uint(3)}));
       },
       inv("so")},
      {"ss one entry short",
       [&](StrategicDocument& d) {
         sockets(d, 2);
         d.top.set("ss", array_of({cbor_uint(1)}));
       },
       inv("socket lanes")},
      {"sp missing",
       [&](StrategicDocument& d) {
         sockets(d, 2);
         d.top.erase("sp");
       },
       mis("sp")},
      {"su -2",
       [&](StrategicDocument& d) {
         // -1 is the valid mark for none, so the error must come from the -2 beside it.
         sockets(d, 2);
         d.top.set("su", array_of({cbor_int(-1), cbor_int(-2)}));
       },
       inv("su")},
      {"sh 2^32",
       [&](StrategicDocument& d) {
         // 2^32 does not fit in 32 bits, so the decoder refuses the lane itself. In the next row
         // 2^31 does fit and passes the lane, and the finished state refuses it instead.
         sockets(d, 1);
         d.top.set("sh", array_of({cbor_uint(1ull << 32)}));
       },
       inv("sh")},
      {"sh 2^31",
       [&](StrategicDocument& d) {
         sockets(d, 1);
         d.top.set("sh", array_of({cbor_uint(1ull << 31)}));
       },
       inv("strategic state")},
      {"33 sockets", [&](StrategicDocument& d) { sockets(d, 33); }, cap},
      {"49 edges", [](StrategicDocument& d) { d.top.set("e", array_of(std::vector<Bytes>(49, cbor_bool(true)))); },
       cap},
      {"ho three entries",
       [](StrategicDocument& d) {
         // A third hangar entry is a matter of capacity, while one entry too few, in the row
         // below, is reported as unequal hangar lanes.
         d.top.set("ho", array_of({cbor_uint(1), cbor_uint(2), cbor_uint(1)}));
       },
       cap},
      {"ho one entry", [](StrategicDocument& d) { d.top.set("ho", array_of({cbor_uint(1)})); }, inv("hangar lanes")},
      {"hc missing", [](StrategicDocument& d) { d.top.erase("hc"); }, mis("hc")},
      {"hangar owner 0",
       [](StrategicDocument& d) {
         d.top.set("ho", array_of({cbor_uint(1), cbor_uint(0)}));
       },
       inv("strategic state")},
      {"ht 3",
       [](StrategicDocument& d) {
         d.top.set("ht", array_of({cbor_uint(0), cbor_uint(3)}));
       },
       inv("ht")},
      {"dt one entry", [](StrategicDocument& d) { d.top.set("dt", array_of({cbor_uint(0)})); },
       inv("designation lanes")},
      {"of one entry", [](StrategicDocument& d) { d.top.set("of", array_of({cbor_int(-1)})); }, inv("of")},
      {"of 65536",
       [](StrategicDocument& d) {
         d.top.set("of", array_of({cbor_int(-1), cbor_uint(65536)}));
       },
       inv("of")},
      {"of past the sockets",
       [](StrategicDocument& d) {
         // 0 is a valid number for this lane, but the document has no sockets, so even the first
         // index points at nothing and the whole state is refused.
         d.top.set("of", array_of({cbor_int(-1), cbor_uint(0)}));
       },
       inv("strategic state")},
      {"di negative",
       [](StrategicDocument& d) {
         d.top.set("di", array_of({cbor_int(-1), cbor_uint(0)}));
       },
       inv("di")},
      {"dr 2^32",
       [](StrategicDocument& d) {
         d.top.set("dr", array_of({cbor_uint(1ull << 32), cbor_uint(0)}));
       },
       inv("dr")},
      {"du invalid text",
       [](StrategicDocument& d) {
         d.top.set("du", array_of({cbor_text(" x"), Bytes{0xF6}}));
       },
       inv("du")},
      {"du a deployable",
       [](StrategicDocument& d) {
         // The text is well formed, so the lane is not blamed. The state refuses it because a
         // deployable cannot be a designator, although it can be a deployable's target, as a later
         // row shows.
         d.top.set("du", array_of({cbor_text("deployable-3"), Bytes{0xF6}}));
       },
       inv("strategic state")},
      {"designation lanes as written",
       [](StrategicDocument& d) {
         // All four designation lanes with one side empty: -1, 0 and null are accepted there, next
         // to a side that is filled in.
         d.top.set("dt", array_of({cbor_int(-1), cbor_uint(9)}))
             .set("dr", array_of({cbor_uint(0), cbor_uint(4)}))
             .set("di", array_of({cbor_uint(0), cbor_uint(1000)}))
             .set("du", array_of({Bytes{0xF6}, cbor_text("player-12")}));
       },
       std::nullopt},
      {"missing r and t", [](StrategicDocument& d) { d.top.erase("t").erase("r"); }, mis("r")},
      {"missing o", [](StrategicDocument& d) { d.top.erase("o"); }, mis("o")},
      {"socket lanes before scalars", [](StrategicDocument& d) { d.top.erase("r").erase("su"); }, mis("su")},
      {"ship without oc", [](StrategicDocument& d) { d.ships[0].erase("oc"); }, mis("s.oc")},
      {"ship without a and t", [](StrategicDocument& d) { d.ships[0].erase("t").erase("a"); }, mis("s.a")},
      {"ship key repeated", [](StrategicDocument& d) { d.ships[0].add("x", cbor_int(1)); }, inv("s.x")},
      {"ship t 3", [](StrategicDocument& d) { d.ships[0].set("t", cbor_uint(3)); }, inv("s.t")},
      {"ship t 0", [](StrategicDocument& d) { d.ships[0].set("t", cbor_uint(0)); }, inv("s")},
      {"ship x past 32 bits", [](StrategicDocument& d) { d.ships[0].set("x", cbor_int(-2147483649ll)); }, inv("s.x")},
      {"ship oc two cells",
       [](StrategicDocument& d) {
         d.ships[0].set("oc", array_of({cbor_uint(1), cbor_uint(2)}));
       },
       inv("s.oc")},
      {"ship om 256", [](StrategicDocument& d) { d.ships[0].set("om", cbor_uint(256)); }, inv("s.om")},
      {"ship om 4", [](StrategicDocument& d) { d.ships[0].set("om", cbor_uint(4)); }, inv("s")},
      {"ship l as integer", [](StrategicDocument& d) { d.ships[0].set("l", cbor_uint(1)); }, mal},
      {"ship dc kind 2 with both",
       [](StrategicDocument& d) {
         // All four values fit their fields; the combination of kind 2 with both of the last two
         // present is what the ship refuses. Null would be the way to leave one out.
         d.ships[0].set("dc", array_of({cbor_uint(1), cbor_uint(2), cbor_uint(3), cbor_uint(4)}));
       },
       inv("s")},
      {"ship dc three values",
       [](StrategicDocument& d) {
         d.ships[0].set("dc", array_of({cbor_uint(1), cbor_uint(2), cbor_uint(3)}));
       },
       inv("s.dc")},
      {"ship dc kind 256",
       [](StrategicDocument& d) {
         d.ships[0].set("dc", array_of({cbor_uint(1), cbor_uint(256), cbor_uint(0), cbor_uint(0)}));
       },
       inv("s.dc")},
      {"ship ls 2^63", [](StrategicDocument& d) { d.ships[0].set("ls", cbor_uint(1ull << 63)); }, inv("s")},
      {"two ships alike", [](StrategicDocument& d) { d.ships.push_back(d.ships[0]); }, inv("strategic state")},
      {"25 ships",
       [](StrategicDocument& d) {
         while (d.ships.size() < 25) d.ships.push_back(d.ships[0]);
       },
       cap},
      {"deployable of 25 items", [](StrategicDocument& d) { d.deployables[0].pop_back(); }, mis("deployable cooldown")},
      {"deployable of 1 item", [](StrategicDocument& d) { d.deployables[0].resize(1); }, mis("deployable operator")},
      {"deployable of 27 items", [](StrategicDocument& d) { d.deployables[0].push_back(cbor_uint(0)); },
       inv("deployable")},
      {"deployable team 256", [](StrategicDocument& d) { d.deployables[0][2] = cbor_uint(256); },
       inv("deployable team")},
      {"deployable team 0", [](StrategicDocument& d) { d.deployables[0][2] = cbor_uint(0); }, inv("deployable")},
      {"deployable position past 32 bits", [](StrategicDocument& d) { d.deployables[0][5] = cbor_uint(1ull << 31); },
       inv("deployable position")},
      {"deployable node 65536", [](StrategicDocument& d) { d.deployables[0][8] = cbor_uint(65536); },
       inv("deployable supporting node")},
      {"deployable target a deployable",
       [](StrategicDocument& d) { d.deployables[0][21] = cbor_text("deployable-9900"); }, std::nullopt},
      {"deployable target naming nothing",
       [](StrategicDocument& d) { d.deployables[0][21] = cbor_text("deployable-0"); }, inv("deployable")},
      {"deployable target empty text", [](StrategicDocument& d) { d.deployables[0][21] = cbor_text(""); },
       inv("deployable target")},
      {"deployable collision as integer", [](StrategicDocument& d) { d.deployables[0][16] = cbor_uint(1); }, mal},
      {"deployable pitch 90001", [](StrategicDocument& d) { d.deployables[0][23] = cbor_int(90'001); },
       inv("deployable")},
      {"deployables alike", [](StrategicDocument& d) { d.deployables.push_back(d.deployables[0]); },
       inv("strategic state")},
      {"37 deployables",
       [](StrategicDocument& d) {
         while (d.deployables.size() < 37) d.deployables.push_back(d.deployables[0]);
       },
       cap},
  };
  for (const auto& row : rows) {
    // A fresh document for each row, so edits do not add up.
    StrategicDocument document;
    row.edit(document);
    const auto decoded = StrategicStateCodec::decode(document.bytes());
    if (row.error) {
      ASSERT_FALSE(decoded) << row.name;
      // Compared as text so that a failure prints the field name of both errors.
      EXPECT_EQ(debug_string(decoded.error()), debug_string(*row.error)) << row.name;
    } else {
      EXPECT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
    }
  }
  // The hand-written document is the encoder's own for the same state, and
  // definite-length containers read alike.
  StrategicSample sample = small_sample();
  // Brings the sample in line with the hand-written document: no sockets or edges and one plain
  // ship, with the deployable kept. The comparison below then proves that the rows start from
  // bytes the encoder itself would write.
  sample.sockets.clear();
  sample.edges.clear();
  sample.ships = {sample_ship(0)};
  EXPECT_EQ(hex_of(StrategicStateCodec::encode(*sample.build())->bytes()), hex_of(StrategicDocument{}.bytes()));
  // 0xA2 is a map of exactly two pairs, and 820102 is an array of the two numbers 1 and 2 under an
  // unknown key. Both are read without trouble, so the error is about the first required key that
  // is missing, "so".
  const Bytes definite = concat({Bytes{0xA2}, pair("t", cbor_uint(1)), pair("zz", hex_bytes("820102"))});
  EXPECT_EQ(StrategicStateCodec::decode(definite).error(), mis("so"));
  Bytes trailing = StrategicDocument{}.bytes();
  trailing.push_back(0);
  EXPECT_EQ(StrategicStateCodec::decode(trailing).error(), mal);
  EXPECT_EQ(StrategicStateCodec::decode(hex_bytes("9fff")).error(), mal);
  EXPECT_EQ(StrategicStateCodec::decode({}).error(), ProtocolCodecError::unexpected_end());
  // One byte over the limit of 8,192. The size is what gets reported, although the bytes would be
  // no valid document either.
  EXPECT_EQ(StrategicStateCodec::decode(Bytes(8193, 0xBF)).error(), cap);
  Bytes unfinished = StrategicDocument{}.bytes();
  // Cutting the tail leaves containers open, which must be told apart from bytes that are wrong.
  unfinished.resize(unfinished.size() - 40);
  EXPECT_EQ(StrategicStateCodec::decode(unfinished).error(), ProtocolCodecError::unexpected_end());
}

// Builds a frame with free choice of index, count and payload size, including combinations a real
// chunk would refuse. Epoch and tick are fixed at 1 and 2, as no row depends on them.
Bytes strategic_frame(std::int64_t c, std::int64_t n, std::size_t payload) {
  return map_of(concat({pair("e", cbor_uint(1)), pair("t", cbor_uint(2)), pair("c", cbor_int(c)),
                        pair("n", cbor_int(n)), pair("p", cbor_bytes(Bytes(payload, 0x5A)))}));
}

// The rows check the rules that tie index, count and size together, and the last part compares one
// encoded packet with a hand-built one.
TEST(StrategicSnapshotChunk, PacketRows) {
  const auto inv = [](std::string_view f) { return ProtocolCodecError::invalid_field(f); };
  const std::string_view kind = "strategic-snapshot-chunk";
  // Repeats "c" with the same value, which shows that the repetition itself is refused and not a
  // contradiction between the two.
  const auto two_c = map_of(concat({pair("e", cbor_uint(1)), pair("t", cbor_uint(2)), pair("c", cbor_uint(0)),
                                    pair("c", cbor_uint(0)), pair("n", cbor_uint(1)), pair("p", cbor_bytes({1}))}));
  // Every piece but the last must hold exactly 768 bytes, and the last 1 to 768, so 10 bytes pass
  // at index 2 of 3 while 700 fail at index 0 of 3. A count of 12 fits its field and fails as
  // "frame"; 256 does not fit and fails as "frame.n". A payload of 769 bytes exceeds capacity
  // before those rules are applied.
  const struct {
    const char* name;
    Bytes packet;
    std::optional<ProtocolCodecError> error;
  } rows[] = {
      {"last piece short", packet_with_frame(kind, strategic_frame(2, 3, 10)), std::nullopt},
      {"c = n", packet_with_frame(kind, strategic_frame(3, 3, 768)), inv("frame")},
      {"n 12", packet_with_frame(kind, strategic_frame(0, 12, 768)), inv("frame")},
      {"short non-final piece", packet_with_frame(kind, strategic_frame(0, 3, 700)), inv("frame")},
      {"empty piece", packet_with_frame(kind, strategic_frame(0, 1, 0)), inv("frame")},
      {"n 256", packet_with_frame(kind, strategic_frame(0, 256, 10)), inv("frame.n")},
      {"two c keys", packet_with_frame(kind, two_c), inv("frame.c")},
      {"piece of 769", packet_with_frame(kind, strategic_frame(0, 1, 769)), ProtocolCodecError::capacity()},
      {"world frame", packet_with_frame("world-frame", strategic_frame(0, 1, 10)),
       ProtocolCodecError::wrong_message_kind()},
      {"1121 bytes", padded_to(packet_with_frame(kind, strategic_frame(0, 1, 10)), 1121),
       ProtocolCodecError::capacity()},
  };
  for (const auto& row : rows) {
    const auto decoded = StrategicSnapshotChunkPacketCodec::decode(row.packet);
    if (row.error) {
      ASSERT_FALSE(decoded) << row.name;
      EXPECT_EQ(debug_string(decoded.error()), debug_string(*row.error)) << row.name;
    } else {
      EXPECT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
    }
  }
  // The written packet: kind, header, frame keys in order.
  const auto chunk = *StrategicStateCodec::encode(*small_sample().build())->chunk(4, 77, 0);
  const auto packet = StrategicSnapshotChunkPacketCodec::encode({header(), chunk});
  ASSERT_TRUE(packet);
  // The header pairs used here are those of header() with its default arguments, so both sides
  // must keep sequence 7 and ack 3. The payload is taken from the chunk, since this comparison is
  // about the wrapping around it.
  const Bytes expected = packet_with_frame(
      kind, map_of(concat({pair("e", cbor_uint(4)), pair("t", cbor_uint(77)), pair("c", cbor_uint(0)),
                           pair("n", cbor_uint(1)),
                           pair("p", cbor_bytes(Bytes(chunk.payload().begin(), chunk.payload().end())))})));
  EXPECT_EQ(hex_of(packet->bytes()), hex_of(expected));
}

}  // namespace

}  // namespace strategic_codec_test
