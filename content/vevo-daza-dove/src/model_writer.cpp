/*
 * Turns a ShipManifest into indented JSON text under the same field names that the manifest reader
 * looks up. encode_manifest walks the struct in a fixed order and hands its parts to write
 * functions, which all append to one shared Writer. The Writer tracks the depth, whether the
 * current container is still empty and whether a key awaits its value, so the write functions do
 * not deal with commas or line breaks. This relies on calls in valid JSON order: in an object a
 * key and then exactly one value, in an array bare values, and one matching end for each begin.
 */
#include "vevo_daza_dove/model_writer.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "veva_varu/panic.h"

namespace vevo_daza_dove::model {
namespace {

// Indented JSON output with the separators managed for the caller.
class Writer {
 public:
  // Ends the document. The buffer is moved out, so the Writer must not be used afterwards.
  std::string take() {
    out_.push_back('\n');
    return std::move(out_);
  }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The key gets the comma and the new line; after_key_ then keeps its value on the same line. A
  // value has to follow, because ending the object straight after a key would leave a name with
  // nothing behind it.
  void key(std::string_view k) {
    separate();
    string_text(k);
    out_.append(": ");
    after_key_ = true;
  }

  void text(std::string_view s) {
    separate();
    string_text(s);
  }
  // Keeps an empty string and no string apart: the first is written as "", the second as null.
  void optional_text(const std::optional<std::string>& s) {
    if (s) {
      text(*s);
    } else {
      separate();
      out_.append("null");
    }
  }
  void flag(bool b) {
    separate();
    out_.append(b ? "true" : "false");
  }
  template <typename Int>
  void integer(Int v) {
    separate();
    // Room to spare: the longest 64-bit value, 18446744073709551615, has 20 digits. to_chars adds
    // no terminating zero, so the end of the text is taken from r.ptr.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, r.ptr);
  }
  void number(double v) {
    separate();
    number_text(v);
  }
  // A vector on one line: {"x": 0, "y": 1, "z": 0}.
  void vector3(const ShipVector3& v) {
    // Called once for the vector as a whole. The inner names go straight to the buffer and not
    // through key(), so they cause no line breaks and leave the layout state alone.
    separate();
    out_.append("{\"x\": ");
    number_text(v.x);
    out_.append(", \"y\": ");
    number_text(v.y);
    out_.append(", \"z\": ");
    number_text(v.z);
    out_.push_back('}');
  }

 private:
  void open(char c) {
    // Must run before the depth changes, since the bracket still belongs to the parent and takes
    // the parent's comma and indent.
    separate();
    out_.push_back(c);
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    // Lowering the depth first puts the closing bracket at the indent of the line that opened it.
    // A container without entries skips the newline and comes out as {} or [].
    --depth_;
    if (!first_) newline();
    out_.push_back(c);
    // The container just closed is itself an entry of its parent, so the parent is not empty. This
    // is why one flag serves every depth without a stack.
    first_ = false;
  }
  // Before a value or key: nothing after a key, else a comma (unless first)
  // and a new indented line (unless at the top).
  void separate() {
    // Example with "a": 1 and "b": 2 in the top object. Key "a" finds first_ true and gets a new
    // line with two spaces but no comma. The value 1 finds after_key_ set, clears it and adds
    // nothing. Key "b" gets a comma and a new line, and its value again adds nothing.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // Without this, the output would start with an empty line before the opening bracket.
    if (depth_ == 0) return;
    if (!first_) out_.push_back(',');
    newline();
    first_ = false;
  }
  void newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  void number_text(double v) {
    // Tested before the conversion because to_chars would write the word nan, which is not a JSON
    // value.
    if (std::isnan(v)) veva_varu::panic("a NaN has no JSON form");
    if (std::isinf(v)) {
      // JSON has no word for infinity, but 1e999 is a valid JSON number. It lies beyond the
      // largest double, about 1.8e308, so both the sign and the excess stay visible in the text.
      out_.append(v < 0 ? "-1e999" : "1e999");
      return;
    }
    char buffer[64];
    // With no format or precision given, to_chars writes the shortest text that reads back as the
    // same double, independent of the locale: 0.1 stays 0.1 and 1.0 becomes 1. Such a text has at
    // most 24 characters, so the buffer suffices.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, r.ptr);
  }
  void string_text(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    for (const char ch : s) {
      // char may be signed. Bytes from 0x80 up would then be negative, pass the test against 0x20
      // and give a bad index into kHex. As unsigned values they reach the last branch, and UTF-8
      // text is copied unchanged.
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out_.push_back('\\');
        out_.push_back(ch);
      } else if (c < 0x20) {
        out_.append("\\u00");
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 0x0F]);
      } else {
        out_.push_back(ch);
      }
    }
    out_.push_back('"');
  }

  std::string out_;
  // Number of containers now open; each adds two spaces of indent.
  int depth_ = 0;
  // True while the innermost open container has no entry yet.
  bool first_ = true;
  // Set by key() and cleared by the separate() call of the value that follows.
  bool after_key_ = false;
};

