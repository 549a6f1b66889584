// The server's address cookie: its key, the message it authenticates (labels,
// parts, decimal port and window) and that every input changes it.
#include "qorv_session/address_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_test_support.h"

namespace address_cookie_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using qorv_protocol::HandshakeNonce;
using qorv_protocol::ShipCatalogueIdentity;
using Kind = HandshakeCryptoError::Kind;

// Distinct bytes in the key and catalogue make a swapped or shortened input show up in the MAC.
const Key kCookieKey = fixed<32>("c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
const std::string kIdentity = "ticket-0123456789-abcdefghijklmn";
const std::string kNonce = "00112233445566778899aabbccddeeff";
const std::string kClientKey = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const ShipCatalogueIdentity kCatalogue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Gives each test a fresh cookie key and a host that records its crypto calls, and checks at the
// end that no secret was left unretired.
class AddressCookies : public ::testing::Test {
 protected:
  void SetUp() override { key.emplace(std::move(*AddressCookieKey::try_from_bytes(kCookieKey))); }
  void TearDown() override {
    // The key has to be retired before the reports are read, or the fixture's own key would count
    // as left behind.
    key->retire(host);
    EXPECT_TRUE(UnretiredSecretWatch::reports().empty());
  }

  AddressCookieHello hello(std::optional<ShipCatalogueIdentity> catalogue = std::nullopt) const {
    return {kIdentity, *HandshakeNonce::try_new(kNonce), *X25519PublicKey::try_from_wire(kClientKey), catalogue};
  }
  // Returns a failure as text, so rows can be compared as plain strings. "failed: MessageTooLarge"
  // has 23 characters, so a length check of 64 tells it from a cookie.
  std::string issue(AddressCookieSource source, const AddressCookieHello& values, std::uint64_t window,
                    const AddressCookieKey* with = nullptr) {
    const auto cookie = AddressCookie::issue(host, with != nullptr ? *with : *key, source, values, window);
    if (!cookie) return "failed: " + debug_string(cookie.error());
    return std::string(cookie->as_str());
  }

  // Declared before key, so it is constructed first and destroyed last and covers the key's whole
  // life.
  UnretiredSecretWatch watch;
  qorv_entry_abi::RawProductHost real = real_host();
  // Built from real, which therefore has to be declared above it.
  RecordingCrypto host{real};
  std::optional<AddressCookieKey> key;
};

// A single set bit is enough for a key to be accepted; only the all-zero key is refused. After the
// move the source must read as zero and the new owner must hold the byte.
TEST_F(AddressCookies, AnAllZeroKeyIsRefusedAndAKeyMovesAsOneOwner) {
  const Key zero{};
  EXPECT_EQ(AddressCookieKey::try_from_bytes(zero).error(), HandshakeCryptoError::of(Kind::InvalidKeyMaterial));
  Key one_bit{};
  one_bit[0] = 1;
  auto other = AddressCookieKey::try_from_bytes(one_bit);
  ASSERT_TRUE(other);
  AddressCookieKey moved = std::move(*other);
  EXPECT_TRUE(all_zero(other->bytes()));
  EXPECT_EQ(moved.bytes()[0], 1);
  // Taken before retire(), so the check below can ask whether exactly this memory went through the
  // host's cleanse.
  const Range bytes = range_of(moved.bytes());
  moved.retire(host);
  EXPECT_TRUE(host.was_cleansed(bytes));
  EXPECT_TRUE(all_zero(moved.bytes()));
}

// Compares each cookie with a MAC computed from the label and parts spelled out in the row. A
// catalogue switches the label from v1 to v2 and comes last, after the window.
TEST_F(AddressCookies, FramesTheSourceTheHelloAndTheWindowUnderTheirLabel) {
  struct Row {
    const char* name;
    AddressCookieSource source;
    std::optional<ShipCatalogueIdentity> catalogue;
    std::uint64_t window;
    std::string label;
    std::vector<std::string> parts;
  };
  // The catalogue enters the message as its 12 raw bytes, not as text.
  const std::string catalogue_bytes(kCatalogue.begin(), kCatalogue.end());
  // The numeric edges matter because port and window are written in decimal: 0 must give one
  // digit, and 65535 and 18446744073709551615 are the largest 16-bit and 64-bit values.
  const Row rows[] = {
      {"without a catalogue",
       {"192.0.2.7", 40123},
       std::nullopt,
       17,
       "qorv-official-address-cookie-v1",
       {"192.0.2.7", "40123", kIdentity, kNonce, kClientKey, "17"}},
      {"with a catalogue",
       {"192.0.2.7", 40123},
       kCatalogue,
       17,
       "qorv-official-address-cookie-v2",
       {"192.0.2.7", "40123", kIdentity, kNonce, kClientKey, "17", catalogue_bytes}},
      {"port 0 and window 0",
       {"::1", 0},
       std::nullopt,
       0,
       "qorv-official-address-cookie-v1",
       {"::1", "0", kIdentity, kNonce, kClientKey, "0"}},
      {"the largest port and window",
       {"2001:db8::1", 65535},
       std::nullopt,
       18446744073709551615u,
       "qorv-official-address-cookie-v1",
       {"2001:db8::1", "65535", kIdentity, kNonce, kClientKey, "18446744073709551615"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(issue(row.source, hello(row.catalogue), row.window), reference_mac(kCookieKey, row.label, row.parts))
        << row.name;
  }
  // The message and the raw MAC are wiped.
  const auto last = host.of("hmac").back();
  EXPECT_TRUE(host.was_cleansed(last.buffer("message")));
  EXPECT_TRUE(host.was_cleansed(last.buffer("out")));
}

// Changes one input at a time against a fixed base cookie, so an input left out of the message
// would show up as an equal cookie.
TEST_F(AddressCookies, EveryInputChangesTheCookie) {
  const AddressCookieSource source{"192.0.2.7", 40123};
  const std::string base = issue(source, hello(), 5);
  ASSERT_EQ(base.size(), 64u);
  EXPECT_EQ(issue(source, hello(), 5), base) << "issuing is deterministic";

  Key other_key_bytes = kCookieKey;
  // Flips one bit in the last byte, which also shows that the key is used to its end.
  other_key_bytes[31] ^= 0x01;
  auto other_key = AddressCookieKey::try_from_bytes(other_key_bytes);
  AddressCookieHello other_identity = hello();
  const std::string identity = kIdentity + "x";
  other_identity.session_identity = identity;
  AddressCookieHello other_nonce = hello();
  other_nonce.nonce = *HandshakeNonce::try_new("00112233445566778899aabbccddeef0");
  AddressCookieHello other_client = hello();
  other_client.client_public_key =
      *X25519PublicKey::try_from_wire("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  struct Row {
    const char* name;
    std::string cookie;
  };
  // Windows 4 and 6 lie on either side of the base window 5, and the port and address rows differ
  // from the base by one.
  const Row rows[] = {
      {"the next window", issue(source, hello(), 6)},
      {"the window before", issue(source, hello(), 4)},
      {"another port of the same address", issue({"192.0.2.7", 40124}, hello(), 5)},
      {"another address", issue({"192.0.2.8", 40123}, hello(), 5)},
      {"the identity", issue(source, other_identity, 5)},
      {"the nonce", issue(source, other_nonce, 5)},
      {"the client's key", issue(source, other_client, 5)},
      {"a ship catalogue", issue(source, hello(kCatalogue), 5)},
      {"the cookie key", issue(source, hello(), 5, &*other_key)},
  };
  for (const Row& row : rows) {
    // Without this length check a failed issue would pass the next line, because its error text
    // also differs from the base.
    EXPECT_EQ(row.cookie.size(), 64u) << row.name;
    EXPECT_NE(row.cookie, base) << row.name;
  }
  ShipCatalogueIdentity other_catalogue = kCatalogue;
  other_catalogue[11] = 13;
  // The row above only shows that having a catalogue matters. Here both sides have one and differ
  // in the last byte, 12 against 13.
  EXPECT_NE(issue(source, hello(other_catalogue), 5), issue(source, hello(kCatalogue), 5));
  // This key is outside the fixture's care, so it must be retired here or TearDown() would find it
  // reported.
  other_key->retire(host);
}

TEST_F(AddressCookies, AHostFailureIsPassedOnAndTheCookieTextIsItsWireForm) {
  // The failure applies to the next HMAC only, which is why the same call succeeds further down.
  host.fail_next = {"hmac", PacketCryptoError{PacketCryptoError::Kind::HostRejected, 4}};
  EXPECT_EQ(AddressCookie::issue(host, *key, {"192.0.2.7", 1}, hello(), 0).error(),
            HandshakeCryptoError::from_host(PacketCryptoError{PacketCryptoError::Kind::HostRejected, 4}));
  const auto cookie = AddressCookie::issue(host, *key, {"192.0.2.7", 1}, hello(), 0);
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->cookie_text().as_str(), cookie->as_str());
  // An address too long to frame is refused before the host is asked.
  const std::string address(1200, 'a');
  // Clearing the record first lets the final check prove that the refused call reached no host
  // function. The address has 1200 bytes, and identity, nonce and key text add 32 + 32 + 64,
  // giving 1328, already above the 1280 named in the error text.
  host.calls.clear();
  EXPECT_EQ(AddressCookie::issue(host, *key, {address, 1}, hello(), 0).error(),
            HandshakeCryptoError::of(Kind::MessageTooLarge));
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace address_cookie_test
