/*
 * Builds infrastructure products from the JSON assemblies of an arena, giving up the whole set
 * when one of them is refused. prepare_product reads an assembly in dependency order: first the
 * component table, then the parent links, light anchors and destruction data that refer to it.
 * Those later steps can thus index a table that is already filled and whose parent links resolve
 * without loops. prepare_infrastructure_role also serves the destruction reader, so both sides
 * give the same role for the same text.
 */
#include "qorv_arena_data/infrastructure.h"

#include <algorithm>
#include <utility>

#include "qorv_arena_data/prepared_readers.h"
#include "support.h"

namespace qorv_arena_data::prepared {

using detail::refuse;
using namespace tables;

// Matches the text exactly, case included, and refuses whatever is not in the table. Destruction
// entries pass their material role through here too, which is why an entry's role and its
// component's role can be compared as plain enum values.
ArenaResult<ArenaInfrastructureRole> prepare_infrastructure_role(std::string_view text) {
  static constexpr std::pair<std::string_view, ArenaInfrastructureRole> kRoles[] = {
      {"bay-collar", ArenaInfrastructureRole::BayCollar},   {"bay-well", ArenaInfrastructureRole::BayWell},
      {"hatch-leaf", ArenaInfrastructureRole::HatchLeaf},   {"lift", ArenaInfrastructureRole::Lift},
      {"tower-frame", ArenaInfrastructureRole::TowerFrame}, {"tower-energy", ArenaInfrastructureRole::TowerEnergy},
      {"tower-crown", ArenaInfrastructureRole::TowerCrown}, {"beacon", ArenaInfrastructureRole::Beacon},
  };
  for (const auto& [name, role] : kRoles) {
    if (text == name) return role;
  }
  return refuse("runtime infrastructure component role is unsupported");
}

namespace {

ArenaResult<ArenaInfrastructureComponent> prepare_component(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime infrastructure component must be an object");
  ArenaInfrastructureComponent component;
  std::int32_t parent = 0;
  ARENA_ASSIGN(parent, required_i32(entry, "parentIndex"));
  // -1 stands for a root and leaves parent_index empty. Lower values are refused because the cast
  // would turn -2, for instance, into 4294967294.
  if (parent < -1) return refuse("runtime infrastructure parent must be -1 or nonnegative");
  if (parent >= 0) component.parent_index = static_cast<std::uint32_t>(parent);
  ARENA_ASSIGN(component.index, required_u32(entry, "index"));
  ARENA_ASSIGN(component.id, required_string(entry, "id"));
  ARENA_ASSIGN(component.model, required_string(entry, "model"));
  std::string_view role;
  ARENA_ASSIGN(role, required_string(entry, "role"));
  ARENA_ASSIGN(component.role, prepare_infrastructure_role(role));
  // Both halves of a row must be kept in agreement by hand: the targets are all std::int32_t, so
  // swapping a start key with a final key would still compile. Every key listed here is required.
  const std::pair<const char*, std::int32_t*> values[] = {
      {"scalePermille", &component.scale_permille},
      {"yawQuarterTurns", &component.yaw_quarter_turns},
      {"startXMillimeters", &component.start_x_millimeters},
      {"startYMillimeters", &component.start_y_millimeters},
      {"startZMillimeters", &component.start_z_millimeters},
      {"finalXMillimeters", &component.final_x_millimeters},
      {"finalYMillimeters", &component.final_y_millimeters},
      {"finalZMillimeters", &component.final_z_millimeters},
      {"motionStartPermille", &component.motion_start_permille},
      {"motionEndPermille", &component.motion_end_permille},
      {"visibleStartPermille", &component.visible_start_permille},
      {"localHalfExtentXMillimeters", &component.local_half_extent_x_millimeters},
      {"localHalfExtentYMillimeters", &component.local_half_extent_y_millimeters},
      {"localHalfExtentZMillimeters", &component.local_half_extent_z_millimeters},
  };
  for (const auto& [key, field] : values) ARENA_ASSIGN(*field, required_i32(entry, key));
  return component;
}

// Components are placed relative to their parents, and assemblies arrive
// from peers: every parent must name a component of the same assembly (the
// first one carrying that index) and no chain of parents may loop.
ArenaResult<void> validate_parent_links(std::span<const ArenaInfrastructureComponent> components) {
  std::vector<std::pair<std::uint32_t, std::size_t>> by_index;  // (index value, first position)
  by_index.reserve(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) by_index.emplace_back(components[i].index, i);
  // The stable sort keeps equal indices in list order, which is what makes the first one win.
  // Indices 5, 2, 5 become (2, 1), (5, 0), (5, 2), and lower_bound for 5 then stops at the pair
  // with position 0.
  std::stable_sort(by_index.begin(), by_index.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto position_of = [&](std::uint32_t index) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(by_index.begin(), by_index.end(), index,
                                     [](const auto& entry, std::uint32_t value) { return entry.first < value; });
    if (it == by_index.end() || it->first != index) return std::nullopt;
    return it->second;
  };
  // Holds positions, not index values. components.size() is no valid position, so it marks a root
  // and ends the walk below.
  std::vector<std::size_t> parent_position(components.size(), components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!components[i].parent_index) continue;
    // A parent may come after its child in the list, since the lookup table already covers every
    // component.
    const auto parent = position_of(*components[i].parent_index);
    if (!parent) return refuse("runtime infrastructure parent is not a component of the assembly");
    parent_position[i] = *parent;
  }
  // kOnPath marks the components of the current walk and kDone those known to lead to a root. Each
  // component is entered only once, so the search stays linear even when many share long chains.
  enum : std::uint8_t { kUnvisited, kOnPath, kDone };
  std::vector<std::uint8_t> state(components.size(), kUnvisited);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < components.size(); ++start) {
    path.clear();
    for (std::size_t at = start; at < components.size() && state[at] != kDone; at = parent_position[at]) {
      // If 0 and 1 name each other as parent, the walk from 0 marks both and then meets 0 again
      // while it is still on the path. A component that is its own parent is caught in the same
      // way on the second step.
      if (state[at] == kOnPath) return refuse("runtime infrastructure parent chain forms a cycle");
      state[at] = kOnPath;
      path.push_back(at);
    }
    // Has to happen before the next start: a later walk that joins this chain must stop at kDone
    // instead of mistaking a shared ancestor for a cycle.
    for (const std::size_t at : path) state[at] = kDone;
  }
  return {};
}

