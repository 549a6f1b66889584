#pragma once
// The body-identifier plan of the host physics world of a match and the
// fixed parameters of every body family created when the world starts. Other
// parts of the physical and combat worlds route host contacts by these
// ranges, so they are constants of the system.
#include <cstdint>
#include <expected>

namespace qorv_runtime::physical_ship_world::body_plan {

// Ship hull of slot s: s + 1 (1..24); its shield: s + 25 (25..48).
inline constexpr std::uint32_t kFirstHullBody = 1;
inline constexpr std::uint32_t kFirstShieldBody = 25;
// Arena, terrain, tower, relay-shield, hangar and deployable bodies are drawn
// from one counter starting here, never beyond kLastCountedBody.
inline constexpr std::uint32_t kFirstCountedBody = 49;
inline constexpr std::uint32_t kLastCountedBody = 256;
// Plasma round p: 257 + p (100 rounds); guided rocket g: 357 + g (72 rockets).
inline constexpr std::uint32_t kFirstPlasmaBody = 257;
inline constexpr std::uint32_t kPlasmaBodies = 100;
inline constexpr std::uint32_t kFirstGuidedBody = 357;
inline constexpr std::uint32_t kGuidedBodies = 72;
// Hero debris: tower pieces, ship components, wrecks and deployable pieces.
inline constexpr std::uint32_t kFirstTowerDebrisBody = 429;
inline constexpr std::uint32_t kTowerDebrisBodies = 36;
inline constexpr std::uint32_t kFirstShipDebrisBody = 465;
inline constexpr std::uint32_t kShipDebrisBodies = 48;
inline constexpr std::uint32_t kFirstWreckBody = 513;
inline constexpr std::uint32_t kWreckBodies = 16;
inline constexpr std::uint32_t kFirstDeployableDebrisBody = 529;
inline constexpr std::uint32_t kDeployableDebrisBodies = 108;

// Collision group bits.
inline constexpr std::uint32_t kGroupArena = 0x01;
inline constexpr std::uint32_t kGroupShips = 0x02;
inline constexpr std::uint32_t kGroupProjectiles = 0x04;
inline constexpr std::uint32_t kGroupTerrain = 0x08;
inline constexpr std::uint32_t kGroupStructures = 0x10;
inline constexpr std::uint32_t kGroupShields = 0x20;  // ship shields and relay shields
inline constexpr std::uint32_t kGroupTowerDebris = 0x40;
inline constexpr std::uint32_t kGroupShipDebris = 0x80;  // wrecks and components
inline constexpr std::uint32_t kGroupDeployableDebris = 0x100;

// Collision masks. The host keeps a pair only when each body's mask holds the
// other's group, so the arena and the terrain list every debris group they
// carry, deployable debris included.
inline constexpr std::uint32_t kMaskArena = 454;    // ships, projectiles, all debris
inline constexpr std::uint32_t kMaskTerrain = 452;  // projectiles and all debris
inline constexpr std::uint32_t kMaskHull = 17;      // arena and structures
inline constexpr std::uint32_t kMaskShield = 4;     // projectiles
inline constexpr std::uint32_t kMaskProjectile = 59;
inline constexpr std::uint32_t kMaskTower = 0x06;
inline constexpr std::uint32_t kMaskRelayShield = 0x04;
inline constexpr std::uint32_t kMaskHangar = 0x04;
inline constexpr std::uint32_t kMaskDeployablePlacement = 0x04;
inline constexpr std::uint32_t kMaskDeployableSolid = 0x06;

// Ship hull body: kinematic, 200 kg, with contact response.
inline constexpr float kHullMass = 200.0f;

// Projectile boxes, centred on the body (metres). The guided z half extent is
// the float nearest 0.8968799.
inline constexpr float kPlasmaHalfWidth = 0.32f;
inline constexpr float kPlasmaHalfLength = 0.85f;
inline constexpr float kGuidedHalfWidth = 0.21f;
inline constexpr float kGuidedHalfLength = 0.8968799f;

// Gravity of the host world, metres per second squared.
inline constexpr float kGravityY = -10.5f;

// The identifier a counted body gets.
struct CapacityExhausted {
  friend bool operator==(const CapacityExhausted&, const CapacityExhausted&) = default;
};

// The shared counter of the 49..256 range.
struct BodyIdCounter {
  std::uint32_t next = kFirstCountedBody;

  // The next identifier, or CapacityExhausted once it would pass 256 (the
  // counter then stays where it is).
  std::expected<std::uint32_t, CapacityExhausted> take();
};

}  // namespace qorv_runtime::physical_ship_world::body_plan
