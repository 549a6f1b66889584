/*
 * Builds the ship's runtime manifest and render files from tables and literals kept here. One
 * manifest passes through the add_ functions, each filling its own part, while resources()
 * supplies the boxes to both the geometry and the destruction step. Geometry yields the render
 * files along with their digests and counts, and destruction looks up nodes, so the nodes must be
 * added before it. The artifact identity comes last, because it is computed from the encoded text
 * of everything else. Ids are plain strings repeated between sections, so renaming one means
 * changing it wherever it is referenced.
 */
#include "ship_design.h"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "placeholder_glb.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/gameplay_collision.h"
#include "vevo_daza_dove/model.h"
#include "vevo_daza_dove/model_writer.h"
#include "veva_varu/sha256.h"

namespace ship_gen {
namespace {

using namespace vevo_daza_dove;

ShipVector3 v(double x, double y, double z) { return {x, y, z}; }

const ShipVector3 kForward = v(0, 0, 1);
const ShipVector3 kUp = v(0, 1, 0);

// The default up is +y, so a frame whose forward lies along y must pass another up, as the ventral
// and dorsal thrusters do; otherwise the two directions would be parallel.
ShipFrame frame(ShipVector3 position, ShipVector3 forward = kForward, ShipVector3 up = kUp) {
  return {position, forward, up};
}

// One module of the design with its placeholder box.
struct ModuleDesign {
  // This id is matched by text against the nodes' mounted modules and the destruction components.
  const char* id;
  const char* kind;
  const char* join_policy;
  const char* material_zone;
  // The box is given in the coordinates of the node that mounts the module. The cannon's box
  // therefore surrounds its own origin, while the hull parts and the cockpit interior are placed
  // in ship coordinates.
  PlaceholderBox box;
};

// One render resource: its file and the modules drawn from it, in range order.
struct ResourceDesign {
  const char* id;
  const char* path;
  std::vector<ModuleDesign> modules;
};

// The order here carries meaning. The hull must stay first because its digest becomes the
// manifest's render digest, and the order of modules within a resource decides their vertex and
// index ranges. Reordering changes the generated bytes.
std::vector<ResourceDesign> resources() {
  return {
      {"ship-hull",
       "ship.glb",
       {
           {"hull-shell", "pressure-shell", "protected-source", "chassis", {{-1.5f, -0.875f, -9.25f}, {1.5f, 0.75f, 8.125f}}},
           {"canopy-module", "canopy", "stitched-seam", "canopy", {{-0.5f, 0.75f, 0.25f}, {0.5f, 1.25f, 3.0f}}},
           {"engine-module", "main-engine", "intentional-socket", "energy", {{-0.75f, -0.5f, -9.375f}, {0.75f, 0.5f, -8.5f}}},
           {"wing-port", "wing", "stitched-seam", "armour", {{-3.875f, -0.125f, -6.0f}, {-1.5f, 0.1875f, 1.5f}}},
           {"wing-starboard", "wing", "stitched-seam", "armour", {{1.5f, -0.125f, -6.0f}, {3.875f, 0.1875f, 1.5f}}},
           {"rocket-cassette", "guided-rocket-cassette", "intentional-socket", "armour", {{-0.375f, 0.75f, -4.0f}, {0.375f, 1.0f, -1.5f}}},
       }},
      {"plasma-cannon",
       "attachments/plasma-cannon.glb",
       {{"plasma-cannon", "plasma-cannon", "intentional-socket", "energy", {{-0.125f, -0.125f, -0.25f}, {0.125f, 0.125f, 1.25f}}}}},
      {"cockpit-interior",
       "attachments/cockpit-interior-v1.glb",
       {{"cockpit-interior", "cockpit-interior", "protected-source", "canopy", {{-0.5f, -0.25f, 0.25f}, {0.5f, 1.25f, 3.0f}}}}},
  };
}

// Widening float to double is exact, so these bounds equal the values stored in the GLB.
ShipBounds box_bounds(const PlaceholderBox& b) {
  return {v(b.min[0], b.min[1], b.min[2]), v(b.max[0], b.max[1], b.max[2])};
}

std::string hex_digest(const std::vector<std::uint8_t>& bytes) {
  return veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes));
}

