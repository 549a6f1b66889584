// The replicated ship record: its validation, the map it travels in (golden
// bytes, defaults left out and restored, the largest maps), and the decoder's
// rows with the field names they report.
#include "qorv_protocol/replicated_ship.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qorv_protocol/replicated_ship_codec.h"
#include "replication_samples.h"

namespace replicated_ship_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using Err = SnapshotValueError;

// The rows stand in enumerator order, because the loop takes each row's index as the error's
// numeric value. A new error therefore has to enter the table at the position its number gives it,
// or each row after it fails.
TEST(SnapshotValueError, FixedTexts) {
  const std::pair<Err, const char*> rows[] = {
      {Err::Timeline, "snapshot timeline is outside the protocol-18 signed range"},
      {Err::Chunk, "snapshot chunk coordinates are invalid"},
      {Err::Capacity, "snapshot exceeds its fixed entity capacity"},
      {Err::Ordering, "snapshot identities are not strictly ordered"},
      {Err::Rotation, "ship rotation is outside its quantized range"},
      {Err::Permille, "snapshot permille value is outside 0..=1000"},
      {Err::BeamPresentationLength, "Beam presentation length is outside the bounded 300 metre range"},
      {Err::MechanicalState, "ship mechanical state is outside signed 32-bit range"},
      {Err::OrdnanceState, "ship ordnance state is outside signed 64-bit range"},
      {Err::CollisionImpact, "ship collision impact is outside the compact sequenced wire range"},
      {Err::OwnerMotionCheckpoint, "owner acknowledgement and historical motion checkpoint are incomplete"},
      {Err::Counter, "snapshot counter is outside signed 32-bit range"},
      {Err::ProjectileIdentity, "projectile identity is outside the fixed pool namespace for its kind"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // Pins the number as well as the text: Timeline must be 0, Chunk 1, and so on up to
    // ProjectileIdentity at 12.
    EXPECT_EQ(static_cast<std::size_t>(rows[i].first), i);
    EXPECT_EQ(message(rows[i].first), rows[i].second);
  }
}

// Each row changes one legal ship and names the error try_new must give. When two fields are bad
// at once, the one checked first decides the result, so the order of the checks is part of what is
// tested.
TEST(ReplicatedShip, TryNewChecksInOrder) {
  struct Row {
    const char* name;
    // A plain function pointer, so a row's lambda can't capture anything; it edits the ship it is
    // given in place.
    void (*change)(ReplicatedShip&);
    // Empty when try_new must accept the changed ship.
    std::optional<Err> error;
  };
  const Row rows[] = {
      {"largest legal values", [](ReplicatedShip&) {}, std::nullopt},
      {"owner copy", [](ReplicatedShip& s) { s = with_owner_fields(s); }, std::nullopt},
      {"rotation 32768", [](ReplicatedShip& s) { s.motion.rotation[2] = 32768; }, Err::Rotation},
      {"rotation -32768 before a bad permille",
       [](ReplicatedShip& s) {
         // -32768 fits a signed 16-bit number but is still refused. The shield of 1001 in the same
         // ship would give Permille, so getting Rotation shows that the rotation is checked first.
         s.motion.rotation[0] = -32768;
         s.shield = 1001;
       },
       Err::Rotation},
      {"energy 1001", [](ReplicatedShip& s) { s.energy = 1001; }, Err::Permille},
      {"beam value 1001", [](ReplicatedShip& s) { s.beam_value = 1001; }, Err::Permille},
      {"pc value 1001", [](ReplicatedShip& s) { s.pc_value = 1001; }, Err::Permille},
      {"negative acknowledgement", [](ReplicatedShip& s) { s = with_owner_fields(s); s.owner_acknowledgement = -1; },
       Err::Timeline},
      {"acknowledgement without checkpoint", [](ReplicatedShip& s) { s.owner_acknowledgement = 5; },
       Err::OwnerMotionCheckpoint},
      {"checkpoint without acknowledgement", [](ReplicatedShip& s) { s.owner_checkpoint = ShipMotion{}; },
       Err::OwnerMotionCheckpoint},
      {"beam 30001 cm", [](ReplicatedShip& s) { s.beam_presentation_length = 30001; }, Err::BeamPresentationLength},
      {"mechanical state 2^31", [](ReplicatedShip& s) { s.mechanical_state = 2147483648u; }, Err::MechanicalState},
      {"ordnance negative", [](ReplicatedShip& s) { s.ordnance_state = -1; }, Err::OrdnanceState},
      {"counter 2^31", [](ReplicatedShip& s) { s.counters[3] = 2147483648u; }, Err::Counter},
  };
  for (const Row& row : rows) {
    // A fresh ship for each row keeps one row's change from reaching the next. It starts at the
    // largest legal values, so a row that adds 1 to a limit crosses that limit and no other.
    ReplicatedShip ship = largest_ship(5);
    row.change(ship);
    const auto checked = ReplicatedShip::try_new(ship);
    if (row.error) {
      // An expected compares equal to std::unexpected only when it holds that same error, so a
      // ship accepted by mistake fails here too.
      EXPECT_EQ(checked, std::unexpected(*row.error)) << row.name;
    } else {
      // Compares the whole record, so try_new must hand the ship back unchanged as well as accept
      // it.
      EXPECT_EQ(checked, ship) << row.name;
    }
  }
}

// Returns the hex of what encode_ships writes: the key "s", an indefinite array, and one map for
// each ship. EXPECT_TRUE is used because gtest's ASSERT macros can't be used in a function that
// returns a value.
std::string ships_hex(std::span<const ReplicatedShip> ships) {
  Encoder<kDatagramCapacity> out;
  EXPECT_TRUE(encode_ships(out, ships));
  return hex_of(out.bytes());
}

TEST(ReplicatedShipCodec, DefaultsAreLeftOutOfTheGoldenMap) {
  // Derived by hand from the key table: only "i", "sf", the ten vector
  // components and "s", "a", "e" are written for a ship at its defaults.
  const ReplicatedShip ships[] = {small_ship(3)};
  // Reading the bytes: 6173 is the key "s", 9f opens the array and bf the ship's map. Negative
  // integers are stored as -1 - n, so 38c7 is -1 - 199 = -200 for y, and 24 is -1 - 4 = -5 for vz.
  // 19012c is 300 for z. The closing ff ff ends the map and then the array.
  EXPECT_EQ(ships_hex(ships),
            hex_of(hex_bytes("6173 9f bf 6169 03 627366 01 6178 1864 6179 38c7 617a 19012c 62717719 7fff 627178 00 "
                             "627179 00 62717a 00 627678 05 627679 00 62767a 24 6173 1903e8 6161 1901f4 6165 14 ff ff")));
  // The same ship map without the "s" key and the array around it, since decode_ship reads a
  // single map.
  const Bytes map = hex_bytes("bf 6169 03 627366 01 6178 1864 6179 38c7 617a 19012c 62717719 7fff 627178 00 627179 00 "
                              "62717a 00 627678 05 627679 00 62767a 24 6173 1903e8 6161 1901f4 6165 14 ff");
  Decoder decoder(map);
  const auto decoded = decode_ship(decoder);
  // Has to be an ASSERT, because the lines below dereference the result.
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(*decoded, small_ship(3));
  // Neither "o" nor "v" is in the bytes, so both values come from the decoder's defaults: a full
  // ordnance state and a true flag.
  EXPECT_EQ(decoded->ordnance_state, kFullOrdnanceState);
  EXPECT_TRUE(decoded->v_flag);
  // The decoder must also have consumed the break that closes the map, or the next ship in an
  // array would start at the wrong byte.
  EXPECT_TRUE(decoder.at_end());
}

// Moves the optional fields off their defaults, so that their keys appear and their order can be
// pinned byte by byte.
TEST(ReplicatedShipCodec, OptionalPairsInOrderAndTheLargestMaps) {
  ReplicatedShip ship = small_ship(3);
  ship.v_flag = false;
  // The three parts travel as one 64-bit integer: the sequence in the top 32 bits, then two signed
  // 16-bit values. {1, -2, 3} becomes 00000001 fffe 0003 after the head 1b.
  ship.impact = {1, -2, 3};
  ship.mechanical_state = 9;
  // A value of 0 is not the same as no value, so "pc" is written as 627063 00 here, although
  // small_ship leaves it out.
  ship.pc_value = 0;
  ship.ps_flag = true;
  ship.beam_value = 7;
  ship.beam_presentation_length = 30000;
  // The default is the full state, not zero, so an empty ordnance state has to be written out as
  // 616f 00.
  ship.ordnance_state = 0;
  // Counters are left out one by one when they are 0: the first is written as "k" 1 and the last
  // as "p" 4, with nothing for the two between them.
  ship.counters = {1, 0, 0, 4};
  // Called before the two assignments below, so that their small, recognisable numbers are the
  // ones that reach the bytes.
  ship = with_owner_fields(ship);
  ship.owner_acknowledgement = 24;
  // Ten numbers in the order position, rotation, velocity. They appear under "uc" as 9f 01 to 09
  // 20 ff, where 20 is -1. The acknowledgement and the checkpoint must both be set, since try_new
  // refuses either one alone.
  ship.owner_checkpoint = ShipMotion{{1, 2, 3}, {4, 5, 6, 7}, {8, 9, -1}};
  const ReplicatedShip ships[] = {ship};
  EXPECT_EQ(ships_hex(ships),
            hex_of(hex_bytes("6173 9f bf 6169 03 627366 01 6176 f4 6178 1864 6179 38c7 617a 19012c 62717719 7fff "
                             "627178 00 627179 00 62717a 00 627678 05 627679 00 62767a 24 6173 1903e8 6161 1901f4 "
                             "6165 14 6175 1818 627563 9f 01 02 03 04 05 06 07 08 09 20 ff "
                             "6172 1b 00000001 fffe 0003 616d 09 627063 00 627073 f5 626262 07 62626c 197530 "
                             "616f 00 616b 01 6170 04 ff ff")));
  // The largest maps a valid record makes, which the chunk cut relies on.
  EXPECT_EQ(encoded_ship_bytes(largest_ship(23)), 175u);
  // The owner fields add 66 bytes to this ship: 241 less 175. A new or wider field changes these
  // sizes, and the chunk cut has to be looked at again with them.
  EXPECT_EQ(encoded_ship_bytes(with_owner_fields(largest_ship(23))), 241u);
  for (const ReplicatedShip& sample : {small_ship(0), ship, largest_ship(23), with_owner_fields(largest_ship(23))}) {
    Encoder<kDatagramCapacity> out;
    ASSERT_TRUE(encode_ships(out, std::span(&sample, 1)));
    // encoded_ship_bytes counts the map alone. The encoder's output has four bytes more: two for
    // the key "s" and one each to open and close the array.
    EXPECT_EQ(encoded_ship_bytes(sample), out.size() - 4);  // less "s", 0x9F and 0xFF
    // Skips the two key bytes and the 9F, so decoding starts at the BF of the ship's map.
    Decoder decoder(out.bytes().subspan(3));
    const auto decoded = decode_ship(decoder);
    ASSERT_TRUE(decoded) << debug_string(decoded.error());
    EXPECT_EQ(*decoded, sample);
  }
}

// A valid ship map at its defaults, for rows to change.
PairList base_map() {
  // Holds the keys decode_ship requires and none of the optional ones. A row can thus erase one
  // key to get a missing-field error, or set one key to test its range, with the rest still valid.
  PairList map;
  map.add("i", cbor_uint(3)).add("sf", cbor_uint(1));
  for (const char* key : {"x", "y", "z", "qx", "qy", "qz", "vx", "vy", "vz", "s", "a", "e"}) map.add(key, cbor_uint(0));
  // "qw" is added after the velocities, while the encoder writes it ahead of "qx"; the decoder
  // does not depend on the encoder's key order.
  return map.add("qw", cbor_uint(32767));
}

// Builds an array of the values 0, -1, -2 and so on. Each item differs from the others, so a
// decoder that put one in the wrong place would be caught. The definite form carries its count in
// the head, and the indefinite form runs from 9F to FF.
Bytes checkpoint_of(int items, bool indefinite) {
  Bytes body;
  for (int i = 0; i < items; ++i) body = concat({body, cbor_int(-i)});
  return indefinite ? concat({Bytes{0x9F}, body, Bytes{0xFF}}) : concat({cbor_head(4, items), body});
}

// Checks run in stages. A value too wide for its field fails as its pair is read, so without "sf"
// an i of 2147483648 still reports "ship.i". Missing keys come next, which is why an i of 99
// reports the missing "ship.sf". The slot range, 0 to 23, is tested after that, and the finished
// record must still pass try_new.
TEST(ReplicatedShipCodec, DecoderRows) {
  using E = ProtocolCodecError;
  // A known key such as "x", "v" or "uc" may appear once, and a repeat is refused even when the
  // values are equal; an unknown key may repeat. A missing vector component is reported under its
  // group, so a map without "y" gives "ship.position", and rotation is looked at before velocity.
  struct Row {
    const char* name;
    Bytes input;
    // Empty when the map must decode. Such rows check acceptance alone; the values of several wire
    // forms are checked in DecodedValuesOfTheWireForms.
    std::optional<E> error;
  };
  const Bytes ten = checkpoint_of(10, false);
  // Numbers can fail at two levels, and the name tells which. A bl of 65536 doesn't fit its wire
  // field and gives "ship.bl"; 30001 fits but breaks a record rule, so try_new refuses it and the
  // error is plain "ship". In the same way m fails as "ship.m" at 2^32 but as "ship" at 2^31. For
  // "r", 4294967295 leaves the top 32 bits at 0, a sequence that is refused, and 4294967296 makes
  // it 1.
  const Row rows[] = {
      {"the base map", base_map().map(), std::nullopt},
      {"definite map", concat({cbor_head(5, 1), pair("zz", cbor_uint(1))}), E::missing_field("ship.i")},
      {"sf 2", base_map().set("sf", cbor_uint(2)).map(), E::invalid_field("ship.sf")},
      {"no sf, i out of slot range", base_map().erase("sf").set("i", cbor_uint(99)).map(),
       E::missing_field("ship.sf")},
      {"no sf, i beyond 32 bits", base_map().erase("sf").set("i", cbor_uint(2147483648)).map(),
       E::invalid_field("ship.i")},
      {"no i", base_map().erase("i").map(), E::missing_field("ship.i")},
      {"i 24", base_map().set("i", cbor_uint(24)).map(), E::invalid_field("ship.i")},
      {"i -1", base_map().set("i", cbor_int(-1)).map(), E::invalid_field("ship.i")},
      {"i 23", base_map().set("i", cbor_uint(23)).map(), std::nullopt},
      {"qw 32768 decodes, fails try_new", base_map().set("qw", cbor_uint(32768)).map(), E::invalid_field("ship")},
      {"qw 2^31", base_map().set("qw", cbor_uint(2147483648)).map(), E::invalid_field("ship.rotation")},
      {"no y", base_map().erase("y").map(), E::missing_field("ship.position")},
      {"x beyond 32 bits", base_map().set("x", cbor_int(-2147483649)).map(), E::invalid_field("ship.position")},
      {"no vz", base_map().erase("vz").map(), E::missing_field("ship.velocity")},
      {"no qz before no vz", base_map().erase("vz").erase("qz").map(), E::missing_field("ship.rotation")},
      {"s 65536", base_map().set("s", cbor_uint(65536)).map(), E::invalid_field("ship.s")},
      {"a negative", base_map().set("a", cbor_int(-1)).map(), E::invalid_field("ship.a")},
      {"no e", base_map().erase("e").map(), E::missing_field("ship.e")},
      {"e 1001", base_map().set("e", cbor_uint(1001)).map(), E::invalid_field("ship")},
      {"u -1 without uc", base_map().set("u", cbor_int(-1)).map(), std::nullopt},
      {"u 5 without uc", base_map().set("u", cbor_uint(5)).map(), E::invalid_field("ship")},
      {"u -2", base_map().set("u", cbor_int(-2)).map(), E::invalid_field("ship.u")},
      {"u 5 with uc", base_map().set("u", cbor_uint(5)).set("uc", ten).map(), std::nullopt},
      {"uc of nine", base_map().set("u", cbor_uint(5)).set("uc", checkpoint_of(9, false)).map(),
       E::invalid_field("ship.uc")},
      {"uc of eleven", base_map().set("u", cbor_uint(5)).set("uc", checkpoint_of(11, false)).map(),
       E::invalid_field("ship.uc")},
      {"indefinite uc of nine", base_map().set("u", cbor_uint(5)).set("uc", checkpoint_of(9, true)).map(),
       E::invalid_field("ship.uc")},
      {"indefinite uc of eleven", base_map().set("u", cbor_uint(5)).set("uc", checkpoint_of(11, true)).map(),
       E::invalid_field("ship.uc")},
      {"indefinite uc of ten", base_map().set("u", cbor_uint(5)).set("uc", checkpoint_of(10, true)).map(),
       std::nullopt},
      {"uc item beyond 32 bits",
       base_map().set("u", cbor_uint(5)).set("uc", concat({Bytes{0x8A}, Bytes(9, 0x00), cbor_uint(2147483648)})).map(),
       E::invalid_field("ship.uc")},
      {"uc not an array", base_map().set("uc", cbor_uint(1)).map(), E::malformed()},
      {"uc twice", base_map().set("u", cbor_uint(5)).set("uc", ten).add("uc", ten).map(),
       E::invalid_field("ship.uc")},
      {"r with sequence 0", base_map().set("r", cbor_uint(4294967295)).map(), E::invalid_field("ship.r")},
      {"r with sequence 1", base_map().set("r", cbor_uint(4294967296)).map(), std::nullopt},
      {"m above 32 bits", base_map().set("m", cbor_uint(4294967296)).map(), E::invalid_field("ship.m")},
      {"m 2^31", base_map().set("m", cbor_uint(2147483648)).map(), E::invalid_field("ship")},
      {"pc -1", base_map().set("pc", cbor_int(-1)).map(), std::nullopt},
      {"pc 65536", base_map().set("pc", cbor_uint(65536)).map(), E::invalid_field("ship.pc")},
      {"bb 1001", base_map().set("bb", cbor_uint(1001)).map(), E::invalid_field("ship")},
      {"bl 30000", base_map().set("bl", cbor_uint(30000)).map(), std::nullopt},
      {"bl 30001", base_map().set("bl", cbor_uint(30001)).map(), E::invalid_field("ship")},
      {"bl 65536", base_map().set("bl", cbor_uint(65536)).map(), E::invalid_field("ship.bl")},
      {"o -1", base_map().set("o", cbor_int(-1)).map(), E::invalid_field("ship.o")},
      {"k above 32 bits", base_map().set("k", cbor_uint(4294967296)).map(), E::invalid_field("ship.k")},
      {"p 2^31", base_map().set("p", cbor_uint(2147483648)).map(), E::invalid_field("ship")},
      {"x twice", base_map().add("x", cbor_uint(0)).map(), E::invalid_field("ship.x")},
      {"v twice", base_map().set("v", cbor_bool(true)).add("v", cbor_bool(true)).map(), E::invalid_field("ship.v")},
      {"unknown key twice", base_map().add("zz", cbor_uint(1)).add("zz", Bytes{0x80}).map(), std::nullopt},
      {"v null", base_map().set("v", Bytes{0xF6}).map(), E::malformed()},
      {"ps as 1", base_map().set("ps", cbor_uint(1)).map(), E::malformed()},
      {"key of 17 bytes", base_map().add(std::string(17, 'k'), cbor_uint(1)).map(), E::capacity()},
      {"x as text", base_map().set("x", cbor_text("0")).map(), E::malformed()},
      {"cut inside the map", Bytes{0xBF, 0x61, 0x69, 0x03}, E::unexpected_end()},
  };
  for (const Row& row : rows) {
    Decoder decoder(row.input);
    const auto decoded = decode_ship(decoder);
    if (!row.error) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // result that holds a ship.
      EXPECT_TRUE(decoded) << row.name << ": " << debug_string(decoded.error());
      continue;
    }
    // Stops the test at a map that decodes by mistake, because error() may not be called on a
    // result that holds a value.
    ASSERT_FALSE(decoded) << row.name;
    EXPECT_EQ(decoded.error(), *row.error) << row.name << ": " << debug_string(decoded.error());
  }
}

