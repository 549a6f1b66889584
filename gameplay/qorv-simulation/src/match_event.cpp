/*
 * Names match events and converts them to and from a fixed-size little-endian record. Encoding
 * writes each field at a fixed offset through put, and decoding reads the same offsets through
 * get. Decoding also checks the enum values and requires fields that do not apply to be zero, so
 * the offsets in both directions must change together.
 */
#include "qorv_simulation/match_event.h"

namespace qorv_simulation {
namespace {

// Writes the lowest width bytes of the value, least significant first, and drops higher bits:
// 0x0102 with width 2 is stored as 02 01. The caller keeps offset plus width within the array.
void put(std::array<std::uint8_t, kMatchEventBytes>& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get(std::span<const std::uint8_t, kMatchEventBytes> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  // Each byte is widened to 64 bits before the shift, since a shift of up to 56 would be undefined
  // on a 32-bit int.
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

}  // namespace

std::string_view name(MatchEventKind kind) {
  switch (kind) {
    case MatchEventKind::ShipRegistered: return "ship-registered";
    case MatchEventKind::ShipDestroyed: return "ship-destroyed";
    case MatchEventKind::ShipRespawned: return "ship-respawned";
    case MatchEventKind::ConstructionStarted: return "construction-started";
    case MatchEventKind::ConstructionComplete: return "construction-complete";
    case MatchEventKind::SocketDamaged: return "socket-damaged";
    case MatchEventKind::SocketDestroyed: return "socket-destroyed";
    case MatchEventKind::RelayShieldScreened: return "relay-shield-screened";
    case MatchEventKind::RelayShieldExposed: return "relay-shield-exposed";
    case MatchEventKind::RelayShieldDamaged: return "relay-shield-damaged";
    case MatchEventKind::RelayShieldCollapsed: return "relay-shield-collapsed";
    case MatchEventKind::RelayShieldRecharging: return "relay-shield-recharging";
    case MatchEventKind::RelayShieldRestored: return "relay-shield-restored";
    case MatchEventKind::HangarDamaged: return "hangar-damaged";
    case MatchEventKind::HangarDisabled: return "hangar-disabled";
    case MatchEventKind::CaptureStarted: return "capture-started";
    case MatchEventKind::CaptureInterrupted: return "capture-interrupted";
    case MatchEventKind::HangarReclaimed: return "hangar-reclaimed";
    case MatchEventKind::MatchTimedOut: return "match-timed-out";
    case MatchEventKind::BattleComplete: return "battle-complete";
  }
  // No default case above, so a compiler can warn about an unnamed enumerator; a value outside the
  // enum ends here.
  return "unknown";
}

// Fields are written as they stand. An event decodes again only if its unused target fields, and
// the actor when none is present, are zero.
std::array<std::uint8_t, kMatchEventBytes> encode_match_event(const MatchEvent& event) {
  // Zero initialisation matters because the last four bytes are never written and the decoder
  // insists that they are zero.
  std::array<std::uint8_t, kMatchEventBytes> bytes{};
  put(bytes, 0, event.tick, 8);
  put(bytes, 8, event.sequence, 8);
  put(bytes, 16, event.absorbed_damage, 4);
  put(bytes, 20, static_cast<std::uint8_t>(event.target.tag), 1);
  put(bytes, 21, event.target.hangar, 1);
  put(bytes, 22, event.target.socket, 2);
  put(bytes, 24, static_cast<std::uint8_t>(event.kind), 1);
  put(bytes, 25, static_cast<std::uint8_t>(event.team), 1);
  put(bytes, 26, event.actor_present ? 1 : 0, 1);
  put(bytes, 27, event.actor, 1);
  return bytes;  // 28..31: padding, zero
}

std::optional<MatchEvent> decode_match_event(std::span<const std::uint8_t, kMatchEventBytes> bytes) {
  const std::uint64_t tag = get(bytes, 20, 1), hangar = get(bytes, 21, 1), socket = get(bytes, 22, 2);
  const std::uint64_t kind = get(bytes, 24, 1), team = get(bytes, 25, 1);
  const std::uint64_t present = get(bytes, 26, 1), actor = get(bytes, 27, 1);
  // Range checks come before the casts to enums below, so no event is built with a tag, kind or
  // team outside its range.
  if (tag > 2 || kind >= kMatchEventKinds || team > 2 || present > 1 || get(bytes, 28, 4) != 0) return std::nullopt;
  // Tag 1 allows hangar 0 or 1 and the other tags only 0; a socket may be non-zero only under tag
  // 0. An absent actor must be 0.
  if (hangar > (tag == 1 ? 1u : 0u) || (tag != 0 && socket != 0) || (present == 0 && actor != 0)) return std::nullopt;
  MatchEvent event;
  event.tick = get(bytes, 0, 8);
  event.sequence = get(bytes, 8, 8);
  event.absorbed_damage = static_cast<std::uint32_t>(get(bytes, 16, 4));
  event.target = {static_cast<EventTargetTag>(tag), static_cast<std::uint8_t>(hangar), static_cast<std::uint16_t>(socket)};
  event.kind = static_cast<MatchEventKind>(kind);
  event.team = static_cast<Team>(team);
  event.actor_present = present == 1;
  event.actor = static_cast<std::uint8_t>(actor);
  return event;
}

}  // namespace qorv_simulation
