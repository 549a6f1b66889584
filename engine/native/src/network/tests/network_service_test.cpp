// The boundary checks of the network host functions, the address copy-out,
// the peer key and the reading of the fault-injection periods.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "network_test_support.h"
#include "qorv_native/network_fault_injection.h"
#include "qorv_native/network_peer_key.h"
#include "qorv_native/udp_transport.h"

namespace network_service_test {
namespace {

// A zero-filled 64-byte buffer that takes at most 64 bytes of the text. A 63-byte text keeps one
// zero as its terminator, while a 64-byte text overwrites the last zero, which is how the row
// without a terminator comes about.
struct Field {
  char bytes[64] = {};
  explicit Field(std::string_view text) { std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), 64)); }
};

TEST(NetworkService, CopyNetworkAddressOut) {
  struct Row {
    const char* name;
    std::string text;  // placed in a 64-byte field
    std::uint32_t capacity;
    bool copied;
  };
  const std::vector<Row> rows = {
      {"numeric address", "127.0.0.1", 63, true},
      {"63 bytes", std::string(63, 'a'), 63, true},
      {"exactly the capacity", "10.0.0.1", 8, true},
      {"longer than the capacity", "10.0.0.1", 7, false},
      {"empty", "", 63, false},
      {"no terminator within 64 bytes", std::string(64, 'a'), 63, false},
  };
  for (const Row& row : rows) {
    const Field field(row.text);
    char out[64];
    // The filler makes a short copy visible, since the text is read back by the reported length
    // and not up to a terminator.
    std::memset(out, '#', sizeof out);
    // The value 99 matches no row, so a call that leaves the length untouched fails the check
    // below, also for the refused rows.
    std::uint32_t length = 99;
    EXPECT_EQ(copyNetworkAddressOut(field.bytes, out, row.capacity, &length), row.copied) << row.name;
    EXPECT_EQ(length, row.copied ? row.text.size() : 0u) << row.name;
    if (row.copied) {
      EXPECT_EQ(std::string(out, length), row.text) << row.name;
    }
  }
}

