/*
 * Turns the JSON description of how an infrastructure assembly breaks apart into a checked
 * product, and derives the velocity of a detached piece. prepare_infrastructure_destruction drives
 * the load: it reads the entries, pins the profile and budget, and has check_components compare
 * each entry with the assembly component it names. Then
 * validate_initial_destruction_collision_proxies places the collision boxes in the assembly frame
 * and refuses those that start below the deck or overlap another component's.
 * infrastructure_destruction_detachment_velocity stands apart from loading and works from a
 * component's speed limits and one 32-bit word.
 */
#include "qorv_arena_data/destruction.h"

#include <cmath>
#include <cstdlib>

#include "qorv_arena_data/prepared_readers.h"
#include "support.h"
#include "veva_varu/numeric.h"

namespace qorv_arena_data {

using detail::refuse;

namespace prepared {
namespace {

using namespace tables;

constexpr std::size_t kComponents = 4;
// Exactly this many components must be collision eligible, so one of the four is left out of the
// proxy checks.
constexpr std::size_t kHeroBodies = 3;
constexpr std::size_t kMaximumShapes = 8;

// Compares text exactly, case included, and refuses with message when no row matches. The row
// count is deduced from the array, so a new row needs no change here, while an enum value without
// a row cannot be loaded.
template <typename Enum, std::size_t N>
ArenaResult<Enum> decode(std::string_view text, const std::pair<std::string_view, Enum> (&names)[N],
                         std::string_view message) {
  for (const auto& [name, value] : names) {
    if (text == name) return value;
  }
  return refuse(message);
}

constexpr std::pair<std::string_view, ArenaDestructionMassClass> kMassClasses[] = {
    {"light", ArenaDestructionMassClass::Light},
    {"medium", ArenaDestructionMassClass::Medium},
    {"heavy", ArenaDestructionMassClass::Heavy},
};
constexpr std::pair<std::string_view, ArenaDestructionProfile> kProfiles[] = {
    {"structural-frame", ArenaDestructionProfile::StructuralFrame},
    {"volatile-energy", ArenaDestructionProfile::VolatileEnergy},
    {"tower-crown", ArenaDestructionProfile::TowerCrown},
    {"beacon", ArenaDestructionProfile::Beacon},
};
constexpr std::pair<std::string_view, ArenaGpuSecondaryProfile> kGpuProfiles[] = {
    {"heavy-metal", ArenaGpuSecondaryProfile::HeavyMetal},
    {"energy-shards", ArenaGpuSecondaryProfile::EnergyShards},
    {"crown-fragments", ArenaGpuSecondaryProfile::CrownFragments},
    {"beacon-sparks", ArenaGpuSecondaryProfile::BeaconSparks},
};

ArenaResult<ArenaInfrastructureDestructionCollisionShape> prepare_shape(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime destruction collision shape must be an object");
  ArenaInfrastructureDestructionCollisionShape shape;
  ARENA_ASSIGN(shape.center_x_millimeters, required_i32(entry, "centerXMillimeters"));
  ARENA_ASSIGN(shape.center_y_millimeters, required_i32(entry, "centerYMillimeters"));
  ARENA_ASSIGN(shape.center_z_millimeters, required_i32(entry, "centerZMillimeters"));
  ARENA_ASSIGN(shape.half_extent_x_millimeters, required_i32(entry, "halfExtentXMillimeters"));
  ARENA_ASSIGN(shape.half_extent_y_millimeters, required_i32(entry, "halfExtentYMillimeters"));
  ARENA_ASSIGN(shape.half_extent_z_millimeters, required_i32(entry, "halfExtentZMillimeters"));
  return shape;
}

// Reads one entry without looking at the assembly. An empty shape list or a negative extent gets
// through here and is refused later by contract_holds.
ArenaResult<ArenaInfrastructureDestructionComponent> prepare_component(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime destruction component must be an object");
  ArenaInfrastructureDestructionComponent c;
  std::int32_t parent = 0;
  ARENA_ASSIGN(parent, required_i32(entry, "parentComponentIndex"));
  // In the document -1 means no parent and leaves the optional empty; lower values are refused
  // before the cast could turn them into large unsigned indices.
  if (parent < -1) return refuse("runtime destruction parent must be -1 or nonnegative");
  if (parent >= 0) c.parent_component_index = static_cast<std::uint32_t>(parent);
  Entries shapes;
  ARENA_ASSIGN(shapes, required_array(entry, "collisionShapes"));
  ARENA_ASSIGN(c.collision_shapes, detail::build_table<ArenaInfrastructureDestructionCollisionShape>(
                                       shapes, "prepared destruction collision-shape allocation failed", prepare_shape));
  ARENA_ASSIGN(c.component_index, required_u32(entry, "componentIndex"));
  ARENA_ASSIGN(c.component_id, required_string(entry, "componentId"));
  ARENA_ASSIGN(c.fracture_cluster_id, required_string(entry, "fractureClusterId"));
  ARENA_ASSIGN(c.local_center_x_millimeters, required_i32(entry, "localCenterXMillimeters"));
  ARENA_ASSIGN(c.local_center_y_millimeters, required_i32(entry, "localCenterYMillimeters"));
  ARENA_ASSIGN(c.local_center_z_millimeters, required_i32(entry, "localCenterZMillimeters"));
  // The collision centre may be omitted axis by axis, and a missing axis counts as 0. Each read
  // assigns the shared optional anew before value_or is applied.
  std::optional<std::int32_t> collision_center;
  ARENA_ASSIGN(collision_center, optional_i32(entry, "collisionCenterXMillimeters"));
  c.collision_center_x_millimeters = collision_center.value_or(0);
  ARENA_ASSIGN(collision_center, optional_i32(entry, "collisionCenterYMillimeters"));
  c.collision_center_y_millimeters = collision_center.value_or(0);
  ARENA_ASSIGN(collision_center, optional_i32(entry, "collisionCenterZMillimeters"));
  c.collision_center_z_millimeters = collision_center.value_or(0);
  ARENA_ASSIGN(c.half_extent_x_millimeters, required_i32(entry, "halfExtentXMillimeters"));
  ARENA_ASSIGN(c.half_extent_y_millimeters, required_i32(entry, "halfExtentYMillimeters"));
  ARENA_ASSIGN(c.half_extent_z_millimeters, required_i32(entry, "halfExtentZMillimeters"));
  std::string_view text;
  ARENA_ASSIGN(text, required_string(entry, "massClass"));
  ARENA_ASSIGN(c.mass_class, decode(text, kMassClasses, "runtime destruction mass class is unsupported"));
  ARENA_ASSIGN(c.minimum_detachment_impulse_millimeters_per_second,
               required_i32(entry, "minimumDetachmentImpulseMillimetersPerSecond"));
  ARENA_ASSIGN(c.maximum_detachment_impulse_millimeters_per_second,
               required_i32(entry, "maximumDetachmentImpulseMillimetersPerSecond"));
  ARENA_ASSIGN(text, required_string(entry, "materialRole"));
  ARENA_ASSIGN(c.material_role, prepare_infrastructure_role(text));
  ARENA_ASSIGN(text, required_string(entry, "destructionProfile"));
  ARENA_ASSIGN(c.destruction_profile, decode(text, kProfiles, "runtime destruction profile is unsupported"));
  ARENA_ASSIGN(c.collision_eligible, required_bool(entry, "collisionEligible"));
  ARENA_ASSIGN(text, required_string(entry, "gpuSecondaryProfile"));
  ARENA_ASSIGN(c.gpu_secondary_profile,
               decode(text, kGpuProfiles, "runtime destruction GPU-secondary profile is unsupported"));
  ARENA_ASSIGN(c.quality_priority, required_i32(entry, "qualityPriority"));
  ARENA_ASSIGN(c.forge_label, required_string(entry, "forgeLabel"));
  ARENA_ASSIGN(c.deterministic_seed, required_u32(entry, "deterministicSeed"));
  return c;
}

// Every shape lies inside the component box around its collision centre.
bool shapes_inside(const ArenaInfrastructureDestructionComponent& c) {
  for (const auto& shape : c.collision_shapes) {
    if (shape.half_extent_x_millimeters <= 0 || shape.half_extent_y_millimeters <= 0 ||
        shape.half_extent_z_millimeters <= 0) {
      return false;
    }
    // The parameters are 64-bit so that 32-bit inputs cannot overflow the difference or the sum. A
    // shape may touch the box face: centre 30, collision centre 10 and half extent 20 reach 20 +
    // 20 = 40, which fits a box half extent of 40 but not 39.
    const auto fits = [](std::int64_t centre, std::int64_t collision_centre, std::int64_t half, std::int64_t box_half) {
      return std::llabs(centre - collision_centre) + half <= box_half;
    };
    if (!fits(shape.center_x_millimeters, c.collision_center_x_millimeters, shape.half_extent_x_millimeters,
              c.half_extent_x_millimeters) ||
        !fits(shape.center_y_millimeters, c.collision_center_y_millimeters, shape.half_extent_y_millimeters,
              c.half_extent_y_millimeters) ||
        !fits(shape.center_z_millimeters, c.collision_center_z_millimeters, shape.half_extent_z_millimeters,
              c.half_extent_z_millimeters)) {
      return false;
    }
  }
  return true;
}

// Index, id, role and final position must equal those of assembly component b, so that both
// descriptions speak of the same part. The other terms demand nonempty labels, positive sizes and
// priority, one to eight shapes, and a positive impulse range; equal limits are allowed and give a
// fixed speed.
bool contract_holds(const ArenaInfrastructureDestructionComponent& c, const ArenaInfrastructureComponent& b) {
  return b.index == c.component_index && b.id == c.component_id && b.role == c.material_role &&
         b.final_x_millimeters == c.local_center_x_millimeters && b.final_y_millimeters == c.local_center_y_millimeters &&
         b.final_z_millimeters == c.local_center_z_millimeters && !c.fracture_cluster_id.empty() &&
         !c.forge_label.empty() && c.quality_priority > 0 && c.half_extent_x_millimeters > 0 &&
         c.half_extent_y_millimeters > 0 && c.half_extent_z_millimeters > 0 && !c.collision_shapes.empty() &&
         c.collision_shapes.size() <= kMaximumShapes && shapes_inside(c) &&
         c.minimum_detachment_impulse_millimeters_per_second > 0 &&
         c.maximum_detachment_impulse_millimeters_per_second >= c.minimum_detachment_impulse_millimeters_per_second;
}

// component_index serves as a position in components, so it is range-checked before the subscript,
// and contract_holds then demands that the component found there carries the same index.
ArenaResult<void> check_components(std::span<const ArenaInfrastructureDestructionComponent> destruction,
                                   std::span<const ArenaInfrastructureComponent> components) {
  for (std::size_t k = 0; k < destruction.size(); ++k) {
    const ArenaInfrastructureDestructionComponent& c = destruction[k];
    if (c.component_index >= components.size()) return refuse("runtime destruction component is outside the assembly");
    if (!contract_holds(c, components[c.component_index])) {
      return refuse("runtime destruction component contract is inconsistent");
    }
    // Looking back at earlier entries covers every pair once. Sharing just one of the three
    // identities is enough for a refusal.
    for (std::size_t j = 0; j < k; ++j) {
      const ArenaInfrastructureDestructionComponent& earlier = destruction[j];
      if (earlier.component_index == c.component_index || earlier.fracture_cluster_id == c.fracture_cluster_id ||
          earlier.deterministic_seed == c.deterministic_seed) {
        return refuse("runtime destruction component identities are duplicated");
      }
    }
    if (c.parent_component_index) {
      bool attached = false;
      // A parent must be listed earlier and also have a lower index: with indices listed as 2 then
      // 0, component 0 cannot hang from 2. As each step to a parent lowers the index, no chain can
      // loop.
      for (std::size_t j = 0; j < k; ++j) attached = attached || destruction[j].component_index == *c.parent_component_index;
      if (*c.parent_component_index >= c.component_index || k == 0 || !attached) {
        return refuse("runtime destruction attachment graph is invalid");
      }
    }
  }
  return {};
}

// A proxy box in micrometres in the assembly frame.
struct ProxyBox {
  __int128 center[3];
  __int128 half[3];
};

// Millimetres times permille gives micrometres, so the local centre is multiplied by 1000 to
// match: a centre at 2000 mm with a shape offset of 100 mm at scale 1500 lands at 2,000,000 +
// 150,000 = 2,150,000. The scale applies to the shape's offset and extents, not to the component's
// position.
ProxyBox place(const ArenaInfrastructureDestructionComponent& d, const ArenaInfrastructureComponent& b,
               const ArenaInfrastructureDestructionCollisionShape& shape) {
  // A product of two 32-bit values can reach 2^62, and the sums and differences taken in overlap
  // can then pass the signed 64-bit range.
  const __int128 s = b.scale_permille;
  // Masking the unsigned value wraps the turn count into 0 to 3, negative counts included: 5
  // becomes 1 and -1 becomes 3.
  const auto q = static_cast<std::uint32_t>(b.yaw_quarter_turns) & 3u;
  const __int128 cx = shape.center_x_millimeters, cz = shape.center_z_millimeters;
  const __int128 hx = shape.half_extent_x_millimeters, hz = shape.half_extent_z_millimeters;
  // Entry q is the result of q quarter turns in the x-z plane: an offset of (10, 0) becomes (0,
  // 10) for q = 1 and (-10, 0) for q = 2. Half extents carry no direction, so odd turns just swap
  // them.
  const __int128 offset_x[4] = {cx, -cz, -cx, cz};
  const __int128 offset_z[4] = {cz, cx, -cz, -cx};
  const __int128 half_x[4] = {hx, hz, hx, hz};
  const __int128 half_z[4] = {hz, hx, hz, hx};
  ProxyBox box;
  box.center[0] = 1000 * static_cast<__int128>(d.local_center_x_millimeters) + s * offset_x[q];
  box.center[1] = 1000 * static_cast<__int128>(d.local_center_y_millimeters) + s * shape.center_y_millimeters;
  box.center[2] = 1000 * static_cast<__int128>(d.local_center_z_millimeters) + s * offset_z[q];
  box.half[0] = s * half_x[q];
  box.half[1] = s * shape.half_extent_y_millimeters;
  box.half[2] = s * half_z[q];
  return box;
}

// One separated axis is enough to rule out an intersection. The strict comparison lets faces
// touch: half extents of 100 and 100 at distance 200 do not overlap.
bool overlap(const ProxyBox& a, const ProxyBox& b) {
  for (int axis = 0; axis < 3; ++axis) {
    const __int128 distance = a.center[axis] > b.center[axis] ? a.center[axis] - b.center[axis] : b.center[axis] - a.center[axis];
    if (!(distance < a.half[axis] + b.half[axis])) return false;
  }
  return true;
}

}  // namespace

ArenaResult<void> validate_initial_destruction_collision_proxies(
    std::span<const ArenaInfrastructureDestructionComponent> destruction_components,
    std::span<const ArenaInfrastructureComponent> components) {
  std::vector<ProxyBox> placed;
  for (const ArenaInfrastructureDestructionComponent& d : destruction_components) {
    if (!d.collision_eligible) continue;
    if (d.component_index >= components.size()) return refuse("runtime destruction component is outside the assembly");
    const ArenaInfrastructureComponent& b = components[d.component_index];
    // Taken before this component's own boxes are added, so the loop below compares only with
    // boxes of earlier components. Shapes of one component may overlap each other.
    const std::size_t earlier = placed.size();
    for (const auto& shape : d.collision_shapes) {
      const ProxyBox box = place(d, b, shape);
      // Height 0 is the deck, and a box centred at 500,000 with a half height of 500,000 starts
      // exactly there and passes.
      if (box.center[1] - box.half[1] < 0) return refuse("runtime destruction collision proxy begins below the deployment deck");
      for (std::size_t i = 0; i < earlier; ++i) {
        if (overlap(box, placed[i])) return refuse("runtime destruction hero collision proxies initially penetrate");
      }
      placed.push_back(box);
    }
  }
  return {};
}

ArenaResult<ArenaInfrastructureDestructionProduct> prepare_infrastructure_destruction(
    const qorv_json::Value& destruction, std::span<const ArenaInfrastructureComponent> components) {
  qorv_json::Value budget;
  ARENA_ASSIGN(budget, required_object(destruction, "budget"));
  ArenaInfrastructureDestructionProduct product;
  Entries entries;
  ARENA_ASSIGN(entries, required_array(destruction, "components"));
  ARENA_ASSIGN(product.components, detail::build_table<ArenaInfrastructureDestructionComponent>(
                                       entries, "prepared destruction-component allocation failed", prepare_component));
  ARENA_ASSIGN(product.schema_version, required_u32(destruction, "schemaVersion"));
  ARENA_ASSIGN(product.profile, required_string(destruction, "profile"));
  ARENA_ASSIGN(product.maximum_components, required_i32(budget, "maximumComponents"));
  ARENA_ASSIGN(product.maximum_hero_bodies, required_i32(budget, "maximumHeroBodies"));
  ARENA_ASSIGN(product.maximum_gpu_secondary_fragments, required_i32(budget, "maximumGpuSecondaryFragments"));
  ARENA_ASSIGN(product.maximum_concurrent_collapses, required_i32(budget, "maximumConcurrentCollapses"));

  if (product.schema_version != 2 || product.profile != "strategic-tower-collapse-v1") {
    return refuse("runtime infrastructure destruction profile is unsupported");
  }
  // The figures must equal these values, not merely stay under them, so a document asking for 95
  // fragments is refused just like one asking for 97.
  if (product.maximum_components != 4 || product.maximum_hero_bodies != 3 ||
      product.maximum_gpu_secondary_fragments != 96 || product.maximum_concurrent_collapses != 4 ||
      product.components.size() != kComponents) {
    return refuse("runtime infrastructure destruction budget is invalid");
  }
  // Has to run before the proxy check, which works with half extents that it does not test for
  // being positive.
  ARENA_TRY(check_components(product.components, components));
  std::size_t eligible = 0;
  for (const auto& c : product.components) eligible += c.collision_eligible ? 1 : 0;
  if (eligible != kHeroBodies) return refuse("runtime destruction hero-body budget is not fully authored");
  ARENA_TRY(validate_initial_destruction_collision_proxies(product.components, components));
  return product;
}

}  // namespace prepared

namespace destruction {

// Bits 0 to 7 of word pick the speed, 8 to 15 x, 16 to 22 y and 24 to 31 z; bit 23 has no effect.
// No other state is read, so the same word and limits give the same velocity.
std::array<float, 3> infrastructure_destruction_detachment_velocity(
    const ArenaInfrastructureDestructionComponent& component, std::uint32_t word) {
  using veva_varu::numeric::i128_to_f32;
  using veva_varu::numeric::u32_to_f32;
  const float x = u32_to_f32((word >> 8) & 0xFFu) / 127.5f - 1.0f;
  // Seven bits give 0 to 127, hence about 0.72 to 1.22, while x and z run from -1 to 1. The floor
  // of 0.72 gives the direction an upward part and keeps length_squared above zero for the
  // division below.
  const float y = u32_to_f32((word >> 16) & 0x7Fu) / 255.0f + 0.72f;
  const float z = u32_to_f32(word >> 24) / 127.5f - 1.0f;
  const float length_squared = std::fma(z, z, std::fma(y, y, std::fma(x, x, 0.0f)));
  const float inverse_length = 1.0f / std::sqrt(length_squared);
  const float minimum = i128_to_f32(component.minimum_detachment_impulse_millimeters_per_second) / 1000.0f;
  const float maximum = i128_to_f32(component.maximum_detachment_impulse_millimeters_per_second) / 1000.0f;
  // Byte 0 gives the minimum and 255 the maximum. With limits of 1000 and 3000 mm/s, a byte of 51
  // gives 1 + 0.2 * 2 = 1.4 m/s.
  const float speed = minimum + (u32_to_f32(word & 0xFFu) / 255.0f) * (maximum - minimum);
  return {x * inverse_length * speed, y * inverse_length * speed, z * inverse_length * speed};
}

}  // namespace destruction
}  // namespace qorv_arena_data
