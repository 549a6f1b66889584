// The per-frame level-of-detail planning of the progressive scene.
#include <algorithm>
#include <cmath>

#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_game_product/model_residency/progressive.h"
#include "qorv_residency/resource_error.h"
#include "refused.h"

namespace qorv_game_product::model_residency {

namespace {

using qorv_presentation::MeshInstance;
using qorv_presentation::PresentationId;

// Widens the scale bound by 2^-19 so that rounding never shrinks a bound.
constexpr double kScaleMargin = 1.0000019073486328;

// The part of the level-0 locator below the manifest's directory, or none.
std::optional<std::string_view> below_directory(std::string_view locator, std::string_view manifest_path) {
  // With the manifest at "ships/a/list.json", the locator "ships/a/hull/l0" gives "hull/l0".
  const std::size_t slash = manifest_path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view directory = manifest_path.substr(0, slash);
  // The slash test stops "ships/ab/l0" from passing as part of "ships/a", and the size test before
  // it keeps the index in range.
  if (!locator.starts_with(directory) || locator.size() <= directory.size() || locator[directory.size()] != '/') {
    return std::nullopt;
  }
  return locator.substr(directory.size() + 1);
}

// A ship family counts only in the title preview, and only if the frame's ship has the same
// manifest digest and artifact and lists a resource that agrees in id, level-0 digest and relative
// path.
bool ship_binds(const Family& family, const ShipFamilyAuthority& authority, const StagedFrame& frame) {
  if (!frame.title_preview || frame.ship == nullptr) return false;
  const ShipView& ship = *frame.ship;
  if (authority.manifest_path.find('/') == std::string::npos) return false;
  if (authority.manifest_digest != ship.manifest_sha256 || authority.artifact_id != ship.artifact_id) return false;
  const auto path = below_directory(family.levels[0].as_str(), authority.manifest_path);
  if (!path) return false;
  return std::any_of(ship.resources.begin(), ship.resources.end(), [&](const ShipRenderResource& r) {
    return r.resource_id == authority.resource_id && r.sha256 == family.level0_digest && r.path == *path;
  });
}

// Binary search, so the list must be sorted by id. prepare sorts the plans, and save_states copies
// them in that order, which keeps the previous states searchable too.
template <typename T>
const T* by_id(std::span<const T> sorted, PresentationId id) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), id, [](const T& e, PresentationId v) { return e.id < v; });
  return it != sorted.end() && it->id == id ? &*it : nullptr;
}

// The mesh's projection for planning; the neutral one without a camera or
// when the camera cannot see it.
qorv_presentation::LodProjection projection(const std::optional<qorv_presentation::LodCamera>& camera,
                                            const MeshInstance& mesh, double bounding_radius) {
  const qorv_presentation::LodProjection neutral{0.0, 0.0, 0.0, 1.0, 1.0, 1.0};
  if (!camera) return neutral;
  double largest = 0.0;
  for (const float s : mesh.scale) largest = std::max(largest, std::fabs(static_cast<double>(s)));
  const auto& q = mesh.rotation;
  const double length = static_cast<double>(q.w) * q.w + static_cast<double>(q.x) * q.x +
                        static_cast<double>(q.y) * q.y + static_cast<double>(q.z) * q.z;
  // `length` is the squared length of the rotation, 1 for a unit one, and drift from 1 widens the
  // bound. A largest scale of 2 with a squared length of 1.01 gives 2 * 1.02 = 2.04 before the
  // margin.
  const double bound = largest * (1.0 + 2.0 * std::fabs(length - 1.0)) * kScaleMargin;
  const auto seen = camera->perspective(mesh.position, bounding_radius * bound, bound);
  return seen ? *seen : neutral;
}

}  // namespace

// Finds a family whether or not it is in use. The locator is compared again because family_index
// also returns an index on a miss.
std::optional<std::size_t> ProgressiveScene::find_family(const qorv_presentation::AssetLocator& locator) const {
  const auto [in_use, index] = family_index(locator);
  (void)in_use;
  if (index < families_.size() && families_[index].levels[0] == locator) return index;
  return std::nullopt;
}

const Planned* ProgressiveScene::planned_for(PresentationId id) const {
  return by_id<Planned>(planned_, id);
}

