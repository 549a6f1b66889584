#pragma once
// Sector residency: switching the host residency to the active arena's
// sector manifest (admission), and asking the residency in advance for the
// model groups of the sectors just beyond what the camera sees (prefetch).
// The state lives in GameModelResidency; main thread only.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "qorv_game_product/arena/arena_library.h"
#include "qorv_residency/resource_manifest.h"
#include "qorv_residency/resource_session.h"

namespace qorv_game_product::model_residency {

using SectorManifestHandle = std::shared_ptr<const arena_sector_residency::SectorResidencyManifest>;
using ManifestHandle = std::shared_ptr<const qorv_residency::ResourceManifest>;

// Distances in grid cells: a prefetch starts in [38, 44) and is kept in
// [38, 46); at most two run at once.
inline constexpr float kPrefetchNear = 38.0f;
inline constexpr float kPrefetchStartFar = 44.0f;
inline constexpr float kPrefetchKeepFar = 46.0f;
inline constexpr std::size_t kMaxActivePrefetches = 2;
inline constexpr std::uint8_t kPrefetchPriority = 1;

// A sector manifest queued with the host.
struct Admission {
  SectorManifestHandle wanted;    // the wanted manifest when it was queued
  SectorManifestHandle prepared;  // bound to the new resource manifest
};

// A rebase result waiting to be queued.
struct PreparedAdmission {
  ManifestHandle base;  // the client's manifest it was prepared from
  SectorManifestHandle wanted;
  SectorManifestHandle prepared;
};

struct PrefetchEntry {
  std::optional<qorv_residency::RequestHandle> request;
  bool done = false;
};

// The counters of the "[sector-residency]" status line.
struct PrefetchCounters {
  std::uint64_t issued = 0;
  std::uint64_t completed = 0;
  std::uint64_t completed_resident = 0;
  std::uint64_t completed_failed = 0;
  std::uint64_t withdrawn = 0;
  std::uint64_t pressure = 0;
  friend bool operator==(const PrefetchCounters&, const PrefetchCounters&) = default;
};

// The values of one status line.
struct SectorTrace {
  bool admitted_is_wanted = false;
  std::size_t groups = 0;
  std::size_t active = 0;
  PrefetchCounters counters;
  friend bool operator==(const SectorTrace&, const SectorTrace&) = default;
};

struct SectorPrefetch {
  std::optional<SectorTrace> last_trace;
  std::vector<PrefetchEntry> entries;
  std::vector<float> distances;
  SectorManifestHandle wanted;
  std::optional<Admission> pending;
  std::optional<PreparedAdmission> prepared;
  SectorManifestHandle admitted;
  PrefetchCounters counters;
  float cell_size = 1.0f;
  bool admitted_is_wanted = false;
  bool unavailability_reported = false;
  std::uint8_t error = 255;  // ResourceError code; 255 = none

  // An arena's activation: `wanted` is its sector manifest (or none),
  // `error` the residency error it brings (255 when none).
  void activate(SectorManifestHandle wanted_manifest, std::uint8_t arena_error, std::uint32_t grid_cell_size);

  // Active requests (entries holding a ticket).
  std::size_t active() const;

  // The prefetch step over the admitted manifest, for a camera at `camera`
  // (world units). The caller runs it only when the frame has a finite camera
  // position, every demanded model holds a lease and the admitted manifest is
  // the wanted one; otherwise it calls `withdraw`. A failing session call
  // fails the step.
  std::expected<void, qorv_residency::ResourceError> step(qorv_residency::ResourceSession& session,
                                                          const std::array<float, 3>& camera);

  // Cancels and forgets every outstanding prefetch, each counted as
  // withdrawn; the done flags stay. Stops at the first failing call.
  std::expected<void, qorv_residency::ResourceError> withdraw(qorv_residency::ResourceSession& session);
};

// "InvalidData" for a residency error code, "status-N" for a code outside
// the error range.
std::string sector_error_text(std::uint8_t code);

}  // namespace qorv_game_product::model_residency
