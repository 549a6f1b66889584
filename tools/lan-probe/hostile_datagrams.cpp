#include "hostile_datagrams.h"

#include <algorithm>
#include <array>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_protocol/trusted_handshake_packet.h"

namespace lan_probe {

namespace {

constexpr std::string_view kNames[] = {"zero", "random", "cbor", "oversize", "handshake", "discovery", "control"};
// The longest datagram the LAN server reads whole.
constexpr std::uint32_t kLargestMessage = 1120;

// Characters a hostile name is made of: plain and unusual ASCII (controls
// included), accented and foreign letters, an emoji and a right-to-left
// override.
constexpr std::string_view kNamePieces[] = {"a", "Z", "7", " ", "_", "!", "\x01", "\x7f", "\t", "\xc3\xa9",
                                            "\xd0\xb6", "\xf0\x9f\x9a\x80", "\xe2\x80\xae", "%s", "\"", "\\"};

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes(std::mt19937_64& random) {
  std::array<std::uint8_t, N> bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

}  // namespace

std::string_view name(HostileKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<HostileKind> hostile_kind_from(std::string_view text) {
  for (const HostileKind kind : kEveryHostileKind) {
    if (name(kind) == text) return kind;
  }
  return std::nullopt;
}

std::optional<std::vector<HostileKind>> hostile_kinds_from(std::string_view list) {
  std::vector<HostileKind> kinds;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    const auto kind = hostile_kind_from(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!kind) return std::nullopt;
    kinds.push_back(*kind);
    if (comma == std::string_view::npos) return kinds;
    start = comma + 1;
  }
}

HostileDatagrams::HostileDatagrams(std::uint64_t seed, std::optional<qorv_protocol::ShipCatalogueIdentity> profile_key)
    : random_(seed), profile_key_(profile_key), buffer_(kLargestDatagram) {}

std::uint32_t HostileDatagrams::below(std::uint32_t bound) { return static_cast<std::uint32_t>(random_() % bound); }

std::uint32_t HostileDatagrams::in(std::uint32_t least, std::uint32_t most) { return least + below(most - least + 1); }

void HostileDatagrams::fill(std::size_t length) {
  for (std::size_t i = 0; i < length; i += 8) {
    const std::uint64_t word = random_();
    for (std::size_t j = 0; j < 8 && i + j < length; ++j) buffer_[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
}

std::string HostileDatagrams::random_name(std::size_t longest) {
  std::string text;
  const std::uint32_t pieces = below(24);
  for (std::uint32_t i = 0; i < pieces; ++i) {
    const std::string_view piece = kNamePieces[below(std::size(kNamePieces))];
    if (text.size() + piece.size() > longest) break;
    text += piece;
  }
  return text;
}

std::span<const std::uint8_t> HostileDatagrams::keep(std::span<const std::uint8_t> bytes) {
  std::ranges::copy(bytes, buffer_.begin());
  return {buffer_.data(), bytes.size()};
}

std::span<const std::uint8_t> HostileDatagrams::handshake() {
  qorv_protocol::TrustedHandshakePacket packet{
      .sequence = in(1, UINT32_MAX),
      .build_id = *qorv_protocol::ProtocolText<64>::try_new(qorv_protocol::kShippingBuildId),
      .nonce = qorv_protocol::HandshakeNonce::from_bytes(random_bytes<16>(random_))};
  if (profile_key_ && below(4) != 0) {
    packet.ship_catalogue = profile_key_;
  } else if (below(2) == 0) {
    packet.ship_catalogue = random_bytes<12>(random_);
  }
  packet.requested_session = qorv_protocol::RequestedSession::try_new(random_name(qorv_protocol::RequestedSession::kMaxBytes));
  if (below(2) == 0) packet.reconnect_token = qorv_protocol::SessionToken::from_bytes(random_bytes<16>(random_));
  if (below(2) == 0) packet.preferred_team = qorv_protocol::ProtocolText<32>::try_new(random_name(32));
  if (below(4) == 0) packet.protocol_version = static_cast<std::int32_t>(random_());
  const auto encoded = qorv_protocol::TrustedHandshakePacketCodec::encode(packet);
  return encoded ? keep(encoded->bytes()) : std::span<const std::uint8_t>();
}

std::span<const std::uint8_t> HostileDatagrams::discovery() {
  qorv_protocol::DiscoveryQuery query;
  query.sequence = in(1, UINT32_MAX);
  query.nonce = static_cast<std::uint32_t>(random_());
  const auto encoded = qorv_protocol::DiscoveryPacketCodec::encode_query(query);
  return encoded ? keep(encoded->bytes()) : std::span<const std::uint8_t>();
}

std::span<const std::uint8_t> HostileDatagrams::control() {
  // Client ids the server hands out first, so forged packets name real
  // sessions; the token is never theirs.
  const auto client = *qorv_protocol::ClientId::try_new("client-" + std::to_string(in(1, 24)));
  const auto token = qorv_protocol::SessionToken::from_bytes(random_bytes<16>(random_));
  const std::uint32_t sequence = in(1, UINT32_MAX);
  using Packet = qorv_protocol::ClientControlPacket;
  Packet::Body body = Packet::Heartbeat{};
  switch (below(5)) {
    case 0:
      body = Packet::MapStatus{qorv_protocol::Sha256Digest::from_bytes(random_bytes<32>(random_)),
                               qorv_protocol::Sha256Digest::from_bytes(random_bytes<32>(random_))};
      break;
    case 1: break;
    case 2:
      body = Packet::LobbyCommand{below(2) == 0, qorv_protocol::ProtocolText<32>::try_new(random_name(32)),
                                  below(2) == 0};
      break;
    case 3: body = Packet::EliminationAcknowledgement{in(1, 1000), random_() % 1000}; break;
    default: {
      qorv_protocol::InputFrame frames[4];
      const std::uint32_t count = in(1, 4);
      std::uint64_t tick = below(1000) + 1;
      for (std::uint32_t i = 0; i < count; ++i) {
        frames[i].tick = tick;
        tick += below(3) + 1;
        frames[i].controls.weapon.primary_fire = below(2) == 0;
        frames[i].controls.flight.vertical_thrust = below(2) == 0;
      }
      const auto command = qorv_protocol::InputCommand::try_new(client, std::span(frames, count),
                                                               static_cast<std::int64_t>(random_() >> 1));
      if (!command) return {};
      const auto encoded = qorv_protocol::InputPacketCodec::encode({sequence, token, *command});
      return encoded ? keep(encoded->bytes()) : std::span<const std::uint8_t>();
    }
  }
  const auto encoded = qorv_protocol::ClientControlPacketCodec::encode({{sequence, client, token}, body});
  return encoded ? keep(encoded->bytes()) : std::span<const std::uint8_t>();
}

std::span<const std::uint8_t> HostileDatagrams::next(HostileKind kind) {
  switch (kind) {
    case HostileKind::Zero: return {};
    case HostileKind::Random: {
      const std::size_t length = in(1, 1200);
      fill(length);
      return {buffer_.data(), length};
    }
    case HostileKind::Oversize: {
      const std::size_t length = in(kLargestMessage + 1, kLargestDatagram);
      fill(length);
      return {buffer_.data(), length};
    }
    case HostileKind::Cbor: {
      std::span<const std::uint8_t> whole;
      switch (below(3)) {
        case 0: whole = handshake(); break;
        case 1: whole = discovery(); break;
        default: whole = control(); break;
      }
      if (whole.size() < 2) return whole;
      return whole.first(in(1, static_cast<std::uint32_t>(whole.size() - 1)));
    }
    case HostileKind::Handshake: return handshake();
    case HostileKind::Discovery: return discovery();
    case HostileKind::Control: return control();
  }
  return {};
}

}  // namespace lan_probe
