// Decoding and encoding allocate nothing: every checked-in fuzz input goes
// through both inspections, every message decoder (the server's reading of a
// hello included), the server configuration's kind check, the bare offer map
// and the bare skipper, and every accepted message through its encoder, under
// the counting allocator;
// so do the handshake encoder and a server's whole replication of one tick.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/files.h"
#include "replication_samples.h"
#include "strategic_samples.h"

namespace corpus_allocation_test {
namespace {

using namespace qorv_protocol;

std::vector<std::vector<std::uint8_t>> corpus_inputs() {
  std::vector<std::vector<std::uint8_t>> inputs;
  const std::filesystem::path root = std::filesystem::path(QORV_SOURCE_DIR) / "gameplay/qorv-protocol/fuzz/corpus";
  for (const auto& file : qorv_testing::files_below(root)) inputs.push_back(qorv_testing::read_file(file));
  return inputs;
}

// Whether `Codec` accepts `input` and encodes it again.
template <typename Codec>
bool reencodes(std::span<const std::uint8_t> input) {
  const auto packet = Codec::decode(input);
  return packet && Codec::encode(*packet).has_value();
}

TEST(CorpusAllocation, DecodingAndReencodingTheCorporaAllocatesNothing) {
  const auto inputs = corpus_inputs();
  ASSERT_GT(inputs.size(), 40u);
  std::size_t accepted = 0;
  std::uint64_t allocations = 0;
  for (const auto& input : inputs) {
    const std::uint64_t before = qorv_testing::allocation_count();
    const auto kind = client_packet_kind::inspect(input);
    const auto control = ClientControlPacketCodec::decode(input);
    const auto message = InputPacketCodec::decode(input);
    const auto challenge = AddressChallengePacketCodec::decode(input);
    const auto hello = OfficialHandshakePacketCodec::decode(input);
    const auto reset = SessionResetPacketCodec::decode(input);
    const auto query = DiscoveryPacketCodec::decode_query(input);
    const auto advertisement = DiscoveryPacketCodec::decode_advertisement(input);
    Decoder offer_reader(input);
    const auto offer = decode_map_offer(offer_reader);
    Decoder skipper(input);
    const auto skipped = skipper.skip_at_depth(0);
    if (control) accepted += ClientControlPacketCodec::encode(*control).has_value();
    if (message) accepted += InputPacketCodec::encode(*message).has_value();
    if (reset) accepted += SessionResetPacketCodec::encode(*reset).has_value();
    if (challenge) accepted += AddressChallengePacketCodec::encode(*challenge).has_value();
    accepted += hello.has_value();
    accepted += server_replication_packet_kind::inspect(input).has_value();
    accepted += reencodes<WorldFramePacketCodec>(input) + reencodes<WorldFrameChunkPacketCodec>(input) +
                reencodes<ProjectileFramePacketCodec>(input) + reencodes<ProjectileEventsPacketCodec>(input) +
                reencodes<EliminationEventsPacketCodec>(input);
    accepted += reencodes<TrustedHandshakePacketCodec>(input) + reencodes<ServerConfigPacketCodec>(input);
    if (query) accepted += DiscoveryPacketCodec::encode_query(*query).has_value();
    if (advertisement) accepted += DiscoveryPacketCodec::encode_advertisement(*advertisement).has_value();
    if (offer) {
      Encoder<kMessageCapacity> out;
      accepted += encode_map_offer(out, *offer).has_value();
    }
    accepted += ServerConfigPacketCodec::has_message_kind(input).has_value();
    accepted += reencodes<LobbySnapshotChunkPacketCodec>(input) + reencodes<StrategicSnapshotChunkPacketCodec>(input) +
                reencodes<LobbyStateCodec>(input);
    if (const auto strategic = StrategicStateCodec::decode(input)) {
      accepted += StrategicStateCodec::encode_for_publication(*strategic).has_value();
    }
    allocations += qorv_testing::allocation_count() - before;
    accepted += kind.has_value() + skipped.has_value();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(accepted, inputs.size());  // the corpora hold mostly accepted packets

  // The counter does count in this binary (the volatile keeps the
  // allocation from being optimised away).
  const std::uint64_t before = qorv_testing::allocation_count();
  static int* volatile probe = nullptr;
  probe = new int(1);
  delete probe;
  EXPECT_GT(qorv_testing::allocation_count(), before);
}

TEST(CorpusAllocation, TheHandshakeEncoderAllocatesNothing) {
  OfficialHandshakePacket hello{*ClientKeyShareText::try_new(std::string(64, 'a')),
                                *PacketProofText::try_new(std::string(64, 'b')),
                                *HandshakeNonce::try_new(std::string(32, 'c')),
                                *HandshakeIdentity::try_admission_ticket(std::string(700, 't')),
                                ShipCatalogueIdentity{},
                                RequestedSession::try_new("arena"),
                                18,
                                5,
                                *ProtocolText<64>::try_new("build"),
                                ProtocolText<32>::try_new("CROWN"),
                                AddressCookieText::try_new(std::string(64, 'd'))};
  const std::uint64_t before = qorv_testing::allocation_count();
  const auto encoded = OfficialHandshakePacketCodec::encode(hello);
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  EXPECT_TRUE(encoded);
}

// One tick of a server with 24 peers at the worst case: each peer's owner
// copy tried whole and then sent in chunks, the projectile set cut and sent,
// and a frame of eliminations.
TEST(CorpusAllocation, ReplicatingATickAllocatesNothing) {
  using namespace qorv_protocol_test;
  std::array<ReplicatedShip, 24> ships;
  for (std::uint8_t id = 0; id < 24; ++id) ships[id] = largest_ship(id);
  const auto frame = WorldFrame::try_new(600, ships);
  const auto projectiles = large_projectile_set();
  const ReplicatedShip owners[] = {with_owner_fields(largest_ship(0)), with_owner_fields(largest_ship(23))};
  ASSERT_TRUE(frame);
  const std::uint64_t before = qorv_testing::allocation_count();
  std::size_t packets = 0;
  for (const ReplicatedShip& owner : owners) {
    const auto copy = frame->with_replacement_ship(owner);
    if (!WorldFramePacketCodec::encode({header(), *copy})) {
      for (std::uint8_t c = 0; c < copy->chunk_count(); ++c) {
        packets += WorldFrameChunkPacketCodec::encode({header(), *copy->chunk(1, c)}).has_value();
      }
    }
    std::array<ProjectileFrame, ProjectileFrame::kMaxChunks> frames;
    const auto count = ProjectileFrame::cut(600, projectiles, frames);
    for (std::uint8_t c = 0; c < *count; ++c) {
      packets += ProjectileFramePacketCodec::encode({header(), frames[c]}).has_value();
    }
  }
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  EXPECT_EQ(packets, 2u * (5 + 14));  // five chunks and fourteen projectile frames each
}

// A strategic publication at the busiest: the ladder down to the level that
// fits, every piece in its packet, and the receiver's decode.
TEST(CorpusAllocation, PublishingTheStrategicStateAllocatesNothing) {
  using namespace qorv_protocol_test;
  const auto state = busy_sample(32).build();
  ASSERT_TRUE(state);
  const std::uint64_t before = qorv_testing::allocation_count();
  const auto published = StrategicStateCodec::encode_for_publication(*state);
  std::size_t packets = 0;
  for (std::uint8_t c = 0; published && c < published->encoded.chunk_count(); ++c) {
    packets += StrategicSnapshotChunkPacketCodec::encode({header(), *published->encoded.chunk(1, 600, c)}).has_value();
  }
  const auto decoded = StrategicStateCodec::decode(published->encoded.bytes());
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  ASSERT_TRUE(published && decoded);
  EXPECT_EQ(published->level, 3);  // the pending reservations keep their marks
  EXPECT_EQ(packets, 11u);
}

}  // namespace

}  // namespace corpus_allocation_test
