#pragma once
// Hover glide, authority side: the local ship's launch off a rise and its glide, judged after 360 updates.
//
// The ship is sampled once per update in play: the support top under a 5 x 5 footprint around it (searched
// from 12 above it), its clearance over that top, and at the sample of largest clearance where it was and
// whether it was in the air off a surface launch. At the 360th sample the run is judged; "[hover-glide]
// measured ..." then "passed ..." or "failed reason=invalid-evidence ...".
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {

namespace hover_glide {

inline constexpr std::uint32_t kMeasuredUpdates = 360;
inline constexpr float kFootprintHalfExtent = 5.0f;
inline constexpr float kCeilingAboveShip = 12.0f;
inline constexpr float kStartSupportMaximum = -15.0f;
inline constexpr float kHighestSupportMinimum = 9.0f;
inline constexpr float kClearanceMinimum = 3.2f;
inline constexpr float kClearanceMaximum = 10.51573f;
inline constexpr float kMinimumDistance = 300.0f;
inline constexpr std::uint32_t kSurfaceLaunches = 1;

// What the measurement gathered; the start values are those of a run that has seen nothing.
struct Evidence {
  float start_x = 0.0f;
  float start_z = 0.0f;
  std::uint32_t frames = 0;  // saturating
  float start_support = std::numeric_limits<float>::quiet_NaN();
  float highest_support = std::numeric_limits<float>::lowest();
  float clearance_min = std::numeric_limits<float>::max();
  float clearance_max = std::numeric_limits<float>::lowest();
  // At the sample of largest clearance.
  std::uint32_t clearance_max_frame = 0;
  std::array<float, 3> clearance_max_position{};
  float clearance_max_support = std::numeric_limits<float>::quiet_NaN();
  std::uint32_t clearance_max_surface_launches = 0;
  bool clearance_max_surface_airborne = false;
};

// One measured sample of the ship at `position`: the frame counted, and with a support found under it the
// support and clearance values folded in.
struct Sample {
  std::array<float, 3> position{};
  bool support_found = false;
  float support_top = 0.0f;
  std::uint32_t surface_launches = 0;
  bool surface_airborne = false;
};
void record(Evidence& evidence, const Sample& sample);

// The planar distance from the start to (x, z).
float distance_from_start(const Evidence& evidence, float x, float z);

// Whether the run passes, at `distance` from the start with `final_launches` surface launches so far.
bool passes(const Evidence& evidence, float distance, std::uint32_t final_launches);

// The body the measured, passed and failed lines share.
std::string body(const Evidence& evidence, std::string_view arena, float distance, std::uint32_t final_launches);

}  // namespace hover_glide

class HoverGlideAcceptance {
 public:
  explicit HoverGlideAcceptance(std::uint8_t slot);
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;
  // Measuring, and the runtime ticks since the scenario was armed.
  bool active() const;
  std::uint32_t ticks_since_armed() const;

  // 0 starting, 1 measuring, 2 done.
  std::uint8_t phase() const { return phase_; }
  std::uint8_t slot() const { return slot_; }
  const hover_glide::Evidence& evidence() const { return evidence_; }

 private:
  bool start(qorv_runtime::QorvRuntime& runtime);
  bool measure(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);

  hover_glide::Evidence evidence_;
  std::uint64_t armed_tick_ = 0;   // the runtime's tick when measuring began
  std::uint64_t latest_tick_ = 0;  // the runtime's tick at the latest measured update
  std::uint8_t slot_ = 0;
  std::uint8_t phase_ = 0;
};

}  // namespace qorv_server::rendered_authority
