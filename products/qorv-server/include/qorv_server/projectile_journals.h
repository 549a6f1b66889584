#pragma once
// The runtime's four weapon journals as the projectile event stream reads
// them: rings with a next-record counter (the newest entry has the counter
// minus one; counting starts at 1) and an empty marker per slot.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qorv_server {

struct PlasmaLaunchRecord {
  std::uint64_t event_sequence = 0;
  std::int64_t server_tick = 0;
  std::uint8_t player_id = 0;
  std::uint8_t source = 0;
  std::uint8_t projectile_id = 0;  // plasma pool slot
  std::uint16_t charge_permille = 0;  // the shot's charge
  std::array<float, 3> muzzle{};  // metres
};

struct GuidedLaunchRecord {
  std::uint64_t sequence = 0;
  std::int64_t tick = 0;
  std::uint8_t pool_index = 0;  // guided pool slot
  std::uint8_t owner = 0;
  std::uint8_t payload = 0;  // 0 kinetic, 1 EMP
  std::array<float, 3> position{};  // metres
  std::uint8_t target = 0;  // the player the rocket was sent at
};

enum class PlasmaImpactTarget : std::uint8_t { Player, Deployable, RelayShield, Hangar, StrategicTower, Arena };
enum class PlasmaImpactLayer : std::uint8_t { Shield, Hull, Metal };

// A ship's shield and hull around a plasma hit, in points.
struct PlasmaShipHitRecord {
  std::uint64_t match_tick = 0;  // the match's tick of the hit
  float shield_before = 0.0f;
  float shield_after = 0.0f;
  float hull_before = 0.0f;
  float hull_after = 0.0f;
  bool eliminated = false;  // the hit eliminated the ship
};

struct PlasmaImpactRecord {
  std::uint64_t event_sequence = 0;
  std::uint8_t projectile_id = 0;
  std::uint8_t owner_player_id = 0;
  std::uint8_t source = 0;
  PlasmaImpactTarget target = PlasmaImpactTarget::Arena;
  std::uint8_t target_byte = 0;  // the player hit, for Player
  std::uint16_t target_index = 0;  // the socket, for RelayShield
  PlasmaImpactLayer layer = PlasmaImpactLayer::Hull;
  std::array<float, 3> position{};  // metres
  std::uint16_t value = 0;  // carried as the event's charge
  std::array<float, 4> orientation{1.0f, 0.0f, 0.0f, 0.0f};
  std::uint32_t damage_milli = 0;  // the shot's nominal damage
  std::optional<PlasmaShipHitRecord> ship;  // when a ship was hit
};

struct GuidedDetonationRecord {
  std::uint64_t sequence = 0;
  std::uint8_t pool_index = 0;
  std::uint8_t payload = 0;  // 0 kinetic, 1 EMP
  std::array<float, 3> position{};  // metres
};

// One ring; an empty slot holds nothing.
template <typename Record, std::size_t N>
struct ProjectileJournal {
  static constexpr std::size_t kSlots = N;
  std::uint64_t next = 1;  // sequence the next entry will get
  std::array<std::optional<Record>, N> slots{};

  // Records `record` under sequence `next`, overwriting the oldest.
  void push(Record record);
};

using PlasmaLaunchJournal = ProjectileJournal<PlasmaLaunchRecord, 100>;
using GuidedLaunchJournal = ProjectileJournal<GuidedLaunchRecord, 64>;
using PlasmaImpactJournal = ProjectileJournal<PlasmaImpactRecord, 100>;
using GuidedDetonationJournal = ProjectileJournal<GuidedDetonationRecord, 64>;

// What one observation reads; a journal is absent without its weapon world.
struct RuntimeProjectileJournals {
  std::uint64_t arena_epoch = 0;
  const PlasmaLaunchJournal* plasma_launches = nullptr;
  const GuidedLaunchJournal* guided_launches = nullptr;
  const PlasmaImpactJournal* plasma_impacts = nullptr;
  const GuidedDetonationJournal* guided_detonations = nullptr;
};

// The sequence a record carries.
inline std::uint64_t journal_sequence(const PlasmaLaunchRecord& r) { return r.event_sequence; }
inline std::uint64_t journal_sequence(const GuidedLaunchRecord& r) { return r.sequence; }
inline std::uint64_t journal_sequence(const PlasmaImpactRecord& r) { return r.event_sequence; }
inline std::uint64_t journal_sequence(const GuidedDetonationRecord& r) { return r.sequence; }

template <typename Record, std::size_t N>
void ProjectileJournal<Record, N>::push(Record record) {
  if constexpr (requires { record.event_sequence; }) {
    record.event_sequence = next;
  } else {
    record.sequence = next;
  }
  slots[(next - 1) % N] = record;
  ++next;
}

}  // namespace qorv_server
