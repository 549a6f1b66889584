// Every temporary secret goes through the host's cleanse_secret, on success
// and on failure: a recording PacketCrypto notes each buffer handed to the
// host and each buffer cleansed, and every row checks the temporaries of its
// operation by address and length.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorv_session/handshake_auth.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "qorv_session/transcript.h"
#include "session_test_support.h"

namespace cleansing_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using qorv_protocol::SessionToken;
using CryptoKind = PacketCryptoError::Kind;

const Key kKey = fixed<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const PacketCryptoError kRejected{CryptoKind::HostRejected, 5};

OfficialPacketBinding binding() {
  return {OfficialPacketBinding::ClientToServer{*SessionToken::try_new("0123456789abcdef0123456789abcdef")}};
}

// One operation under the recording host. `run` performs it and returns the
// caller's buffers it consumes (which must be wiped as well) and whether it
// succeeded.
struct Outcome {
  bool succeeded = false;
  std::vector<Range> consumed;
};
struct Row {
  const char* name;
  std::optional<std::pair<std::string, PacketCryptoError>> failing;
  std::function<Outcome(RecordingCrypto&)> run;
  // The temporaries: (operation, role) of a buffer the code handed the host.
  std::vector<std::pair<std::string, std::string>> temporaries;
  bool succeeds;
};

Outcome proof(RecordingCrypto& host) {
  const std::array<FramePart, 2> parts = {text_part("secret identity"), text_part("nonce")};
  return {handshake_auth::authenticated_hex(host, kKey, "label", parts).has_value(), {}};
}

// The key schedule over its own copies of a shared secret and a transcript;
// both must be all zero afterwards.
Outcome derive(RecordingCrypto& host) {
  static Key shared;
  static Bytes transcript;
  shared.fill(0x42);
  transcript.assign(264, 0x33);
  auto keys = OfficialPacketKeySchedule::derive(host, kKey, shared, transcript);
  EXPECT_TRUE(all_zero(shared));
  EXPECT_TRUE(all_zero(transcript));
  const bool derived = keys.has_value();
  if (keys) {
    auto owner = real_host();  // the keys' owner retires them, outside the recording
    keys->retire(owner);
  }
  return {derived, {range_of(shared), range_of(transcript)}};
}

Outcome seal(RecordingCrypto& host) {
  OfficialSendCounter counter;
  return {OfficialPacketEnvelope::seal(host, kKey, counter, binding(), ascii("plaintext")).has_value(), {}};
}

// Opens a genuine datagram, or one whose last tag byte is flipped.
Outcome open(RecordingCrypto& host, bool forged) {
  auto real = real_host();
  OfficialSendCounter counter;
  auto datagram = *OfficialPacketEnvelope::seal(real, kKey, counter, binding(), ascii("plaintext"));
  if (forged) datagram.bytes[datagram.length - 1] ^= 1;
  OfficialReceiveWindow window;
  auto opened = OfficialPacketEnvelope::open(host, kKey, binding(), datagram.datagram(), window);
  if (!opened) return {false, {}};
  opened->cleanse(host);  // the owner's part
  return {true, {}};
}

TEST(Cleansing, EveryTemporaryIsWipedThroughTheHost) {
  const std::vector<std::pair<std::string, std::string>> proof_temporaries = {{"hmac", "message"}, {"hmac", "out"}};
  const std::vector<std::pair<std::string, std::string>> schedule_temporaries = {
      {"hmac", "message"}, {"hmac", "out"}, {"hkdf", "salt"}, {"hkdf", "info"}, {"hkdf", "key material"}};
  const Row rows[] = {
      {"proof", std::nullopt, proof, proof_temporaries, true},
      {"proof, the MAC failing", std::pair{"hmac", kRejected}, proof, proof_temporaries, false},
      {"key schedule", std::nullopt, derive, schedule_temporaries, true},
      {"key schedule, the salt failing", std::pair{"hmac", kRejected}, derive, {{"hmac", "message"}, {"hmac", "out"}},
       false},
      {"key schedule, the expansion failing", std::pair{"hkdf", kRejected}, derive,
       {{"hmac", "message"}, {"hmac", "out"}, {"hkdf", "salt"}, {"hkdf", "info"}, {"hkdf", "key material"},
        {"hkdf", "out"}},
       false},
      {"seal", std::nullopt, seal, {{"seal", "tag"}}, true},
      {"seal, the host failing", std::pair{"seal", kRejected}, seal, {{"seal", "tag"}}, false},
      {"open, then the owner's cleanse", std::nullopt, [](RecordingCrypto& h) { return open(h, false); },
       {{"open", "plaintext"}}, true},
      {"open of a forged tag", std::nullopt, [](RecordingCrypto& h) { return open(h, true); }, {{"open", "plaintext"}},
       false},
  };
  for (const Row& row : rows) {
    auto real = real_host();
    RecordingCrypto host(real);
    host.fail_next = row.failing;
    const Outcome outcome = row.run(host);
    EXPECT_EQ(outcome.succeeded, row.succeeds) << row.name;
    for (const auto& [operation, role] : row.temporaries) {
      const auto calls = host.of(operation);
      ASSERT_EQ(calls.size(), 1u) << row.name << ": " << operation;
      const Range buffer = calls[0].buffer(role);
      ASSERT_GT(buffer.size, 0u) << row.name << ": " << operation << " " << role;
      EXPECT_TRUE(host.was_cleansed(buffer)) << row.name << ": " << operation << " " << role;
    }
    for (const Range& consumed : outcome.consumed) {
      EXPECT_TRUE(host.was_cleansed(consumed)) << row.name << ": a consumed input";
    }
  }
}

TEST(Cleansing, APacketFoundReplayedAfterDecryptionIsWiped) {
  auto real = real_host();
  OfficialSendCounter counter{9};
  const auto datagram = *OfficialPacketEnvelope::seal(real, kKey, counter, binding(), ascii("late"));
  RecordingCrypto host(real);
  OfficialReceiveWindow window{10, 1};
  // The same sequence is accepted elsewhere while this one is being opened.
  host.during_open = [&window] { window.mask |= 0b10; };
  const auto opened = OfficialPacketEnvelope::open(host, kKey, binding(), datagram.datagram(), window);
  EXPECT_EQ(opened.error(), OfficialPacketError::of(OfficialPacketError::Kind::Replayed));
  const Range plaintext = host.of("open")[0].buffer("plaintext");
  EXPECT_EQ(plaintext.size, 4u);
  EXPECT_TRUE(host.was_cleansed(plaintext));
  EXPECT_EQ(window, (OfficialReceiveWindow{10, 0b11}));
}

}  // namespace

}  // namespace cleansing_test
