#pragma once
// The typed ship manifest: one plain record per JSON object of the document,
// fields in the document's declared order, lists in document order. Lengths are
// ship-local metres (one model unit is one metre), angles radians. Records are
// plain values; after admission they live unchanged in the prepared ship.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vevo_daza_dove {

// A point or direction: x along right (up × forward), y along up, z along forward.
struct ShipVector3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool operator==(const ShipVector3&) const = default;
};

// A placed frame: origin and two unit axes, up orthogonal to forward.
struct ShipFrame {
  ShipVector3 position;
  ShipVector3 forward;
  ShipVector3 up;
  bool operator==(const ShipFrame&) const = default;
};

// An axis-aligned box; valid only when maximum exceeds minimum on every axis.
struct ShipBounds {
  ShipVector3 minimum;
  ShipVector3 maximum;
  bool operator==(const ShipBounds&) const = default;
};

// The content compiler's report on the hull mesh.
struct ShipTopology {
  std::int32_t boundary_edge_count = 0;       // edges used by one triangle only
  std::int32_t non_manifold_edge_count = 0;   // edges shared by more than two triangles
  std::int32_t degenerate_triangle_count = 0; // triangles of zero area
  std::int32_t needle_triangle_count = 0;     // very thin triangles
  double bilateral_symmetry_error = 0.0;      // deviation from left-right symmetry
  std::int32_t connected_surface_count = 0;   // connected surface pieces
  bool production_hull_ready = false;         // the compiler's own verdict
  bool operator==(const ShipTopology&) const = default;
};

// One piece of render geometry: vertex and index ranges inside one resource.
struct ShipModule {
  std::string id;
  std::string kind;            // free label, not empty
  std::string join_policy;     // "intentional-socket", "protected-source", "stitched-seam"
  std::string material_zone;   // "armour", "energy", "canopy", "chassis"
  std::string render_resource_id;
  std::int32_t first_vertex = 0;
  std::int32_t vertex_count = 0;
  std::int32_t first_index = 0;
  std::int32_t index_count = 0;  // three per triangle
  bool operator==(const ShipModule&) const = default;
};

// Joins a child module to its parent module, in a numbered assembly order.
struct ShipAssemblyInterface {
  std::string id;
  std::string parent_module_id;
  std::string child_module_id;
  std::string kind;       // one of the seven interface kinds
  std::string load_path;  // free text, not empty
  bool removable = false;
  std::int32_t assembly_order = 0;  // at least 1, unique
  bool operator==(const ShipAssemblyInterface&) const = default;
};

// One GLB file of the ship, by its path inside the ship's artifact.
struct ShipRenderResource {
  std::string id;
  std::string path;    // "ship.glb" or below "attachments/", ending ".glb"
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::int32_t primitive_count = 0;
  std::int32_t vertex_count = 0;
  std::int32_t index_count = 0;
  ShipBounds bounds;
  bool operator==(const ShipRenderResource&) const = default;
};

// A rigid node of the ship's tree, drawing one render resource.
struct ShipNode {
  std::string id;
  bool cockpit_only = false;                  // visible only in the cockpit view
  std::optional<std::string> parent_node_id;  // none for the root
  std::string render_resource_id;
  ShipFrame local_frame;  // in ship coordinates: pivot and axes
  std::vector<std::string> mounted_module_ids;
  bool operator==(const ShipNode&) const = default;
};

// A revolute joint turning a child node against its parent.
struct ShipJoint {
  std::string id;
  std::string kind;  // "revolute"
  std::string parent_node_id;
  std::string child_node_id;
  ShipVector3 axis;  // in the child node's frame, unit length
  double neutral_radians = 0.0;
  double minimum_radians = 0.0;
  double maximum_radians = 0.0;
  double maximum_speed_radians_per_second = 0.0;
  std::string return_policy;    // "spring-centered"
  std::string control_channel;  // "cannon-pitch"
  std::string authority;        // "authoritative"
  bool operator==(const ShipJoint&) const = default;
};