// An empty vector gives [], which list() in the reader accepts, whereas a missing key would fail
// there.
void write_texts(Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& t : texts) w.text(t);
  w.end_array();
}

// Works after a key as well as directly inside an array, because begin_object() sorts out the
// separator. That lets the fxFrames list reuse it.
void write_frame(Writer& w, const ShipFrame& f) {
  w.begin_object();
  w.key("position");
  w.vector3(f.position);
  w.key("forward");
  w.vector3(f.forward);
  w.key("up");
  w.vector3(f.up);
  w.end_object();
}

void write_bounds(Writer& w, const ShipBounds& b) {
  w.begin_object();
  w.key("minimum");
  w.vector3(b.minimum);
  w.key("maximum");
  w.vector3(b.maximum);
  w.end_object();
}

// The key spellings here must match those in read_module, which refuses unknown names and missing
// ones alike. The same bond holds between the other write functions and their readers, so a
// renamed or added field has to be changed on both sides.
void write_module(Writer& w, const ShipModule& m) {
  w.begin_object();
  w.key("id"); w.text(m.id);
  w.key("kind"); w.text(m.kind);
  w.key("joinPolicy"); w.text(m.join_policy);
  w.key("materialZone"); w.text(m.material_zone);
  w.key("renderResourceID"); w.text(m.render_resource_id);
  w.key("firstVertex"); w.integer(m.first_vertex);
  w.key("vertexCount"); w.integer(m.vertex_count);
  w.key("firstIndex"); w.integer(m.first_index);
  w.key("indexCount"); w.integer(m.index_count);
  w.end_object();
}

void write_interface(Writer& w, const ShipAssemblyInterface& a) {
  w.begin_object();
  w.key("id"); w.text(a.id);
  w.key("parentModuleID"); w.text(a.parent_module_id);
  w.key("childModuleID"); w.text(a.child_module_id);
  w.key("kind"); w.text(a.kind);
  w.key("loadPath"); w.text(a.load_path);
  w.key("removable"); w.flag(a.removable);
  w.key("assemblyOrder"); w.integer(a.assembly_order);
  w.end_object();
}

void write_render_resource(Writer& w, const ShipRenderResource& r) {
  w.begin_object();
  w.key("id"); w.text(r.id);
  w.key("path"); w.text(r.path);
  w.key("sha256"); w.text(r.sha256);
  w.key("primitiveCount"); w.integer(r.primitive_count);
  w.key("vertexCount"); w.integer(r.vertex_count);
  w.key("indexCount"); w.integer(r.index_count);
  w.key("bounds"); write_bounds(w, r.bounds);
  w.end_object();
}

// Writes cockpitOnly even when false, and null for a missing parent, although the reader would
// accept both keys being absent.
void write_node(Writer& w, const ShipNode& n) {
  w.begin_object();
  w.key("id"); w.text(n.id);
  w.key("cockpitOnly"); w.flag(n.cockpit_only);
  w.key("parentNodeID"); w.optional_text(n.parent_node_id);
  w.key("renderResourceID"); w.text(n.render_resource_id);
  w.key("localFrame"); write_frame(w, n.local_frame);
  w.key("mountedModuleIDs"); write_texts(w, n.mounted_module_ids);
  w.end_object();
}

