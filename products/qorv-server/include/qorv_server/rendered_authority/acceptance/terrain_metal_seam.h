#pragma once
// Terrain and metal seam, authority side: the local ship staged before a seam, driven across it and judged.
//
// The runtime picks the arena's seam (a raised terrain product edge, or a metal deck over baked terrain or over
// older metal). The ship is put 31.4 out from the seam on the lower side, facing it at 72 per second, followed
// until it stands on the upper surface 41.8 on, stopped, left to settle for 11 updates and judged: no stall, no
// wall touched, no damage, the clearance kept, most of its speed kept and, on metal, the hover suspension
// stepped up by the deck's height.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_runtime/terrain_metal_seam_acceptance.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::terrain_metal_seam_acceptance {

enum class Stage : std::uint8_t { WaitingForShip, Traversing, Settling, Complete };

inline constexpr float kStagingDistance = 31.4f;
inline constexpr float kStagingHeight = 3.75f;
inline constexpr float kStagingSpeed = 72.0f;
inline constexpr float kStagingSpeedTolerance = 0.01f;
inline constexpr float kGoalProgress = 41.8f;
inline constexpr float kStallStep = 0.04f;
inline constexpr std::uint32_t kMaximumStall = 6;
inline constexpr float kUpperTolerance = 0.15f;
inline constexpr std::uint32_t kTraversalUpdates = 240;
inline constexpr std::uint32_t kSettlingUpdates = 12;
inline constexpr float kSuspensionRiseMinimum = 0.5f;
inline constexpr float kSuspensionRiseMaximum = 12.0f;
inline constexpr float kSuspensionRiseTolerance = 0.15f;
inline constexpr float kRetainedRatioMinimum = 0.72f;
inline constexpr float kClearanceMinimum = 3.2f;

std::string_view stage_name(Stage stage);
std::string_view kind_text(qorv_runtime::TerrainMetalSeamKind kind);

// Whether the staged ship's sampled speed is 72 within 0.01.
bool initial_speed_ok(float speed);

// What the follow-up of one run gathered.
struct Tracking {
  float last_progress = 0.0f;
  float progress_max = 0.0f;
  std::uint32_t stall = 0;
  std::uint32_t stall_max = 0;
  float clearance_min = 3.4028235e38f;
  // The slowest speed sampled while traversing with a suspension step behind the ship, and the slowest
  // sampled while traversing at all.
  float slowest_suspended_speed = 3.4028235e38f;
  float slowest_traversing_speed = 3.4028235e38f;
  bool reached_upper = false;
};

// Folds one sample in: progress toward the seam from the start (x, z), stall, clearance, the upper surface
// reached and, while traversing, the slowest speeds.
void track(Tracking& tracking, const qorv_runtime::TerrainMetalSeamStaging& target, float start_x, float start_z,
           const qorv_runtime::TerrainMetalSeamSample& sample, bool traversing);

// The retained speed: the slowest suspended speed over the initial one, or, when no sample showed a
// suspension step, the slowest traversing speed over it.
float retained_ratio(const Tracking& tracking, float initial_speed);

// The verdict on the settled sample.
bool passes(const Tracking& tracking, const qorv_runtime::TerrainMetalSeamStaging& target, float initial_speed,
            const qorv_runtime::TerrainMetalSeamSample& sample);

}  // namespace qorv_server::terrain_metal_seam_acceptance

namespace qorv_server::rendered_authority {

class TerrainMetalSeamAcceptance {
 public:
  using Stage = terrain_metal_seam_acceptance::Stage;

  explicit TerrainMetalSeamAcceptance(std::uint8_t slot);
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;
  // The client holds forward while this is set.
  bool drive() const;

  // "[terrain-metal-seam] failed reason=... " with the stage, counters, `speed` and `target`; the write's
  // result is not consulted.
  void report_failure(qorv_host_api::ProductHost& host, std::string_view reason,
                      const std::optional<qorv_runtime::TerrainMetalSeamStaging>& target,
                      std::optional<float> speed) const;

  Stage stage() const { return stage_; }
  std::uint8_t slot() const { return slot_; }
  const std::optional<qorv_runtime::TerrainMetalSeamStaging>& target() const { return target_; }
  const terrain_metal_seam_acceptance::Tracking& tracking() const { return tracking_; }
  std::uint32_t stage_frames() const { return stage_frames_; }
  std::uint32_t settle_frames() const { return settle_frames_; }
  float initial_speed() const { return initial_speed_; }

 private:
  bool arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool traverse(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool settle(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  std::string body(const qorv_runtime::QorvRuntime& runtime, const qorv_runtime::TerrainMetalSeamSample& sample) const;

  std::optional<qorv_runtime::TerrainMetalSeamStaging> target_;
  float start_x_ = 0.0f;
  float start_z_ = 0.0f;
  std::uint32_t stage_frames_ = 0;   // saturating
  std::uint32_t settle_frames_ = 0;  // saturating
  terrain_metal_seam_acceptance::Tracking tracking_;
  float initial_speed_ = 0.0f;
  std::uint8_t slot_ = 0;
  Stage stage_ = Stage::WaitingForShip;
};

}  // namespace qorv_server::rendered_authority
