/*
 * Fetches sector groups ahead of the camera and gives up those that leave the distance band.
 * activate sizes one entry and one distance per group of the wanted manifest, and step does
 * nothing until admitted is set. A step measures the groups in cells, settles the running
 * requests, then starts the nearest eligible groups up to kMaxActivePrefetches. An entry goes from
 * idle to holding a ticket to done, and leaving the keep band makes it idle again.
 */
#include "qorv_game_product/model_residency/sectors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "veva_varu/numeric.h"

namespace qorv_game_product::model_residency {

namespace {

using qorv_residency::ResourceError;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

bool in_keep_band(float d) { return d >= kPrefetchNear && d < kPrefetchKeepFar; }
bool in_start_band(float d) { return d >= kPrefetchNear && d < kPrefetchStartFar; }

double cell(std::int32_t value) { return veva_varu::numeric::i64_to_f64(value); }

}  // namespace

void SectorPrefetch::activate(SectorManifestHandle wanted_manifest, std::uint8_t arena_error,
                              std::uint32_t grid_cell_size) {
  wanted = std::move(wanted_manifest);
  prepared.reset();
  error = arena_error;
  last_trace.reset();
  admitted_is_wanted = false;
  unavailability_reported = false;
  admitted.reset();
  cell_size = veva_varu::numeric::u32_to_f32(grid_cell_size);
  const std::size_t groups = wanted ? wanted->group_resource_ids.size() : 0;
  // Replacing the entries drops their tickets without cancel or forget, so withdraw has to come
  // first while requests are live. A null manifest gives zero groups.
  entries.assign(groups, PrefetchEntry{});
  distances.assign(groups, kInfinity);
}

std::size_t SectorPrefetch::active() const {
  std::size_t count = 0;
  for (const PrefetchEntry& entry : entries) count += entry.request ? 1 : 0;
  return count;
}

std::expected<void, ResourceError> SectorPrefetch::withdraw(qorv_residency::ResourceSession& session) {
  for (PrefetchEntry& entry : entries) {
    if (!entry.request) continue;
    // The ticket is cleared only after both calls succeed, so after an error the entry still holds
    // it and a later withdraw starts again from there.
    if (auto r = session.cancel(*entry.request); !r) return std::unexpected(r.error());
    if (auto r = session.forget(*entry.request); !r) return std::unexpected(r.error());
    entry.request.reset();
    ++counters.withdrawn;
  }
  return {};
}

std::expected<void, ResourceError> SectorPrefetch::step(qorv_residency::ResourceSession& session,
                                                        const std::array<float, 3>& camera) {
  if (!admitted) return {};

  // Distances of the groups from the camera, in cells.
  for (float& d : distances) d = kInfinity;
  const double x = static_cast<double>(camera[0]) / static_cast<double>(cell_size);
  const double z = static_cast<double>(camera[2]) / static_cast<double>(cell_size);
  for (const auto& sector : admitted->sectors) {
    if (!sector.group || *sector.group >= distances.size()) continue;
    // The difference is negative inside the span and is raised to 0 below. For cells 4 to 6, x =
    // 7.5 gives max(-3.5, 1.5) = 1.5, and x = 5 gives -1, hence 0.
    const double dx = std::max(cell(sector.cell_min_x) - x, x - cell(sector.cell_max_x_exclusive));
    const double dz = std::max(cell(sector.cell_min_z) - z, z - cell(sector.cell_max_z_exclusive));
    const double ax = std::max(dx, 0.0);
    const double az = std::max(dz, 0.0);
    const float d = veva_varu::numeric::f64_to_f32(std::sqrt(ax * ax + az * az));
    float& group = distances[*sector.group];
    if (d < group) group = d;
  }

  // Settle what runs: finished requests end, those outside the band are
  // withdrawn.
  const std::size_t groups = std::min(distances.size(), entries.size());
  std::size_t running = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    PrefetchEntry& entry = entries[g];
    const float d = distances[g];
    if (!in_keep_band(d)) {
      if (entry.request) {
        if (auto r = session.cancel(*entry.request); !r) return std::unexpected(r.error());
        if (auto r = session.forget(*entry.request); !r) return std::unexpected(r.error());
        ++counters.withdrawn;
      }
      entry.request.reset();
      // Clearing done lets the group be fetched again when it comes back into the start band.
      entry.done = false;
      continue;
    }
    if (!entry.request) continue;
    const auto status = session.poll(*entry.request);
    if (!status) return std::unexpected(status.error());
    const auto state = status->state;
    if (state == qorv_residency::ResidencyState::Resident || state == qorv_residency::ResidencyState::Failed ||
        state == qorv_residency::ResidencyState::Cancelled) {
      ++counters.completed;
      if (state == qorv_residency::ResidencyState::Resident) ++counters.completed_resident;
      if (state == qorv_residency::ResidencyState::Failed) ++counters.completed_failed;
      if (auto r = session.forget(*entry.request); !r) return std::unexpected(r.error());
      entry.request.reset();
      // done stops the loop below from fetching the group again while it stays in the keep band,
      // even after a failure.
      entry.done = true;
    } else {
      ++running;
    }
  }

  // Start the nearest groups about to come into view.
  while (running < kMaxActivePrefetches) {
    std::optional<std::size_t> nearest;
    for (std::size_t g = 0; g < groups; ++g) {
      const PrefetchEntry& entry = entries[g];
      if (entry.request || entry.done || !in_start_band(distances[g])) continue;
      // The strict comparison gives a tie to the lower group index.
      if (!nearest || distances[g] < distances[*nearest]) nearest = g;
    }
    if (!nearest || *nearest >= admitted->group_resource_ids.size()) return {};
    PrefetchEntry& entry = entries[*nearest];
    const auto ticket = session.prefetch(admitted->group_resource_ids[*nearest], kPrefetchPriority);
    if (ticket) {
      entry.request = *ticket;
      ++counters.issued;
      ++running;
    } else if (ticket.error() == ResourceError::Budget) {
      // A budget refusal is put aside like a finished fetch, and the loop goes on to the next
      // nearest group.
      entry.done = true;
      ++counters.pressure;
    } else if (ticket.error() == ResourceError::Busy) {
      // Busy leaves the entry untouched, so a later step can try the same group again.
      return {};
    } else {
      error = static_cast<std::uint8_t>(ticket.error());
      unavailability_reported = false;
      entry.done = true;
    }
  }
  return {};
}

std::string sector_error_text(std::uint8_t code) {
  if (const auto error = qorv_residency::resource_error_from_code(code)) {
    return std::string(qorv_residency::name(*error));
  }
  return "status-" + std::to_string(code);
}

}  // namespace qorv_game_product::model_residency