// An infinite limit goes out as 1e999; a NaN in any of these numbers ends in the panic in
// number_text().
void write_joint(Writer& w, const ShipJoint& j) {
  w.begin_object();
  w.key("id"); w.text(j.id);
  w.key("kind"); w.text(j.kind);
  w.key("parentNodeID"); w.text(j.parent_node_id);
  w.key("childNodeID"); w.text(j.child_node_id);
  w.key("axis"); w.vector3(j.axis);
  w.key("neutralRadians"); w.number(j.neutral_radians);
  w.key("minimumRadians"); w.number(j.minimum_radians);
  w.key("maximumRadians"); w.number(j.maximum_radians);
  w.key("maximumSpeedRadiansPerSecond"); w.number(j.maximum_speed_radians_per_second);
  w.key("returnPolicy"); w.text(j.return_policy);
  w.key("controlChannel"); w.text(j.control_channel);
  w.key("authority"); w.text(j.authority);
  w.end_object();
}

// Defaults become explicit: an anchor read without "nodeID" is written with the root node's id,
// and a mountedModuleIDs list that was left out is written as [].
void write_anchor(Writer& w, const ShipAnchor& a) {
  w.begin_object();
  w.key("id"); w.text(a.id);
  w.key("kind"); w.text(a.kind);
  w.key("frame"); write_frame(w, a.frame);
  w.key("clearanceRadius"); w.number(a.clearance_radius);
  w.key("mountedModuleIDs"); write_texts(w, a.mounted_module_ids);
  w.key("socketID"); w.optional_text(a.socket_id);
  w.key("nodeID"); w.text(a.node_id);
  w.end_object();
}

void write_topology(Writer& w, const ShipTopology& t) {
  w.begin_object();
  w.key("boundaryEdgeCount"); w.integer(t.boundary_edge_count);
  w.key("nonManifoldEdgeCount"); w.integer(t.non_manifold_edge_count);
  w.key("degenerateTriangleCount"); w.integer(t.degenerate_triangle_count);
  w.key("needleTriangleCount"); w.integer(t.needle_triangle_count);
  w.key("bilateralSymmetryError"); w.number(t.bilateral_symmetry_error);
  w.key("connectedSurfaceCount"); w.integer(t.connected_surface_count);
  w.key("productionHullReady"); w.flag(t.production_hull_ready);
  w.end_object();
}

void write_flight(Writer& w, const ShipFlight& f) {
  w.begin_object();
  w.key("massProxyMethod"); w.text(f.mass_proxy_method);
  w.key("estimatedCentreOfMass"); w.vector3(f.estimated_centre_of_mass);
  w.key("mainThrustDirection"); w.vector3(f.main_thrust_direction);
  w.key("mainThrustLineOffset"); w.number(f.main_thrust_line_offset);
  w.key("opposingRCSPairCount"); w.integer(f.opposing_rcs_pair_count);
  w.key("notes"); write_texts(w, f.notes);
  w.end_object();
}

void write_physical_scale(Writer& w, const ShipPhysicalScale& s) {
  w.begin_object();
  w.key("metresPerModelUnit"); w.number(s.metres_per_model_unit);
  w.key("overallLengthMetres"); w.number(s.overall_length_metres);
  w.key("wingspanMetres"); w.number(s.wingspan_metres);
  w.key("overallHeightMetres"); w.number(s.overall_height_metres);
  w.key("rocketCellCount"); w.integer(s.rocket_cell_count);
  w.key("rocketCalibreMetres"); w.number(s.rocket_calibre_metres);
  w.key("rocketRoundLengthMetres"); w.number(s.rocket_round_length_metres);
  w.end_object();
}

