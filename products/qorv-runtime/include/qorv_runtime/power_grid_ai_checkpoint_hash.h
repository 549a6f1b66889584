#pragma once
// The two SHA-256 digests of a soak checkpoint (docs/soak.md): the base state
// digest over the world (run header, arena, match, 24 physical ships, weapon
// counts) and the state digest over the base digest and the soak's evidence
// (the checkpoint record, the director signatures, every bot's evidence and
// pilot record). Every value is written in a fixed little-endian form into a
// byte sink, so a test can record the exact stream; the digests feed
// veva_varu::sha256::Hasher through the same sink. Pure: reads only, and
// allocates nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_runtime/bot_world/liveness.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/power_grid_ai_acceptance.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/sha256.h"

namespace qorv_runtime::checkpoint_hash {

inline constexpr std::string_view kBaseDomainTag = "power-grid-ai-base-authority-v17";
inline constexpr std::string_view kStateDomainTag = "power-grid-ai-authoritative-v17";

// Where the encoded bytes go.
class Sink {
 public:
  virtual void update(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~Sink() = default;
};

// A sink that feeds SHA-256.
class Sha256Sink final : public Sink {
 public:
  void update(std::span<const std::uint8_t> bytes) override { hasher_.update(bytes); }
  PowerGridAiDigest finish() { return hasher_.finish(); }

 private:
  veva_varu::sha256::Hasher hasher_;
};

// A bot's pilot snapshot, taken afresh; none when the slot has no pilot.
class PilotSource {
 public:
  virtual std::optional<BotPilotSnapshot> pilot(std::uint8_t slot) const = 0;

 protected:
  ~PilotSource() = default;
};

// The world a checkpoint condenses.
struct World {
  std::span<const std::uint8_t, 32> arena_identity;  // the prepared arena's SHA-256 content identity
  std::string_view arena_id;
  const qorv_simulation::PowerGridMatch* match = nullptr;
  const std::array<std::optional<physical_ship_world::PhysicalPlayerShip>, kRosterSlots>* ships = nullptr;
  PowerGridAiWeaponCounts weapons{};
  std::array<std::uint64_t, 2> director_signatures{};  // team A's execution capacity signature, then team B's
  const PilotSource* pilots = nullptr;
};

// The run header of the base state.
struct Run {
  std::uint64_t seed = 0;
  std::uint32_t duration_ticks = 0;
  std::uint32_t tick = 0;  // the window's observed ticks
};

struct Digests {
  PowerGridAiDigest base{};
  PowerGridAiDigest state{};
};

// The base state's stream, from its domain tag to the weapon counts.
std::expected<void, PowerGridAiAcceptanceError> feed_base_state(Sink& sink, const World& world, const Run& run);
// The state's stream: its domain tag, `base` and the evidence of `checkpoint`
// (its digests are not read).
std::expected<void, PowerGridAiAcceptanceError> feed_state(Sink& sink, const PowerGridAiDigest& base,
                                                           const World& world,
                                                           const PowerGridAiCheckpoint& checkpoint);
// Both digests, or the first failure: a topology too large to hash, a
// physical ship slot without a ship, a bot without a pilot.
std::expected<Digests, PowerGridAiAcceptanceError> hash(const World& world, const Run& run,
                                                        const PowerGridAiCheckpoint& checkpoint);

}  // namespace qorv_runtime::checkpoint_hash
