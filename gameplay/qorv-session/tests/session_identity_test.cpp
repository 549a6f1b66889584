// Public keys and session identities: what they accept and how they are
// written.
#include "qorv_session/session_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "session_test_support.h"

namespace session_identity_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using Identity = OfficialSessionIdentity;

TEST(X25519PublicKey, RefusesOnlyTheAllZeroKeyAndWritesLowerCaseHex) {
  Key zero{};
  EXPECT_EQ(X25519PublicKey::try_from_bytes(zero).error(),
            HandshakeCryptoError::of(HandshakeCryptoError::Kind::InvalidPublicKey));
  Key one{};
  one[31] = 0x80;
  EXPECT_TRUE(X25519PublicKey::try_from_bytes(one));
  const Key bob = fixed<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto key = X25519PublicKey::try_from_bytes(bob);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->wire().as_str(), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(hex_of(key->bytes()), hex_of(bob));
  EXPECT_EQ(error_text(HandshakeCryptoError::of(HandshakeCryptoError::Kind::InvalidPublicKey)),
            "X25519 public key is all zero");
}

TEST(OfficialSessionIdentity, AdmissionTicketsFollowTheHandshakeRule) {
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Row rows[] = {
      {"32 bytes", std::string(32, 't'), true},
      {"768 bytes", std::string(768, 't'), true},
      {"31 bytes", std::string(31, 't'), false},
      {"769 bytes", std::string(769, 't'), false},
      {"a space inside", std::string(20, 't') + " " + std::string(20, 't'), false},
      {"a no-break space", std::string(20, 't') + "\xc2\xa0" + std::string(20, 't'), false},
      {"an ideographic space", std::string(20, 't') + "\xe3\x80\x80" + std::string(20, 't'), false},
      {"a control character", std::string(20, 't') + "\x01" + std::string(20, 't'), false},
      {"not UTF-8", std::string(20, 't') + "\xff" + std::string(20, 't'), false},
      {"multi-byte letters", std::string(30, 't') + "\xc3\xa9\xc3\xa9", true},
  };
  for (const Row& row : rows) {
    const auto identity = Identity::try_admission_ticket(row.text);
    ASSERT_EQ(identity.has_value(), row.accepted) << row.name;
    if (!identity) continue;
    EXPECT_EQ(identity->wire().kind, Identity::Kind::AdmissionTicket) << row.name;
    EXPECT_EQ(identity->wire().text, row.text) << row.name;
  }
}

TEST(OfficialSessionIdentity, AReconnectCarriesTheSessionToken) {
  const auto token = qorv_protocol::SessionToken::try_new("0123456789abcdef0123456789abcdef");
  const auto identity = Identity::reconnect_token(*token);
  EXPECT_EQ(identity.wire().kind, Identity::Kind::ReconnectToken);
  EXPECT_EQ(identity.wire().text, "0123456789abcdef0123456789abcdef");
}

}  // namespace

}  // namespace session_identity_test
