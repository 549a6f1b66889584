// Opening official datagrams under one fixed key, over the real host's packet
// crypto. The input is a binding selector byte (client to server, server to
// client or bootstrap, each with a fixed token or key), a receive window
// (highest and mask, 8 bytes each, big-endian) and the datagram. Never
// crashes; a refusal leaves the window as it was; an accepted datagram is
// exactly what sealing its plaintext under the same key and sequence gives,
// the window now holds its sequence, and opening it again is Replayed.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_session/official_packet.h"

namespace {

using namespace qorv_session;

// The key and the binding values of the checked-in corpus.
constexpr std::array<std::uint8_t, 32> kKey = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr std::array<std::uint8_t, 32> kSenderKey = {
    0xde, 0x9e, 0xdb, 0x7d, 0x7b, 0x7d, 0xc1, 0xb4, 0xd3, 0x5b, 0x61, 0xc2, 0xec, 0xe4, 0x35, 0x37,
    0x3f, 0x83, 0x43, 0xc8, 0x5b, 0x78, 0x67, 0x4d, 0xad, 0xfc, 0x7e, 0x14, 0x6f, 0x88, 0x2b, 0x4f};

qorv_entry_abi::RawProductHost& host() {
  static auto table = qorv_native::network_services_table();
  static auto instance = std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
  return instance;
}

OfficialPacketBinding binding(std::uint8_t selector) {
  const auto token = *qorv_protocol::SessionToken::try_new("0123456789abcdef0123456789abcdef");
  switch (selector % 3) {
    case 0: return {OfficialPacketBinding::ClientToServer{token}};
    case 1: return {OfficialPacketBinding::ServerToClient{token}};
    default: return {OfficialPacketBinding::Bootstrap{*X25519PublicKey::try_from_bytes(kSenderKey)}};
  }
}

std::uint64_t big_endian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 17) return 0;
  const OfficialPacketBinding expected = binding(data[0]);
  const OfficialReceiveWindow before{big_endian(data + 1), big_endian(data + 9)};
  const std::span<const std::uint8_t> datagram(data + 17, size - 17);

  OfficialReceiveWindow window = before;
  auto opened = OfficialPacketEnvelope::open(host(), kKey, expected, datagram, window);
  if (!opened) {
    if (!(window == before)) std::abort();
    return 0;
  }
  if (opened->length + kOfficialOverheadBytes != datagram.size()) std::abort();
  if (window.highest < opened->header.sequence || window.highest - opened->header.sequence >= 64) std::abort();
  if ((window.mask >> (window.highest - opened->header.sequence) & 1u) == 0) std::abort();

  // Sealing never uses the largest sequence, so only another sealer could
  // have made such a packet.
  if (opened->header.sequence != std::numeric_limits<std::uint64_t>::max()) {
    OfficialSendCounter counter{opened->header.sequence};
    const auto resealed = OfficialPacketEnvelope::seal(host(), kKey, counter, expected, opened->bytes());
    if (!resealed || !std::ranges::equal(resealed->datagram(), datagram)) std::abort();
  }

  const OfficialReceiveWindow after = window;
  const auto replay = OfficialPacketEnvelope::open(host(), kKey, expected, datagram, window);
  if (replay || replay.error() != OfficialPacketError::of(OfficialPacketError::Kind::Replayed)) std::abort();
  if (!(window == after)) std::abort();
  opened->cleanse(host());
  return 0;
}
