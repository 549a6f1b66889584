// The arena library's rebase: the worker that re-expresses a sector
// manifest against the client's current manifest, and its poll.
#include <limits>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "qorv_game_product/arena/arena_library.h"

namespace qorv_game_product::arena_library {

namespace residency {

namespace {

using qorv_residency::ResourceError;
using qorv_residency::ResourceId;
using qorv_residency::ResourceSpec;
namespace kind = qorv_residency::resource_kind;

bool raised(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_acquire); }

// The context is the address of the cancel flag, handed over as a plain pointer with its const
// cast away; here it is only read.
bool poll_flag(void* context) { return raised(*static_cast<const std::atomic<bool>*>(context)); }

// Everything but the id compared; the dependencies already rewritten.
bool identical(const ResourceSpec& a, const ResourceSpec& b) {
  return a.source == b.source && a.digest == b.digest && a.kind == b.kind && a.format == b.format &&
         a.limits == b.limits && a.dependencies == b.dependencies;
}

}  // namespace

// Runs on the residency worker and changes neither input. Every resource the sectors need gets an
// id valid in the target, by reuse where an equal one exists and otherwise by adding it. The
// result is a new sector manifest over an extended copy of the target.
RebaseResult rebase_cancellable(const SectorResidencyManifest& sectors, const ManifestHandle& target,
                                const std::atomic<bool>& cancel) {
  if (!sectors.manifest || !target) return std::unexpected(ResourceError::InvalidData);
  const qorv_residency::ResourceManifest& source = *sectors.manifest;
  const qorv_residency::ResourceManifest& into = *target;

  // 1. The ids the sector manifest needs, dependencies included.
  std::set<ResourceId> needed;
  std::vector<ResourceId> work(sectors.group_resource_ids.begin(), sectors.group_resource_ids.end());
  for (const auto& terrain : sectors.terrain_sources) work.push_back(terrain.id);
  while (!work.empty()) {
    if (raised(cancel)) return std::unexpected(ResourceError::Cancelled);
    const ResourceId id = work.back();
    work.pop_back();
    const ResourceSpec* resource = source.resource(id);
    if (resource == nullptr) return std::unexpected(ResourceError::InvalidData);
    // Dependencies are queued only on the first visit, so a shared one is walked once and a cycle
    // would still end.
    if (needed.insert(id).second) work.insert(work.end(), resource->dependencies.begin(), resource->dependencies.end());
  }

  // 2. New ids follow the target's largest one.
  std::uint32_t last = 0;
  // Counting on from the largest id keeps new ids clear of those in the target. If the largest is
  // 40, the first added resource gets 41.
  for (const ResourceId id : into.order()) last = std::max(last, id.get());

  // 3. The id map, in the source manifest's order.
  terrain_residency::ResourceIdMap map;
  std::vector<ResourceSpec> added;
  for (const auto& [old_id, shared] : source.data().resources) {
    if (!needed.contains(old_id)) continue;
    if (raised(cancel)) return std::unexpected(ResourceError::Cancelled);
    ResourceSpec resource = *shared;
    for (ResourceId& dependency : resource.dependencies) {
      const auto mapped = map.find(dependency);
      // Every dependency is in the needed set, so a missing entry means it comes later in the
      // source's order than the resource using it. The pass relies on dependencies coming first.
      if (mapped == map.end()) return std::unexpected(ResourceError::InvalidData);
      dependency = mapped->second;
    }
    if (resource.kind != kind::kDependencyGroup && resource.kind != kind::kBakedTerrain) {
      // Models and sounds are never added: the target must already hold the
      // very same resource under the same id.
      const ResourceSpec* held = into.resource(old_id);
      // The dependencies were rewritten above, so a model also fails this comparison when one of
      // them ended up under a different id.
      if (held == nullptr || !identical(*held, resource)) return std::unexpected(ResourceError::InvalidRequest);
      map.emplace(old_id, old_id);
      continue;
    }
    std::optional<ResourceId> reused;
    // The target is searched first, then the resources added so far, so equal groups collapse into
    // one. If groups 7 and 9 are equal and new to a target ending at 40, 7 becomes 41 and 9 reuses
    // 41.
    for (const ResourceId id : into.order()) {
      if (identical(*into.resource(id), resource)) {
        reused = id;
        break;
      }
    }
    if (!reused) {
      for (const ResourceSpec& entry : added) {
        if (identical(entry, resource)) {
          reused = entry.id;
          break;
        }
      }
    }
    if (!reused) {
      // Tested before the increment, which would otherwise wrap to zero.
      if (last == std::numeric_limits<std::uint32_t>::max()) return std::unexpected(ResourceError::Budget);
      resource.id = *ResourceId::try_new(++last);
      reused = resource.id;
      added.push_back(std::move(resource));
    }
    map.emplace(old_id, *reused);
  }

  // 4. Terrain sources and groups through the map.
  const qorv_presentation::Cancellation poll{&poll_flag, const_cast<std::atomic<bool>*>(&cancel)};
  auto terrain = terrain_residency::remap_terrain_sources(sectors.terrain_sources, map, into, poll);
  if (!terrain) return std::unexpected(terrain.error());
  auto groups = arena_sector_residency::remap_group_resource_ids(sectors.group_resource_ids, map);
  if (!groups) return std::unexpected(groups.error());

  // 5. The extended manifest.
  if (raised(cancel)) return std::unexpected(ResourceError::Cancelled);
  auto extended = into.try_extend(std::move(added));
  if (!extended) return std::unexpected(ResourceError::Budget);

  // 6. The rebased sector manifest.
  auto rebased = std::make_shared<SectorResidencyManifest>();
  // The remapped ids are meaningful only in the extended manifest, so the two are stored together.
  // The sectors and the model status are taken over unchanged.
  rebased->manifest = std::make_shared<const qorv_residency::ResourceManifest>(std::move(*extended));
  rebased->terrain_sources = std::move(*terrain);
  rebased->group_resource_ids = std::move(*groups);
  rebased->sectors = sectors.sectors;
  rebased->model_status = sectors.model_status;
  if (raised(cancel)) return std::unexpected(ResourceError::Cancelled);
  return SectorHandle(std::move(rebased));
}

}  // namespace residency

