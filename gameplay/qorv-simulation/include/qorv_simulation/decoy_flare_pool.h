#pragma once
// The fixed pool of live decoy flares. Each slot flies its flight plan by
// elapsed time; a flare diverts guided rockets once it has risen and cleared
// its diversion distance from the launch point (the decoy flare world does
// the diverting). Allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qorv_simulation/decoy_flare_flight_plan.h"

namespace qorv_simulation {

inline constexpr std::size_t kDecoyFlareCapacity = 24;

// Slot status bytes.
inline constexpr std::uint8_t kDecoyFlareLive = 0;
inline constexpr std::uint8_t kDecoyFlareHasDiverted = 1;  // live, and has diverted a rocket
inline constexpr std::uint8_t kDecoyFlareFree = 2;

// What the pool needs to launch a flare.
struct DecoyFlareLaunchRequest {
  std::uint64_t identity = 0;  // never 0
  DecoyFlareFlightPlan plan;
  std::uint8_t owner = 0;       // the launching ship's fleet handle
  std::uint8_t owner_team = 0;
  std::array<std::uint8_t, 2> carried{};  // kept with the flare, never reported
};

// A live flare, as a caller sees it.
struct DecoyFlareView {
  std::uint64_t identity = 0;
  float elapsed_seconds = 0.0f;
  DecoyFlareSample sample;  // at elapsed_seconds
  std::uint8_t index = 0;
  std::uint8_t owner = 0;
  std::uint8_t owner_team = 0;
  std::uint8_t status = kDecoyFlareLive;
  // Risen, and at least the plan's diversion clearance from the launch point.
  bool diverting = false;
  friend bool operator==(const DecoyFlareView&, const DecoyFlareView&) = default;
};

// The result of one advance. Expired has freed the slot; it and Flying carry
// the view at the new time.
struct DecoyFlareAdvance {
  enum class Kind : std::uint8_t { Vacant, Flying, Expired };
  Kind kind = Kind::Vacant;
  DecoyFlareView view;  // not meaningful for Vacant
};

class DecoyFlarePool {
 public:
  // The lowest free slot takes the flare (elapsed 0, status live). None,
  // changing nothing, for identity 0 or when all 24 slots are taken.
  std::optional<std::uint8_t> launch(const DecoyFlareLaunchRequest& launch);

  // The live flare in slot `index` (below 24), or none.
  std::optional<DecoyFlareView> flare(std::size_t index) const;

  // Moves slot `index` (below 24) on by `step_seconds` (a step that is not
  // positive and finite leaves the time as it is); frees it once its
  // lifetime is reached.
  DecoyFlareAdvance advance(std::size_t index, float step_seconds);

  // Frees slot `index` (below 24) and returns its view at its current time;
  // none, keeping the live count, when it was free.
  std::optional<DecoyFlareView> retire(std::size_t index);

  // Marks the live flare in slot `index` (below 24) as having diverted a
  // rocket, when the slot still holds `identity`. False, changing nothing,
  // otherwise.
  bool mark_diverted(std::size_t index, std::uint64_t identity);

  std::uint64_t live_count() const { return live_count_; }

 private:
  struct Slot {
    std::uint64_t identity = 0;
    DecoyFlareFlightPlan plan;
    std::uint8_t owner = 0;
    std::uint8_t owner_team = 0;
    std::array<std::uint8_t, 2> carried{};
    float elapsed_seconds = 0.0f;
    std::uint8_t status = kDecoyFlareFree;
  };
  static DecoyFlareView view_of(const Slot& slot, std::size_t index);

  std::array<Slot, kDecoyFlareCapacity> slots_{};
  std::uint64_t live_count_ = 0;
};

}  // namespace qorv_simulation
