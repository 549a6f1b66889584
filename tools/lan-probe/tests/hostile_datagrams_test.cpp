// The flood's hostile datagrams: each kind is what it claims to be, as the
// protocol's own decoders judge it, and a seed gives the same datagrams again.
#include <gtest/gtest.h>

#include <vector>

#include "hostile_datagrams.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/trusted_handshake_packet.h"

namespace hostile_datagrams_test {
namespace {

using lan_probe::HostileKind;

// Draws datagrams from a seeded maker and lets the protocol's decoders judge them. The three
// helpers reduce each decoder to a yes or no under one signature, so the table in the first test
// can name the decoder a kind must satisfy, and the same helpers prove that cut packets satisfy
// none. The later tests cover how often handshakes carry a given key, that a seed repeats its
// sequence, and how lists of kinds are parsed.
bool handshake(std::span<const std::uint8_t> bytes) {
  return qorv_protocol::TrustedHandshakePacketCodec::decode(bytes).has_value();
}
bool discovery(std::span<const std::uint8_t> bytes) {
  return qorv_protocol::DiscoveryPacketCodec::decode_query(bytes).has_value();
}
bool control(std::span<const std::uint8_t> bytes) {
  return qorv_protocol::ClientControlPacketCodec::decode(bytes).has_value() ||
         qorv_protocol::InputPacketCodec::decode(bytes).has_value();
}

TEST(HostileDatagrams, EachKindIsWhatItClaims) {
  // Both size bounds are inclusive. Kinds with no decoder are judged by size, and Cbor also by its
  // rejection further down.
  const struct {
    HostileKind kind;
    std::size_t least;
    std::size_t most;
    bool (*accepted_by)(std::span<const std::uint8_t>);  // the decoder that must read every one, if any
  } rows[] = {
      {HostileKind::Zero, 0, 0, nullptr},
      {HostileKind::Random, 1, 1200, nullptr},
      {HostileKind::Cbor, 1, 1199, nullptr},
      {HostileKind::Oversize, 1121, lan_probe::kLargestDatagram, nullptr},
      {HostileKind::Handshake, 1, 1200, handshake},
      {HostileKind::Discovery, 1, 1120, discovery},
      {HostileKind::Control, 1, 1120, control},
  };
  lan_probe::HostileDatagrams maker(7);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(lan_probe::name(row.kind)));
    std::size_t longest = 0;
    std::size_t reconnects = 0;
    for (int i = 0; i < 300; ++i) {
      const auto datagram = maker.next(row.kind);
      EXPECT_GE(datagram.size(), row.least);
      EXPECT_LE(datagram.size(), row.most);
      longest = std::max(longest, datagram.size());
      if (row.accepted_by != nullptr) {
        // ASSERT rather than EXPECT: the handshake count below dereferences the result of this
        // same decoder, which needs a value.
        ASSERT_TRUE(row.accepted_by(datagram));
      }
      if (row.kind == HostileKind::Handshake) {
        reconnects += qorv_protocol::TrustedHandshakePacketCodec::decode(datagram)->reconnect_token.has_value();
      }
      // A packet cut short is read by no decoder.
      if (row.kind == HostileKind::Cbor) {
        EXPECT_FALSE(handshake(datagram) || discovery(datagram) || control(datagram));
      }
    }
    // The bounds alone would pass if every datagram were 1121 bytes; the longest of the 300 shows
    // that sizes reach far beyond that.
    if (row.kind == HostileKind::Oversize) {
      EXPECT_GT(longest, 30000u);
    }
    if (row.kind == HostileKind::Handshake) {
      // More than one handshake in six must carry a reconnect token.
      EXPECT_GT(reconnects, 50u);
    }
  }
}

TEST(HostileDatagrams, GivenTheServersKeyMostHandshakesCarryIt) {
  const qorv_protocol::ShipCatalogueIdentity key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  lan_probe::HostileDatagrams maker(3, key);
  int carrying = 0;
  for (int i = 0; i < 400; ++i) {
    carrying += qorv_protocol::TrustedHandshakePacketCodec::decode(maker.next(HostileKind::Handshake))->ship_catalogue == key;
  }
  // Of 400 handshakes 251 to 349 must match, roughly 63 to 87 percent: most carry the key, but
  // some must still go without it.
  EXPECT_GT(carrying, 250);
  EXPECT_LT(carrying, 350);
}

TEST(HostileDatagrams, ASeedGivesTheSameDatagramsAgain) {
  const auto run = [](std::uint64_t seed) {
    lan_probe::HostileDatagrams maker(seed);
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (int i = 0; i < 50; ++i) {
      // The kinds take turns on one maker, so the comparison also covers switching between them.
      for (const HostileKind kind : lan_probe::kEveryHostileKind) {
        const auto bytes = maker.next(kind);
        datagrams.emplace_back(bytes.begin(), bytes.end());
      }
    }
    return datagrams;
  };
  EXPECT_EQ(run(11), run(11));
  // One differing datagram is enough here; the Zero ones are empty under either seed.
  EXPECT_NE(run(11), run(12));
}

TEST(HostileDatagrams, KindListsAreReadStrictly) {
  EXPECT_EQ(lan_probe::hostile_kinds_from("zero,cbor"), (std::vector{HostileKind::Zero, HostileKind::Cbor}));
  EXPECT_EQ(lan_probe::hostile_kinds_from("zero,random,cbor,oversize,handshake,discovery,control")->size(), 7u);
  // Unlike the control tokens, an empty entry refuses the whole list, wherever it stands.
  for (const char* bad : {"", "zero,", ",zero", "zero,,cbor", "Zero", "everything"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(lan_probe::hostile_kinds_from(bad).has_value());
  }
}

}  // namespace

}  // namespace hostile_datagrams_test
