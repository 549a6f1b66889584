// Runs the real wire-codec program on replication packets: decoding each
// kind, and cutting JSON frames into the packets a server sends, which are
// then decoded with the library and joined again.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/world_frame_codec.h"
#include "veva_varu/hex.h"
#include "wire_codec_run.h"

namespace replication_commands_test {
namespace {

using namespace qorv_protocol;
using namespace wire_codec_test;

// A ship map in JSON. `largest`: every optional field present at the
// largest legal magnitude; `owner`: with "u" and "uc" as well.
std::string ship_json(int id, bool largest, bool owner = false) {
  // Kept as text because it is pasted into the JSON as it stands, for positions, velocities and
  // the "uc" numbers.
  const std::string i32_min = "-2147483648";
  std::string s = "{\"i\":" + std::to_string(id) + ",\"sf\":1";
  // A small ship returns here, so `owner` has no effect unless `largest` is set too. The closing
  // brace is the last character, and the refusal tests rely on that: they cut it off with substr
  // and append one more key.
  if (!largest) return s + ",\"x\":1,\"y\":2,\"z\":3,\"qw\":32767,\"qx\":0,\"qy\":0,\"qz\":0,\"vx\":0,\"vy\":0,\"vz\":0,\"s\":1000,\"a\":500,\"e\":20}";
  s += ",\"v\":false";
  for (const char* key : {"x", "y", "z", "vx", "vy", "vz"}) s += ",\"" + std::string(key) + "\":" + i32_min;
  // Stops at -32767, one short of the 16-bit minimum, which makes it the exact negative of the
  // 32767 that a small ship has in "qw".
  for (const char* key : {"qw", "qx", "qy", "qz"}) s += ",\"" + std::string(key) + "\":-32767";
  s += ",\"s\":1000,\"a\":1000,\"e\":1000,\"r\":9223372034707324927,\"m\":2147483647,\"pc\":1000,\"ps\":true";
  s += ",\"bb\":1000,\"bl\":30000,\"o\":9223372036854775807,\"k\":2147483647,\"d\":2147483647,\"f\":2147483647,\"p\":2147483647";
  // A ship with "u" but no "uc" is refused, so both are written in one branch.
  if (owner) {
    // The first of the ten numbers is written here without a comma; the loop from 1 to 9 puts a
    // comma before each of the others.
    s += ",\"u\":9223372036854775807,\"uc\":[" + i32_min;
    for (int n = 1; n < 10; ++n) s += "," + i32_min;
    s += "]";
  }
  return s + "}";
}

// Ships are joined in the order given, neither sorted nor checked, and the tick is signed. The
// refusal tests need that freedom to write ship 4 before ship 2, or a tick of -1.
std::string world_json(std::int64_t tick, const std::vector<std::string>& ships) {
  std::string s = "{\"t\":" + std::to_string(tick) + ",\"s\":[";
  for (std::size_t n = 0; n < ships.size(); ++n) s += (n ? "," : "") + ships[n];
  return s + "]}";
}

// The projectile of slot `slot` of the whole namespace (plasma, rockets,
// flares), far out and charged when `large`.
std::string projectile_json(int slot, bool large) {
  // Slots map to three identity ranges: 0 to 99 stay as they are, 100 to 171 become 1000 to 1071,
  // and from 172 on they become 2000 and up. Slot 101 gives 1001, and slot 195, the last of 196,
  // gives 2023. Identities rise with the slot, so a set written in slot order is strictly ordered,
  // as a frame must be.
  const int identity = slot < 100 ? slot : slot < 172 ? 1000 + slot - 100 : 2000 + slot - 172;
  // The middle range alternates by parity: slot 100 is kind 1 and slot 101 is kind 2. Kind and
  // identity range must agree, or the record is refused, as identity 100 with kind 0 is further
  // down.
  const int kind = slot < 100 ? 0 : slot < 172 ? 1 + slot % 2 : 3;
  std::string s = "{\"i\":" + std::to_string(identity) + ",\"k\":" + std::to_string(kind);
  if (!large) return s + ",\"o\":-1,\"m\":1,\"x\":1,\"y\":2,\"z\":3,\"vx\":0,\"vy\":0,\"vz\":0}";
  // The remainder keeps the owner within 0 to 23, the ids a ship may have. The coordinates and
  // speeds do not fit 16 bits, so each takes five bytes as a CBOR integer; 65536 and -65537 are
  // the first values on either side of zero that do.
  return s + ",\"o\":" + std::to_string(slot % 24) +
         ",\"m\":2,\"x\":-70000,\"y\":80000,\"z\":-2000000000,\"vx\":-2147483648,\"vy\":65536,\"vz\":-65537,\"c\":1000}";
}

// Records come out in slot order. A count of 196 covers the three ranges with 100 + 72 + 24 slots.
std::string projectiles_json(std::int64_t tick, int count, bool large) {
  std::string s = "{\"t\":" + std::to_string(tick) + ",\"p\":[";
  for (int n = 0; n < count; ++n) s += (n ? "," : "") + projectile_json(n, large);
  return s + "]}";
}

// The sequence is the largest 32-bit value, so a second packet has to wrap. The text begins with a
// space because it is appended straight after a command or an `--epoch` value. kToken is an inline
// variable defined in the included header, so it is initialised before this constant reads it.
const std::string kChunkOptions = " --sequence 4294967295 --ack 9 --st " + kToken;

TEST(WireCodecReplication, TheWorstFrameIsCutIntoChunksThatJoinToTheOwnersFrame) {
  std::vector<std::string> ships;
  // The ids run from 0 to 23, the whole legal range in strict order, and ship 11 alone carries the
  // owner's fields.
  for (int id = 0; id < 24; ++id) ships.push_back(ship_json(id, true, id == 11));
  const auto outcome = wire_codec("chunk world-frame --epoch 3" + kChunkOptions, world_json(9, ships));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const auto lines = lines_of(outcome.out);
  // This has to be an ASSERT: the loop below indexes `sequences` by line, and a sixth line would
  // read past its five entries.
  ASSERT_EQ(lines.size(), 5u);
  std::vector<ReplicatedShip> joined;
  // After 4294967295 comes 1, because zero is skipped. The tool also refuses 0 when it is given as
  // the first sequence.
  const std::uint32_t sequences[] = {4294967295u, 1, 2, 3, 4};
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto packet = bytes_of(lines[n]);
    // The same limit holds when reading: a packet of 1,121 bytes is refused by the
    // replication-kind decoder.
    EXPECT_LE(packet.size(), 1120u);
    const auto decoded = WorldFrameChunkPacketCodec::decode(packet);
    ASSERT_TRUE(decoded) << n << ": " << debug_string(decoded.error());
    EXPECT_EQ(decoded->header.sequence, sequences[n]);
    EXPECT_EQ(decoded->header.ack, 9u);
    EXPECT_EQ(decoded->chunk.epoch(), 3);
    EXPECT_EQ(decoded->chunk.chunk_index(), n);
    EXPECT_EQ(decoded->chunk.chunk_count(), 5);
    // Chunks are appended in printed order, and their index has just been compared with n, so
    // joined[k] is expected to be the ship with id k. The checks after the loop depend on that.
    joined.insert(joined.end(), decoded->chunk.ships().begin(), decoded->chunk.ships().end());
    // The decoder of the tool agrees and prints the same canonical bytes.
    const auto again = wire_codec("decode world-frame-chunk", lines[n]);
    EXPECT_EQ(again.out, "ok " + lines[n] + "\n");
  }
  ASSERT_EQ(joined.size(), 24u);
  EXPECT_TRUE(joined[11].owner_acknowledgement);
  EXPECT_FALSE(joined[10].owner_acknowledgement);
  // The largest 64-bit value must come through exactly. A step that went through a double would
  // round it up to 9223372036854775808.
  EXPECT_EQ(joined[23].ordnance_state, std::numeric_limits<std::int64_t>::max());
}

TEST(WireCodecReplication, ProjectileSetsAreCutIntoFrames) {
  for (const bool large : {false, true}) {
    const auto outcome = wire_codec("chunk projectile-frame" + kChunkOptions, projectiles_json(12, 196, large));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto lines = lines_of(outcome.out);
    if (!large) {
      // The small set has an exact count. With 16 records in the last frame, as checked below, the
      // ten before it share 180, which is 18 each if they are equally full.
      EXPECT_EQ(lines.size(), 11u);
    } else {
      // Large records differ in size, since identity 5 takes one CBOR byte and identity 1000 takes
      // three. Only an upper limit on the number of frames is held here.
      EXPECT_LE(lines.size(), 14u);
    }
    std::size_t records = 0;
    for (const auto& line : lines) {
      const auto packet = bytes_of(line);
      EXPECT_LE(packet.size(), 1120u);
      const auto decoded = ProjectileFramePacketCodec::decode(packet);
      ASSERT_TRUE(decoded) << debug_string(decoded.error());
      EXPECT_EQ(decoded->frame.tick(), 12);
      records += decoded->frame.projectiles().size();
    }
    // The sum over the frames shows that cutting neither lost nor added a record.
    EXPECT_EQ(records, 196u);
    if (!large) {
      EXPECT_EQ(ProjectileFramePacketCodec::decode(bytes_of(lines.back()))->frame.projectiles().size(), 16u);
    }
  }
  // A tick without projectiles is one empty frame.
  const auto empty = wire_codec("chunk projectile-frame --epoch 0" + kChunkOptions, "{\"t\":0,\"p\":[]}");
  // Checked with ASSERT so that the index [0] below is valid.
  ASSERT_EQ(lines_of(empty.out).size(), 1u);
  EXPECT_TRUE(ProjectileFramePacketCodec::decode(bytes_of(lines_of(empty.out)[0]))->frame.projectiles().empty());
}

TEST(WireCodecReplication, DecodesEveryReplicationKind) {
  const auto cut = wire_codec("chunk world-frame --epoch 1 --sequence 7 --ack 0 --st " + kToken,
                              world_json(5, {ship_json(0, false), ship_json(4, true, true)}));
  // `at` throws when the tool printed nothing, which fails the test instead of reading past an
  // empty vector. Taking the first line is enough because one small and one large ship fit in one
  // chunk.
  const std::string chunk = lines_of(cut.out).at(0);
  const auto projectiles = wire_codec("chunk projectile-frame --sequence 7 --ack 0 --st " + kToken,
                                      projectiles_json(5, 3, true));
  const std::string projectile = lines_of(projectiles.out).at(0);
  // The kinds the chunk command does not make, written by the library.
  const ReplicationHeader header{7, 0, 0, *SessionToken::try_new(kToken)};
  ReplicatedShip ship;
  ship.motion.rotation = {32767, 0, 0, 0};
  // The packet is a temporary that lives until the end of this statement, so its bytes are still
  // valid while they are turned into hex. Both dereferences assume success, so the values put into
  // the frame must be legal ones.
  const std::string world = veva_varu::hex::encode(
      WorldFramePacketCodec::encode({header, *WorldFrame::try_new(5, std::span(&ship, 1))})->bytes());
  const ReplicatedProjectileEvent launch{.sequence = 1, .tick = 5, .identity = 4, .charge = 600};
  const std::string events = veva_varu::hex::encode(
      ProjectileEventsPacketCodec::encode({header, *ProjectileEventFrame::try_new(5, std::span(&launch, 1))})->bytes());
  const EliminationEvent elimination{.victim_name = *ProtocolText<64>::try_new("Vesper")};
  const std::string eliminations = veva_varu::hex::encode(
      EliminationEventsPacketCodec::encode(
          {header, *EliminationEventFrame::try_new(1, 1, 1, false, std::span(&elimination, 1))})
          ->bytes());
  struct Row {
    const char* name;
    std::string arguments;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  // Each good packet must come back byte for byte. The lobby row is an array head for two items
  // (82) followed by the kind text alone, which shows that reading the kind stops before the body.
  // The 2,242 zeros make 1,121 bytes and are refused for length, so the length is checked before
  // the content. An array closed at once (9fff) gives different errors: the world-frame decoder
  // reports a wrong kind, the projectile decoder a missing one.
  const Row rows[] = {
      {"kind of a chunk", "decode replication-kind", chunk, 0, "ok world-frame-chunk\n", ""},
      {"kind of a lobby chunk, body unread", "decode replication-kind",
       "82 71 6c6f6262792d73746174652d6368756e6b", 0, "ok lobby-state-chunk\n", ""},
      {"a chunk", "decode world-frame-chunk", chunk, 0, "ok " + chunk + "\n", ""},
      {"a projectile frame", "decode projectile-frame", projectile, 0, "ok " + projectile + "\n", ""},
      {"a whole world frame", "decode world-frame", world, 0, "ok " + world + "\n", ""},
      {"projectile events", "decode projectile-events", events, 0, "ok " + events + "\n", ""},
      {"elimination events", "decode elimination-events", eliminations, 0, "ok " + eliminations + "\n", ""},
      {"kind of elimination events", "decode replication-kind", eliminations, 0, "ok elimination-events\n", ""},
      {"a chunk to the world-frame decoder", "decode world-frame", chunk, 1, "",
       "wire-codec: error: protocol packet has the wrong message kind\n"},
      {"a chunk to the elimination decoder", "decode elimination-events", chunk, 1, "",
       "wire-codec: error: protocol packet has the wrong message kind\n"},
      {"a chunk to the projectile-events decoder", "decode projectile-events", chunk, 1, "",
       "wire-codec: error: protocol packet has the wrong message kind\n"},
      {"1,121 bytes", "decode replication-kind", std::string(2242, '0'), 1, "",
       "wire-codec: error: protocol packet exceeds a fixed codec bound\n"},
      {"closed at once", "decode world-frame", "9fff", 1, "",
       "wire-codec: error: protocol packet has the wrong message kind\n"},
      {"an empty frame to the projectile decoder", "decode projectile-frame", "9fff", 1, "",
       "wire-codec: error: protocol packet is missing message kind\n"},
  };
  for (const Row& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, row.status) << row.name;
    EXPECT_EQ(outcome.out, row.out) << row.name;
    EXPECT_EQ(outcome.err, row.err) << row.name;
  }
}

TEST(WireCodecReplication, FramesTheConstructorsRefuseExitOne) {
  const std::string small = ship_json(3, false);
  struct Row {
    const char* name;
    std::string arguments;
    std::string input;
    std::string err;
  };
  const std::string world = "chunk world-frame --epoch 1" + kChunkOptions;
  const std::string projectile = "chunk projectile-frame" + kChunkOptions;
  // Errors inside one record begin with its place, such as s[0] or p[0], while errors of the frame
  // as a whole have no such prefix. The 25 ships all have id 3, yet the capacity error is the one
  // reported, so the count is tested before the order. Several rows sit one step past a limit: id
  // 24, identity 100 with kind 0, and charge 1001.
  const Row rows[] = {
      {"player id 24", world, world_json(0, {ship_json(24, false)}), "s[0].i: expected an integer in 0..=23"},
      {"ships out of order", world, world_json(0, {ship_json(4, false), ship_json(2, false)}),
       "snapshot identities are not strictly ordered"},
      {"tick -1", world, world_json(-1, {small}), "snapshot timeline is outside the protocol-18 signed range"},
      {"epoch -1", "chunk world-frame --epoch -1" + kChunkOptions, world_json(0, {small}),
       "snapshot timeline is outside the protocol-18 signed range"},
      {"rotation 40000", world, world_json(0, {"{\"i\":0,\"sf\":1,\"x\":0,\"y\":0,\"z\":0,\"qw\":40000,\"qx\":0,"
                                               "\"qy\":0,\"qz\":0,\"vx\":0,\"vy\":0,\"vz\":0,\"s\":0,\"a\":0,\"e\":0}"}),
       "s[0]: ship rotation is outside its quantized range"},
      {"u without uc", world, world_json(0, {small.substr(0, small.size() - 1) + ",\"u\":4}"}),
       "s[0]: owner acknowledgement and historical motion checkpoint are incomplete"},
      {"an impact of sequence 0", world, world_json(0, {small.substr(0, small.size() - 1) + ",\"r\":65535}"}),
       "s[0]: ship collision impact is outside the compact sequenced wire range"},
      {"missing x", world, world_json(0, {"{\"i\":0,\"sf\":1}"}), "s[0]: missing \"x\""},
      {"unknown key", world, world_json(0, {small.substr(0, small.size() - 1) + ",\"zz\":1}"}),
       "s[0]: unknown key \"zz\""},
      {"a fraction", world, world_json(0, {small.substr(0, small.size() - 1) + ",\"m\":1.5}"}),
       "s[0].m: expected an integer in 0..=4294967295"},
      {"25 ships", world, world_json(0, std::vector<std::string>(25, small)), "snapshot exceeds its fixed entity capacity"},
      {"plasma identity 100", projectile, "{\"t\":0,\"p\":[{\"i\":100,\"k\":0,\"o\":-1,\"m\":0,\"x\":0,\"y\":0,"
                                          "\"z\":0,\"vx\":0,\"vy\":0,\"vz\":0}]}",
       "p[0]: projectile identity is outside the fixed pool namespace for its kind"},
      {"charge 1001", projectile, "{\"t\":0,\"p\":[{\"i\":1,\"k\":0,\"o\":-1,\"m\":0,\"x\":0,\"y\":0,\"z\":0,"
                                  "\"vx\":0,\"vy\":0,\"vz\":0,\"c\":1001}]}",
       "p[0]: snapshot permille value is outside 0..=1000"},
      {"records out of order", projectile,
       "{\"t\":0,\"p\":[" + projectile_json(5, false) + "," + projectile_json(3, false) + "]}",
       "snapshot identities are not strictly ordered"},
      {"no p", projectile, "{\"t\":0}", "frame.p: expected an array"},
  };
  for (const Row& row : rows) {
    const auto outcome = wire_codec(row.arguments, row.input);
    EXPECT_EQ(outcome.status, 1) << row.name;
    // A refused frame must print no packets at all, not even those that could have been cut before
    // the bad record.
    EXPECT_EQ(outcome.out, "") << row.name;
    EXPECT_EQ(outcome.err, "wire-codec: error: " + row.err + "\n") << row.name;
  }
}

TEST(WireCodecReplication, BadCommandLinesAndInputsExitTwo) {
  // The frame itself is legal, so the refusals below come from the arguments.
  const std::string frame = world_json(0, {ship_json(0, false)});
  // Exit code 2 is for command lines and text that cannot be read, and 1 is for frames that can be
  // read but break a protocol rule. The ack 4294967296 is one more than 32 bits hold, one token
  // has upper-case digits, and a repeated `--epoch` is refused even though both of its values are
  // good.
  const std::string rows[] = {
      "chunk",
      "chunk strategic-snapshot --sequence 1 --ack 0 --st " + kToken,
      "chunk world-frame --sequence 1 --ack 0 --st " + kToken,           // no epoch
      "chunk world-frame --epoch 1 --ack 0 --st " + kToken,              // no sequence
      "chunk world-frame --epoch 1 --sequence 0 --ack 0 --st " + kToken,  // sequence 0
      "chunk world-frame --epoch 1 --sequence 1 --ack 4294967296 --st " + kToken,
      "chunk world-frame --epoch 1 --sequence 1 --ack 0 --st 0123456789ABCDEF0123456789abcdef",
      "chunk world-frame --epoch 1 --epoch 2 --sequence 1 --ack 0 --st " + kToken,
      "chunk world-frame --epoch 1 --sequence 1 --ack 0 --st",
      "chunk world-frame --epoch x --sequence 1 --ack 0 --st " + kToken,
      "decode strategic-snapshot-chunk",
  };
  for (const std::string& arguments : rows) {
    const auto outcome = wire_codec(arguments, frame);
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_EQ(outcome.out, "") << arguments;
    EXPECT_TRUE(outcome.err.starts_with("wire-codec: ") || outcome.err.starts_with("usage: ")) << outcome.err;
    // The first newline must also be the last character, so the message is exactly one line. An
    // empty text would pass this comparison, because both sides would be npos; the prefix check
    // before it rules that out.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  }
  // The object is cut off after its first pair, so parsing fails before any frame rule is looked
  // at.
  const auto not_json = wire_codec("chunk world-frame --epoch 1" + kChunkOptions, "{\"t\":0,");
  EXPECT_EQ(not_json.status, 2);
  // The text after the prefix comes from the JSON parser, so it is left unchecked.
  EXPECT_TRUE(not_json.err.starts_with("wire-codec: standard input is not JSON: ")) << not_json.err;
}

}  // namespace

}  // namespace replication_commands_test
