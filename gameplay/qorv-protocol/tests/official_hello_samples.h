#pragma once
// The sample values of official hellos shared by the protocol's tests and the
// wire-codec tool's tests, and a hello built from them.
#include <optional>
#include <string>
#include <string_view>

#include "qorv_protocol/official_handshake_packet.h"

namespace qorv_protocol_test {

inline const std::string kSampleNonce = "00112233445566778899aabbccddeeff";
inline const std::string kSampleToken = "0123456789abcdef0123456789abcdef";
inline const std::string kSampleProof(64, 'b');
inline const std::string kSampleCookie(64, 'c');
inline const std::string kSampleTicket = "jt.v1.eyJzZXNzaW9uIjoiYXJlbmEtMDcifQ.c2lnbmF0dXJl";

// A hello under `identity` with the sample nonce and proof, `key_share`,
// sequence 7, build "build-1" and no optional key.
inline qorv_protocol::OfficialHandshakePacket sample_official_hello(const qorv_protocol::HandshakeIdentity& identity,
                                                                    std::string_view key_share) {
  using namespace qorv_protocol;
  return {*ClientKeyShareText::try_new(key_share),
          *PacketProofText::try_new(kSampleProof),
          *HandshakeNonce::try_new(kSampleNonce),
          identity,
          std::nullopt,
          std::nullopt,
          kProtocolVersion,
          7,
          *ProtocolText<64>::try_new("build-1"),
          std::nullopt,
          std::nullopt};
}

}  // namespace qorv_protocol_test