TEST(ReplicatedShipCodec, DecodedValuesOfTheWireForms) {
  // Dereferences the result unchecked, so it may be given only maps that decode. The ship is
  // returned by value and outlives the local decoder.
  auto decode = [](const Bytes& bytes) {
    Decoder decoder(bytes);
    return *decode_ship(decoder);
  };
  const ReplicatedShip impact = decode(base_map().set("r", cbor_uint(4294967296)).map());
  EXPECT_EQ(impact.impact, (CollisionImpact{1, 0, 0}));
  // Takes the packed form to its limits: 7fffffff is the largest sequence, and 8000 and ffff must
  // be read as signed, giving -32768 and -1.
  const ReplicatedShip packed = decode(base_map().set("r", hex_bytes("1b 7fffffff 8000 ffff")).map());
  EXPECT_EQ(packed.impact, (CollisionImpact{2147483647, -32768, -1}));
  EXPECT_EQ(packed.impact.wire_value(), 0x7FFFFFFF8000FFFFu);
  // On the wire -1 stands for "no value" in both "u" and "pc", and it must turn into an empty
  // optional, not a stored -1.
  const ReplicatedShip unacknowledged = decode(base_map().set("u", cbor_int(-1)).set("pc", cbor_int(-1)).map());
  EXPECT_FALSE(unacknowledged.owner_acknowledgement);
  EXPECT_FALSE(unacknowledged.pc_value);
  // Sends the default ordnance state explicitly. The decoder accepts it, but the encoder leaves it
  // out again, so decoding and encoding need not give back the same bytes.
  const ReplicatedShip full = decode(base_map().set("o", cbor_uint(1049601000)).map());
  EXPECT_EQ(full.ordnance_state, kFullOrdnanceState);
  const ReplicatedShip ships[] = {full};
  EXPECT_EQ(ships_hex(ships).find("616f"), std::string::npos);  // "o" is not written back
  const ReplicatedShip owner = decode(base_map().set("u", cbor_uint(5)).set("uc", checkpoint_of(10, true)).map());
  // The ten items fill position, then rotation, then velocity: 0 to -2, -3 to -6 and -7 to -9.
  EXPECT_EQ(owner.owner_checkpoint, (ShipMotion{{0, -1, -2}, {-3, -4, -5, -6}, {-7, -8, -9}}));
}

}  // namespace

}  // namespace replicated_ship_test
