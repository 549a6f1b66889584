/*
 * Measures how one ship glides above the surfaces beneath it and decides whether the run stayed
 * within fixed bounds. The class waits until the ship flies, notes its starting point, and then
 * adds one sample per advance to the evidence. After kMeasuredUpdates samples it logs the figures,
 * judges them and ends in phase 2 if they pass. A true result from advance means failure, whether
 * from a lost ship, a failed query, a refused log line or bad evidence.
 */
#include "qorv_server/rendered_authority/acceptance/hover_glide.h"

#include <cmath>
#include <optional>

#include "../../trusted_lan/log_text.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_host_api/host_text_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/qorv_runtime.h"
#include "ship_flies.h"

namespace qorv_server::rendered_authority {
namespace hover_glide {
namespace {

constexpr std::string_view kCategory = "hover-glide";

// The smaller or larger of a stored value and a candidate; a NaN candidate never replaces the stored value.
float keep_min(float stored, float candidate) { return candidate < stored ? candidate : stored; }
float keep_max(float stored, float candidate) { return candidate > stored ? candidate : stored; }

// False if the text can't be made into a host message or the host refuses it; callers that need
// the line as proof treat that as failure.
bool write(qorv_host_api::ProductHost& host, std::uint32_t level, const std::string& text) {
  const auto message = qorv_host_api::HostLogMessage::try_new(text);
  return message && host.write_log(level, kCategory, *message).has_value();
}

}  // namespace

// Adds one sample to the evidence. A sample without support still counts as a frame but leaves the
// clearance and support figures alone.
void record(Evidence& evidence, const Sample& sample) {
  if (evidence.frames != std::numeric_limits<std::uint32_t>::max()) ++evidence.frames;
  if (!sample.support_found) return;
  // Height of the ship's position above the support: 3.5 over a top at 1.25 gives 2.25.
  const float clearance = sample.position[1] - sample.support_top;
  evidence.highest_support = keep_max(evidence.highest_support, sample.support_top);
  evidence.clearance_min = keep_min(evidence.clearance_min, clearance);
  // Strictly greater, so the first of several equal peaks is kept. All details of the peak are
  // stored together and describe the same sample; frames was raised already, so its number starts
  // at 1.
  if (clearance > evidence.clearance_max) {
    evidence.clearance_max = clearance;
    evidence.clearance_max_frame = evidence.frames;
    evidence.clearance_max_position = sample.position;
    evidence.clearance_max_support = sample.support_top;
    evidence.clearance_max_surface_launches = sample.surface_launches;
    evidence.clearance_max_surface_airborne = sample.surface_airborne;
  }
}

// Straight horizontal distance, without height and without the path flown: offsets of 3 and 4 give
// 5, and a ship that circles back to its start scores close to 0.
float distance_from_start(const Evidence& evidence, float x, float z) {
  const float dx = x - evidence.start_x;
  const float dz = z - evidence.start_z;
  return std::sqrt(std::fma(dx, dx, dz * dz));
}

// The launch count must equal kSurfaceLaunches both at the highest clearance and at the end. A
// peak reached before the expected launch, or another launch after the peak, therefore fails.
bool passes(const Evidence& evidence, float distance, std::uint32_t final_launches) {
  // Written so that a NaN fails each bound: a start, top or clearance that was never measured is no
  // evidence of a glide.
  return std::isfinite(evidence.start_support) && evidence.start_support <= kStartSupportMaximum &&
         evidence.highest_support >= kHighestSupportMinimum && evidence.clearance_min >= kClearanceMinimum &&
         evidence.clearance_max <= kClearanceMaximum && evidence.clearance_max_surface_airborne &&
         evidence.clearance_max_surface_launches == kSurfaceLaunches && final_launches == kSurfaceLaunches &&
         distance >= kMinimumDistance;
}

// The same figures serve the measured, failed and passed lines. surfaceLaunches is the count at
// the peak, while finalSurfaceLaunches is the count at the last sample.
std::string body(const Evidence& evidence, std::string_view arena, float distance, std::uint32_t final_launches) {
  using trusted_lan::decimal;
  const auto& at = evidence.clearance_max_position;
  std::string out = "arena=";
  out += arena;
  out += " frames=" + std::to_string(evidence.frames) + " distance=" + decimal(distance) +
         " startSupport=" + decimal(evidence.start_support) + " highestSupport=" + decimal(evidence.highest_support) +
         " clearanceMin=" + decimal(evidence.clearance_min) + " clearanceMax=" + decimal(evidence.clearance_max) +
         " clearanceMaxBound=" + decimal(kClearanceMaximum) +
         " clearanceMaxFrame=" + std::to_string(evidence.clearance_max_frame) + " clearanceMaxPosition=" +
         decimal(at[0]) + "," + decimal(at[1]) + "," + decimal(at[2]) +
         " clearanceMaxSupport=" + decimal(evidence.clearance_max_support) +
         " surfaceLaunches=" + std::to_string(evidence.clearance_max_surface_launches) +
         " surfaceAirborne=" + (evidence.clearance_max_surface_airborne ? "true" : "false") +
         " finalSurfaceLaunches=" + std::to_string(final_launches);
  return out;
}

}  // namespace hover_glide

namespace {

using qorv_runtime::physical_ship_world::PhysicalPlayerShip;

// The slot's ship once it flies: a physical world, a snapshot, in play and
// materialised.
bool ship_ready(const qorv_runtime::QorvRuntime& runtime, std::uint8_t slot) {
  const auto* world = runtime.physical_world();
  if (world == nullptr) return false;
  const auto snapshot = qorv_runtime::physical_ship_world::snapshot(*world, slot);
  return snapshot && ship_flies(*snapshot);
}

// The slot's ship in play with armour; null when the arena, the world or the ship is missing.
const PhysicalPlayerShip* measured_ship(const qorv_runtime::QorvRuntime& runtime, std::uint8_t slot) {
  const auto* world = runtime.physical_world();
  if (runtime.arena() == nullptr || world == nullptr || slot >= world->ships.size() || !world->ships[slot]) {
    return nullptr;
  }
  const PhysicalPlayerShip& ship = *world->ships[slot];
  // Written as a negated comparison so that NaN armour is rejected along with zero and negative
  // values.
  if (!(ship.armor > 0.0f) || !ship.active) return nullptr;
  return &ship;
}

// The support top under the ship's 5 x 5 footprint, at most 12 above it; nothing on a query error.
std::optional<std::optional<float>> support_under(qorv_runtime::QorvRuntime& runtime,
                                                  const PhysicalPlayerShip& ship) {
  namespace glide = hover_glide;
  // The caller must have obtained the ship from measured_ship, which has checked the world and the
  // arena that are dereferenced below.
  const auto& at = ship.transform.position;
  qorv_arena_data::collision_query::ArenaSupportQuery query;
  query.geometry = {at.x, at.z, glide::kFootprintHalfExtent, glide::kFootprintHalfExtent};
  query.policy = {qorv_runtime::physical_ship_world::staging::kStagingSupportMask, at.y + glide::kCeilingAboveShip,
                  false};
  const auto top =
      runtime.physical_world()->scratch.support_surface_top_within_including_terrain(runtime.arena()->data, query);
  // The outer optional tells whether the query worked, the inner one whether a surface was found.
  // Having nothing below is a normal answer, not an error.
  if (!top) return std::nullopt;
  return *top;
}

}  // namespace

HoverGlideAcceptance::HoverGlideAcceptance(std::uint8_t slot) : slot_(slot) {}

bool HoverGlideAcceptance::active() const { return phase_ == 1; }

// Covers the time from arming to the last sample, so it stops growing once measuring ends. Spans
// too long for 32 bits are capped at the maximum instead of being cut off.
std::uint32_t HoverGlideAcceptance::ticks_since_armed() const {
  const std::uint64_t ticks = latest_tick_ - armed_tick_;
  return ticks > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(ticks);
}

bool HoverGlideAcceptance::finished() const { return phase_ == 2; }

// Phase 0 waits for the ship, phase 1 measures, and in any other phase the call does nothing and
// reports no failure.
bool HoverGlideAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  switch (phase_) {
    case 0:
      if (!ship_ready(runtime, slot_)) return false;
      return start(runtime);
    case 1:
      return measure(host, runtime);
    default:
      return false;
  }
}

