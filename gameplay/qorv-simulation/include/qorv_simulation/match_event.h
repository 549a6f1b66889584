#pragma once
// MatchEvent: what observers learn of the match, one fixed 32-byte
// little-endian record per event. The server hashes the event ring into the
// match document and prints it as JSON, so the layout is a format
// (docs/match-events.md); encode and decode write and read it field by field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_simulation/team.h"

namespace qorv_simulation {

inline constexpr std::size_t kMatchEventBytes = 32;

// One byte. The comment names what emits it.
enum class MatchEventKind : std::uint8_t {
  ShipRegistered = 0,          // registration command
  ShipDestroyed = 1,           // ship destruction
  ShipRespawned = 2,           // the tick's respawn stage
  ConstructionStarted = 3,     // construction command
  ConstructionComplete = 4,    // the tick's network stage
  SocketDamaged = 5,           // structure damage to the hull
  SocketDestroyed = 6,
  RelayShieldScreened = 7,     // network transitions
  RelayShieldExposed = 8,
  RelayShieldDamaged = 9,      // structure damage to the shield
  RelayShieldCollapsed = 10,
  RelayShieldRecharging = 11,
  RelayShieldRestored = 12,
  HangarDamaged = 13,
  HangarDisabled = 14,
  CaptureStarted = 15,
  CaptureInterrupted = 16,
  HangarReclaimed = 17,
  MatchTimedOut = 18,
  BattleComplete = 19,
};

inline constexpr std::size_t kMatchEventKinds = 20;

// The kind's kebab-case name ("ship-registered", ...).
std::string_view name(MatchEventKind kind);

enum class EventTargetTag : std::uint8_t { Socket = 0, Hangar = 1, None = 2 };

// The target bytes of an event (offsets 20..23): a socket, a hangar side or
// nothing. The unused numbers are 0.
struct EventTarget {
  EventTargetTag tag = EventTargetTag::None;
  std::uint8_t hangar = 0;   // 0 or 1, tag Hangar
  std::uint16_t socket = 0;  // tag Socket

  static constexpr EventTarget none() { return {}; }
  static constexpr EventTarget at_socket(std::uint16_t socket) { return {EventTargetTag::Socket, 0, socket}; }
  static constexpr EventTarget at_hangar(std::uint8_t hangar) { return {EventTargetTag::Hangar, hangar, 0}; }
  bool operator==(const EventTarget&) const = default;
};

struct MatchEvent {
  std::uint64_t tick = 0;             // the match tick at emission
  std::uint64_t sequence = 0;         // the last command sequence applied before it
  std::uint32_t absorbed_damage = 0;  // milli; non-zero only for socket and relay-shield damage
  EventTarget target{};
  MatchEventKind kind = MatchEventKind::ShipRegistered;
  Team team = Team::None;             // None: neutral
  bool actor_present = false;
  std::uint8_t actor = 0;             // the ship's fleet handle when present, else 0
  bool operator==(const MatchEvent&) const = default;
};

// The 32 bytes of `event` (padding zero).
std::array<std::uint8_t, kMatchEventBytes> encode_match_event(const MatchEvent& event);

// The event of 32 bytes, or none when they are not a record the match could
// write: a kind above 19, a tag or team above 2, an actor flag above 1, a
// hangar side above 1, a number set that its tag does not use, an actor
// without the flag, or non-zero padding.
std::optional<MatchEvent> decode_match_event(std::span<const std::uint8_t, kMatchEventBytes> bytes);

}  // namespace qorv_simulation