// A named, oriented point of the ship; its frame is in its node's coordinates
// when a joint turns that node, in ship coordinates otherwise.
struct ShipAnchor {
  std::string id;
  std::string kind;
  ShipFrame frame;
  double clearance_radius = 0.0;  // metres, finite, not negative
  std::vector<std::string> mounted_module_ids;
  std::optional<std::string> socket_id;
  std::string node_id;  // "ship-root" when the document leaves it out
  bool operator==(const ShipAnchor&) const = default;
};

// A place on the hull that carries a piece of equipment.
struct ShipEquipmentSocket {
  std::string id;
  std::string symmetry_group;
  std::string equipment_class;
  ShipFrame frame;
  double maximum_module_mass = 0.0;
  ShipVector3 recoil_axis;
  std::string power_bus;
  std::string coolant_loop;
  std::optional<std::string> installed_module;     // equipment type, e.g. "plasma-cannon-v1"
  std::optional<std::string> installed_module_id;  // module identifier
  bool operator==(const ShipEquipmentSocket&) const = default;
};

// A thruster: main engine or reaction control.
struct ShipActuator {
  std::string id;
  std::string kind;  // "reaction-control" or "main-engine"
  ShipFrame frame;
  ShipVector3 force_direction;
  double maximum_force_in_simulation_units = 0.0;
  std::vector<std::string> control_channels;
  std::string fx_profile;
  std::string emissive_region;
  std::vector<std::string> mounted_module_ids;
  std::vector<ShipFrame> fx_frames;  // empty: the actuator's own frame is its one FX frame
  bool operator==(const ShipActuator&) const = default;
};

// One instrument screen of the cockpit; forward is its normal.
struct ShipCockpitInstrument {
  std::string id;    // "status-port", "status-centre", "status-starboard"
  std::string role;  // "propulsion", "ship", "weapons"
  ShipFrame frame;
  double width_metres = 0.0;   // along up × forward
  double height_metres = 0.0;  // along up
  bool operator==(const ShipCockpitInstrument&) const = default;
};

// The pilot's pressure cell.
struct ShipCockpitCell {
  std::string interior_node_id;  // "cockpit-interior"
  std::vector<ShipCockpitInstrument> instruments;
  std::string eye_anchor_id;       // "cockpit"
  std::string collision_shape_id;  // "cockpit-cell"
  ShipBounds head_motion_bounds;   // where the pilot's eye may move
  bool operator==(const ShipCockpitCell&) const = default;
};

// A body-local collision box of a debris body.
struct ShipDestructionCollisionShape {
  ShipVector3 center;
  ShipVector3 half_extents;
  bool operator==(const ShipDestructionCollisionShape&) const = default;
};

// Body-local effect points of a debris body.
struct ShipDestructionFxAnchors {
  ShipVector3 seam_flash;
  ShipVector3 sparks;
  ShipVector3 smoke;
  bool operator==(const ShipDestructionFxAnchors&) const = default;
};

// One module that breaks away as its own debris body.
struct ShipDestructionComponent {
  std::string id;
  std::string module_id;
  std::string node_id;
  std::string render_resource_id;
  std::string retained_cap_module_id;
  std::uint64_t component_mask = 0;  // bit i: entry i of the node's mounted modules
  ShipBounds bounds;                 // ship coordinates
  ShipVector3 local_center;          // centre of bounds; origin of body-local coordinates
  std::vector<ShipDestructionCollisionShape> collision_shapes;
  std::string mass_class;  // "light", "medium", "heavy"
  double presentation_mass = 0.0;
  ShipVector3 separation_direction;
  double minimum_linear_speed = 0.0;
  double maximum_linear_speed = 0.0;
  double minimum_angular_speed = 0.0;
  double maximum_angular_speed = 0.0;
  std::uint32_t deterministic_seed = 0;
  std::int32_t quality_priority = 0;
  bool hide_intact_component = false;
  ShipDestructionFxAnchors fx_anchors;
  bool operator==(const ShipDestructionComponent&) const = default;
};

