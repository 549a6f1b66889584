#pragma once
// The self-check of the shipped ship's collision contract. It admits the
// ship manifest built into the program, converts the admitted hull to host
// shapes as the physical world's start does, and proves four expectations:
// a world box beside the hull misses the hull where the old bounding box
// would have touched it and hits it a little nearer, and a point just outside
// the shield sphere misses it while one just inside hits it. Only a report in
// which all four hold is produced.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "vevo_daza_dove/ship_data_error.h"

namespace qorv_runtime::shipping_collision_contract {

// Characters of the gameplay collision product's identity.
inline constexpr std::size_t kProductIdentityLength = 24;

// The four cases of the report, each true when it gave its expected verdict.
struct ContractExpectations {
  bool old_aabb_corner_clear = false;  // the hull at x = 5.0 misses the world box
  bool admitted_hull_hit = false;      // the hull at x = 4.7 touches it
  bool shield_outside_clear = false;   // a point 1 mm outside the shield is not inside it
  bool shield_inside_hit = false;      // a point 1 mm inside is
  bool all_hold() const {
    return old_aabb_corner_clear && admitted_hull_hit && shield_outside_clear && shield_inside_hit;
  }
  friend bool operator==(const ContractExpectations&, const ContractExpectations&) = default;
};

struct CollisionContractReport {
  std::array<char, kProductIdentityLength> product_identity{};  // lower-case hexadecimal, not terminated
  std::uint32_t shape_count = 0;                                // admitted hull shapes
  std::uint32_t shield_radius_millimeters = 0;
  ContractExpectations expectations;  // all true in a produced report
  friend bool operator==(const CollisionContractReport&, const CollisionContractReport&) = default;
};

enum class CollisionContractFailure : std::uint8_t {
  ShipData,         // the manifest was refused (the error is carried)
  HullConversion,   // the admitted boxes are not representable as host shapes
  ProductIdentity,  // the identity is not 24 characters of [0-9a-f]
  ShapeCount,       // the hull has more shapes than fit in 32 bits
  Expectation,      // an expectation failed (the verdicts are carried)
};

struct CollisionContractError {
  CollisionContractFailure failure = CollisionContractFailure::Expectation;
  vevo_daza_dove::ShipDataError ship_data{};  // ShipData only
  ContractExpectations expectations;          // Expectation only
  friend bool operator==(const CollisionContractError&, const CollisionContractError&) = default;
};

// e.g. "collision contract expectation failed"; a refused manifest shows
// the manifest's own text.
std::string message(const CollisionContractError& error);

// The ship manifest the program carries (assets/models/ship/re-d2-erozivadev/
// ship.runtime.json as it was when the program was built).
std::span<const std::uint8_t> embedded_ship_manifest();

// The four cases for a hull of `hull` boxes and a shield of
// `shield_radius_millimeters` about the origin. All four always run.
ContractExpectations contract_expectations(std::span<const physical_ship_sweep::compound_contact::CollisionBox> hull,
                                           std::uint32_t shield_radius_millimeters);

// The report over `manifest_bytes`.
std::expected<CollisionContractReport, CollisionContractError> collision_contract_report(
    std::span<const std::uint8_t> manifest_bytes);

// The report over the embedded manifest.
std::expected<CollisionContractReport, CollisionContractError> shipping_collision_contract_report();

}  // namespace qorv_runtime::shipping_collision_contract
