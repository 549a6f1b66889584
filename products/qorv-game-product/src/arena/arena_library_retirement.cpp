// The arena library's retirement: the pruning worker, its poll, and the
// joining of abandoned preparations.
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "qorv_game_product/arena/arena_library.h"

namespace qorv_game_product::arena_library {

namespace retirement {

namespace {

using qorv_residency::ResourceError;
using qorv_residency::ResourceId;
using qorv_residency::ResourceKey;
namespace kind = qorv_residency::resource_kind;

bool raised(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_acquire); }

// Adds the keys of every resource the sector manifest names, with their
// dependencies, walked in the manifest it was bound against.
std::expected<void, ResourceError> add_sector_keys(const SectorResidencyManifest& sectors,
                                                   const std::atomic<bool>& cancel, std::set<ResourceKey>& needed) {
  // Ids are resolved in the sectors' own manifest and turned into keys, because the same id may
  // stand for something else in the manifest being pruned.
  if (!sectors.manifest) return std::unexpected(ResourceError::InvalidData);
  const qorv_residency::ResourceManifest& manifest = *sectors.manifest;
  std::vector<ResourceId> work(sectors.group_resource_ids.begin(), sectors.group_resource_ids.end());
  for (const auto& source : sectors.terrain_sources) work.push_back(source.id);
  while (!work.empty()) {
    if (raised(cancel)) return std::unexpected(ResourceError::Cancelled);
    const ResourceId id = work.back();
    work.pop_back();
    const auto key = manifest.key(id);
    const qorv_residency::ResourceSpec* resource = manifest.resource(id);
    if (!key || resource == nullptr) return std::unexpected(ResourceError::InvalidData);
    // The set is shared by both sector manifests. A key already in it is not walked again, which
    // also ends the loop on a cycle.
    if (needed.insert(*key).second) work.insert(work.end(), resource->dependencies.begin(), resource->dependencies.end());
  }
  return {};
}

}  // namespace

// Finds which groups and terrain nothing needs any more and builds a manifest without them. A null
// handle in a successful result means that nothing was removed and the current manifest can stay.
RetirementResult prune(const RetirementRequest& request, const std::atomic<bool>& cancel) {
  if (!request.manifest) return std::unexpected(ResourceError::InvalidRequest);
  const qorv_residency::ResourceManifest& manifest = *request.manifest;
  std::set<ResourceKey> needed;
  // 1. What the sector manifests reach, the prefetched one first.
  for (const SectorHandle& sectors : {request.prefetched_sectors, request.active_sectors}) {
    // Either handle may be null and then protects nothing. With both null, only the kept ids hold
    // groups and terrain back.
    if (!sectors) continue;
    if (auto added = add_sector_keys(*sectors, cancel, needed); !added) return std::unexpected(added.error());
  }
  // 2. The kept ids, without their dependencies.
  if (request.kept) {
    // This has to follow the walk above. A kept key inserted earlier would look visited already,
    // and the walk would skip its dependencies.
    for (const ResourceId id : *request.kept) {
      if (raised(cancel)) return std::unexpected(ResourceError::Cancelled);
      const auto key = manifest.key(id);
      // A kept id the manifest does not know fails the whole request.
      if (!key) return std::unexpected(ResourceError::InvalidRequest);
      needed.insert(*key);
    }
  }
  // 3. Only unreached dependency groups and baked terrain go.
  std::vector<qorv_residency::ResourceSpec> kept;
  kept.reserve(manifest.size());
  bool removed = false;
  for (const auto& [id, resource] : manifest.data().resources) {
    if (raised(cancel)) return std::unexpected(ResourceError::Cancelled);
    const auto key = manifest.key(id);
    if (!resource || !key) return std::unexpected(ResourceError::InvalidData);
    // Other kinds, such as models and sounds, stay even when unreached. From one model, one
    // reached group and one unreached group, the first two are kept and removed becomes true.
    if ((resource->kind == kind::kDependencyGroup || resource->kind == kind::kBakedTerrain) && !needed.contains(*key)) {
      removed = true;
      continue;
    }
    kept.push_back(*resource);
  }
  // 4. The smaller manifest, when anything went.
  ManifestHandle result;
  if (removed) {
    auto smaller = qorv_residency::ResourceManifest::try_new(std::move(kept));
    if (!smaller) return std::unexpected(ResourceError::InvalidData);
    result = std::make_shared<const qorv_residency::ResourceManifest>(std::move(*smaller));
  }
  if (raised(cancel)) return std::unexpected(ResourceError::Cancelled);
  return result;
}

}  // namespace retirement

