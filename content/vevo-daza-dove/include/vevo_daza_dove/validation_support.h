#pragma once
// Shared rules of the manifest's section checks: identifiers, uniqueness,
// directions, frames and bounds, plus the checks of the whole-ship sections
// "topology", "bounds", "physicalScale" and "flight". Every check is pure and
// returns success or one ShipDataError of kind Validation.
#include <cstddef>
#include <set>
#include <string_view>

#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/model.h"
#include "vevo_daza_dove/ship_data_error.h"

namespace vevo_daza_dove::validation_support {

// Longest identifier in bytes of UTF-8 (not characters).
inline constexpr std::size_t kMaxIdentifierBytes = 96;

// Whether all three components are finite.
bool finite(const ShipVector3& v);

// An identifier is 1 to 96 bytes; no character is excluded, nothing is folded.
bool is_identifier(std::string_view id);

// "ship identifier is invalid" unless `id` is an identifier.
ShipResult<void> identifier(std::string_view id);

// Fails with "ship identifiers are not unique" at the first identifier, in list
// order, that equals an earlier one; `project` maps an entry of `list` to its
// identifier (compared as exact bytes).
template <typename List, typename Project>
ShipResult<void> unique(const List& list, Project project) {
  std::set<std::string_view> seen;
  for (const auto& entry : list) {
    if (!seen.insert(std::string_view(project(entry))).second) return validation_failure(msg::kIdentifiersNotUnique);
  }
  return {};
}

// A finite vector whose length, sqrt(fma(x, x, fma(y, y, z·z))), is within
// 0.015 of 1; else "ship direction is not a finite unit vector".
ShipResult<void> direction(const ShipVector3& v);

// Finite position, then forward and up as directions, then
// |fma(fx, ux, fma(fy, uy, fz·uz))| at most 0.025. Neither normalises nor tests
// handedness.
ShipResult<void> frame(const ShipFrame& f);

// Six finite coordinates and maximum strictly above minimum on every axis;
// else "ship bounds are invalid".
ShipResult<void> bounds(const ShipBounds& b);

// The compiler's hull report: no boundary, non-manifold or degenerate parts,
// non-negative needle count, ready, at least one surface, finite symmetry
// error; else "ship topology is not production ready".
ShipResult<void> topology(const ShipTopology& t);

// The physical-scale contract (its rocket cells counted among the anchors),
// then the flight contract, then the main thrust direction.
ShipResult<void> engineering(const ShipManifest& manifest);

}  // namespace vevo_daza_dove::validation_support
