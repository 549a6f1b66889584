/*
 * Extends a resource manifest with what an arena needs: first its terrain products, then one
 * dependency group for each distinct set of sector models. bind_sector_models drives both steps
 * and hands the manifest with the terrain to SectorModelPlan::bind, so group ids follow the
 * terrain ids. A terrain failure fails the whole call, while a model failure is only recorded as a
 * status and leaves the terrain in use. The given manifests stay as they are; each step builds a
 * new one. remap_group_resource_ids later carries the group ids over to another manifest's
 * numbering.
 */
#include "qorv_game_product/arena/sector_residency_manifest.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "qorv_game_product/arena/arena_owner.h"

namespace qorv_game_product::arena_sector_residency {

using qorv_residency::ResourceError;
using qorv_residency::ResourceId;
namespace kind = qorv_residency::resource_kind;

namespace {

// An empty manifest gives 0, so the first id handed out is 1.
std::uint32_t largest_id(const qorv_residency::ResourceManifest& manifest) {
  std::uint32_t largest = 0;
  for (const ResourceId id : manifest.order()) largest = std::max(largest, id.get());
  return largest;
}

// Hands out ids after the largest one in use.
struct IdCounter {
  std::uint32_t last;
  std::expected<ResourceId, ResourceError> next() {
    // The limit is tested before the increment, so the counter cannot wrap round to ids already in
    // use.
    if (last == std::numeric_limits<std::uint32_t>::max()) return std::unexpected(ResourceError::Budget);
    return *ResourceId::try_new(++last);
  }
};

}  // namespace

// Returns the extended manifest with one resource id for each group, in the set's own order,
// because sectors name their group by its index there. Any failure returns no plan at all.
std::expected<SectorModelPlan, ResourceError> SectorModelPlan::bind(
    const ArenaModelSet& set, const std::shared_ptr<const qorv_residency::ResourceManifest>& manifest) {
  if (set.models.size() > kMaxModels || set.groups.size() > kMaxGroups) return std::unexpected(ResourceError::Budget);
  if (set.sectors.size() > kMaxSectors) return std::unexpected(ResourceError::InvalidData);
  for (const ArenaResidencySector& s : set.sectors) {
    // Cell ranges exclude their maximum, so equal bounds would cover nothing and are refused. A
    // sector without a group is allowed.
    if ((s.group && *s.group >= set.groups.size()) || s.cell_min_x >= s.cell_max_x_exclusive ||
        s.cell_min_z >= s.cell_max_z_exclusive) {
      return std::unexpected(ResourceError::InvalidData);
    }
  }
  // Model resources (glTF models and compiled models alike) by locator, and
  // dependency groups by their dependency list.
  std::map<std::string, ResourceId, std::less<>> models_by_locator;
  std::map<std::vector<ResourceId>, ResourceId> groups_by_members;
  for (const ResourceId id : manifest->order()) {
    const qorv_residency::ResourceSpec& entry = *manifest->resource(id);
    if (entry.kind == kind::kGltfModel || entry.kind == kind::kCompiledModel) {
      if (!entry.source.is_present()) return std::unexpected(ResourceError::InvalidData);
      // Two model resources with one locator would make the lookup below ambiguous, so the request
      // is refused.
      if (!models_by_locator.emplace(std::string(entry.source.locator()), id).second) {
        return std::unexpected(ResourceError::InvalidRequest);
      }
    } else if (entry.kind == kind::kDependencyGroup) {
      // When two groups have the same dependencies, emplace keeps the first in manifest order.
      groups_by_members.emplace(entry.dependencies, id);
    }
  }
  std::vector<ResourceId> model_ids;
  // model_ids runs parallel to set.models, since the groups refer to models by that index.
  model_ids.reserve(set.models.size());
  for (const auto& model : set.models) {
    const auto found = models_by_locator.find(model.as_str());
    if (found == models_by_locator.end()) return std::unexpected(ResourceError::SourceDenied);
    model_ids.push_back(found->second);
  }
  SectorModelPlan plan;
  IdCounter ids{largest_id(*manifest)};
  std::vector<qorv_residency::ResourceSpec> added;
  for (const auto& group : set.groups) {
    if (group.empty() || group.size() > kMaxModelsPerGroup) return std::unexpected(ResourceError::InvalidData);
    std::vector<ResourceId> members;
    for (const std::uint16_t index : group) {
      if (index >= model_ids.size()) return std::unexpected(ResourceError::InvalidData);
      members.push_back(model_ids[index]);
    }
    // Sorting and removing repeats gives each set one form: ids 5, 3, 5 become 3, 5. A group from
    // the manifest is reused only if its dependency list has this same form.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    const auto existing = groups_by_members.find(members);
    if (existing != groups_by_members.end()) {
      plan.group_resource_ids.push_back(existing->second);
      continue;
    }
    // Groups still waiting in added count towards the limit as well.
    if (manifest->size() + added.size() >= qorv_residency::kMaxManifestResources) {
      return std::unexpected(ResourceError::Budget);
    }
    const auto id = ids.next();
    if (!id) return std::unexpected(id.error());
    added.push_back(qorv_residency::ResourceSpec::dependency_group(*id, members));
    // Registering the new group lets a later one with the same members reuse its id. The move
    // empties members, so the resource must be built from it first.
    groups_by_members.emplace(std::move(members), *id);
    plan.group_resource_ids.push_back(*id);
  }
  auto extended = manifest->try_extend(std::move(added));
  if (!extended) return std::unexpected(ResourceError::InvalidData);
  plan.manifest = std::make_shared<const qorv_residency::ResourceManifest>(*std::move(extended));
  plan.sectors = set.sectors;
  return plan;
}

// Fills candidate.sector_residency only at the very end, so a failure on the way leaves the
// candidate's residency as it was.
std::expected<void, ResourceError> bind_sector_models(arena_owner::GameArenaCandidate& candidate,
                                                      const BindingContext& context) {
  const qorv_residency::ResourceManifest& base = *context.manifest;
  IdCounter ids{largest_id(base)};
  std::vector<qorv_residency::ResourceSpec> added;
  std::vector<terrain_residency::TerrainSource> sources;
  const auto& products = candidate.prepared.data.terrain_products;
  for (std::size_t p = 0; p < products.size(); ++p) {
    auto input = qorv_game_presentation::terrain::OwnedTerrainInput::prepare(products[p], *context.budget);
    if (!input) return std::unexpected(input.error());
    terrain_residency::TerrainSource source;
    // Mesh numbers start at 1 and follow product order, whichever resource the product ends up
    // sharing.
    source.mesh = input->mesh(kTerrainMeshFamily | (p + 1));
    source.digest = input->digest;
    source.locator = input->locator;
    // The product may already be in the manifest or added for an earlier
    // product with the same bytes.
    const qorv_residency::ResourceSpec* present = nullptr;
    for (const ResourceId id : base.order()) {
      const auto* entry = base.resource(id);
      if (entry->source.locator() == input->locator.as_str()) {
        present = entry;
        break;
      }
    }
    if (present == nullptr) {
      for (const auto& entry : added) {
        if (entry.source.locator() == input->locator.as_str()) {
          // This points into added and is used only before the next push_back, which could move
          // the entries.
          present = &entry;
          break;
        }
      }
    }
    if (present != nullptr) {
      // One locator must stand for one terrain with one digest; otherwise the mesh would be bound
      // to different bytes.
      if (present->kind != kind::kBakedTerrain || present->digest != input->digest) {
        return std::unexpected(ResourceError::InvalidData);
      }
      source.id = present->id;
    } else {
      const auto id = ids.next();
      if (!id) return std::unexpected(id.error());
      auto entry = input->residency_entry(*id, qorv_game_presentation::terrain::kTerrainSourceKind);
      if (!entry) return std::unexpected(entry.error());
      added.push_back(*std::move(entry));
      source.id = *id;
      // Only the product that adds the resource carries a reader. One that reuses an entry leaves
      // it unset and relies on that entry.
      source.reader = input->reader;
    }
    sources.push_back(std::move(source));
  }
  auto extended = base.try_extend(std::move(added));
  if (!extended) return std::unexpected(ResourceError::InvalidData);
  const auto terrain_manifest = std::make_shared<const qorv_residency::ResourceManifest>(*std::move(extended));
  auto bound = std::make_shared<SectorResidencyManifest>();
  bound->terrain_sources = std::move(sources);
  bound->manifest = terrain_manifest;
  if (candidate.model_set) {
    // Passing the manifest with the terrain makes the id counter in bind start after the terrain
    // ids.
    auto plan = SectorModelPlan::bind(*candidate.model_set, terrain_manifest);
    if (plan) {
      bound->manifest = plan->manifest;
      bound->group_resource_ids = std::move(plan->group_resource_ids);
      bound->sectors = std::move(plan->sectors);
    } else {
      // bound->manifest still holds the terrain manifest here, with the groups and sectors left
      // empty.
      bound->model_status = plan.error();
    }
  } else {
    bound->model_status = candidate.model_set.error();
  }
  candidate.sector_residency = std::move(bound);
  return {};
}

// Keeps length and order, so group indices held by sectors stay valid. A single id missing from
// the map fails the whole list.
std::expected<std::vector<ResourceId>, ResourceError> remap_group_resource_ids(
    const std::vector<ResourceId>& ids, const terrain_residency::ResourceIdMap& map) {
  std::vector<ResourceId> remapped;
  remapped.reserve(ids.size());
  for (const ResourceId id : ids) {
    const auto found = map.find(id);
    if (found == map.end()) return std::unexpected(ResourceError::InvalidData);
    remapped.push_back(found->second);
  }
  return remapped;
}

}  // namespace qorv_game_product::arena_sector_residency