ArenaResult<ArenaInfrastructurePracticalLightAnchor> prepare_anchor(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime infrastructure light anchor must be an object");
  ArenaInfrastructurePracticalLightAnchor anchor;
  std::uint32_t fixture = 0;
  ARENA_ASSIGN(fixture, required_u32(entry, "fixture"));
  // Tested before the narrowing cast, which would turn 256 into fixture 0.
  if (fixture > 255) return refuse("runtime infrastructure light fixture exceeds u8");
  anchor.fixture = static_cast<std::uint8_t>(fixture);
  ARENA_ASSIGN(anchor.component_index, required_u32(entry, "componentIndex"));
  ARENA_ASSIGN(anchor.component_x_millimeters, required_i32(entry, "componentXMillimeters"));
  ARENA_ASSIGN(anchor.component_y_millimeters, required_i32(entry, "componentYMillimeters"));
  ARENA_ASSIGN(anchor.component_z_millimeters, required_i32(entry, "componentZMillimeters"));
  return anchor;
}

// A non-empty anchor list is exactly fixtures 0 and 1 on bay-collar components.
ArenaResult<void> validate_anchor_set(std::span<const ArenaInfrastructurePracticalLightAnchor> anchors,
                                      std::span<const ArenaInfrastructureComponent> components) {
  if (anchors.size() != 2) return refuse("runtime infrastructure practical-light anchor budget is invalid");
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const ArenaInfrastructurePracticalLightAnchor& anchor = anchors[k];
    // The list position doubles as the expected fixture number, so this one test excludes gaps,
    // duplicates and reversed order.
    if (anchor.fixture != k) return refuse("runtime infrastructure practical-light fixture order is invalid");
    if (anchor.component_index >= components.size()) {
      return refuse("runtime infrastructure light component is outside the assembly");
    }
    const ArenaInfrastructureComponent& component = components[anchor.component_index];
    // The component was looked up by position, so its own index field must agree before the anchor
    // can be said to name it.
    if (component.index != anchor.component_index || component.role != ArenaInfrastructureRole::BayCollar) {
      return refuse("runtime infrastructure light anchor is not on the bay collar");
    }
  }
  return {};
}

ArenaResult<ArenaInfrastructureEnvelope> prepare_envelope(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime infrastructure envelope must be an object");
  ArenaInfrastructureEnvelope envelope;
  ARENA_ASSIGN(envelope.id, required_string(entry, "id"));
  ARENA_ASSIGN(envelope.center_x_millimeters, required_i32(entry, "centerXMillimeters"));
  ARENA_ASSIGN(envelope.center_y_millimeters, required_i32(entry, "centerYMillimeters"));
  ARENA_ASSIGN(envelope.center_z_millimeters, required_i32(entry, "centerZMillimeters"));
  ARENA_ASSIGN(envelope.half_extent_x_millimeters, required_i32(entry, "halfExtentXMillimeters"));
  ARENA_ASSIGN(envelope.half_extent_y_millimeters, required_i32(entry, "halfExtentYMillimeters"));
  ARENA_ASSIGN(envelope.half_extent_z_millimeters, required_i32(entry, "halfExtentZMillimeters"));
  return envelope;
}