// True means that the slot is empty. Otherwise the worker is cancelled and, once finished, joined
// with its result thrown away. The call does not wait for a running worker, so callers try again
// on a later poll.
bool GameArenaLibrary::retire_retirement() {
  if (!retirement_) return true;
  retirement_->worker.cancel();
  if (!retirement_->worker.finished()) return false;
  (void)retirement_->worker.join();
  retirement_.reset();
  return true;
}

void GameArenaLibrary::retire_abandoned_preparation() {
  // While an offer is pending, poll() does the clearing itself, in its own order.
  if (pending_offer_) return;
  // Its offer was withdrawn, so nobody waits for the outcome and no mark is left, unlike for the
  // scene below.
  if (preinstalled_ && preinstalled_->worker.cancelled() && preinstalled_->worker.finished()) {
    (void)preinstalled_->worker.join();
    preinstalled_.reset();
  }
  if (frontend_ && frontend_->worker.cancelled() && frontend_->worker.finished()) {
    // Marked under its own kind: an initial preparation thrown away here is
    // reported to start-up by the initial poll, not to the frontend.
    const SceneKind kind = frontend_->kind();
    (void)frontend_->worker.join();
    frontend_.reset();
    abandoned_[static_cast<std::size_t>(kind)] = true;
  }
}

// Works like poll_rebase: the wanted request is passed on each poll, and a missing or different
// one cancels the running worker.
std::optional<RetirementCompletion> GameArenaLibrary::poll_retirement(std::optional<RetirementRequest> request) {
  // 1-2. Abandoned preparations go; other arena work holds requests back.
  retire_abandoned_preparation();
  // A retirement gives way to all other arena work. With the request dropped, a running worker
  // counts as unwanted and is cancelled below.
  if (request && (preinstalled_ || frontend_ || pending_offer_ || rebase_)) request.reset();
  // 3. The running retirement.
  if (retirement_) {
    const bool wanted = request && same_request(*request, retirement_->request);
    if (!wanted) retirement_->worker.cancel();
    if (!retirement_->worker.finished()) return std::nullopt;
    ActiveRetirement finished = std::move(*retirement_);
    retirement_.reset();
    const bool cancelled = finished.worker.cancelled();
    auto joined = finished.worker.join();
    if (!joined) {
      return RetirementCompletion{std::move(finished.request),
                                  std::unexpected(qorv_residency::ResourceError::WorkerPanic)};
    }
    // Only an uncancelled result for the present request is delivered; any other is dropped and
    // the request starts afresh below.
    if (!cancelled && wanted) return RetirementCompletion{std::move(finished.request), std::move(*joined)};
  }
  // 4. A new worker for the request.
  if (!request) return std::nullopt;
  veva_varu::CancelFlag cancel;
  try {
    cancel = veva_varu::new_cancel_flag();
  } catch (const std::bad_alloc&) {
    return RetirementCompletion{std::move(*request), std::unexpected(qorv_residency::ResourceError::WorkerStopped)};
  }
  // No handle is tested before the spawn: prune itself answers a null manifest with
  // InvalidRequest.
  auto worker = veva_varu::Worker<RetirementResult>::spawn(
      std::string(kRetirementThread), std::move(cancel),
      [job = *request](const std::atomic<bool>& stop) { return retirement::prune(job, stop); });
  if (!worker) {
    return RetirementCompletion{std::move(*request), std::unexpected(qorv_residency::ResourceError::WorkerStopped)};
  }
  // The request is stored beside its worker so that later polls can compare it and return it with
  // the completion.
  retirement_.emplace(ActiveRetirement{std::move(*request), std::move(*worker)});
  return std::nullopt;
}

}  // namespace qorv_game_product::arena_library