// Calls the host functions directly with a null first argument and no transport initialised. The
// code tells which layer answered: -2 is the argument check, -1 the socket layer finding nothing
// bound. A check that moved behind the socket would turn a row's -2 into -1.
TEST(NetworkService, TransportFunctionsRefuseBadArgumentsBeforeTheSocket) {
  // Polling takes a buffer of exactly 1,400 bytes, so 1,399 and 1,401 are both refused. The 1,401
  // row claims one byte more than this array has and relies on the refusal coming before any
  // write.
  std::uint8_t payload[1400];
  // 63 is the address capacity that polling accepts; the row with 62 is refused although the array
  // itself is large enough.
  char address[63];
  std::uint32_t length = 0;
  std::uint32_t address_length = 0;
  std::uint16_t port = 0;
  // The longest host that passes the argument check; the rows with 64 bytes are one beyond it.
  const std::string host63(63, 'h');
  // The length of 8 passed with this text spans the zero at index 5, so the check has to look at
  // the bytes and can't rely on the length or on where a C string would end.
  const char with_nul[] = "127.0\0.1";
  struct Row {
    const char* name;
    std::function<std::int32_t()> call;
  };
  const std::vector<Row> rows = {
      {"initialize with 64 bytes of host",
       [&] { return qorvApplicationHostInitializeNetworkV1(nullptr, std::string(64, 'h').data(), 64, 0); }},
      {"initialize with a NUL byte", [&] { return qorvApplicationHostInitializeNetworkV1(nullptr, with_nul, 8, 0); }},
      {"initialize with a length but no text", [&] { return qorvApplicationHostInitializeNetworkV1(nullptr, nullptr, 3, 0); }},
      {"poll with 1,399 bytes",
       [&] {
         return qorvApplicationHostPollNetworkV1(nullptr, payload, 1399, &length, address, 63, &address_length, &port);
       }},
      {"poll with 1,401 bytes",
       [&] {
         return qorvApplicationHostPollNetworkV1(nullptr, payload, 1401, &length, address, 63, &address_length, &port);
       }},
      {"poll with 62 address bytes",
       [&] {
         return qorvApplicationHostPollNetworkV1(nullptr, payload, 1400, &length, address, 62, &address_length, &port);
       }},
      {"poll without a port out",
       [&] {
         // The remaining arguments are the accepted ones, so the refusal can only come from the
         // missing port pointer.
         return qorvApplicationHostPollNetworkV1(nullptr, payload, 1400, &length, address, 63, &address_length, nullptr);
       }},
      {"send 0 bytes", [&] { return qorvApplicationHostSendNetworkV1(nullptr, payload, 0, "127.0.0.1", 9, 9); }},
      {"send 1,201 bytes", [&] { return qorvApplicationHostSendNetworkV1(nullptr, payload, 1201, "127.0.0.1", 9, 9); }},
      {"send to port 0", [&] { return qorvApplicationHostSendNetworkV1(nullptr, payload, 1, "127.0.0.1", 9, 0); }},
      {"send to no host", [&] { return qorvApplicationHostSendNetworkV1(nullptr, payload, 1, "", 0, 9); }},
      {"send to 64 bytes of host",
       [&] { return qorvApplicationHostSendNetworkV1(nullptr, payload, 1, std::string(64, 'h').data(), 64, 9); }},
      {"resolve port 0",
       [&] {
         // The first host and port are the configured peer, the second pair the received one. Here
         // the configured port is 0 and both hosts have text.
         return qorvApplicationHostResolveNetworkPeerV1(nullptr, "a", 1, 0, "b", 1, 1, address, 63, &address_length);
       }},
      {"resolve empty received host",
       [&] {
         // Both ports are 1 here, which leaves the empty received host as the reason for the
         // refusal.
         return qorvApplicationHostResolveNetworkPeerV1(nullptr, "a", 1, 1, "", 0, 1, address, 63, &address_length);
       }},
      {"random 0 bytes", [&] { return qorvApplicationHostSecureRandomV1(nullptr, payload, 0); }},
      {"random 4,097 bytes",
       [&] {
         // payload has only 1,400 bytes, so this row brings a buffer that really holds 4,097; what
         // is refused is the count, not a missing buffer.
         std::vector<std::uint8_t> big(4097);
         return qorvApplicationHostSecureRandomV1(nullptr, big.data(), 4097);
       }},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), -2) << row.name;

  // Not bound: the socket layer answers for the checked calls.
  EXPECT_EQ(qorvApplicationHostPollNetworkV1(nullptr, payload, 1400, &length, address, 63, &address_length, &port), -1);
  // Both sizes sit on their upper limit, 1,200 payload bytes and 63 host bytes, and get past the
  // argument check; one more of either gives -2 in the rows above.
  EXPECT_EQ(qorvApplicationHostSendNetworkV1(nullptr, payload, 1200, host63.data(), 63, 9), -1);
}

