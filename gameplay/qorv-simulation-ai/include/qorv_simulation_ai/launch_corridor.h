#pragma once
// LaunchCorridor: steers a freshly spawned ship straight out of its hangar,
// along the grid axis that points most toward the arena's centre, until it
// has come 3.5 tiles out. Single precision, each operation rounded on its
// own.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation_ai/bot_safety_error.h"
#include "qorv_simulation_ai/navigation_point.h"
#include "qorv_simulation_ai/planar_steering.h"

namespace qorv_simulation_ai {

// Where the ship is relative to where it spawned, and the arena it is in.
struct LaunchContext {
  Orientation orientation{};  // as the physical world reports it (not renormalised)
  NavigationPoint spawn_origin{};
  NavigationPoint position{};
  std::uint32_t grid_width = 0;   // cells, 1..65,535
  std::uint32_t grid_height = 0;  // cells, 1..65,535
  std::uint32_t tile_size = 0;    // metres per cell, 1..65,535
};

enum class LaunchCorridorResultKind : std::uint8_t { Inactive = 0, Cleared = 1, Steer = 2 };

struct LaunchCorridorResult {
  LaunchCorridorResultKind kind = LaunchCorridorResultKind::Inactive;
  float progress = 0.0f;   // Cleared: metres out along the axis
  std::uint8_t yaw = 1;    // Steer: yaw value of the command frame
  bool forward = false;    // Steer: drive forward
  bool operator==(const LaunchCorridorResult&) const = default;
};

class LaunchCorridor {
 public:
  // Inactive once done (or without a launch context, which ends it);
  // Cleared on the tick the ship passes 3.5 tiles; else the steering toward
  // the point 4.25 tiles out.
  std::expected<LaunchCorridorResult, LaunchCorridorError> update(const std::optional<LaunchContext>& launch);

  bool done() const { return done_; }
  std::uint64_t clear_count() const { return clear_count_; }

 private:
  std::uint64_t clear_count_ = 0;
  bool done_ = false;
};

}  // namespace qorv_simulation_ai
