#pragma once
// Sample records of the replication tests: a header, ships and projectiles at
// their smallest and at the largest values their types allow.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/replicated_projectile.h"
#include "qorv_protocol/replicated_ship.h"
#include "qorv_protocol/replication_framing.h"
#include "packet_bytes.h"

namespace qorv_protocol_test {

using namespace qorv_protocol;

inline constexpr char kTokenText[] = "0123456789abcdef0123456789abcdef";

inline SessionToken token() { return *SessionToken::try_new(kTokenText); }

inline ReplicationHeader header(std::uint32_t sequence = 7, std::uint32_t ack = 3) {
  return {sequence, ack, 0, token()};
}

// The header the chunk cut assumes: every number at its largest.
inline ReplicationHeader largest_header() {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  return {kMax, kMax, kMax, token()};
}

// A ship with every value small: all at defaults but the required ones.
inline ReplicatedShip small_ship(std::uint8_t id) {
  ReplicatedShip ship;
  ship.player_id = id;
  ship.motion = {{100, -200, 300}, {32767, 0, 0, 0}, {5, 0, -5}};
  ship.shield = 1000;
  ship.armour = 500;
  ship.energy = 20;
  return ship;
}

// A ship with every optional field present and every value at the largest
// magnitude try_new accepts (five-byte coordinates, nine-byte states).
inline ReplicatedShip largest_ship(std::uint8_t id) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  ReplicatedShip ship;
  ship.player_id = id;
  ship.v_flag = false;
  ship.motion = {{kMin, kMin, kMin}, {-32767, -32767, -32767, -32767}, {kMin, kMin, kMin}};
  ship.shield = ship.armour = ship.energy = 1000;
  ship.impact = {2'147'483'647, -32768, 32767};
  ship.mechanical_state = kMaxShipCounter;
  ship.pc_value = 1000;
  ship.ps_flag = true;
  ship.beam_value = 1000;
  ship.beam_presentation_length = kMaxBeamPresentationLength;
  ship.ordnance_state = std::numeric_limits<std::int64_t>::max();
  ship.counters = {kMaxShipCounter, kMaxShipCounter, kMaxShipCounter, kMaxShipCounter};
  return ship;
}

// The owner's copy of a ship: the acknowledgement and a checkpoint whose items
// are any 32-bit values, here the largest.
inline ReplicatedShip with_owner_fields(ReplicatedShip ship) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  ship.owner_acknowledgement = std::numeric_limits<std::int64_t>::max();
  ship.owner_checkpoint = ShipMotion{{kMin, kMin, kMin}, {kMin, kMin, kMin, kMin}, {kMin, kMin, kMin}};
  return ship;
}

// The identity of pool slot `slot` of the whole namespace in ascending order:
// 0..99 plasma, 100..171 rockets, 172..195 flares.
inline ReplicatedProjectile projectile_at(int slot) {
  ReplicatedProjectile p;
  if (slot < 100) {
    p.identity = slot;
    p.kind = ReplicatedProjectileKind::Plasma;
  } else if (slot < 172) {
    p.identity = 1000 + (slot - 100);
    p.kind = slot % 2 ? ReplicatedProjectileKind::EmpRocket : ReplicatedProjectileKind::KineticRocket;
  } else {
    p.identity = 2000 + (slot - 172);
    p.kind = ReplicatedProjectileKind::DecoyFlare;
  }
  return p;
}

// Every live projectile a tick can have (196), small: near the origin and slow.
inline std::vector<ReplicatedProjectile> small_projectile_set() {
  std::vector<ReplicatedProjectile> set;
  for (int slot = 0; slot < 196; ++slot) {
    ReplicatedProjectile p = projectile_at(slot);
    p.position = {slot, -slot, 10};
    p.velocity = {1, 2, 3};
    p.team = ReplicatedTeam::A;
    set.push_back(p);
  }
  return set;
}

// Every live projectile a tick can have, beyond ±655.36 m (five-byte
// coordinates) and charged where the kind carries a charge.
inline std::vector<ReplicatedProjectile> large_projectile_set() {
  std::vector<ReplicatedProjectile> set;
  for (int slot = 0; slot < 196; ++slot) {
    ReplicatedProjectile p = projectile_at(slot);
    p.position = {-70'000 - slot, 80'000, -2'000'000'000};
    p.velocity = {std::numeric_limits<std::int32_t>::min(), 65'536, -65'537};
    p.charge = 1000;
    p.team = ReplicatedTeam::B;
    p.owner = static_cast<std::uint8_t>(slot % 24);
    set.push_back(p);
  }
  return set;
}

// A map as an ordered list of pairs, which test rows change before it is
// encoded (as an indefinite map).
struct PairList {
  std::vector<std::pair<std::string, Bytes>> pairs;

  // Replaces the value of `key`, or appends the pair when it is absent.
  PairList& set(const std::string& key, const Bytes& value) {
    for (auto& [k, v] : pairs) {
      if (k == key) {
        v = value;
        return *this;
      }
    }
    return add(key, value);
  }
  // Appends the pair, also when `key` is present (a repeated key).
  PairList& add(const std::string& key, const Bytes& value) {
    pairs.emplace_back(key, value);
    return *this;
  }
  PairList& erase(const std::string& key) {
    std::erase_if(pairs, [&key](const auto& p) { return p.first == key; });
    return *this;
  }
  Bytes map() const {
    Bytes all;
    for (const auto& [k, v] : pairs) all = concat({all, pair(k, v)});
    return map_of(all);
  }
};

// The header pairs of header(): sequence 7, ack 3, ackBits 0.
inline Bytes header_pairs() {
  return concat({pair("sequence", cbor_uint(7)), pair("ack", cbor_uint(3)), pair("ackBits", cbor_uint(0))});
}

// A replication packet of `kind` built by hand around already-encoded frame
// bytes: the header pairs, "frame", "st".
inline Bytes packet_with_frame(std::string_view kind, const Bytes& frame) {
  return message(kind, concat({header_pairs(), pair("frame", frame), pair("st", cbor_text(kTokenText))}));
}

// `packet` with an unknown pair "zz" (a byte string) put first in its body,
// sized so that the packet is exactly `size` bytes.
inline Bytes padded_to(const Bytes& packet, std::size_t size) {
  const std::size_t body = 1 + 1 + packet[1] - 0x60;  // 0x9F, the kind text (under 24 bytes), then 0xBF
  for (std::size_t n = 0; n < size; ++n) {
    const Bytes pad = pair("zz", cbor_bytes(Bytes(n, 0xAB)));
    if (packet.size() + pad.size() == size) {
      Bytes out(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(body + 1));
      out.insert(out.end(), pad.begin(), pad.end());
      out.insert(out.end(), packet.begin() + static_cast<std::ptrdiff_t>(body + 1), packet.end());
      return out;
    }
  }
  return {};
}

}  // namespace qorv_protocol_test