// Each row spoils one argument and leaves the others acceptable, so a -2 points at the check named
// in the row. A null pointer is no fault by itself: with length 0 it stands for an empty salt,
// info or message, and only a length without bytes is refused.
TEST(NetworkService, CryptoFunctionsRefuseBadArguments) {
  // One byte over the limit of 4,096 that keys, salts, associated data, outputs and comparisons
  // share here.
  std::vector<std::uint8_t> big(4097, 1);
  std::uint8_t key[32] = {};
  std::uint8_t nonce[12] = {};
  std::uint8_t tag[16] = {};
  // The seal and open rows use the first 4 bytes as input and the bytes from offset 8 as output,
  // so the two ranges don't overlap and overlap can't be the cause of a refusal.
  std::uint8_t out[64] = {};
  struct Row {
    const char* name;
    std::function<std::int32_t()> call;
  };
  const std::vector<Row> rows = {
      {"hmac without key", [&] { return qorvApplicationHostPacketCryptoHmacSha256V1(nullptr, key, 0, nullptr, 0, out); }},
      {"hmac key 4097", [&] { return qorvApplicationHostPacketCryptoHmacSha256V1(nullptr, big.data(), 4097, nullptr, 0, out); }},
      {"hmac message length without bytes",
       [&] { return qorvApplicationHostPacketCryptoHmacSha256V1(nullptr, key, 32, nullptr, 1, out); }},
      {"hmac without output", [&] { return qorvApplicationHostPacketCryptoHmacSha256V1(nullptr, key, 32, key, 32, nullptr); }},
      {"hkdf output 0",
       [&] { return qorvApplicationHostPacketCryptoHkdfSha256V1(nullptr, key, 32, nullptr, 0, nullptr, 0, out, 0); }},
      {"hkdf output 4097",
       [&] {
         return qorvApplicationHostPacketCryptoHkdfSha256V1(nullptr, key, 32, nullptr, 0, nullptr, 0, big.data(), 4097);
       }},
      {"hkdf salt 4097",
       [&] {
         return qorvApplicationHostPacketCryptoHkdfSha256V1(nullptr, key, 32, big.data(), 4097, nullptr, 0, out, 32);
       }},
      {"hkdf info length without bytes",
       [&] { return qorvApplicationHostPacketCryptoHkdfSha256V1(nullptr, key, 32, nullptr, 0, nullptr, 5, out, 32); }},
      {"key pair without public half",
       [&] { return qorvApplicationHostPacketCryptoGenerateX25519V1(nullptr, out, nullptr); }},
      {"agreement without peer", [&] { return qorvApplicationHostPacketCryptoX25519V1(nullptr, key, nullptr, out); }},
      {"seal without tag",
       [&] {
         return qorvApplicationHostPacketCryptoAeadSealV1(nullptr, key, nonce, nullptr, 0, out, 4, out + 8, 4, nullptr);
       }},
      {"seal associated data 4097",
       [&] {
         return qorvApplicationHostPacketCryptoAeadSealV1(nullptr, key, nonce, big.data(), 4097, out, 4, out + 8, 4, tag);
       }},
      {"open output longer",
       [&] {
         // Input and output lengths must be equal: 4 bytes in and 5 bytes out are refused even
         // though the buffer has room.
         return qorvApplicationHostPacketCryptoAeadOpenV1(nullptr, key, nonce, nullptr, 0, out, 4, out + 8, 5, tag);
       }},
      {"open without output",
       [&] {
         return qorvApplicationHostPacketCryptoAeadOpenV1(nullptr, key, nonce, nullptr, 0, out, 4, nullptr, 4, tag);
       }},
      {"compare 4097", [&] { return qorvApplicationHostPacketCryptoConstantTimeEqualV1(nullptr, big.data(), big.data(), 4097); }},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), -2) << row.name;
}

// Builds an IPv6 address with port 0, which the sender test relies on. The view is copied into a
// string because inet_pton needs a terminated text.
sockaddr_in6 v6(std::string_view text, std::uint32_t scope = 0) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, std::string(text).c_str(), &a.sin6_addr);
  a.sin6_scope_id = scope;
  return a;
}

// The port is given in host order and stored in network order, so a caller passes 4000 and not its
// swapped bytes.
sockaddr_in v4(std::string_view text, std::uint16_t port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, std::string(text).c_str(), &a.sin_addr);
  return a;
}

// The key is what tells peers apart: family and address, plus the scope for IPv6, but not the
// port. Code that needs the port has to compare it separately.
TEST(NetworkPeerKey, KeysAddressesNotPorts) {
  using qorv_native::network_peer_key;
  // The length defaults to the full size of the address type; passing a smaller one imitates an
  // address that was cut short.
  const auto as = [](const auto& a, std::size_t length = sizeof(a)) {
    return network_peer_key(reinterpret_cast<const sockaddr*>(&a), static_cast<std::uint32_t>(length));
  };
  const auto plain = as(v4("10.0.0.5", 1));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->family, static_cast<std::uint32_t>(AF_INET));
  EXPECT_EQ(plain, as(v4("10.0.0.5", 2))) << "the port is not part of the key";
  EXPECT_EQ(plain, as(v6("::ffff:10.0.0.5"))) << "an IPv4-mapped address keys as IPv4";
  EXPECT_NE(plain, as(v4("10.0.0.6")));
  EXPECT_NE(as(v6("fe80::1", 1)), as(v6("fe80::1", 2))) << "the scope counts for IPv6";
  EXPECT_EQ(as(v6("::1"))->family, static_cast<std::uint32_t>(AF_INET6));

  // One byte less than the 16 of sockaddr_in, and below one less than the 28 of sockaddr_in6, is
  // already too short.
  EXPECT_FALSE(as(v4("10.0.0.5"), 15).has_value());
  EXPECT_FALSE(as(v6("::1"), 27).has_value());
  // A Unix address is longer than both internet types, so it is the family and not the length that
  // refuses it.
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(as(local).has_value());
  EXPECT_FALSE(network_peer_key(nullptr, 16).has_value());
}

