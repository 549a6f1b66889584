// Projectile records and frames: the centimetre quantiser, identity
// namespaces, frame validation, the cut of a tick's set by encoded size (its
// agreement with frames of 18 for small records, and the largest records),
// and the packet codec with its rows.
#include "qorv_protocol/projectile_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/quantize_centimetres.h"
#include "replication_samples.h"

namespace projectile_frame_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using Err = SnapshotValueError;
using PK = ReplicatedProjectileKind;

// The rule is floor(metres * 100 + 0.5) in float, so halves go up, towards positive infinity:
// -0.005 gives -0.5 + 0.5 = 0, whereas -0.006 gives -0.1 and so -1. Results outside 32 bits stop
// at the nearest limit, and NaN becomes 0.
TEST(QuantizeCentimetres, RoundsHalfUpInSinglePrecisionAndSaturates) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Two rows depend on float spacing. 21474836 * 100 is 2147483600, whose nearest float is 2^31,
  // one past the maximum, so it saturates. 43884.5625 * 100 is 4388456.25, which rounds to
  // 4388456.0 first; adding 0.5 and flooring keeps 4388456, while a fused step would round
  // 4388456.75 up to 4388457.
  const std::pair<float, std::int32_t> rows[] = {
      {0.0f, 0},          {-0.0f, 0},           {0.004f, 0},        {0.005f, 1},
      {-0.005f, 0},       {-0.006f, -1},        {1.234f, 123},      {-1.235f, -123},
      {655.36f, 65536},   {-655.37f, -65537},   {21474836.0f, kMax}, {-21474837.0f, kMin},
      {INFINITY, kMax},   {-INFINITY, kMin},    {NAN, 0},
      // The product is rounded to single precision before the half is
      // added: a fused multiply-add would give 4388457.
      {43884.5625f, 4388456},
  };
  for (const auto& [metres, centimetres] : rows) EXPECT_EQ(quantize_centimetres(metres), centimetres) << metres;
}

// Each kind has its own range of identities: plasma takes 0 to 99, both rocket kinds share 1000 to
// 1071, and flares end at 2023. An identity that is valid for one kind is refused for another, as
// 1000 is for a flare.
TEST(ReplicatedProjectile, IdentityNamespacesAndCharge) {
  struct Row {
    std::int32_t identity;
    PK kind;
    std::uint16_t charge;
    std::optional<Err> error;
  };
  // The rows sit on both sides of each limit. The last one breaks two rules, identity 100 and
  // charge 1001, and expects the identity error, so the identity is checked before the charge.
  const Row rows[] = {
      {0, PK::Plasma, 0, std::nullopt},
      {99, PK::Plasma, 1000, std::nullopt},
      {100, PK::Plasma, 0, Err::ProjectileIdentity},
      {1000, PK::KineticRocket, 0, std::nullopt},
      {1071, PK::EmpRocket, 0, std::nullopt},
      {1072, PK::EmpRocket, 0, Err::ProjectileIdentity},
      {999, PK::KineticRocket, 0, Err::ProjectileIdentity},
      {2023, PK::DecoyFlare, 0, std::nullopt},
      {1000, PK::DecoyFlare, 0, Err::ProjectileIdentity},
      {2024, PK::DecoyFlare, 0, Err::ProjectileIdentity},
      {-1, PK::Plasma, 0, Err::ProjectileIdentity},
      {-1, PK::KineticRocket, 0, Err::ProjectileIdentity},
      {-1, PK::DecoyFlare, 0, Err::ProjectileIdentity},
      {std::numeric_limits<std::int32_t>::min(), PK::Plasma, 0, Err::ProjectileIdentity},
      {5, PK::Plasma, 1001, Err::Permille},
      {100, PK::Plasma, 1001, Err::ProjectileIdentity},
  };
  for (const Row& row : rows) {
    // Only the three fields under test are set. The defaults of the others must be valid, or the
    // accepted rows would fail.
    ReplicatedProjectile p;
    p.identity = row.identity;
    p.kind = row.kind;
    p.charge = row.charge;
    const auto checked = ReplicatedProjectile::try_new(p);
    if (row.error) {
      EXPECT_EQ(checked, std::unexpected(*row.error)) << row.identity;
    } else {
      EXPECT_EQ(checked, p) << row.identity;
    }
  }
}