// The caller passes the rebase it currently wants on each poll. No request, or a different one,
// cancels the running worker; nullopt means there is no completion yet.
std::optional<RebaseCompletion> GameArenaLibrary::poll_rebase(std::optional<RebaseRequest> request) {
  // 1-2. Abandoned preparations go; a pending offer holds requests back.
  retire_abandoned_preparation();
  // Dropping the request also makes a running rebase unwanted below, so it is cancelled in favour
  // of the offer.
  if (request && pending_offer_) request.reset();
  // 3. The running rebase.
  if (rebase_) {
    const bool wanted = request && same_request(*request, rebase_->request);
    if (!wanted) rebase_->worker.cancel();
    if (!rebase_->worker.finished()) return std::nullopt;
    ActiveRebase finished = std::move(*rebase_);
    rebase_.reset();
    const bool cancelled = finished.worker.cancelled();
    auto joined = finished.worker.join();
    // A worker that failed is reported even if its request is no longer wanted.
    if (!joined) {
      return RebaseCompletion{std::unexpected(qorv_residency::ResourceError::WorkerPanic), std::move(finished.request)};
    }
    // An unwanted or cancelled result is discarded and control falls through, so the new request
    // can start in this same call.
    if (!cancelled && wanted) return RebaseCompletion{std::move(*joined), std::move(finished.request)};
  }
  // 4. No rebase beside a preparation.
  if (preinstalled_ || frontend_) return std::nullopt;
  // 5. A new worker once any retirement is out of the way.
  if (!request || !retire_retirement()) return std::nullopt;
  // Both handles are tested before the spawn because the job dereferences the sectors without a
  // check.
  if (!request->manifest || !request->sectors) {
    return RebaseCompletion{std::unexpected(qorv_residency::ResourceError::InvalidRequest), std::move(*request)};
  }
  veva_varu::CancelFlag cancel;
  try {
    cancel = veva_varu::new_cancel_flag();
  } catch (const std::bad_alloc&) {
    return RebaseCompletion{std::unexpected(qorv_residency::ResourceError::WorkerStopped), std::move(*request)};
  }
  auto worker = veva_varu::Worker<RebaseResult>::spawn(
      std::string(kResidencyThread), std::move(cancel), [job = *request](const std::atomic<bool>& stop) {
        return residency::rebase_cancellable(*job.sectors, job.manifest, stop);
      });
  if (!worker) {
    return RebaseCompletion{std::unexpected(qorv_residency::ResourceError::WorkerStopped), std::move(*request)};
  }
  // The job has its own copy of the request, whose handles serve the worker. The original moves in
  // here for comparison on later polls and for the completion.
  rebase_.emplace(ActiveRebase{std::move(*request), std::move(*worker)});
  return std::nullopt;
}

}  // namespace qorv_game_product::arena_library
