#pragma once
// Infrastructure destruction products: the authored collapse of a structure.
// Exactly four destruction components, each bound to one component of the
// assembly, with collision proxies, mass class, fracture and effect profiles
// and a detachment speed range; exactly three are collision-eligible and
// become physical hero bodies. Lengths are millimetres in the assembly frame,
// speeds millimetres per second.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_arena_data/infrastructure_component.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

enum class ArenaDestructionMassClass : std::uint8_t { Light, Medium, Heavy };
enum class ArenaDestructionProfile : std::uint8_t { StructuralFrame, VolatileEnergy, TowerCrown, Beacon };
enum class ArenaGpuSecondaryProfile : std::uint8_t { HeavyMetal, EnergyShards, CrownFragments, BeaconSparks };

// An axis-aligned box in the component's local frame, before its scale and yaw.
struct ArenaInfrastructureDestructionCollisionShape {
  std::int32_t center_x_millimeters = 0;
  std::int32_t center_y_millimeters = 0;
  std::int32_t center_z_millimeters = 0;
  std::int32_t half_extent_x_millimeters = 0;  // above 0
  std::int32_t half_extent_y_millimeters = 0;
  std::int32_t half_extent_z_millimeters = 0;
};

struct ArenaInfrastructureDestructionComponent {
  // The component_index of an earlier destruction component it hangs from.
  std::optional<std::uint32_t> parent_component_index;
  std::vector<ArenaInfrastructureDestructionCollisionShape> collision_shapes;  // 1 to 8
  std::uint32_t component_index = 0;  // position of its assembly component
  std::string component_id;
  std::string fracture_cluster_id;  // unique in the product
  std::int32_t local_center_x_millimeters = 0;  // the assembly component's final position
  std::int32_t local_center_y_millimeters = 0;
  std::int32_t local_center_z_millimeters = 0;
  // Centre of the component box in its unscaled local frame (0 when absent).
  std::int32_t collision_center_x_millimeters = 0;
  std::int32_t collision_center_y_millimeters = 0;
  std::int32_t collision_center_z_millimeters = 0;
  std::int32_t half_extent_x_millimeters = 0;
  std::int32_t half_extent_y_millimeters = 0;
  std::int32_t half_extent_z_millimeters = 0;
  ArenaDestructionMassClass mass_class = ArenaDestructionMassClass::Light;
  std::int32_t minimum_detachment_impulse_millimeters_per_second = 0;
  std::int32_t maximum_detachment_impulse_millimeters_per_second = 0;
  ArenaInfrastructureRole material_role = ArenaInfrastructureRole::BayCollar;
  ArenaDestructionProfile destruction_profile = ArenaDestructionProfile::StructuralFrame;
  bool collision_eligible = false;  // becomes a hero body
  ArenaGpuSecondaryProfile gpu_secondary_profile = ArenaGpuSecondaryProfile::HeavyMetal;
  std::int32_t quality_priority = 0;
  std::string forge_label;
  std::uint32_t deterministic_seed = 0;  // unique in the product
};

struct ArenaInfrastructureDestructionProduct {
  std::vector<ArenaInfrastructureDestructionComponent> components;  // exactly 4
  std::uint32_t schema_version = 0;                                 // 2
  std::string profile;                                              // "strategic-tower-collapse-v1"
  std::int32_t maximum_components = 0;                              // 4
  std::int32_t maximum_hero_bodies = 0;                             // 3
  std::int32_t maximum_gpu_secondary_fragments = 0;                 // 96
  std::int32_t maximum_concurrent_collapses = 0;                    // 4
};

namespace prepared {
// Reads and checks a `destruction` object against the assembly's components.
ArenaResult<ArenaInfrastructureDestructionProduct> prepare_infrastructure_destruction(
    const qorv_json::Value& destruction, std::span<const ArenaInfrastructureComponent> components);

// The collision proxies of the eligible components, placed in micrometres in
// the assembly frame, start on or above the deck (Y 0) and do not overlap one
// another (touching passes).
ArenaResult<void> validate_initial_destruction_collision_proxies(
    std::span<const ArenaInfrastructureDestructionComponent> destruction_components,
    std::span<const ArenaInfrastructureComponent> components);
}  // namespace prepared

namespace destruction {
// The velocity (metres per second) with which a component detaches, from a
// 32-bit word: the word's bytes pick a direction in the upper half-space and
// a speed between the component's minimum and maximum impulse. Evaluated in
// 32-bit floats with three fused multiply-adds; never fails.
std::array<float, 3> infrastructure_destruction_detachment_velocity(
    const ArenaInfrastructureDestructionComponent& component, std::uint32_t word);
}  // namespace destruction

}  // namespace qorv_arena_data