// Render resources, modules and their files.
void add_geometry(ShipManifest& m, std::vector<ShipFile>& files) {
  for (const ResourceDesign& r : resources()) {
    std::vector<PlaceholderBox> boxes;
    for (const ModuleDesign& module : r.modules) {
      ShipModule out;
      out.id = module.id;
      out.kind = module.kind;
      out.join_policy = module.join_policy;
      out.material_zone = module.material_zone;
      out.render_resource_id = r.id;
      // The number of boxes gathered so far is this module's position in the file, so the box may
      // only be pushed after both ranges are set. The second hull module, canopy-module, gets
      // first vertex 24 and first index 36.
      out.first_vertex = static_cast<std::int32_t>(boxes.size()) * kBoxVertices;
      out.vertex_count = kBoxVertices;
      out.first_index = static_cast<std::int32_t>(boxes.size()) * kBoxIndices;
      out.index_count = kBoxIndices;
      m.modules.push_back(out);
      boxes.push_back(module.box);
    }
    // The boxes go in the order in which the ranges above were assigned, which is what makes those
    // ranges true of the file.
    ShipFile file{r.path, placeholder_glb(r.id, boxes)};
    ShipRenderResource res;
    res.id = r.id;
    res.path = r.path;
    // The digest must be taken before the file is moved into the list at the end of the loop.
    res.sha256 = hex_digest(file.bytes);
    res.primitive_count = 1;
    res.vertex_count = static_cast<std::int32_t>(boxes.size()) * kBoxVertices;
    res.index_count = static_cast<std::int32_t>(boxes.size()) * kBoxIndices;
    // Starting from a real box rather than from zero keeps the origin out of the bounds. For the
    // hull the union runs from (-3.875, -0.875, -9.375) to (3.875, 1.25, 8.125).
    res.bounds = box_bounds(boxes[0]);
    for (const auto& b : boxes) {
      const ShipBounds bb = box_bounds(b);
      res.bounds.minimum = v(std::min(res.bounds.minimum.x, bb.minimum.x), std::min(res.bounds.minimum.y, bb.minimum.y),
                             std::min(res.bounds.minimum.z, bb.minimum.z));
      res.bounds.maximum = v(std::max(res.bounds.maximum.x, bb.maximum.x), std::max(res.bounds.maximum.y, bb.maximum.y),
                             std::max(res.bounds.maximum.z, bb.maximum.z));
    }
    // The totals add up over the resources and rely on a manifest that starts at zero. Eight
    // modules give 192 vertices and 288 indices.
    m.primitive_count += res.primitive_count;
    m.vertex_count += res.vertex_count;
    m.index_count += res.index_count;
    m.render_resources.push_back(res);
    files.push_back(std::move(file));
  }
  // Three indices make a triangle, so 288 indices give 96; this has to wait until the loop has
  // added every resource.
  m.triangle_count = m.index_count / 3;
  m.render_sha256 = m.render_resources.front().sha256;
}

void add_assembly(ShipManifest& m) {
  struct Row {
    const char* id;
    const char* parent;
    const char* child;
    const char* kind;
    const char* load_path;
    bool removable;
  };
  // A parent other than hull-shell appears as a child in an earlier row: canopy-module is attached
  // first and carries the cockpit interior last. Keep that when adding rows, since the row order
  // becomes the assembly order.
  const Row rows[] = {
      {"canopy-seal", "hull-shell", "canopy-module", "pressure-seal", "dorsal-canopy-frame", false},
      {"engine-flange", "hull-shell", "engine-module", "keyed-structural-flange", "aft-thrust-frame", false},
      {"wing-port-rail", "hull-shell", "wing-port", "dovetail-armour-rail", "port-wing-spar", true},
      {"wing-starboard-rail", "hull-shell", "wing-starboard", "dovetail-armour-rail", "starboard-wing-spar", true},
      {"rocket-cassette-lock", "hull-shell", "rocket-cassette", "guided-weapon-cassette", "dorsal-keel", true},
      {"cannon-saddle", "hull-shell", "plasma-cannon", "recoil-saddle", "ventral-keel", true},
      {"cockpit-interior-seal", "canopy-module", "cockpit-interior", "pressure-seal", "canopy-ring", false},
  };
  std::int32_t order = 0;
  for (const Row& r : rows) {
    // The increment comes before the value is used, so the rows are numbered from 1 to 7.
    m.assembly_interfaces.push_back({r.id, r.parent, r.child, r.kind, r.load_path, r.removable, ++order});
  }
}