// A frame needs a tick of at least 0, an index below a count of 1 to 14, at most 18 records, and
// strictly ascending identities. The row with tick -1 also has a bad index and 19 records, which
// shows that the tick is judged first.
TEST(ProjectileFrame, TryNewChecksInOrder) {
  const auto set = small_projectile_set();
  // These spans only view the set, and the rows below copy the spans, not the records, so the set
  // has to live until the loop is done.
  const std::span<const ReplicatedProjectile> eighteen(set.data(), 18);
  const std::span<const ReplicatedProjectile> nineteen(set.data(), 19);
  // Equal neighbours are refused as well as falling ones: the order is strict, and so an identity
  // can appear only once in a frame.
  const ReplicatedProjectile same[] = {set[5], set[5]};
  const ReplicatedProjectile descending[] = {set[5], set[3]};
  struct Row {
    const char* name;
    std::int64_t tick;
    std::uint8_t index, count;
    std::span<const ReplicatedProjectile> records;
    std::optional<Err> error;
  };
  // The index counts from 0, so 13 of 14 is the last legal frame and 3 of 3 is already past the
  // end. A frame without records is valid.
  const Row rows[] = {
      {"18 records", 0, 0, 1, eighteen, std::nullopt},
      {"last of 14", 0, 13, 14, eighteen, std::nullopt},
      {"index 10 of 11", 0, 10, 11, eighteen, std::nullopt},
      {"count 15", 0, 0, 15, eighteen, Err::Chunk},
      {"count 0", 0, 0, 0, eighteen, Err::Chunk},
      {"index equal to count", 0, 3, 3, eighteen, Err::Chunk},
      {"tick -1 first", -1, 3, 3, nineteen, Err::Timeline},
      {"19 records", 0, 0, 1, nineteen, Err::Capacity},
      {"same identity twice", 0, 0, 1, same, Err::Ordering},
      {"5 then 3", 0, 0, 1, descending, Err::Ordering},
      {"no records", 7, 0, 1, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto frame = ProjectileFrame::try_new(row.tick, row.index, row.count, row.records);
    if (row.error) {
      EXPECT_EQ(frame.error(), *row.error) << row.name;
    } else {
      // Stops on a refusal, since the next line looks inside the frame.
      ASSERT_TRUE(frame) << row.name;
      EXPECT_TRUE(std::ranges::equal(frame->projectiles(), row.records)) << row.name;
    }
  }
}

// Every frame of a tick's set, each encoded with the largest header, decoded
// again and joined in order.
std::vector<ReplicatedProjectile> send_and_join(std::span<const ReplicatedProjectile> set, std::int64_t tick,
                                                std::vector<std::size_t>* sizes = nullptr) {
  std::vector<ReplicatedProjectile> joined;
  // Room for the largest number of frames a cut may return. The cut reports how many it filled,
  // and only those are read below.
  std::array<ProjectileFrame, ProjectileFrame::kMaxChunks> frames;
  const auto count = ProjectileFrame::cut(tick, set, frames);
  EXPECT_TRUE(count);
  // The count computed without writing frames must agree with the real cut for the same set.
  EXPECT_EQ(ProjectileFrame::cut_count(set), count);
  // The test on count guards the dereference. The failed expectation above does not end the
  // function, and ASSERT macros cannot be used in one that returns a value.
  for (std::uint8_t index = 0; count && index < *count; ++index) {
    const ProjectileFrame& frame = frames[index];
    EXPECT_EQ(frame.chunk_index(), index);
    EXPECT_EQ(frame.tick(), tick);
    // The largest header leaves the least room for records. A cut that fits with it also fits with
    // a shorter header, which is why the size check below uses it.
    const auto packet = ProjectileFramePacketCodec::encode({largest_header(), frame});
    EXPECT_TRUE(packet) << int{index} << " of " << int{*count};
    // A refused packet has no bytes to decode. Leaving the loop makes the joined list too short,
    // so the caller's comparison fails too.
    if (!packet) break;
    EXPECT_LE(packet->size(), 1120u);
    const auto decoded = ProjectileFramePacketCodec::decode(packet->bytes());
    EXPECT_TRUE(decoded);
    EXPECT_EQ(decoded->frame, frame);
    // Every frame repeats the total, so any one of them tells how many belong to the tick.
    EXPECT_EQ(decoded->frame.chunk_count(), *count);
    if (sizes) sizes->push_back(decoded->frame.projectiles().size());
    // Nothing is sorted here: the frames in index order must restore the set exactly, with no
    // record lost, repeated or moved.
    joined.insert(joined.end(), decoded->frame.projectiles().begin(), decoded->frame.projectiles().end());
  }
  return joined;
}

// For small records the limit of 18 is reached before the byte limit. The 196 records therefore
// give ten full frames, 180 records, and a last one of 16.
TEST(ProjectileFrame, SmallSetsAreCutIntoFramesOfEighteen) {
  const auto set = small_projectile_set();
  std::vector<std::size_t> sizes;
  EXPECT_EQ(send_and_join(set, 77, &sizes), set);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 16}));
  // Sizes at and just past a full frame. The expected count rounds up: 19 records give (19 + 17) /
  // 18 = 2 and 37 give 3. For 0 the division gives 0, and the max raises it to the one frame that
  // even an empty set gets.
  for (const std::size_t n : {0u, 1u, 18u, 19u, 36u, 37u}) {
    const std::span<const ReplicatedProjectile> part(set.data(), n);
    EXPECT_EQ(ProjectileFrame::cut_count(part), std::max<std::size_t>(1, (n + 17) / 18)) << n;
    EXPECT_TRUE(std::ranges::equal(send_and_join(part, 0), part)) << n;
  }
  std::array<ProjectileFrame, ProjectileFrame::kMaxChunks> frames;
  // The single frame of an empty set still carries the tick and a count of 1, so a tick without
  // projectiles can be sent like any other.
  EXPECT_EQ(ProjectileFrame::cut(5, {}, frames), 1);
  EXPECT_EQ(frames[0].tick(), 5);
  EXPECT_EQ(frames[0].chunk_count(), 1);
  EXPECT_TRUE(frames[0].projectiles().empty());
}