ArenaResult<ArenaInfrastructureProduct> prepare_product(const qorv_json::Value& entry, std::size_t position) {
  if (!entry.is_object()) return refuse("runtime infrastructure product must be an object");
  qorv_json::Value payload;
  qorv_json::Value budget;
  ARENA_ASSIGN(payload, required_object(entry, "payload"));
  ARENA_ASSIGN(budget, required_object(payload, "budget"));
  ArenaInfrastructureProduct product;
  Entries components;
  ARENA_ASSIGN(components, required_array(payload, "components"));
  ARENA_ASSIGN(product.components, detail::build_table<ArenaInfrastructureComponent>(
                                       components, "prepared infrastructure-component allocation failed",
                                       prepare_component));
  ARENA_TRY(validate_parent_links(product.components));
  Entries anchors;
  ARENA_ASSIGN(anchors, optional_array(payload, "practicalLightAnchors"));
  ARENA_ASSIGN(product.practical_light_anchors,
               detail::build_table<ArenaInfrastructurePracticalLightAnchor>(
                   anchors, "prepared infrastructure-light allocation failed", prepare_anchor));
  // An assembly without anchors is allowed, but validate_anchor_set insists on two, so it is
  // called only when there are some.
  if (!product.practical_light_anchors.empty()) {
    ARENA_TRY(validate_anchor_set(product.practical_light_anchors, product.components));
  }
  Entries envelopes;
  ARENA_ASSIGN(envelopes, required_array(payload, "envelopes"));
  ARENA_ASSIGN(product.envelopes, detail::build_table<ArenaInfrastructureEnvelope>(
                                      envelopes, "prepared infrastructure-envelope allocation failed", prepare_envelope));
  // Destruction data may be absent, but once the member exists it must be an object that passes
  // all its checks, or the product is refused with it. Its entries are compared with this
  // product's components, which must therefore be complete by now.
  if (const std::optional<qorv_json::Value> destruction = payload.find("destruction")) {
    if (!destruction->is_object()) return refuse("runtime infrastructure destruction must be an object");
    ArenaInfrastructureDestructionProduct prepared_destruction;
    ARENA_ASSIGN(prepared_destruction, prepare_infrastructure_destruction(*destruction, product.components));
    product.destruction = std::move(prepared_destruction);
  }
  // The index comes from the place in the list, not from the document, and is range-checked before
  // it is narrowed to 32 bits.
  if (position > 0xFFFF'FFFFu) return refuse("prepared infrastructure index exceeds u32");
  product.index = static_cast<std::uint32_t>(position);
  ARENA_ASSIGN(product.schema_version, required_u32(payload, "schemaVersion"));
  ARENA_ASSIGN(product.profile, required_string(payload, "profile"));
  std::string_view kind;
  ARENA_ASSIGN(kind, required_string(payload, "socketKind"));
  const auto socket_kind = socket_kind_from_text(kind);
  if (!socket_kind) return refuse("runtime socket kind is unsupported");
  product.socket_kind = *socket_kind;
  ARENA_ASSIGN(product.tile_size_millimeters, required_i32(payload, "tileSizeMillimeters"));
  ARENA_ASSIGN(product.root_y_millimeters, required_i32(payload, "rootYMillimeters"));
  ARENA_ASSIGN(product.collision_start_permille, required_i32(payload, "collisionStartPermille"));
  ARENA_ASSIGN(product.maximum_components, required_i32(budget, "maximumComponents"));
  ARENA_ASSIGN(product.maximum_moving_components, required_i32(budget, "maximumMovingComponents"));
  ARENA_ASSIGN(product.maximum_render_entities_per_socket, required_i32(budget, "maximumRenderEntitiesPerSocket"));
  ARENA_ASSIGN(product.maximum_draw_groups, required_i32(budget, "maximumDrawGroups"));
  ARENA_ASSIGN(product.maximum_transform_bytes_per_socket, required_i32(budget, "maximumTransformBytesPerSocket"));
  // Read from the outer entry, where it sits beside payload, not from inside it.
  ARENA_ASSIGN(product.product_sha256, required_string(entry, "productSha256"));
  return product;
}

}  // namespace

// Loops by position because prepare_product needs it for the product's index, which a reader
// taking just the entry could not supply. Products keep the order of the assemblies, so the
// product at position i has index i.
ArenaResult<std::vector<ArenaInfrastructureProduct>> prepare_infrastructure_products(
    qorv_json::Items assemblies) {
  std::vector<ArenaInfrastructureProduct> products;
  ARENA_TRY(detail::reserve(products, assemblies.size(), "prepared infrastructure-product allocation failed"));
  for (std::size_t position = 0; position < assemblies.size(); ++position) {
    ArenaInfrastructureProduct product;
    ARENA_ASSIGN(product, prepare_product(assemblies[position], position));
    products.push_back(std::move(product));
  }
  return products;
}

}  // namespace qorv_arena_data::prepared