void add_nodes_and_joints(ShipManifest& m) {
  // The order of the mounted modules matters: add_destruction turns a module's position in this
  // list into its bit in the component mask.
  m.nodes.push_back({"ship-root", false, std::nullopt, "ship-hull", frame(v(0, 0, 0)),
                     {"hull-shell", "canopy-module", "engine-module", "wing-port", "wing-starboard", "rocket-cassette"}});
  // The same position is written again for the hardpoint-primary-cannon anchor and its equipment
  // socket; move all three together. It shifts the cannon's box to z 5.25 to 6.75 in ship
  // coordinates when the pitch is zero.
  m.nodes.push_back({"plasma-cannon", false, "ship-root", "plasma-cannon", frame(v(0, -0.375, 5.5)), {"plasma-cannon"}});
  m.nodes.push_back({"cockpit-interior", true, "ship-root", "cockpit-interior", frame(v(0, 0, 0)), {"cockpit-interior"}});
  // Positive pitch raises the muzzle: a turn about -x takes forward towards up.
  m.joints.push_back({"cannon-pitch", "revolute", "ship-root", "plasma-cannon", v(-1, 0, 0), 0.0, -0.25, 0.25, 1.5,
                      "spring-centered", "cannon-pitch", "authoritative"});
}

void add_anchors_and_sockets(ShipManifest& m) {
  // The frame is read in the coordinates of the named node, which is the ship root unless a call
  // says otherwise.
  const auto anchor = [&](const char* id, const char* kind, ShipFrame f, double clearance,
                          std::vector<std::string> modules, std::optional<std::string> socket,
                          const char* node = "ship-root") {
    m.anchors.push_back({id, kind, f, clearance, std::move(modules), std::move(socket), node});
  };
  const ShipVector3 back = v(0, 0, -1);
  const ShipVector3 port = v(-1, 0, 0);
  const ShipVector3 starboard = v(1, 0, 0);
  // The same point is given to the flight data in generate_ship, and the ventral thruster sits
  // directly below it. Change them together.
  anchor("centre-of-mass", "centre-of-mass", frame(v(0, 0, -0.5)), 0.0, {"hull-shell"}, std::nullopt);
  // This point is the eye position of the cockpit cell and the exact centre of its head motion
  // bounds.
  anchor("cockpit", "cockpit", frame(v(0, 0.75, 1.375)), 0.25, {"canopy-module"}, std::nullopt);
  // Lies on the rear face of the engine module's box, at z -9.375, and looks backwards.
  anchor("main-engine", "main-engine", frame(v(0, 0, -9.375), back), 0.5, {"engine-module"}, std::nullopt);
  // In the cannon node's coordinates: the joint turns it with the pitch.
  anchor("plasma-muzzle", "plasma-muzzle", frame(v(0, 0, 1.25)), 0.125, {"plasma-cannon"}, "hardpoint-primary-cannon",
         "plasma-cannon");
  // The three cells sit on the upper front edge of the cassette's box, y 1.0 and z -1.5, spaced
  // 0.25 apart in x.
  anchor("rocket-cell-0", "rocket-cell", frame(v(-0.25, 1.0, -1.5)), 0.0625, {"rocket-cassette"},
         "hardpoint-secondary-launcher");
  anchor("rocket-cell-1", "rocket-cell", frame(v(0, 1.0, -1.5)), 0.0625, {"rocket-cassette"},
         "hardpoint-secondary-launcher");
  anchor("rocket-cell-2", "rocket-cell", frame(v(0.25, 1.0, -1.5)), 0.0625, {"rocket-cassette"},
         "hardpoint-secondary-launcher");
  anchor("hardpoint-primary-cannon", "equipment-hardpoint", frame(v(0, -0.375, 5.5)), 0.25, {"hull-shell"},
         "hardpoint-primary-cannon");
  anchor("hardpoint-secondary-launcher", "equipment-hardpoint", frame(v(0, 1.0, -2.75)), 0.25, {"rocket-cassette"},
         "hardpoint-secondary-launcher");
  // The four thruster anchors repeat the ids and frames of the wing actuators in add_actuators, so
  // an edit to one needs the same edit to the other.
  anchor("rcs-port-fore", "attitude-thruster", frame(v(-3.75, 0, 1.25), port), 0.125, {"wing-port"}, std::nullopt);
  anchor("rcs-starboard-fore", "attitude-thruster", frame(v(3.75, 0, 1.25), starboard), 0.125, {"wing-starboard"},
         std::nullopt);
  anchor("rcs-port-aft", "attitude-thruster", frame(v(-3.75, 0, -5.75), port), 0.125, {"wing-port"}, std::nullopt);
  anchor("rcs-starboard-aft", "attitude-thruster", frame(v(3.75, 0, -5.75), starboard), 0.125, {"wing-starboard"},
         std::nullopt);

  m.equipment_sockets.push_back({"hardpoint-primary-cannon", "primary-pair", "articulated-primary-small-v1",
                                 frame(v(0, -0.375, 5.5)), 180.0, back, "primary-weapon-bus", "forward-coolant-loop",
                                 "plasma-cannon-v1", "plasma-cannon"});
  // The position is the middle of the cassette box's top face: z is halfway between -4.0 and -1.5,
  // which is -2.75.
  m.equipment_sockets.push_back({"hardpoint-secondary-launcher", "secondary-centreline", "guided-rocket-cassette-3-v1",
                                 frame(v(0, 1.0, -2.75)), 240.0, back, "secondary-weapon-bus", "dorsal-coolant-loop",
                                 "guided-rocket-cassette-3-v1", "rocket-cassette"});
}