// 196 projectiles beyond ±655.36 m (five-byte coordinates), charged: 18 to a
// frame would not fit 1,120 bytes, so the packet would be refused; the cut by
// size keeps every frame within the bound in at most 14 frames.
TEST(ProjectileFrame, TheLargestSetIsCutWithinTheBound) {
  const auto set = large_projectile_set();
  // Making the frame succeeds, because try_new counts records and not bytes. The size limit only
  // shows when the packet is encoded.
  const auto eighteen = ProjectileFrame::try_new(0, 0, 11, std::span(set.data(), 18));
  EXPECT_EQ(ProjectileFramePacketCodec::encode({header(), *eighteen}).error(), ProtocolCodecError::capacity());
  std::vector<std::size_t> sizes;
  // The largest tick also has the longest encoding, so the frames are cut and encoded with as
  // little room as possible.
  EXPECT_EQ(send_and_join(set, std::numeric_limits<std::int64_t>::max(), &sizes), set);
  EXPECT_LE(sizes.size(), ProjectileFrame::kMaxChunks);
  // Why 15: with 123 bytes around the records and at most 66 for each, 15 take 123 + 990 = 1113
  // bytes and fit 1120, while 16 could need 1179. At 15 to a frame 196 records need 14 frames,
  // exactly the limit. The last frame is left out because it holds the remainder.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], 15u) << i;
  EXPECT_EQ(encoded_projectile_bytes(set.back()), 66u);  // the largest map of a valid record
  EXPECT_EQ(projectile_frame_overhead(), 123u);
  // Mixed sets: every frame but the last keeps at least 15 records.
  for (std::uint32_t mask = 1; mask < 200; mask += 13) {
    std::vector<ReplicatedProjectile> mixed;
    // Taking record i from either set relies on the two sets having matching positions: the
    // mixture must still ascend by identity, or the cut would refuse it.
    for (std::size_t i = 0; i < set.size(); ++i) mixed.push_back((i * mask) % 7 < 3 ? set[i] : small_projectile_set()[i]);
    EXPECT_EQ(send_and_join(mixed, 1), mixed) << mask;
  }
}

