/*
 * Maps each error kind of the rendered authority to its name and, where it has one, a fixed
 * message. A single constexpr table holds both and is indexed by the kind's numeric value, so a
 * lookup is a plain array read and the returned views stay valid for the whole program. Rows with
 * an empty text stand for kinds that wrap another error. For those the caller has to bring the
 * text, and the one-argument factory panics rather than build an error without a message.
 */
#include "qorv_server/rendered_authority/authority_error.h"

#include <array>

#include "veva_varu/panic.h"

namespace qorv_server::rendered_authority {

namespace {

using Kind = RenderedServerAuthorityErrorKind;

struct Variant {
  std::string_view name;
  std::string_view text;  // empty: the variant carries another error's text
};

// The rows must stand in the order of the enum's values, because the value is the index: a row
// added in the middle shifts the name and text of each kind after it. Too many rows fail to
// compile, but too few do not; the missing ones become empty names and empty texts.
constexpr std::array<Variant, kErrorVariants> kVariants{{
    {"Configuration", "rendered server configuration is invalid"},
    {"Reconfiguration", "rendered server reconfiguration is incompatible"},
    {"ResourceLocator", "logical resource locator is invalid"},
    {"Resource", ""},
    {"ArenaUnavailable", "rendered server Arena is unavailable"},
    {"Arena", ""},
    {"InitialShipCatalogue", ""},
    {"MissingShip", "rendered server Ship is unavailable"},
    {"MissingProjectileOwner", "rendered projectile launch owner is unavailable"},
    {"MapAdmission", "rendered server map admission failed"},
    {"Runtime", "rendered server runtime preparation failed"},
    {"ServerConfiguration", ""},
    {"Trusted", "rendered trusted-LAN authority failed"},
    {"BotParity", "rendered bot parity acceptance failed"},
    {"CombatFeel", "rendered combat-feel acceptance failed"},
    {"WallImpact", "rendered wall-impact acceptance failed"},
    {"TerrainMetalSeam", "rendered terrain/metal seam acceptance failed"},
    {"HoverGlide", "rendered hover-glide acceptance failed"},
    {"ShipSurfaceAttitude", "rendered ship surface-attitude acceptance failed"},
    {"SustainedBeamVisual", "rendered sustained-Beam visual acceptance failed"},
    {"RocketVisual", "rendered guided-ordnance visual acceptance failed"},
    {"DamageWarningVisual", "rendered tower damage-warning visual acceptance failed"},
    {"DeployableVisual", "rendered deployable visual acceptance failed"},
    {"WeaponLaunchOrigin", "rendered weapon-launch-origin acceptance failed"},
    {"PowerGridLiveCombat", "rendered power-grid live-combat acceptance failed"},
    {"PowerGridAiConfiguration", "rendered power-grid AI configuration is invalid"},
    {"PowerGridAi", "rendered power-grid AI publication failed"},
    {"MissingPhysicalWorld", "rendered server physics is unavailable"},
    {"Physical", ""},
    {"PhysicalUpdate", ""},
    {"Network", ""},
    {"Log", ""},
    {"RuntimeSnapshot", ""},
    {"Snapshot", ""},
    {"Strategic", ""},
    {"ProjectileEvents", ""},
    {"Protocol", ""},
    {"WorldChunk", "rendered world chunk is unavailable"},
    {"StrategicChunk", "rendered strategic chunk is unavailable"},
    {"LobbyChunk", "rendered lobby chunk is unavailable"},
    {"Timeline", "rendered server timeline is exhausted"},
    {"EventCapacity", "rendered server event queue is full"},
}};

}  // namespace

std::string_view variant_name(RenderedServerAuthorityErrorKind kind) {
  return kVariants[static_cast<std::size_t>(kind)].name;
}

// An empty result means that the kind wraps another error, not that the lookup failed. The index
// is not range-checked, so `kind` must be a declared enumerator.
std::string_view fixed_text(RenderedServerAuthorityErrorKind kind) {
  return kVariants[static_cast<std::size_t>(kind)].text;
}

RenderedServerAuthorityError RenderedServerAuthorityError::of(RenderedServerAuthorityErrorKind kind) {
  const std::string_view text = fixed_text(kind);
  // `MissingShip` finds its text in the table and passes; `Resource` has an empty row and would
  // stop here, so it is made with the two-argument overload.
  if (text.empty()) veva_varu::panic("a rendered authority error that carries another error is made with its text");
  return {kind, std::string(text)};
}

}  // namespace qorv_server::rendered_authority