void add_actuators(ShipManifest& m) {
  const ShipVector3 back = v(0, 0, -1);
  const ShipVector3 port = v(-1, 0, 0);
  const ShipVector3 starboard = v(1, 0, 0);
  const ShipVector3 down = v(0, -1, 0);
  const ShipVector3 up = v(0, 1, 0);
  // In every call the force points opposite to the frame's forward, so turning a thruster means
  // changing both arguments.
  const auto actuator = [&](const char* id, const char* kind, ShipFrame f, ShipVector3 force, double limit,
                            std::vector<std::string> channels, const char* fx, const char* region,
                            std::vector<std::string> modules, std::vector<ShipFrame> fx_frames = {}) {
    m.actuators.push_back({id, kind, f, force, limit, std::move(channels), fx, region, std::move(modules),
                           std::move(fx_frames)});
  };
  // The two effect frames lie at equal distances either side of the single point where the thrust
  // acts.
  actuator("engine-center", "main-engine", frame(v(0, 0, -9.375), back), v(0, 0, 1), 36.0, {"forward", "boost-forward"},
           "magnetoplasma-main-v1", "main-engine-core", {"engine-module"},
           {frame(v(-0.375, 0, -9.375), back), frame(v(0.375, 0, -9.375), back)});
  // Pushing towards +x at z 1.25, ahead of the centre of mass at z -0.5, swings the nose to
  // starboard, hence yaw-right. The aft thruster on the same wing pushes the same way from behind
  // that point and so serves yaw-left.
  actuator("rcs-port-fore", "reaction-control", frame(v(-3.75, 0, 1.25), port), starboard, 6.0,
           {"strafe-right", "yaw-right"}, "magnetoplasma-edge-band-v1", "port-edge-band", {"wing-port"});
  actuator("rcs-starboard-fore", "reaction-control", frame(v(3.75, 0, 1.25), starboard), port, 6.0,
           {"strafe-left", "yaw-left"}, "magnetoplasma-edge-band-v1", "starboard-edge-band", {"wing-starboard"});
  actuator("rcs-port-aft", "reaction-control", frame(v(-3.75, 0, -5.75), port), starboard, 6.0,
           {"strafe-right", "yaw-left"}, "magnetoplasma-edge-band-v1", "port-edge-band", {"wing-port"});
  // Paired with rcs-port-fore for yaw-right: the two equal and opposite forces cancel sideways and
  // leave only the turn.
  actuator("rcs-starboard-aft", "reaction-control", frame(v(3.75, 0, -5.75), starboard), port, 6.0,
           {"strafe-left", "yaw-right"}, "magnetoplasma-edge-band-v1", "starboard-edge-band", {"wing-starboard"});
  // The force runs straight up through the centre of mass, which shares its x and z, so lifting
  // adds no turning moment.
  actuator("rcs-ventral", "reaction-control", frame(v(0, -0.875, -0.5), down, v(0, 0, 1)), up, 12.0,
           {"lift-up", "hover", "boost-up"}, "magnetoplasma-boost-v1", "ventral-lift-ring", {"hull-shell"});
  actuator("rcs-dorsal", "reaction-control", frame(v(0, 0.75, -6.0), up, v(0, 0, 1)), down, 8.0, {"lift-down"},
           "magnetoplasma-edge-band-v1", "dorsal-edge-band", {"hull-shell"});
  actuator("rcs-nose", "reaction-control", frame(v(0, 0, 8.125)), back, 10.0, {"reverse"},
           "magnetoplasma-edge-band-v1", "nose-edge-band", {"hull-shell"});
}

