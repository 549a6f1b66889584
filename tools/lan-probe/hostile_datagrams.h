#pragma once
// Hostile datagrams for lan-probe's flood: what a broken or malicious peer
// might send a LAN server. Each kind comes from one seeded generator, so a
// seed gives the same datagrams every run.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_protocol/ship_catalogue_identity.h"

namespace lan_probe {

enum class HostileKind : std::uint8_t {
  Zero,       // "zero": an empty datagram
  Random,     // "random": 1..1,200 random bytes
  Cbor,       // "cbor": a well-formed client packet cut short
  Oversize,   // "oversize": 1,121..65,507 random bytes
  Handshake,  // "handshake": a handshake with random names, nonces and tokens
  Discovery,  // "discovery": a discovery query with a random nonce
  Control,    // "control": a control or input packet under a forged token
};

inline constexpr HostileKind kEveryHostileKind[] = {HostileKind::Zero,      HostileKind::Random,    HostileKind::Cbor,
                                                   HostileKind::Oversize,  HostileKind::Handshake, HostileKind::Discovery,
                                                   HostileKind::Control};

// The largest UDP payload over IPv4.
inline constexpr std::size_t kLargestDatagram = 65'507;

std::string_view name(HostileKind kind);
std::optional<HostileKind> hostile_kind_from(std::string_view text);
// A comma-separated list of kind names; nothing when a name is unknown or the
// list is empty.
std::optional<std::vector<HostileKind>> hostile_kinds_from(std::string_view list);

class HostileDatagrams {
 public:
  // With the server's profile key most handshakes carry it, so they reach
  // the server's sessions; without it they carry a random key or none.
  explicit HostileDatagrams(std::uint64_t seed,
                            std::optional<qorv_protocol::ShipCatalogueIdentity> profile_key = std::nullopt);

  // The next datagram of `kind`; valid until the next call.
  std::span<const std::uint8_t> next(HostileKind kind);

 private:
  std::uint32_t below(std::uint32_t bound);  // 0..bound-1
  std::uint32_t in(std::uint32_t least, std::uint32_t most);
  void fill(std::size_t length);
  std::string random_name(std::size_t longest);
  std::span<const std::uint8_t> keep(std::span<const std::uint8_t> bytes);
  std::span<const std::uint8_t> handshake();
  std::span<const std::uint8_t> discovery();
  std::span<const std::uint8_t> control();

  std::mt19937_64 random_;
  std::optional<qorv_protocol::ShipCatalogueIdentity> profile_key_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace lan_probe
