/*
 * Turns a failed start of the physical ship world into text, in two forms: a fixed sentence chosen
 * by the kind alone, and a diagnostic string that puts the kind's name in front of the detail held
 * in the payload. The sentences and names are views of string literals, so they stay valid for the
 * whole run and own nothing, while the diagnostic string is built anew and owned by the caller.
 */
#include <string>

#include "qorv_runtime/physical_ship_world/start_error.h"

namespace qorv_runtime {
namespace {

using Kind = PhysicalShipWorldStartError::Kind;

// There is no default case, so a compiler that checks enum switches can point at a kind added
// without a name. A value outside the listed ones leaves the switch and becomes Unknown.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::InvalidLifecycle: return "InvalidLifecycle";
    case Kind::AlreadyStarted: return "AlreadyStarted";
    case Kind::IncompleteComposition: return "IncompleteComposition";
    case Kind::InvalidShipBounds: return "InvalidShipBounds";
    case Kind::InvalidPlayerIdentity: return "InvalidPlayerIdentity";
    case Kind::MissingPlayer: return "MissingPlayer";
    case Kind::MissingStrategicActor: return "MissingStrategicActor";
    case Kind::MissingStrategicShip: return "MissingStrategicShip";
    case Kind::MissingSpawnHeight: return "MissingSpawnHeight";
    case Kind::InvalidSpawnFacing: return "InvalidSpawnFacing";
    case Kind::ArenaQuery: return "ArenaQuery";
    case Kind::ArenaMaterialization: return "ArenaMaterialization";
    case Kind::Host: return "Host";
    case Kind::PlasmaWeaponAdmission: return "PlasmaWeaponAdmission";
  }
  return "Unknown";
}

// Gives the outer kind alone. When that kind is Host, debug_string adds the host's own error
// behind it.
std::string_view materialization_name(PhysicalArenaMaterializationError e) {
  using K = PhysicalArenaMaterializationError::Kind;
  switch (e.kind) {
    case K::Host: return "Host";
    case K::InvalidSpatialIndex: return "InvalidSpatialIndex";
    case K::InvalidCollisionPrimitive: return "InvalidCollisionPrimitive";
    case K::InvalidTerrain: return "InvalidTerrain";
    case K::Capacity: return "Capacity";
  }
  return "Unknown";
}

std::string_view host_name(qorv_host_api::HostPhysicsError e) {
  using H = qorv_host_api::HostPhysicsError;
  switch (e) {
    case H::Unavailable: return "Unavailable";
    case H::InvalidArgument: return "InvalidArgument";
    case H::AlreadyInitialized: return "AlreadyInitialized";
    case H::NotInitialized: return "NotInitialized";
    case H::BodyExists: return "BodyExists";
    case H::BodyMissing: return "BodyMissing";
    case H::Capacity: return "Capacity";
    case H::EventRejected: return "EventRejected";
    case H::HostFailure: return "HostFailure";
  }
  return "Unknown";
}

}  // namespace

// Reads the kind and ignores the payload, so two failures of one kind give the same sentence;
// debug_string is the one that tells them apart.
std::string_view message(const PhysicalShipWorldStartError& error) {
  switch (error.kind) {
    case Kind::InvalidLifecycle: return "physical ship world requires a running runtime";
    case Kind::AlreadyStarted: return "physical ship world is already active";
    case Kind::IncompleteComposition: return "physical ship world requires ship, arena, roster and match";
    case Kind::InvalidShipBounds: return "physical ship collision bounds are not representable";
    case Kind::InvalidPlayerIdentity: return "physical ship player identity is invalid";
    case Kind::MissingPlayer: return "physical ship roster entry is missing";
    case Kind::MissingStrategicActor: return "physical ship has no strategic actor binding";
    case Kind::MissingStrategicShip: return "physical ship strategic fleet entry is missing";
    case Kind::MissingSpawnHeight: return "physical ship spawn has no compiled height";
    case Kind::InvalidSpawnFacing: return "physical ship spawn facing is invalid";
    case Kind::ArenaQuery: return "physical ship arena query scratch is unavailable";
    case Kind::ArenaMaterialization: return "compiled arena physics materialization failed";
    case Kind::Host: return "native host rejected the physical ship world";
    case Kind::PlasmaWeaponAdmission: return "generated ship plasma weapon admission failed";
  }
  return "physical ship world start failed";
}

// The payload holds one alternative at a time, so at most one branch below appends to the name. A
// payload of a type not asked for here leaves the bare kind name.
std::string debug_string(const PhysicalShipWorldStartError& error) {
  std::string out(kind_name(error.kind));
  if (const auto* phase = std::get_if<RuntimePhase>(&error.payload)) {
    out += "(" + std::string(debug_string(*phase)) + ")";
  } else if (const auto* m = std::get_if<PhysicalArenaMaterializationError>(&error.payload)) {
    out += "(" + std::string(materialization_name(*m));
    // The host error is read for kind Host alone, one level deeper: kind ArenaMaterialization with
    // a Host payload carrying Capacity reads ArenaMaterialization(Host(Capacity)), and with
    // InvalidTerrain it reads ArenaMaterialization(InvalidTerrain).
    if (m->kind == PhysicalArenaMaterializationError::Kind::Host) out += "(" + std::string(host_name(m->host)) + ")";
    out += ")";
  } else if (const auto* h = std::get_if<qorv_host_api::HostPhysicsError>(&error.payload)) {
    out += "(" + std::string(host_name(*h)) + ")";
  } else if (const auto* q = std::get_if<qorv_arena_data::collision_query::ArenaCollisionQueryError>(&error.payload)) {
    out += "(" + qorv_arena_data::collision_query::debug_string(*q) + ")";
  } else if (const auto* p = std::get_if<PlasmaWeaponWorldStartError>(&error.payload)) {
    // The detail here is the plasma error's sentence, not a short name as in the host branch.
    out += "(" + message(*p) + ")";
  }
  return out;
}

}  // namespace qorv_runtime