void add_cockpit(ShipManifest& m) {
  const ShipVector3 towards_pilot = v(0, 0, -1);
  ShipCockpitCell cell;
  cell.interior_node_id = "cockpit-interior";
  cell.instruments = {
      {"status-port", "propulsion", frame(v(-0.3125, 0.5, 2.125), towards_pilot), 0.25, 0.25},
      {"status-centre", "ship", frame(v(0, 0.5, 2.25), towards_pilot), 0.375, 0.25},
      {"status-starboard", "weapons", frame(v(0.3125, 0.5, 2.125), towards_pilot), 0.25, 0.25},
  };
  cell.eye_anchor_id = "cockpit";
  // Must equal the id of the last box in add_gameplay_collision.
  cell.collision_shape_id = "cockpit-cell";
  // The middle of these bounds is (0, 0.75, 1.375), the cockpit anchor's position; moving the eye
  // means moving the bounds too.
  cell.head_motion_bounds = {v(-0.25, 0.5, 1.0), v(0.25, 1.0, 1.75)};
  m.cockpit_cell = cell;
}

// The two wings and the plasma cannon break away as hero debris bodies. The
// cannon sits on its articulated node, so it leaves from wherever the pitch
// has turned it.
void add_destruction(ShipManifest& m) {
  ShipDestructionProduct d;
  d.id = "re-d2-erozivadev-destruction-v1";
  d.lifetime_ticks = 216;
  struct Motion {
    const char* mass_class;
    double mass;
    double minimum_linear_speed;
    double maximum_linear_speed;
    double minimum_angular_speed;
    double maximum_angular_speed;
  };
  // Derives a component's bounds, centre, shape and mask from the design tables, so that a call
  // only supplies ids, motion, direction and effect points. The module must be mounted on the
  // named node and present in resources().
  const auto component = [&](const char* id, const char* module, const char* node_id, ShipVector3 separation,
                             const Motion& motion, const ShipDestructionFxAnchors& fx, std::uint32_t seed,
                             std::int32_t priority) {
    ShipDestructionComponent c;
    c.id = id;
    c.module_id = module;
    c.node_id = node_id;
    c.retained_cap_module_id = "hull-shell";
    // The result is used without a test, so the node must already be in the manifest;
    // add_nodes_and_joints has to run first.
    const auto node = std::find_if(m.nodes.begin(), m.nodes.end(), [&](const ShipNode& n) { return n.id == node_id; });
    const auto& mounted = node->mounted_module_ids;
    // The bit is the module's position among those mounted on its own node. On ship-root,
    // wing-port is at position 3 and gets mask 8, and wing-starboard gets 16; the cannon is alone
    // on its node and gets 1.
    c.component_mask = std::uint64_t{1} << (std::find(mounted.begin(), mounted.end(), module) - mounted.begin());
    for (const ResourceDesign& r : resources()) {
      for (const ModuleDesign& md : r.modules) {
        // Wrapping one side in a string_view compares the characters; two plain pointers would
        // compare addresses.
        if (std::string_view(md.id) != module) continue;
        c.bounds = box_bounds(md.box);
        c.render_resource_id = r.id;
      }
    }
    const ShipBounds& b = c.bounds;
    // For wing-port this gives (-2.6875, 0.03125, -2.25).
    c.local_center = v((b.minimum.x + b.maximum.x) * 0.5, (b.minimum.y + b.maximum.y) * 0.5,
                       (b.minimum.z + b.maximum.z) * 0.5);
    const ShipVector3 half = v((b.maximum.x - b.minimum.x) * 0.5, (b.maximum.y - b.minimum.y) * 0.5,
                               (b.maximum.z - b.minimum.z) * 0.5);
    // The shape is centred on zero because it is relative to local_center. For wing-port the half
    // extents are (1.1875, 0.15625, 3.75).
    c.collision_shapes = {{v(0, 0, 0), half}};
    c.mass_class = motion.mass_class;
    c.presentation_mass = motion.mass;
    c.separation_direction = separation;
    c.minimum_linear_speed = motion.minimum_linear_speed;
    c.maximum_linear_speed = motion.maximum_linear_speed;
    c.minimum_angular_speed = motion.minimum_angular_speed;
    c.maximum_angular_speed = motion.maximum_angular_speed;
    c.deterministic_seed = seed;
    c.quality_priority = priority;
    c.hide_intact_component = true;
    c.fx_anchors = fx;
    d.components.push_back(c);
  };
  const Motion wing{"medium", 420.0, 6.0, 11.0, 0.75, 2.5};
  const Motion cannon{"light", 90.0, 7.0, 13.0, 1.5, 4.0};
  // The seams face the hull; sparks and smoke trail along the body.
  component("wing-port-debris", "wing-port", "ship-root", v(-1, 0, 0), wing,
            {v(1.1875, 0, 0), v(0, 0, 0.5), v(0, 0, -1.5)}, 2711, 1);
  // The effect points are relative to the component's centre as well: the first one's x of -1.1875
  // is minus half the wing's width, which puts it on the inner face at x 1.5. Resizing the wing's
  // box means recomputing it.
  component("wing-starboard-debris", "wing-starboard", "ship-root", v(1, 0, 0), wing,
            {v(-1.1875, 0, 0), v(0, 0, 0.5), v(0, 0, -1.5)}, 2712, 2);
  // The cannon's box is centred at z 0.5 and reaches 0.75 either way, so the first point lies on
  // its rear face at z -0.25.
  component("plasma-cannon-debris", "plasma-cannon", "plasma-cannon", v(0, 1, 0), cannon,
            {v(0, 0, -0.75), v(0, 0, 0.5), v(0, 0, -0.5)}, 2713, 3);
  // Taken from the list so that the limit grows with each component added above; here it is 3.
  d.maximum_hero_bodies = static_cast<std::int32_t>(d.components.size());
  m.destruction = d;
}

