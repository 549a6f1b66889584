#pragma once
// The in-client authority's one error: its variant and its display text (for
// the variants that carry another error, that error's own text).
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_server::rendered_authority {

enum class RenderedServerAuthorityErrorKind : std::uint8_t {
  Configuration,             // "rendered server configuration is invalid"
  Reconfiguration,           // "rendered server reconfiguration is incompatible"
  ResourceLocator,           // "logical resource locator is invalid"
  Resource,                  // "rendered Arena host read failed: <host error debug form>"
  ArenaUnavailable,          // "rendered server Arena is unavailable"
  Arena,                     // the arena preparation error's text
  InitialShipCatalogue,      // the ship catalogue error's text
  MissingShip,               // "rendered server Ship is unavailable"
  MissingProjectileOwner,    // "rendered projectile launch owner is unavailable"
  MapAdmission,              // "rendered server map admission failed"
  Runtime,                   // "rendered server runtime preparation failed"
  ServerConfiguration,       // the server configuration policy error's text
  Trusted,                   // "rendered trusted-LAN authority failed"
  BotParity,                 // "rendered bot parity acceptance failed"
  CombatFeel,                // "rendered combat-feel acceptance failed"
  WallImpact,                // "rendered wall-impact acceptance failed"
  TerrainMetalSeam,          // "rendered terrain/metal seam acceptance failed"
  HoverGlide,                // "rendered hover-glide acceptance failed"
  ShipSurfaceAttitude,       // "rendered ship surface-attitude acceptance failed"
  SustainedBeamVisual,       // "rendered sustained-Beam visual acceptance failed"
  RocketVisual,              // "rendered guided-ordnance visual acceptance failed"
  DamageWarningVisual,       // "rendered tower damage-warning visual acceptance failed"
  DeployableVisual,          // "rendered deployable visual acceptance failed"
  WeaponLaunchOrigin,        // "rendered weapon-launch-origin acceptance failed"
  PowerGridLiveCombat,       // "rendered power-grid live-combat acceptance failed"
  PowerGridAiConfiguration,  // "rendered power-grid AI configuration is invalid"
  PowerGridAi,               // "rendered power-grid AI publication failed"
  MissingPhysicalWorld,      // "rendered server physics is unavailable"
  Physical,                  // the physical ship world start error's text
  PhysicalUpdate,            // the physical ship world update error's text
  Network,                   // the host network error's text
  Log,                       // the host log error's text
  RuntimeSnapshot,           // the runtime replication snapshot error's text
  Snapshot,                  // the snapshot mapping error's text
  Strategic,                 // the strategic mapping error's text
  ProjectileEvents,          // the projectile event stream error's text
  Protocol,                  // the codec error's text
  WorldChunk,                // "rendered world chunk is unavailable"
  StrategicChunk,            // "rendered strategic chunk is unavailable"
  LobbyChunk,                // "rendered lobby chunk is unavailable"
  Timeline,                  // "rendered server timeline is exhausted"
  EventCapacity,             // "rendered server event queue is full"
};

inline constexpr std::size_t kErrorVariants = 42;

struct RenderedServerAuthorityError {
  RenderedServerAuthorityErrorKind kind = RenderedServerAuthorityErrorKind::Configuration;
  std::string text;

  // The error of a variant with a fixed text; a variant that carries another
  // error takes that error's text and is made with it.
  static RenderedServerAuthorityError of(RenderedServerAuthorityErrorKind kind);
  static RenderedServerAuthorityError of(RenderedServerAuthorityErrorKind kind, std::string text) {
    return {kind, std::move(text)};
  }
  bool operator==(const RenderedServerAuthorityError&) const = default;
};

inline const std::string& message(const RenderedServerAuthorityError& error) { return error.text; }
// The variant's name ("Configuration", "EventCapacity", ...).
std::string_view variant_name(RenderedServerAuthorityErrorKind kind);
// The fixed text of a variant; empty for the variants that carry another
// error's text.
std::string_view fixed_text(RenderedServerAuthorityErrorKind kind);

}  // namespace qorv_server::rendered_authority
