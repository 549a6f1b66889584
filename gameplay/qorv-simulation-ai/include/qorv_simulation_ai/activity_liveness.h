#pragma once
// ActivityLiveness: counts a bot's unexplained inactivity for the acceptance
// diagnostics. It watches how long the bot stays in one activity class
// without moving 2.5 m, and how long it holds still in a hold class (13
// always, 12 while the hold flag is clear). Ticks are fixed ticks; positions
// metres.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation_ai/bot_safety_error.h"
#include "qorv_simulation_ai/navigation_point.h"

namespace qorv_simulation_ai {

struct ActivityObservation {
  std::uint64_t tick = 0;
  NavigationPoint position{};
  std::uint32_t window = 0;          // W, ticks
  std::uint16_t activity_class = 0;  // what the bot is doing
  bool hold_flag = false;            // class 12 is no hold class while set
};

struct ActivityReport {
  bool unexplained_inactivity = false;  // an inactivity report fired
  bool hold_released = false;
  bool operator==(const ActivityReport&) const = default;
};

class ActivityLiveness {
 public:
  // Classes that count as holding still.
  static constexpr std::uint16_t kHoldClass = 13;
  static constexpr std::uint16_t kSoftHoldClass = 12;

  // One observation; on failure nothing changes.
  std::expected<ActivityReport, ActivityError> observe(const ActivityObservation& observation);

  std::optional<std::uint16_t> current_class() const { return class_; }
  std::uint64_t class_since() const { return class_since_; }
  std::uint64_t stillness() const { return stillness_; }
  std::uint64_t hold() const { return hold_; }
  std::uint64_t longest_hold() const { return longest_hold_; }
  std::uint64_t hold_count() const { return hold_count_; }
  std::uint64_t transitions() const { return transitions_; }
  std::uint64_t inactivity_count() const { return inactivity_count_; }
  std::optional<std::uint64_t> last_report_tick() const { return last_report_tick_; }

 private:
  std::optional<std::uint16_t> class_{};
  std::uint64_t class_since_ = 0;
  std::optional<std::uint64_t> last_tick_{};
  NavigationPoint last_position_{};
  std::uint64_t stillness_ = 0;      // S: ticks in the class without moving
  std::uint64_t hold_ = 0;           // H: ticks held still in a hold class
  std::uint64_t longest_hold_ = 0;
  bool hold_latched_ = false;
  std::uint64_t hold_count_ = 0;     // holds that reached 2W
  std::uint64_t transitions_ = 0;
  std::uint64_t inactivity_count_ = 0;
  std::optional<std::uint64_t> last_report_tick_{};
};

}  // namespace qorv_simulation_ai