TEST(ProjectileFrame, CutRefusals) {
  auto set = small_projectile_set();
  std::array<ProjectileFrame, ProjectileFrame::kMaxChunks> frames;
  // The order is broken far behind the first frame, so the cut has to check the whole set and not
  // just the records it handles first.
  std::swap(set[40], set[41]);
  // The set is out of order as well, so this also shows that the tick is checked before the order.
  EXPECT_EQ(ProjectileFrame::cut(-1, set, frames).error(), Err::Timeline);
  EXPECT_EQ(ProjectileFrame::cut(0, set, frames).error(), Err::Ordering);
  EXPECT_EQ(ProjectileFrame::cut_count(set).error(), Err::Ordering);
  // Records that try_new never makes (identities past every namespace) can
  // outgrow 14 frames; the cut refuses them rather than wrap the count.
  std::vector<ReplicatedProjectile> many;
  // Plain initialisation skips the checks of try_new. The identities ascend, so the order is fine,
  // but 14 frames of 18 hold only 252 records and 300 are given.
  for (std::int32_t i = 0; i < 300; ++i) many.push_back(ReplicatedProjectile{.identity = i});
  EXPECT_EQ(ProjectileFrame::cut_count(many).error(), Err::Capacity);
  EXPECT_EQ(ProjectileFrame::cut(0, many, frames).error(), Err::Capacity);
  // The same array went through all three refused cuts above, so none of them may have left a
  // partial result in it.
  EXPECT_EQ(frames[0], ProjectileFrame());  // nothing written on a refusal
}

// Unlike an event's player, the owner is always written: the flare's missing owner appears as -1,
// byte 20. The charge is written only when it is not 0, after the velocity.
TEST(ProjectileFrameCodec, GoldenPacket) {
  // The values need integer heads of different lengths: velocity 1 is 01, y -200 is stored as 199
  // in 38c7, and z 70000 takes the five bytes 1a00011170.
  ReplicatedProjectile plasma{.identity = 7, .position = {100, -200, 70000}, .velocity = {0, 1, -1}, .charge = 600,
                              .kind = PK::Plasma, .team = ReplicatedTeam::A, .owner = 5};
  ReplicatedProjectile flare{.identity = 2001, .position = {0, 0, 0}, .velocity = {0, 0, 0}, .charge = 0,
                             .kind = PK::DecoyFlare, .team = ReplicatedTeam::B, .owner = std::nullopt};
  const ReplicatedProjectile records[] = {plasma, flare};
  const ProjectileFramePacket packet{header(), *ProjectileFrame::try_new(300, 1, 2, records)};
  // Derived by hand from the key tables.
  const Bytes golden = packet_with_frame(
      "projectile-frame",
      hex_bytes("bf 6174 19012c 6163 01 616e 02 6170 9f "
                "bf 6169 07 616b 00 616f 05 616d 01 6178 1864 6179 38c7 617a 1a00011170 627678 00 627679 01 62767a 20 "
                "6163 190258 ff "
                "bf 6169 1907d1 616b 03 616f 20 616d 02 6178 00 6179 00 617a 00 627678 00 627679 00 62767a 00 ff "
                "ff ff"));
  const auto encoded = ProjectileFramePacketCodec::encode(packet);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(golden));
  // The handwritten bytes must give back the same packet, with -1 read as no owner and the flare's
  // missing "c" as charge 0.
  EXPECT_EQ(ProjectileFramePacketCodec::decode(golden), packet);
}