// Records the start and arms the measurement without counting a frame; the first sample is taken
// on the next advance.
bool HoverGlideAcceptance::start(qorv_runtime::QorvRuntime& runtime) {
  const PhysicalPlayerShip* ship = measured_ship(runtime, slot_);
  if (ship == nullptr) return true;
  const auto support = support_under(runtime, *ship);
  if (!support) return true;
  evidence_.start_x = ship->transform.position.x;
  evidence_.start_z = ship->transform.position.z;
  // With no surface under the start the value becomes NaN. The run goes on, but passes rejects it
  // at the end through its finite check.
  evidence_.start_support = support->value_or(std::numeric_limits<float>::quiet_NaN());
  armed_tick_ = runtime.tick();
  latest_tick_ = armed_tick_;
  phase_ = 1;
  return false;
}

bool HoverGlideAcceptance::measure(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  namespace glide = hover_glide;
  const PhysicalPlayerShip* ship = measured_ship(runtime, slot_);
  // A ship that is destroyed or leaves play during the run ends it at once, before any figures are
  // logged.
  if (ship == nullptr) return true;
  const auto support = support_under(runtime, *ship);
  if (!support) return true;
  latest_tick_ = runtime.tick();
  const auto& at = ship->transform.position;
  // The zero used for a missing support is never measured against, because record stops early when
  // its flag is false.
  glide::record(evidence_, {{at.x, at.y, at.z},
                            support->has_value(),
                            support->value_or(0.0f),
                            ship->hover.surface_launch_count,
                            ship->hover.surface_airborne});
  // Checked after recording, so the sample that reaches kMeasuredUpdates is part of the judged
  // evidence.
  if (evidence_.frames < glide::kMeasuredUpdates) return false;

  const float distance = glide::distance_from_start(evidence_, at.x, at.z);
  const std::uint32_t launches = ship->hover.surface_launch_count;
  const std::string& id = runtime.arena()->arena_id;
  const std::string_view arena = id.empty() ? std::string_view("unknown") : std::string_view(id);
  const std::string body = glide::body(evidence_, arena, distance, launches);
  // Written before the verdict, so the figures are in the log whether the run passes or fails.
  if (!glide::write(host, 1, "[hover-glide] measured " + body)) return true;
  if (!glide::passes(evidence_, distance, launches)) {
    (void)glide::write(host, 3, "[hover-glide] failed reason=invalid-evidence " + body);
    return true;
  }
  if (!glide::write(host, 1, "[hover-glide] passed " + body)) return true;
  // Set only after the passed line was accepted, so finished implies that the result was logged.
  phase_ = 2;
  return false;
}

}  // namespace qorv_server::rendered_authority
