#pragma once
// The records the world presentation holds besides its camera: the combat
// effects and cooling wrecks, the strategic capture, the transient-effect
// admission observation, the world the in-process authority hands in each
// frame, the relay's match status and projectiles, the listener motion and
// the launch counters. Plain values; the operations that fill them live with
// the steps that own them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_protocol/strategic_records.h"

namespace qorv_game_product::world {

// Player slots of a match.
inline constexpr std::size_t kPlayerSlots = 24;

// ---------------------------------------------------------------------------
// Transient combat effects

// Anchored to a shield. Bit 0 set: a relay shield, bits 16..31 its index;
// bit 0 clear: a ship shield, bits 8..15 the shielded ship's player slot.
// The key is also what shield flashes are deduplicated by.
struct ShieldAnchor {
  std::uint32_t shield_key = 0;
  bool operator==(const ShieldAnchor&) const = default;
};
// Carried by a ship: the position is `local_offset` in that ship's frame.
struct ShipAnchor {
  std::uint8_t slot = 0;
  Vec3 local_offset{};
  bool operator==(const ShipAnchor&) const = default;
};
// Fixed in the world.
struct WorldAnchor {
  bool operator==(const WorldAnchor&) const = default;
};
// The alternative's index is the anchor's tag (0 shield, 1 ship, 2 world).
using EffectAnchor = std::variant<ShieldAnchor, ShipAnchor, WorldAnchor>;

// Weapon-effect kinds of a transient effect.
enum class TransientKind : std::uint32_t {
  ShieldFlash = 2,
  HullImpact = 3,
  LaunchFlash = 6,
  KineticDetonation = 9,
  EmpDetonation = 10,
  ShipDestruction = 11,
  StrategicExplosion = 12,
};

// One live visual effect; removed once `age` is no longer below `duration`.
struct TransientEffect {
  EffectAnchor anchor = WorldAnchor{};
  std::uint64_t id = 0;  // 1..304, from the kind's identity pool
  Vec3 position{};
  Vec3 velocity{};  // the vector the renderer orients the effect by
  float scale = 1.0f;
  // Red, green, blue; explosion kinds (9..12) keep the unit explosion
  // direction here instead.
  Vec3 color{};
  std::uint32_t kind = 0;  // a TransientKind
  // Explosion kinds: the low and high 16 bits of the explosion hash as whole
  // floats in `intensity` and `width`, `length` 0.
  float intensity = 0.0f;
  float width = 0.0f;
  float length = 0.0f;
  float age = 0.0f;       // seconds since admission
  float duration = 0.0f;  // seconds
  bool operator==(const TransientEffect&) const = default;
};

// Identity pools of the transient effects: launch flashes, shield flashes,
// hull impacts, every other kind.
inline constexpr std::size_t kTransientPools = 4;
inline constexpr std::array<std::uint64_t, kTransientPools> kTransientPoolFirst = {1, 49, 145, 241};
inline constexpr std::array<std::uint64_t, kTransientPools> kTransientPoolCapacity = {48, 96, 96, 64};

// The effect records the combat effects admit: what the relay queues from
// replicated projectile facts, the beam impacts of the frame step and the
// camera's impact event.
struct LaunchRecord {
  std::uint8_t type = 0;  // 0 plasma, 1 rocket, 2 flare
  float sound_pitch = 1.0f;
  std::uint64_t event_sequence = 0;
  std::uint32_t projectile = 0;
  Vec3 position{};
  Vec3 direction{};
  bool attached = false;  // fired from the owner's ship, which it follows
  std::uint8_t owner_slot = 0;
  std::uint16_t strength = 0;        // thousandths; above 1000 counts as 1000
  std::uint8_t projectile_kind = 0;  // 0 plasma, 1 kinetic rocket, 2 EMP rocket, 3 decoy flare
  bool operator==(const LaunchRecord&) const = default;
};
struct ShieldStrikeRecord {
  std::uint32_t shield_key = 0;  // as ShieldAnchor
  Vec3 struck_point{};
  std::uint16_t strength = 0;
  bool operator==(const ShieldStrikeRecord&) const = default;
};
struct HullImpactRecord {
  Vec3 position{};
  Vec3 direction{};
  std::uint16_t strength = 0;
  bool operator==(const HullImpactRecord&) const = default;
};
struct DetonationRecord {
  std::uint64_t event_sequence = 0;
  std::uint32_t projectile = 0;
  Vec3 position{};
  Vec3 direction{};
  Vec3 velocity{};
  float size = 1.0f;
  std::uint32_t salt = 0;  // the event sequence's low 32 bits from the network
  std::uint8_t profile = 0;  // 0 kinetic, 1 EMP
  bool operator==(const DetonationRecord&) const = default;
};
using EffectRecord = std::variant<LaunchRecord, ShieldStrikeRecord, HullImpactRecord, DetonationRecord>;

// What one admission did; callers may ignore it.
enum class AdmitOutcome : std::uint8_t { Admitted, Replaced, Refused, Ignored };

// A destroyed ship still drawn while it cools; at most one per player slot.
struct CoolingWreckage {
  // The victim as presented at the moment of the elimination.
  qorv_client::presentation::world_interpolation::InterpolatedShipFrame ship;
  float age = 0.0f;  // seconds, at most kCoolingWreckageMaxAge
  bool seen_absent = false;  // the victim's ship has since been seen not present
  bool operator==(const CoolingWreckage&) const = default;
};
inline constexpr float kCoolingWreckageMaxAge = 3.6f;

// The staged collapse of one destroyed tower; at most kMaxTowerCollapses.
struct TowerCollapse {
  std::string arena;  // the prepared arena's id
  std::uint32_t socket = 0;
  std::uint32_t socket_seed = 0;  // socket ^ 0x50C00000
  float age = 0.0f;               // seconds
  Vec3 first_burst{};
  Vec3 second_burst{};
  std::uint8_t stage = 0;      // 0 nothing fired, 1 first burst fired, 2 both fired
  std::uint8_t structure = 0;  // the destroyed structure's byte
  bool operator==(const TowerCollapse&) const = default;
};
inline constexpr std::size_t kMaxTowerCollapses = 4;

// Saturating counters of launch flashes.
struct ProjectileLaunchCounters {
  std::uint64_t spawned = 0;
  std::uint64_t retired = 0;
  std::uint64_t evicted_at_capacity = 0;  // launches refused by a full pool
  bool operator==(const ProjectileLaunchCounters&) const = default;
};

// ---------------------------------------------------------------------------
// Transient-effect admission, as the full-match scenario observes it

struct AdmissionPoolObservation {
  std::uint64_t live = 0;
  std::uint64_t peak_live = 0;
  std::uint64_t capacity = 0;
  std::uint64_t refused = 0;  // saturating
  bool operator==(const AdmissionPoolObservation&) const = default;
};

// The live transient effects of each pool, told apart by identifier range.
std::array<std::uint64_t, kTransientPools> live_per_pool(std::span<const TransientEffect> effects);

struct FullMatchAdmissionObservation {
  std::uint32_t active = 0;  // 1 while observing
  // The match epoch the pools count for; none before the first full-match
  // frame.
  std::optional<std::uint64_t> epoch;
  std::array<AdmissionPoolObservation, kTransientPools> pools{};
  std::uint64_t peak_live_effects = 0;  // the most live transient effects seen
  bool operator==(const FullMatchAdmissionObservation&) const = default;
};

// ---------------------------------------------------------------------------
// Strategic effects: the last strategic snapshot seen, to compare the next
// one against

inline constexpr std::size_t kStrategicSockets = 32;
inline constexpr std::size_t kStrategicDeployables = 36;

struct StrategicEffects {
  std::uint32_t captured = 0;  // 1 once a snapshot (or at least an arena) was captured
  std::string arena;           // the prepared arena's id the capture belongs to
  std::optional<std::uint64_t> tick;
  // Beyond `socket_count` the records are zero.
  std::array<qorv_protocol::StrategicSocketState, kStrategicSockets> sockets{};
  // Team A, then team B; absent when the snapshot had none.
  std::array<std::optional<qorv_protocol::StrategicHangarState>, 2> hangars{};
  // Empty slots are none.
  std::array<std::optional<qorv_protocol::StrategicDeployable>, kStrategicDeployables> deployables{};
  std::uint8_t socket_count = 0;                      // at most 32
  std::optional<std::array<std::uint8_t, 32>> identity;  // the state's identity, decoded
  bool operator==(const StrategicEffects&) const = default;
};

// One explosion the strategic comparison asks for: a fallen tower or
// hangar, a destroyed deployable or a construction vent.
struct StrategicExplosion {
  // A deployable's position words (x, y, z in thousandths of a metre) and
  // its yaw word, unchanged; zero for other explosions.
  std::array<std::int32_t, 4> deployable_pose{};
  std::uint64_t deployable_id = 0;  // 0 unless a deployable's
  std::array<std::int32_t, 2> deployable_aim{};
  std::uint8_t deployable_kind = 0;
  std::uint8_t deployable_team = 2;  // 2 unless a deployable's
  std::uint32_t socket = 0;
  std::uint32_t socket_seed = 0;  // socket ^ 0x50C00000 for a socket's
  std::uint8_t structure = 255;   // the fallen tower's structure byte; 255: no collapse
  Vec3 position{};                // metres
  float size = 0.0f;
  std::uint32_t seed = 0;
  bool operator==(const StrategicExplosion&) const = default;
};

// The sustained beam's pulse, per player slot.
struct BeamPulses {
  std::array<std::uint8_t, kPlayerSlots> pulsing{};
  std::array<float, kPlayerSlots> timer{};  // seconds
  bool operator==(const BeamPulses&) const = default;
};

// ---------------------------------------------------------------------------
// The world the in-process authority hands the presentation each frame

inline constexpr std::size_t kAuthorityShips = kPlayerSlots;
inline constexpr std::size_t kAuthorityTowerFragments = 12;
inline constexpr std::size_t kAuthorityDeployableDebris = 36;
inline constexpr std::size_t kAuthorityDetachedComponents = 48;
inline constexpr std::size_t kAuthorityWreckHulls = 16;

struct AuthorityShip {
  std::uint8_t player_slot = 0;
  Vec3 position{};
  std::array<float, 4> orientation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
  bool operator==(const AuthorityShip&) const = default;
};

// One simulated debris body. `lifetime` is non-zero while the body lives.
struct AuthorityDebrisBody {
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
  std::uint32_t body = 0;  // the physics body's identity
  Vec3 position{};
  Vec3 velocity{};
  std::uint16_t lifetime = 0;  // remaining, in ticks
  std::uint8_t player_slot = 0;  // the owning ship (components, wreck hulls)
  std::uint8_t component = 0;    // a detached component's destruction component index
  std::uint32_t socket = 0;      // a tower fragment's socket index
  std::uint32_t module = 0;      // a tower fragment's module (destruction piece) index
  // The body lives while it has an identity and remaining lifetime.
  bool live() const { return body != 0 && lifetime != 0; }
  bool operator==(const AuthorityDebrisBody&) const = default;
};

struct WorldPresentationState {
  std::array<AuthorityShip, kAuthorityShips> ships{};
  std::uint8_t ship_count = 0;
  std::array<AuthorityDebrisBody, kAuthorityTowerFragments> tower_fragments{};
  std::uint8_t tower_fragment_count = 0;
  std::array<AuthorityDebrisBody, kAuthorityDeployableDebris> deployable_debris{};
  std::uint8_t deployable_debris_count = 0;
  std::array<AuthorityDebrisBody, kAuthorityDetachedComponents> detached_components{};
  std::uint8_t detached_component_count = 0;
  std::array<AuthorityDebrisBody, kAuthorityWreckHulls> wreck_hulls{};
  std::uint8_t wreck_hull_count = 0;
  std::uint32_t tick_count = 0;  // fixed ticks run this frame
  std::uint8_t status = 0;
  bool operator==(const WorldPresentationState&) const = default;
};

// ---------------------------------------------------------------------------
// The relay's records as the presentation copies them

inline constexpr std::size_t kMatchRoster = kPlayerSlots;
inline constexpr std::size_t kArenaLabelBytes = 128;

struct MatchRosterEntry {
  std::uint8_t presence = 0;  // non-zero: the player is in the match
  std::uint8_t team = 0;      // 0 none, 1 team A, 2 team B
  std::uint8_t player_slot = 0;
  bool operator==(const MatchRosterEntry&) const = default;
};

enum class MatchPhase : std::uint8_t { Live = 1, Deployment = 3 };

struct MatchStatus {
  bool present = false;
  std::uint8_t first = 0;  // the record's leading byte, unread here
  std::uint8_t phase = 0;  // a MatchPhase among others
  bool sides_swapped = false;
  std::string arena_name;  // at most kArenaLabelBytes
  std::uint32_t countdown_ms = 0;
  std::array<MatchRosterEntry, kMatchRoster> roster{};
  std::uint8_t roster_count = 0;  // at most kMatchRoster
  bool operator==(const MatchStatus&) const = default;
};

// One of the relay's presented projectiles.
struct RelayProjectile {
  std::int32_t id = 0;
  Vec3 position{};
  Vec3 velocity{};
  std::uint8_t kind = 0;  // 0 plasma, 1 kinetic rocket, 2 EMP rocket, 3 decoy flare
  bool owned = false;
  std::uint8_t owner_slot = 0;
  float size = 1.0f;  // uniform scale
  float opacity = 1.0f;
  bool operator==(const RelayProjectile&) const = default;
};

// ---------------------------------------------------------------------------
// The listener's motion for positional audio

struct ListenerMotion {
  std::optional<Vec3> previous;  // the camera position of the last sample
  float accumulator = 0.0f;      // seconds
  Vec3 velocity{};
  float interval = 0.05f;  // seconds
  std::uint64_t sample_count = 0;  // saturating
  bool operator==(const ListenerMotion&) const = default;
};

}  // namespace qorv_game_product::world
