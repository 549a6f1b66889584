#pragma once
// Projectile events: the moments a projectile frame cannot show (a launch, a
// rocket detonation, a plasma impact), each with a stream-wide sequence by
// which a receiver recognises one it already has. At most eight travel in
// one "projectile-events" packet.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/replicated_projectile.h"

namespace qorv_protocol {

// The value is the wire value; 0 is no kind.
enum class ProjectileEventKind : std::uint8_t {
  RocketDetonation = 1,  // a kinetic or EMP rocket detonated, at its position
  Launch = 2,            // a plasma shot fired (with its charge) or a rocket launched
  ShieldImpact = 3,      // a plasma shot hit a shield layer
  SolidImpact = 4,       // a plasma shot hit a hull or metal layer
};

// Why a producer refuses an event before queueing it, in this order.
enum class ProjectileEventValueError : std::uint8_t {
  Timeline,            // "projectile event timeline is outside the signed wire range"
  EventSequence,       // "projectile event sequence is outside the positive wire range"
  ProjectileIdentity,  // "projectile event identity is outside the fixed pool namespace for its kind"
  Permille,            // "projectile event charge is outside 0..=1000"
  Capacity,            // "projectile event frame exceeds eight facts"
};

std::string_view message(ProjectileEventValueError error);

// Fields in this order; wire keys in the comments.
struct ReplicatedProjectileEvent {
  // "q": the event's number in the stream, 1..=2^63 - 1; each accepted event
  // takes the next, from 1. Separate from the packets' sequences.
  std::uint64_t sequence = 1;
  std::int64_t tick = 0;  // "t": a launch's server tick; 0 for the other kinds
  std::int32_t identity = 0;  // "i", in the namespace of the kind
  std::array<std::int32_t, 3> position{};  // "x" "y" "z", centimetres
  std::uint16_t charge = 0;  // "c", permille 0..=1000; 0 when the event has none
  std::optional<std::uint8_t> player{};  // "p": the player id (0..=23) of the ship hit
  std::optional<std::uint16_t> socket{};  // "s": the power-grid socket of the relay shield hit
  ReplicatedProjectileKind kind = ReplicatedProjectileKind::Plasma;  // "k"
  ProjectileEventKind event_kind = ProjectileEventKind::Launch;  // "e"

  // The event unchanged, or the first of: tick negative Timeline; sequence 0
  // or above 2^63 - 1 EventSequence; identity outside the kind's namespace
  // ProjectileIdentity; charge above 1000 Permille.
  static std::expected<ReplicatedProjectileEvent, ProjectileEventValueError> try_new(
      const ReplicatedProjectileEvent& fields);

  bool operator==(const ReplicatedProjectileEvent&) const = default;
};

// The events one packet carries.
class ProjectileEventFrame {
 public:
  static constexpr std::size_t kMaxEvents = 8;

  // Timeline when the tick is negative; Capacity for more than eight events.
  // The events are taken as ReplicatedProjectileEvent::try_new made them.
  static std::expected<ProjectileEventFrame, ProjectileEventValueError> try_new(
      std::int64_t tick, std::span<const ReplicatedProjectileEvent> events);

  // The tick of the snapshot that carries the frame, not of its events.
  std::int64_t tick() const { return tick_; }
  std::span<const ReplicatedProjectileEvent> events() const { return {events_.data(), count_}; }

  bool operator==(const ProjectileEventFrame&) const = default;

 private:
  ProjectileEventFrame() = default;
  std::array<ReplicatedProjectileEvent, kMaxEvents> events_{};  // default records past the count
  std::int64_t tick_ = 0;
  std::uint8_t count_ = 0;
};

}  // namespace qorv_protocol
