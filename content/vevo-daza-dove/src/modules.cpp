/*
 * Checks a ship's modules and the assembly interfaces that join them. Each module must carry
 * supported text values and name a known render resource, and the vertex and index ranges of the
 * modules sharing a resource must then tile it exactly. The id set that comes out feeds the
 * interface check, which wants every module except the hull to be the child of one interface. The
 * first broken rule ends a check and its message is returned.
 */
#include <algorithm>

#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"

namespace vevo_daza_dove {
namespace validation_support {

// Sorting by start lets one running end expose gaps and overlaps alike: {0,3},{3,6} moves the end
// to 3, then 9, and passes for a total of 9, while {0,3},{2,4} stops because 2 is not 3. An empty
// list passes only for a total of 0. Counts should be at least 1, since an empty range would tie
// with its neighbour's start and leave the sorted order open.
ShipResult<void> exact_coverage(std::vector<GeometryRange> ranges, std::int32_t total) {
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::int32_t end = 0;
  for (const auto& range : ranges) {
    if (range.start != end) return validation_failure(msg::kRangesNotContiguous);
    if (__builtin_add_overflow(end, range.count, &end)) return validation_failure(msg::kInconsistentReferences);
  }
  if (end != total) return validation_failure(msg::kRangesDoNotCover);
  return {};
}

}  // namespace validation_support

namespace validation {
namespace {

constexpr std::string_view kJoinPolicies[] = {"intentional-socket", "protected-source", "stitched-seam"};
constexpr std::string_view kMaterialZones[] = {"armour", "energy", "canopy", "chassis"};
constexpr std::string_view kInterfaceKinds[] = {"pressure-seal",        "recoil-saddle",        "equipment-lock",
                                                "field-emitter-rail",   "dovetail-armour-rail", "guided-weapon-cassette",
                                                "keyed-structural-flange"};

template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// First + count stays within `limit`; an overflowing sum is left to the
// coverage rule.
bool span_fits(std::int32_t first, std::int32_t count, std::int32_t limit) {
  std::int32_t end = 0;
  // Such a span cannot slip through later: in exact_coverage its start either differs from the
  // running end or overflows the same sum.
  if (__builtin_add_overflow(first, count, &end)) return true;
  return end <= limit;
}

}  // namespace

ShipResult<ModuleIdSet> modules(std::span<const ShipModule> list, const RenderResourceMap& resources) {
  if (list.empty() || list.size() > 128) return validation_failure(msg::kModuleCount);
  // Settled before the set is filled, because inserting a repeated id there would merge two
  // modules without a trace.
  if (auto r = validation_support::unique(list, [](const auto& m) -> const std::string& { return m.id; }); !r) {
    return std::unexpected(r.error());
  }
  ModuleIdSet ids;
  for (const auto& m : list) ids.insert(m.id);

  for (const auto& m : list) {
    if (auto r = validation_support::identifier(m.id); !r) return std::unexpected(r.error());
    if (m.kind.empty()) return validation_failure(msg::kModuleKindEmpty);
    if (!one_of(m.join_policy, kJoinPolicies)) return validation_failure(msg::kJoinPolicyUnsupported);
    if (!one_of(m.material_zone, kMaterialZones)) return validation_failure(msg::kMaterialZoneUnsupported);
    const auto res = resources.find(m.render_resource_id);
    if (res == resources.end()) return validation_failure(msg::kInconsistentReferences);
    const ShipRenderResource& r = *res->second;
    // Counts of at least 1 keep empty ranges out of exact_coverage, and the multiple of 3 keeps
    // whole triangles. First vertex 10 with count 5 just fits a resource of 15 vertices.
    const bool span_ok = m.first_vertex >= 0 && m.first_index >= 0 && m.vertex_count >= 1 && m.index_count >= 1 &&
                         m.index_count % 3 == 0 && span_fits(m.first_vertex, m.vertex_count, r.vertex_count) &&
                         span_fits(m.first_index, m.index_count, r.index_count);
    if (!span_ok) return validation_failure(msg::kGeometrySpanInvalid);
  }

  // Walks the resources, not the modules, so that a resource no module uses fails as well: its
  // range lists stay empty and cannot cover a positive count.
  for (const auto& [id, res] : resources) {
    std::vector<validation_support::GeometryRange> vertices;
    std::vector<validation_support::GeometryRange> indices;
    for (const auto& m : list) {
      if (m.render_resource_id != id) continue;
      vertices.push_back({m.first_vertex, m.vertex_count});
      indices.push_back({m.first_index, m.index_count});
    }
    if (auto r = validation_support::exact_coverage(std::move(vertices), res->vertex_count); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = validation_support::exact_coverage(std::move(indices), res->index_count); !r) {
      return std::unexpected(r.error());
    }
  }
  return ids;
}

ShipResult<void> interfaces(std::span<const ShipAssemblyInterface> list, const ModuleIdSet& module_ids) {
  if (auto r = validation_support::unique(list, [](const auto& i) -> const std::string& { return i.id; }); !r) {
    return r;
  }
  std::set<std::int32_t> orders;
  // Views into the ids of the list, valid while the list is.
  std::set<std::string_view> children;
  for (const auto& i : list) {
    if (auto r = validation_support::identifier(i.id); !r) return r;
    // A module may be a child only once but a parent many times, and no two interfaces share an
    // assembly order. Orders start at 1 and may have gaps.
    const bool ok = one_of(i.kind, kInterfaceKinds) && !i.load_path.empty() && i.assembly_order >= 1 &&
                    !orders.contains(i.assembly_order) && module_ids.contains(i.parent_module_id) &&
                    module_ids.contains(i.child_module_id) && i.child_module_id != i.parent_module_id &&
                    !children.contains(i.child_module_id);
    if (!ok) return validation_failure(msg::kAssemblyInterfaceInvalid);
    orders.insert(i.assembly_order);
    children.insert(i.child_module_id);
  }
  ModuleIdSet expected = module_ids;
  // The hull is the part others attach to, so it must not appear as a child. With the hull and
  // three other modules, exactly three interfaces are needed.
  expected.erase("hull-shell");
  if (children != expected) return validation_failure(msg::kInterfacesDoNotCover);
  return {};
}

}  // namespace validation
}  // namespace vevo_daza_dove