void add_gameplay_collision(ShipManifest& m) {
  ShipGameplayCollisionProduct p;
  p.id = "re-d2-erozivadev-gameplay-collision-v3";
  p.method = "hull-station-and-cockpit-boxes-plus-shield-sphere-v3";
  p.equipment_policy = "fixed-pressure-shell-only";
  p.maximum_outward_error_metres = 0.0;
  // The zero radius is only a stand-by until the boxes are known; it is replaced below. The margin
  // is in thousandths, so 1080 means a factor of 1.08.
  p.shield_surface = {"re-d2-erozivadev-player-shield-sphere-v1", "sphere", v(0, 0, 0), 0, 1080};
  // Every box is centred on x 0, so the collision is symmetric from port to starboard.
  const auto box = [&](const char* id, double cy, double cz, double hx, double hy, double hz) {
    p.shapes.push_back({id, "box", v(0, cy, cz), v(hx, hy, hz)});
  };
  // The core slabs meet end to end along z: this one covers -9.35 to -4.225 and the next continues
  // to -0.74. The wing slabs do the same from -9.35 to 6.855. Changing a half depth without its
  // neighbour opens a gap or an overlap.
  box("core-slab-00", 0.07999999999999996, -6.7875, 0.739, 0.72, 2.5625);
  box("core-slab-01", 0.11330089905542307, -2.4825, 1.5926363636363634, 1.0533008990554231, 1.7424999999999997);
  box("core-slab-02", -0.18200918349503442, 1.1974999999999998, 0.9517749999999998, 0.7979908165049656, 1.9375);
  box("core-slab-03", 0.024999999999999994, 4.995, 0.2803749999999999, 0.42499999999999993, 1.8600000000000003);
  box("core-slab-04", 0.009999999999999995, 7.5525, 0.02859999999999992, 0.09, 0.6974999999999998);
  box("wing-slab-00", 0.03, -6.275, 2.398, 0.21000000000000002, 3.0749999999999993);
  box("wing-slab-01", 0.03, -0.7300000000000002, 3.9077875, 0.21000000000000002, 2.4700000000000006);
  box("wing-slab-02", -0.010000000000000037, 4.2975, 0.9074687499999996, 0.16999999999999998, 2.5575);
  box("cockpit-cell", 0.15106096748356712, 1.6624999999999996, 0.5833915463414633, 1.1310609674835672,
      1.4525000000000001);
  // Needs the complete list of shapes, so every box must be added before this call.
  const auto radius =
      gameplay_collision::required_shield_radius_millimeters(p.shapes, p.shield_surface.hull_margin_permille);
  if (!radius) throw std::runtime_error("the gameplay boxes admit no shield radius");
  p.shield_surface.radius_millimeters = *radius;
  // Computed once the radius is filled in, because the whole product is handed over.
  p.product_identity = gameplay_collision::gameplay_collision_identity(p);
  m.gameplay_collision = p;
}

}  // namespace