// How the ship breaks apart when destroyed.
struct ShipDestructionProduct {
  std::string id;
  std::int32_t lifetime_ticks = 0;
  std::int32_t maximum_hero_bodies = 0;
  std::vector<ShipDestructionComponent> components;
  bool operator==(const ShipDestructionProduct&) const = default;
};

// The shield sphere around the ship's origin.
struct ShipGameplayShieldSurface {
  std::string id;
  std::string kind;  // "sphere"
  ShipVector3 center;
  std::uint32_t radius_millimeters = 0;
  std::uint16_t hull_margin_permille = 0;
  bool operator==(const ShipGameplayShieldSurface&) const = default;
};

// One axis-aligned gameplay box in the ship's frame.
struct ShipGameplayCollisionShape {
  std::string id;
  std::string kind;  // "box"
  ShipVector3 center;
  ShipVector3 half_extents;
  bool operator==(const ShipGameplayCollisionShape&) const = default;
};

// Nine boxes and a shield sphere for gameplay collision.
struct ShipGameplayCollisionProduct {
  std::string id;
  std::string method;
  std::string product_identity;  // 24 lower-case hexadecimal digits
  std::string equipment_policy;
  double maximum_outward_error_metres = 0.0;
  ShipGameplayShieldSurface shield_surface;
  std::vector<ShipGameplayCollisionShape> shapes;
  bool operator==(const ShipGameplayCollisionProduct&) const = default;
};

// Real-world size of the hull and its rocket launcher.
struct ShipPhysicalScale {
  double metres_per_model_unit = 0.0;  // exactly 1
  double overall_length_metres = 0.0;
  double wingspan_metres = 0.0;
  double overall_height_metres = 0.0;
  std::int32_t rocket_cell_count = 0;
  double rocket_calibre_metres = 0.0;
  double rocket_round_length_metres = 0.0;
  bool operator==(const ShipPhysicalScale&) const = default;
};

// Mass estimate and main thrust.
struct ShipFlight {
  std::string mass_proxy_method;
  ShipVector3 estimated_centre_of_mass;
  ShipVector3 main_thrust_direction;
  double main_thrust_line_offset = 0.0;
  std::int32_t opposing_rcs_pair_count = 0;
  std::vector<std::string> notes;
  bool operator==(const ShipFlight&) const = default;
};

// The whole document: one field per top-level key, in declared order.
struct ShipManifest {
  std::int32_t schema = 0;
  std::string compiler;
  std::string artifact_id;
  std::string ship_id;
  std::string blueprint_sha256;
  std::string render_sha256;
  std::int32_t primitive_count = 0;
  std::int32_t vertex_count = 0;
  std::int32_t index_count = 0;
  std::int32_t triangle_count = 0;
  std::string material_profile;
  std::vector<ShipModule> modules;
  std::vector<ShipAssemblyInterface> assembly_interfaces;
  std::vector<ShipRenderResource> render_resources;
  std::vector<ShipNode> nodes;
  std::vector<ShipJoint> joints;
  ShipBounds bounds;
  std::vector<ShipAnchor> anchors;
  ShipTopology topology;
  ShipFlight flight;
  ShipPhysicalScale physical_scale;
  ShipGameplayCollisionProduct gameplay_collision;
  std::optional<ShipCockpitCell> cockpit_cell;
  std::vector<ShipEquipmentSocket> equipment_sockets;
  std::vector<ShipActuator> actuators;
  std::optional<ShipDestructionProduct> destruction;
  bool operator==(const ShipManifest&) const = default;
};

namespace model {

// The root node's identifier, "ship-root"; the node of an anchor that names none.
std::string root_node();

}  // namespace model
}  // namespace vevo_daza_dove