// Plans the frame before map_meshes reads it: choose the models per level, plan each progressive
// mesh, assign copy slots, share out the spare copies, then demand what the final plans show. It
// leaves planned_ sorted by id. The previous states are only read here, so an error does not
// disturb them.
std::expected<void, std::uint8_t> ProgressiveScene::prepare(GameModelResidency& residency,
                                                            std::span<const MeshInstance> meshes,
                                                            const StagedFrame& frame, std::uint64_t frame_number) {
  planned_.clear();
  std::fill(slots_.begin(), slots_.end(), 0);
  std::fill(wanted_.begin(), wanted_.end(), std::array<std::uint8_t, 3>{0, 0, 0});
  const ModelMap& models = residency.models();
  const auto usable = [&](const qorv_presentation::AssetLocator& locator) {
    const auto it = models.find(locator.as_str());
    return it != models.end() && it->second.error == 255;
  };

  // Each stage shows its preferred model (a morph carrier) while that one
  // can be had, else the plain level model.
  if (enabled_) {
    const std::size_t count = std::min(families_.size(), effective_.size());
    for (std::size_t f = 0; f < count; ++f) {
      for (std::size_t level = 0; level < 3; ++level) {
        effective_[f][level] = usable(families_[f].render[level]) ? families_[f].render[level] : families_[f].levels[level];
      }
    }
  }
  for (std::size_t f = 0; f < families_.size() && f < in_use_.size(); ++f) {
    const auto* ship = std::get_if<ShipFamilyAuthority>(&families_[f].authority);
    // Families without a ship authority are always in use; the others depend on the ship of this
    // frame.
    in_use_[f] = ship == nullptr || ship_binds(families_[f], *ship, frame) ? 1 : 0;
  }
  for (std::size_t f = 0; f < cells_.size() && f < effective_.size(); ++f) {
    for (std::size_t level = 0; level < 3; ++level) {
      const auto it = models.find(effective_[f][level].as_str());
      LevelCell& cell = cells_[f][level];
      cell.lease = it == models.end() ? std::nullopt : it->second.lease;
      // A cell can be unavailable and still hold a lease, and such a level may still be shown.
      // That is why `missing` below tests both.
      cell.unavailable = it == models.end() || it->second.error != 255 ? 1 : 0;
    }
  }

  // The budget must cover one copy per mesh. The count of spare copies further down relies on
  // this, as the subtraction would otherwise wrap.
  if (meshes.size() > budget_) return std::unexpected(kRefused);
  for (const MeshInstance& mesh : meshes) {
    // Staged identities may not lie in the copy range, or they could clash with those map_meshes
    // generates.
    if (is_copy_id(mesh.id)) return std::unexpected(kRefused);
  }

  std::optional<qorv_presentation::LodCamera> camera;
  if (frame.camera) {
    // The height is capped before the cast because a value above 0x7FFFFFFF would come out
    // negative.
    camera = qorv_presentation::LodCamera::from_camera(*frame.camera, static_cast<std::int32_t>(std::min<std::uint32_t>(
                                                                          frame.surface_height, 0x7FFFFFFFu)));
  }

  for (const MeshInstance& mesh : meshes) {
    // Attached meshes get no plan; they are counted on their leader further down.
    if (mesh.progressive == 0 || mesh.resources.attachment) continue;
    const auto [active, f] = family_index(mesh);
    if (active == 0) continue;
    const Family& family = families_[f];
    const PreviousState* previous = by_id<PreviousState>(previous_, mesh.id);
    const qorv_presentation::ProgressiveLodState state = previous ? previous->state : qorv_presentation::ProgressiveLodState{};
    std::uint32_t residency_bits = 0;
    for (std::uint32_t level = 0; level < 3; ++level) {
      // Each level has its own byte, so leases on levels 0 and 2 give 0x010001.
      if (cells_[f][level].lease) residency_bits |= 1u << (8 * level);
    }
    auto plan = state.plan(family.identity, family.policy, projection(camera, mesh, family.bounding_radius),
                           residency_bits, static_cast<double>(frame.delta), frame_number);
    if (!plan) return std::unexpected(kRefused);
    // A plan that would show a level that can never come is cut to one layer.
    const auto missing = [&](std::uint8_t level) {
      const LevelCell& cell = cells_[f][std::min<std::uint8_t>(level, 2)];
      return cell.unavailable != 0 && !cell.lease;
    };
    if ((plan->summary[0] != 0 && missing(plan->summary[1])) || (plan->summary[2] != 0 && missing(plan->summary[3]))) {
      *plan = plan->limit_to_single_layer();
    }
    Planned entry;
    entry.plan = *plan;
    entry.id = mesh.id;
    entry.family = f;
    if (previous != nullptr) {
      entry.slot = previous->slot;
      entry.priority = previous->priority;
      // A mesh seen in the last frame keeps its slot, so the identity of its second layer stays
      // the same through a fade. Marking the slot keeps new meshes off it.
      if (entry.slot && *entry.slot < slots_.size()) slots_[*entry.slot] = 1;
    }
    planned_.push_back(entry);
  }

  // Sorted before new slots are given out, so their assignment follows the identities and not the
  // staging order. With slots 0 and 2 taken, two new meshes get 1 and 3.
  std::sort(planned_.begin(), planned_.end(), [](const Planned& a, const Planned& b) { return a.id < b.id; });
  std::size_t free_slot = 0;
  for (Planned& entry : planned_) {
    if (entry.slot) continue;
    while (free_slot < slots_.size() && slots_[free_slot] != 0) ++free_slot;
    if (free_slot >= slots_.size()) return std::unexpected(kRefused);
    slots_[free_slot] = 1;
    entry.slot = static_cast<std::uint32_t>(free_slot);
  }

  for (const MeshInstance& mesh : meshes) {
    if (mesh.progressive == 0 || !mesh.resources.attachment) continue;
    const auto it = std::lower_bound(planned_.begin(), planned_.end(), mesh.resources.attachment->parent,
                                     [](const Planned& e, PresentationId v) { return e.id < v; });
    // `sharing` counts the meshes attached to this leader, since a second layer may need a copy of
    // each of them as well.
    if (it != planned_.end() && it->id == mesh.resources.attachment->parent) ++it->sharing;
  }

  // Every mesh takes one copy; the spare copies go to cross-fades, those
  // already running first.
  std::uint64_t remaining = budget_ - meshes.size();
  // Each fade costs one copy for the leader and one per attached mesh. With a budget of 10 and 6
  // meshes, 4 are spare: a fade with two followers takes 3, and a later one with a single follower
  // needs 2, finds 1 and is cut to one layer.
  for (const bool carried : {true, false}) {
    for (Planned& entry : planned_) {
      if (entry.priority != carried || entry.plan.summary[2] == 0) continue;
      const std::uint64_t cost = std::uint64_t{entry.sharing} + 1;
      if (cost <= remaining) {
        remaining -= cost;
      } else {
        entry.plan = entry.plan.limit_to_single_layer();
      }
    }
  }

  // Read from the plans after the cuts, so a layer that was dropped is not demanded.
  for (const Planned& entry : planned_) {
    if (entry.plan.summary[0] != 0) wanted_[entry.family][std::min<std::uint8_t>(entry.plan.summary[1], 2)] = 1;
    if (entry.plan.summary[2] != 0) wanted_[entry.family][std::min<std::uint8_t>(entry.plan.summary[3], 2)] = 1;
  }
  for (const MeshInstance& mesh : meshes) {
    if (mesh.progressive != 0 || !is_ship_mesh_id(mesh.id)) continue;
    const auto [active, f] = family_index(mesh);
    if (active == 0 || !families_[f].motion) continue;
    auto& levels = wanted_[f];
    // If no plan wants any level of the family, the ship mesh asks for level 0 itself. map_meshes
    // then finds the family marked and binds from it.
    if (levels[0] == 0 && levels[1] == 0 && levels[2] == 0) levels[0] = 1;
  }

  // Demands go by family and level, so many meshes showing the same level lead to a single demand
  // here.
  for (std::size_t f = 0; f < wanted_.size() && f < effective_.size(); ++f) {
    for (std::size_t level = 0; level < 3; ++level) {
      if (wanted_[f][level] == 0) continue;
      if (auto demanded = residency.demand(effective_[f][level].as_str()); !demanded) {
        return std::unexpected(demanded.error());
      }
    }
  }
  return {};
}

// Keeps this frame's plans as the starting point of the next prepare. A mesh that had no plan this
// frame drops out, and its slot is free for others.
void ProgressiveScene::save_states() {
  previous_.clear();
  for (const Planned& entry : planned_) {
    PreviousState state;
    state.id = entry.id;
    state.slot = entry.slot;
    // A fade still running is served first when the next frame shares out its spare copies, so a
    // new fade cannot cut it short.
    state.priority = entry.plan.transition_active == 1;
    state.state.previous = entry.plan;
    previous_.push_back(state);
  }
}

}  // namespace qorv_game_product::model_residency
