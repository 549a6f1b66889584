// Decoding and encoding allocate nothing: every checked-in fuzz input goes
// through inspection, every message decoder and the bare skipper, and every
// accepted message through its encoder, under the counting allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/files.h"

namespace {

using namespace qorv_protocol;

std::vector<std::vector<std::uint8_t>> corpus_inputs() {
  std::vector<std::vector<std::uint8_t>> inputs;
  const std::filesystem::path root = std::filesystem::path(QORV_SOURCE_DIR) / "gameplay/qorv-protocol/fuzz/corpus";
  for (const auto& file : qorv_testing::files_below(root)) inputs.push_back(qorv_testing::read_file(file));
  return inputs;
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
    const auto reset = SessionResetPacketCodec::decode(input);
    Decoder skipper(input);
    const auto skipped = skipper.skip_at_depth(0);
    if (control) accepted += ClientControlPacketCodec::encode(*control).has_value();
    if (message) accepted += InputPacketCodec::encode(*message).has_value();
    if (reset) accepted += SessionResetPacketCodec::encode(*reset).has_value();
    accepted += challenge.has_value();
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

}  // namespace
