// Public keys and session identities: what they accept and how they are
// written.
#include "qorv_session/session_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session_test_support.h"

namespace session_identity_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using Identity = OfficialSessionIdentity;

// Checks how public keys and session identities are accepted, written out and wiped. An identity
// starts from an admission ticket or a session token, exposes its kind and text through wire(),
// and ends with retire(), which hands the text to a crypto host for cleansing. The last test wraps
// the real host in a recorder, so each cleanse can be compared by address and length.
TEST(X25519PublicKey, RefusesOnlyTheAllZeroKeyAndWritesLowerCaseHex) {
  Key zero{};
  EXPECT_EQ(X25519PublicKey::try_from_bytes(zero).error(),
            HandshakeCryptoError::of(HandshakeCryptoError::Kind::InvalidPublicKey));
  // One set bit in the last byte is enough for acceptance, so a zero check that stopped before
  // index 31 would fail here.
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
  // Rows with something inserted in the middle are 41 to 43 bytes long, within the accepted
  // lengths, so only their content can get them refused. The multi-byte row is 30 + 4 = 34 bytes.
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
  auto host = real_host();
  for (const Row& row : rows) {
    auto identity = Identity::try_admission_ticket(row.text);
    ASSERT_EQ(identity.has_value(), row.accepted) << row.name;
    // A refused ticket yields no identity, so there is nothing to read or retire.
    if (!identity) continue;
    EXPECT_EQ(identity->wire().kind, Identity::Kind::AdmissionTicket) << row.name;
    EXPECT_EQ(identity->wire().text, row.text) << row.name;
    identity->retire(host);
  }
}

TEST(OfficialSessionIdentity, AReconnectCarriesTheSessionToken) {
  const auto token = qorv_protocol::SessionToken::try_new("0123456789abcdef0123456789abcdef");
  auto identity = Identity::reconnect_token(*token);
  EXPECT_EQ(identity.wire().kind, Identity::Kind::ReconnectToken);
  EXPECT_EQ(identity.wire().text, "0123456789abcdef0123456789abcdef");
  auto host = real_host();
  identity.retire(host);
}

TEST(OfficialSessionIdentity, RetiringWipesExactlyTheTextThroughTheHost) {
  // Declared before any identity because its constructor clears the shared reports and installs
  // the handler that records later drops.
  UnretiredSecretWatch watch;
  auto real = real_host();
  RecordingCrypto host(real);
  const std::string ticket(100, 't');
  auto identity = Identity::try_admission_ticket(ticket);
  ASSERT_TRUE(identity);
  // Address taken before the move: afterwards wire().text is empty, so the zero check must reach
  // the old 100 bytes through this pointer.
  const std::string_view text = identity->wire().text;
  const Range bytes{reinterpret_cast<const std::uint8_t*>(text.data()), 100};

  // A move leaves the source empty, zeroed and with nothing to retire.
  Identity moved = std::move(*identity);
  EXPECT_TRUE(identity->wire().text.empty());
  EXPECT_TRUE(std::ranges::all_of(std::string_view(text.data(), 100), [](char c) { return c == 0; }));
  identity->retire(host);
  // Retiring an emptied identity still calls the host, with length 0 at the same address.
  EXPECT_EQ(host.cleansed, (std::vector<Range>{{bytes.data, 0}}));

  // Drops the zero-length entry so that index 0 is the cleanse of the moved identity.
  host.cleansed.clear();
  const std::string_view moved_text = moved.wire().text;
  EXPECT_EQ(moved_text, ticket);
  moved.retire(host);
  ASSERT_EQ(host.cleansed.size(), 1u);
  EXPECT_EQ(host.cleansed[0], (Range{reinterpret_cast<const std::uint8_t*>(moved_text.data()), 100}));
  EXPECT_TRUE(std::ranges::all_of(std::string_view(moved_text.data(), 100), [](char c) { return c == 0; }));
  EXPECT_TRUE(moved.wire().text.empty());
  // Retiring twice wipes nothing more.
  moved.retire(host);
  EXPECT_EQ(host.cleansed[1].size, 0u);
  EXPECT_TRUE(UnretiredSecretWatch::reports().empty());

  {
    // The inner scope destroys this identity without retire(), so its report exists before the
    // comparison below.
    auto dropped = Identity::try_admission_ticket(ticket);
  }
  EXPECT_EQ(UnretiredSecretWatch::reports(), std::vector<std::string>{"OfficialSessionIdentity"});
}

}  // namespace

}  // namespace session_identity_test