void write_gameplay_collision(Writer& w, const ShipGameplayCollisionProduct& p) {
  w.begin_object();
  w.key("id"); w.text(p.id);
  w.key("method"); w.text(p.method);
  w.key("productIdentity"); w.text(p.product_identity);
  w.key("equipmentPolicy"); w.text(p.equipment_policy);
  w.key("maximumOutwardErrorMetres"); w.number(p.maximum_outward_error_metres);
  w.key("shieldSurface");
  // Becomes the value of "shieldSurface". Its end_object() must stay in step, or "shapes" would
  // land inside the shield object.
  w.begin_object();
  w.key("id"); w.text(p.shield_surface.id);
  w.key("kind"); w.text(p.shield_surface.kind);
  w.key("center"); w.vector3(p.shield_surface.center);
  w.key("radiusMillimeters"); w.integer(p.shield_surface.radius_millimeters);
  w.key("hullMarginPermille"); w.integer(p.shield_surface.hull_margin_permille);
  w.end_object();
  w.key("shapes");
  w.begin_array();
  for (const auto& s : p.shapes) {
    w.begin_object();
    w.key("id"); w.text(s.id);
    w.key("kind"); w.text(s.kind);
    w.key("center"); w.vector3(s.center);
    w.key("halfExtents"); w.vector3(s.half_extents);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Needs an existing cell; encode_manifest tests the optional before it calls this.
void write_cockpit_cell(Writer& w, const ShipCockpitCell& c) {
  w.begin_object();
  w.key("interiorNodeID"); w.text(c.interior_node_id);
  w.key("instruments");
  w.begin_array();
  for (const auto& i : c.instruments) {
    w.begin_object();
    w.key("id"); w.text(i.id);
    w.key("role"); w.text(i.role);
    w.key("frame"); write_frame(w, i.frame);
    w.key("widthMetres"); w.number(i.width_metres);
    w.key("heightMetres"); w.number(i.height_metres);
    w.end_object();
  }
  w.end_array();
  w.key("eyeAnchorID"); w.text(c.eye_anchor_id);
  w.key("collisionShapeID"); w.text(c.collision_shape_id);
  w.key("headMotionBounds"); write_bounds(w, c.head_motion_bounds);
  w.end_object();
}

void write_socket(Writer& w, const ShipEquipmentSocket& s) {
  w.begin_object();
  w.key("id"); w.text(s.id);
  w.key("symmetryGroup"); w.text(s.symmetry_group);
  w.key("equipmentClass"); w.text(s.equipment_class);
  w.key("frame"); write_frame(w, s.frame);
  w.key("maximumModuleMass"); w.number(s.maximum_module_mass);
  w.key("recoilAxis"); w.vector3(s.recoil_axis);
  w.key("powerBus"); w.text(s.power_bus);
  w.key("coolantLoop"); w.text(s.coolant_loop);
  // Each of the two installed fields becomes null on its own, matching how they are read.
  w.key("installedModule"); w.optional_text(s.installed_module);
  w.key("installedModuleID"); w.optional_text(s.installed_module_id);
  w.end_object();
}

void write_actuator(Writer& w, const ShipActuator& a) {
  w.begin_object();
  w.key("id"); w.text(a.id);
  w.key("kind"); w.text(a.kind);
  w.key("frame"); write_frame(w, a.frame);
  w.key("forceDirection"); w.vector3(a.force_direction);
  w.key("maximumForceInSimulationUnits"); w.number(a.maximum_force_in_simulation_units);
  w.key("controlChannels"); write_texts(w, a.control_channels);
  w.key("fxProfile"); w.text(a.fx_profile);
  w.key("emissiveRegion"); w.text(a.emissive_region);
  w.key("mountedModuleIDs"); write_texts(w, a.mounted_module_ids);
  w.key("fxFrames");
  w.begin_array();
  // Array entries have no key, so the frames are written back to back and separate() puts the
  // commas between them.
  for (const auto& f : a.fx_frames) write_frame(w, f);
  w.end_array();
  w.end_object();
}

void write_destruction(Writer& w, const ShipDestructionProduct& d) {
  w.begin_object();
  w.key("id"); w.text(d.id);
  w.key("lifetimeTicks"); w.integer(d.lifetime_ticks);
  w.key("maximumHeroBodies"); w.integer(d.maximum_hero_bodies);
  w.key("components");
  w.begin_array();
  for (const auto& c : d.components) {
    w.begin_object();
    w.key("id"); w.text(c.id);
    w.key("moduleID"); w.text(c.module_id);
    w.key("nodeID"); w.text(c.node_id);
    w.key("renderResourceID"); w.text(c.render_resource_id);
    w.key("retainedCapModuleID"); w.text(c.retained_cap_module_id);
    // Written digit by digit as an integer and not by way of a double, so a mask such as
    // 9223372036854775809, with both the highest and the lowest bit set, comes out exact.
    w.key("componentMask"); w.integer(c.component_mask);
    w.key("bounds"); write_bounds(w, c.bounds);
    w.key("localCenter"); w.vector3(c.local_center);
    w.key("collisionShapes");
    w.begin_array();
    for (const auto& s : c.collision_shapes) {
      w.begin_object();
      w.key("center"); w.vector3(s.center);
      w.key("halfExtents"); w.vector3(s.half_extents);
      w.end_object();
    }
    w.end_array();
    w.key("massClass"); w.text(c.mass_class);
    w.key("presentationMass"); w.number(c.presentation_mass);
    w.key("separationDirection"); w.vector3(c.separation_direction);
    w.key("minimumLinearSpeed"); w.number(c.minimum_linear_speed);
    w.key("maximumLinearSpeed"); w.number(c.maximum_linear_speed);
    w.key("minimumAngularSpeed"); w.number(c.minimum_angular_speed);
    w.key("maximumAngularSpeed"); w.number(c.maximum_angular_speed);
    w.key("deterministicSeed"); w.integer(c.deterministic_seed);
    w.key("qualityPriority"); w.integer(c.quality_priority);
    w.key("hideIntactComponent"); w.flag(c.hide_intact_component);
    w.key("fxAnchors");
    w.begin_object();
    w.key("seamFlash"); w.vector3(c.fx_anchors.seam_flash);
    w.key("sparks"); w.vector3(c.fx_anchors.sparks);
    w.key("smoke"); w.vector3(c.fx_anchors.smoke);
    // Two closes in a row: this one ends fxAnchors, the next one the component.
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// `write` runs once per item, in vector order, and should emit exactly one value, since each value
// becomes one array entry. An empty list gives [].
template <typename T, typename Write>
void write_list(Writer& w, const std::vector<T>& list, Write write) {
  w.begin_array();
  for (const auto& item : list) write(w, item);
  w.end_array();
}

}  // namespace

// The order of these calls is the order of keys in the output, so the same manifest gives the same
// text each time. A new manifest field needs a line here, and in read_manifest both an entry in
// the key list and a read.
std::string encode_manifest(const ShipManifest& m) {
  Writer w;
  w.begin_object();
  w.key("schema"); w.integer(m.schema);
  w.key("compiler"); w.text(m.compiler);
  w.key("artifactID"); w.text(m.artifact_id);
  w.key("shipID"); w.text(m.ship_id);
  w.key("blueprintSha256"); w.text(m.blueprint_sha256);
  w.key("renderSha256"); w.text(m.render_sha256);
  w.key("primitiveCount"); w.integer(m.primitive_count);
  w.key("vertexCount"); w.integer(m.vertex_count);
  w.key("indexCount"); w.integer(m.index_count);
  w.key("triangleCount"); w.integer(m.triangle_count);
  w.key("materialProfile"); w.text(m.material_profile);
  w.key("modules"); write_list(w, m.modules, write_module);
  w.key("assemblyInterfaces"); write_list(w, m.assembly_interfaces, write_interface);
  w.key("renderResources"); write_list(w, m.render_resources, write_render_resource);
  w.key("nodes"); write_list(w, m.nodes, write_node);
  w.key("joints"); write_list(w, m.joints, write_joint);
  w.key("bounds"); write_bounds(w, m.bounds);
  w.key("anchors"); write_list(w, m.anchors, write_anchor);
  w.key("topology"); write_topology(w, m.topology);
  w.key("flight"); write_flight(w, m.flight);
  w.key("physicalScale"); write_physical_scale(w, m.physical_scale);
  w.key("gameplayCollision"); write_gameplay_collision(w, m.gameplay_collision);
  w.key("cockpitCell");
  if (m.cockpit_cell) {
    write_cockpit_cell(w, *m.cockpit_cell);
  } else {
    // The key is already written, so some value must follow. optional_text() is used for its null
    // branch alone, and optional_record() in the reader turns that null back into none.
    w.optional_text(std::nullopt);
  }
  w.key("equipmentSockets"); write_list(w, m.equipment_sockets, write_socket);
  w.key("actuators"); write_list(w, m.actuators, write_actuator);
  w.key("destruction");
  if (m.destruction) {
    write_destruction(w, *m.destruction);
  } else {
    w.optional_text(std::nullopt);
  }
  w.end_object();
  // At this point each begin has met its end and the depth is back at 0, so only the final newline
  // is left to add.
  return w.take();
}

}  // namespace vevo_daza_dove::model
