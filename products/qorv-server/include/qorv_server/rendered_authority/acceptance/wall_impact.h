#pragma once
// Wall impact, authority side: the local ship staged before a wall, its first impact, the cool-down and the telemetry.
#include <cstdint>
#include <memory>
#include <string_view>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}
namespace qorv_runtime::physical_ship_world::staging {
struct WallImpactStaging;
}

namespace qorv_server::wall_impact_acceptance {

// The run's stages, in order.
enum class Stage : std::uint8_t { WaitingForShip, AwaitFirstImpact, ProveCooldown, AwaitCapture, Complete };

// The cases: a boosted run into the boundary body of smallest id, and a
// cruise into rift-crucible's south wall.
inline constexpr std::uint8_t kStraightBoost = 0;
inline constexpr std::uint8_t kRiftSouthWallSlope = 1;

// Updates a stage may take: the first impact is due within 91, the
// cool-down proof within 11; the capture is taken at update 180 of the run.
inline constexpr std::uint32_t kFirstImpactUpdates = 91;
inline constexpr std::uint32_t kCooldownUpdates = 11;
inline constexpr std::uint32_t kCaptureUpdate = 180;

inline constexpr std::string_view kCategory = "wall-impact";

}  // namespace qorv_server::wall_impact_acceptance

namespace qorv_server::rendered_authority {

class WallImpactAcceptance {
 public:
  using Stage = wall_impact_acceptance::Stage;

  WallImpactAcceptance(std::uint8_t slot, std::uint8_t wall_case);
  ~WallImpactAcceptance();
  WallImpactAcceptance(WallImpactAcceptance&&) noexcept;
  WallImpactAcceptance& operator=(WallImpactAcceptance&&) noexcept;

  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;
  // The run the client flies: active, and past the mark where boost is let go.
  // Active while the first impact is awaited (the client holds forward);
  // boost is held only in the boosted case and only until the run leaves
  // that stage, since the wall's bounce itself ends a running boost.
  bool run_active() const;
  bool boost_release_reached() const;

  // Writes "[wall-impact] failed ..." with `reason`, the stage, the counters
  // and the slot's telemetry, at level 3; the write's result is not used.
  void report_failure(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime,
                      std::string_view reason) const;

  Stage stage() const { return stage_; }
  std::uint32_t stage_frames() const { return stage_frames_; }
  std::uint32_t total_frames() const { return total_frames_; }
  std::uint8_t slot() const { return slot_; }
  std::uint8_t wall_case() const { return case_; }

 private:
  using WallImpactStaging = qorv_runtime::physical_ship_world::staging::WallImpactStaging;

  bool arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool await_first_impact(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool prove_cooldown(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool await_capture(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool place(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, float distance, float speed) const;
  void go_on(Stage next);
  bool keep_going();
  bool fail(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime, std::string_view reason) const;

  // The wall the run was staged against; held on the heap so that this
  // header stays free of the runtime's staging types. Set once, at arming.
  std::unique_ptr<WallImpactStaging> staging_;
  std::uint32_t stage_frames_ = 0;
  std::uint32_t total_frames_ = 0;
  std::uint8_t case_ = 0;
  Stage stage_ = Stage::WaitingForShip;
  std::uint8_t slot_ = 0;
};

}  // namespace qorv_server::rendered_authority