// As the error names show, a value that a key cannot hold is reported under that key, and a
// readable value that breaks a rule under the whole item. Count 256 does not fit 8 bits and gives
// "frame.n"; count 15 fits but exceeds 14 and gives "frame". A missing or oversized coordinate is
// reported for the position as a whole.
TEST(ProjectileFrameCodec, DecoderRows) {
  using E = ProtocolCodecError;
  // A valid record map, for rows to change.
  const PairList base{{{"i", cbor_int(7)}, {"k", cbor_uint(0)}, {"o", cbor_int(-1)}, {"m", cbor_uint(1)},
                       {"x", cbor_int(1)}, {"y", cbor_int(2)}, {"z", cbor_int(3)}, {"vx", cbor_int(4)},
                       {"vy", cbor_int(5)}, {"vz", cbor_int(6)}}};
  auto set = [&base](const std::string& key, const Bytes& value) { return PairList(base).set(key, value).map(); };
  auto erase = [&base](const std::string& key) { return PairList(base).erase(key).map(); };
  const Bytes record = base.map();
  auto frame_of = [](const Bytes& pairs) { return packet_with_frame("projectile-frame", map_of(pairs)); };
  // The index is fixed at 0, so with the default count of 1 the frame is valid and only the
  // records can cause a refusal. The count rows pass their own value.
  auto with_records = [&frame_of](const Bytes& records, std::uint64_t count = 1) {
    return frame_of(concat({pair("t", cbor_uint(9)), pair("c", cbor_uint(0)), pair("n", cbor_uint(count)),
                            pair("p", concat({Bytes{0x9F}, records, Bytes{0xFF}}))}));
  };
  auto with_record = [&with_records](const Bytes& one) { return with_records(one); };
  Bytes nineteen;
  // The identities 0 to 18 ascend and are all valid for plasma, so neither order nor range can be
  // the reason for the refusal, only the number of records.
  for (int i = 0; i < 19; ++i) nineteen = concat({nineteen, set("i", cbor_int(i))});
  struct Row {
    const char* name;
    Bytes input;
    std::optional<E> error;
  };
  // The row with owner 24 and nothing else fixes when errors arise: a bad value is refused as soon
  // as it is read, before the decoder looks for missing keys.
  const Row rows[] = {
      {"the base record", with_record(record), std::nullopt},
      {"no records", with_records({}), std::nullopt},
      {"charge 1000", with_record(set("c", cbor_uint(1000))), std::nullopt},
      {"charge 1001", with_record(set("c", cbor_uint(1001))), E::invalid_field("projectile")},
      {"charge 70000", with_record(set("c", cbor_uint(70000))), E::invalid_field("projectile.c")},
      {"charge -1", with_record(set("c", cbor_int(-1))), E::invalid_field("projectile.c")},
      {"no owner key", with_record(erase("o")), E::missing_field("projectile.o")},
      {"owner -2", with_record(set("o", cbor_int(-2))), E::invalid_field("projectile.o")},
      {"owner 24", with_record(set("o", cbor_uint(24))), E::invalid_field("projectile.o")},
      {"owner 23", with_record(set("o", cbor_uint(23))), std::nullopt},
      {"owner 24 before a missing identity", with_record(concat({Bytes{0xA1}, pair("o", cbor_uint(24))})),
       E::invalid_field("projectile.o")},
      {"no identity", with_record(erase("i")), E::missing_field("projectile.i")},
      {"identity beyond 32 bits", with_record(set("i", cbor_uint(4294967296))), E::invalid_field("projectile.i")},
      {"identity 100 plasma", with_record(set("i", cbor_uint(100))), E::invalid_field("projectile")},
      {"no kind", with_record(erase("k")), E::missing_field("projectile.k")},
      {"kind 4", with_record(set("k", cbor_uint(4))), E::invalid_field("projectile.k")},
      {"no team", with_record(erase("m")), E::missing_field("projectile.m")},
      {"team 3", with_record(set("m", cbor_uint(3))), E::invalid_field("projectile.m")},
      {"no y", with_record(erase("y")), E::missing_field("projectile.position")},
      {"z beyond 32 bits", with_record(set("z", cbor_int(-2147483649))), E::invalid_field("projectile.position")},
      {"no vx", with_record(erase("vx")), E::missing_field("projectile.velocity")},
      {"vx twice", with_record(PairList(base).add("vx", cbor_int(4)).map()), E::invalid_field("projectile.vx")},
      {"unknown key", with_record(set("w", cbor_uint(7))), std::nullopt},
      {"19 records", with_records(nineteen), E::capacity()},
      {"two of identity 7", with_records(concat({record, record})), E::invalid_field("frame")},
      {"identities 5 then 3", with_records(concat({set("i", cbor_int(5)), set("i", cbor_int(3))})),
       E::invalid_field("frame")},
      {"count 14", with_records(record, 14), std::nullopt},
      {"count 15", with_records(record, 15), E::invalid_field("frame")},
      {"count 0", with_records(record, 0), E::invalid_field("frame")},
      {"count 256", with_records(record, 256), E::invalid_field("frame.n")},
      {"no p", frame_of(concat({pair("t", cbor_uint(9)), pair("c", cbor_uint(0)), pair("n", cbor_uint(1))})),
       E::missing_field("frame.p")},
      {"no t", frame_of(concat({pair("c", cbor_uint(0)), pair("n", cbor_uint(1)), pair("p", Bytes{0x80})})),
       E::missing_field("frame.t")},
      {"t -1", frame_of(concat({pair("t", cbor_int(-1)), pair("c", cbor_uint(0)), pair("n", cbor_uint(1)),
                                pair("p", Bytes{0x80})})),
       E::invalid_field("frame.t")},
      {"no c", frame_of(concat({pair("t", cbor_uint(9)), pair("n", cbor_uint(1)), pair("p", Bytes{0x80})})),
       E::missing_field("frame.c")},
      {"c -1", frame_of(concat({pair("t", cbor_uint(9)), pair("c", cbor_int(-1)), pair("n", cbor_uint(1)),
                                pair("p", Bytes{0x80})})),
       E::invalid_field("frame.c")},
      {"no n", frame_of(concat({pair("t", cbor_uint(9)), pair("c", cbor_uint(0)), pair("p", Bytes{0x80})})),
       E::missing_field("frame.n")},
      {"p twice", frame_of(concat({pair("p", Bytes{0x80}), pair("p", Bytes{0x80})})), E::invalid_field("frame.p")},
      {"an empty packet frame", Bytes{0x80}, E::missing_field("message kind")},
  };
  for (const Row& row : rows) {
    const auto decoded = ProjectileFramePacketCodec::decode(row.input);
    std::optional<E> error;
    if (!decoded) error = decoded.error();
    // One comparison serves accepted and refused rows alike, and the message names the error that
    // actually came.
    EXPECT_EQ(error, row.error) << row.name << ": " << (error ? debug_string(*error) : "accepted");
  }
  // No owner is written as -1, and charge 0 not at all.
  const auto decoded = ProjectileFramePacketCodec::decode(with_record(record));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->frame.projectiles()[0].owner);
  EXPECT_EQ(decoded->frame.projectiles()[0].charge, 0);
  const auto again = ProjectileFramePacketCodec::encode(*decoded);
  // Encoding the decoded packet again must write the missing owner explicitly, since the decoder
  // refuses a record that has no "o".
  EXPECT_NE(hex_of(again->bytes()).find(hex_of(pair("o", cbor_int(-1)))), std::string::npos);
  // "vz" directly followed by the end of the map proves that no "c" was written, because a charge
  // would stand between the two.
  EXPECT_NE(hex_of(again->bytes()).find(hex_of(concat({pair("vz", cbor_int(6)), Bytes{0xFF}}))), std::string::npos);
}

}  // namespace

}  // namespace projectile_frame_test