std::vector<ShipFile> generate_ship() {
  ShipManifest m;
  std::vector<ShipFile> render_files;
  m.schema = 4;
  m.compiler = "keelwright-v4";
  m.ship_id = "re-d2-erozivadev";
  // No blueprint document exists yet; this names the placeholder design.
  m.blueprint_sha256 = veva_varu::sha256::to_hex(veva_varu::sha256::digest("re-d2-erozivadev placeholder design v1"));
  m.material_profile = "ship-surface-v3";
  add_geometry(m, render_files);
  add_assembly(m);
  add_nodes_and_joints(m);
  // Written by hand, not derived: it must enclose all module boxes and collision boxes, such as
  // the wing slab that reaches x 3.9077875. Enlarging a part may require widening it.
  m.bounds = {v(-4, -1, -9.5), v(4, 1.5, 8.5)};
  add_anchors_and_sockets(m);
  m.topology = {0, 0, 0, 0, 0.0, 1, true};
  m.flight = {"hull-volume-density-proxy-v1", v(0, 0, -0.5), v(0, 0, 1), 0.0, 2,
              {"placeholder render geometry: one box per module"}};
  // The values 17.5, 7.75 and 2.125 equal the hull render file's extents along z, x and y, for
  // example 8.125 + 9.375 = 17.5. They do not follow the boxes by themselves.
  m.physical_scale = {1.0, 17.5, 7.75, 2.125, 3, 0.125, 1.125};
  add_gameplay_collision(m);
  add_cockpit(m);
  add_actuators(m);
  add_destruction(m);

  // The artifact identity covers the document with "artifactID" empty.
  m.artifact_id.clear();
  // The identity cannot cover its own value, so the manifest is encoded once with the field empty,
  // read back and identified, then encoded again with the result filled in. Any change to the
  // manifest between the two encodings would make the identity wrong.
  const std::string unsigned_text = model::encode_manifest(m);
  auto doc = document::read(unsigned_text);
  if (!doc) throw std::runtime_error(std::string(doc.error().message));
  const auto identity = document::semantic_identity(doc->strict);
  if (!identity) throw std::runtime_error(std::string(identity.error().message));
  m.artifact_id = document::to_hex(*identity);
  const std::string text = model::encode_manifest(m);

  std::vector<ShipFile> files;
  // The manifest must come first, because the program takes the front file as the one to check
  // before writing anything.
  files.push_back({"ship.runtime.json", std::vector<std::uint8_t>(text.begin(), text.end())});
  for (auto& f : render_files) files.push_back(std::move(f));
  return files;
}

}  // namespace ship_gen