// Unlike the key, the sender text keeps an IPv4-mapped address in its IPv6 form and carries the
// port, which must not be 0.
TEST(NetworkPeerKey, SenderText) {
  using qorv_native::network_sender_text;
  const sockaddr_in from = v4("127.0.0.1", 4000);
  const auto sender = network_sender_text(reinterpret_cast<const sockaddr*>(&from), sizeof from);
  ASSERT_TRUE(sender.has_value());
  EXPECT_STREQ(sender->host, "127.0.0.1");
  EXPECT_EQ(sender->port, 4000);
  const sockaddr_in6 from6 = v6("::ffff:10.0.0.5");
  EXPECT_FALSE(network_sender_text(reinterpret_cast<const sockaddr*>(&from6), sizeof from6).has_value())
      << "port 0 leaves no endpoint";
  sockaddr_in6 with_port = from6;
  with_port.sin6_port = htons(1);
  EXPECT_STREQ(network_sender_text(reinterpret_cast<const sockaddr*>(&with_port), sizeof with_port)->host,
               "::ffff:10.0.0.5");
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(network_sender_text(reinterpret_cast<const sockaddr*>(&local), sizeof local).has_value());
  // Four bytes reach over family and port but not over the address.
  EXPECT_FALSE(network_sender_text(reinterpret_cast<const sockaddr*>(&from), 4).has_value()) << "cut short";
  EXPECT_FALSE(network_sender_text(nullptr, 16).has_value());
}

// One record is changed step by step, so each call depends on the fields set before it. The
// results seen are 0 for a match, 2 for different ports and -2 for a refused record.
TEST(NetworkPeerKey, ResolveRefusesEmptyTextsAndZeroPorts) {
  qorv_native::NetworkPeerResolution r;
  std::strcpy(r.configured_host, "127.0.0.1");
  std::strcpy(r.observed_host, "127.0.0.1");
  // A leftover from an earlier call; the refusal has to empty it so that a caller can't take it
  // for a fresh result.
  std::strcpy(r.canonical_host, "stale");
  r.configured_port = 1;
  r.observed_port = 0;
  EXPECT_EQ(networkResolvePeer(&r), -2);
  EXPECT_STREQ(r.canonical_host, "") << "cleared first";
  r.observed_port = 2;
  EXPECT_EQ(networkResolvePeer(&r), 2) << "different ports, no lookup";
  r.observed_port = 1;
  EXPECT_EQ(networkResolvePeer(&r), 0);
  EXPECT_STREQ(r.canonical_host, "127.0.0.1");
  // The ports are equal and nonzero at this point, so only the emptied host can cause the refusal.
  r.observed_host[0] = '\0';
  EXPECT_EQ(networkResolvePeer(&r), -2);
  EXPECT_EQ(networkResolvePeer(nullptr), -2);
}

// A period counts from 2 to 1,000,000, and whatever falls outside gives 0. Leading digits are
// enough, so "7abc" reads as 7, but the first character must be a digit: " 7" and "-3" give 0. A
// number too large for the integer type also gives 0 instead of wrapping into the range.
TEST(NetworkFaultInjection, PeriodTexts) {
  const std::vector<std::pair<const char*, std::uint32_t>> rows = {
      {nullptr, 0}, {"", 0},        {"0", 0},          {"1", 0},        {"2", 2},
      {"1000000", 1000000},         {"1000001", 0},    {"-3", 0},       {"7abc", 7},
      {"abc7", 0},  {" 7", 0},      {"99999999999999999999999", 0},     {"0003", 3},
  };
  for (const auto& [text, period] : rows) {
    // The first row is a null pointer, which must not be streamed as text, hence the substitute.
    EXPECT_EQ(qorv_native::network_fault_period(text), period) << (text ? text : "(unset)");
  }
}

}  // namespace

}  // namespace network_service_test
