/*
 * Turns a parsed JSON tree into typed ship structs and refuses input that strays from the expected
 * shape. Each object reader takes the same path: it builds a Record over one JSON object with the
 * keys that object may hold, pulls the fields out by key, then calls finish(), which gives back
 * either the struct or an error naming a record. Nested objects and arrays are handed to further
 * readers passed as functions, and their errors are carried into the enclosing Record.
 * read_manifest therefore yields a complete manifest or the name recorded at the first failure.
 */
#include "vevo_daza_dove/model_reader.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "vevo_daza_dove/number_text.h"

namespace vevo_daza_dove::model {
namespace {

using qorv_json::Kind;
using qorv_json::Value;

// Reads the members of one JSON object. A failed read marks the record failed
// and yields a default value; the caller asks ok() once at the end.
class Record {
 public:
  // An unknown member is a failure, so `keys` must name each field the reader asks for, optional
  // ones included. A key that is read but not listed would make input carrying it fail, and a key
  // that is listed but not read would be accepted without effect. `name` is kept as a view and has
  // to outlive the Record; the readers below pass string literals.
  Record(const Value& value, std::string_view name, std::initializer_list<std::string_view> keys)
      : value_(value), name_(name) {
    // A non-object has no members to compare with `keys`, so the check ends here. The field reads
    // in the caller still run afterwards, but none of them can clear the failure.
    if (!value.is_object()) {
      fail();
      return;
    }
    for (const auto& member : value.members()) {
      // Keys are compared exactly, so "vertexcount" is unknown where "vertexCount" is listed. The
      // scan goes on after a mismatch; further calls of fail() change nothing.
      if (std::find(keys.begin(), keys.end(), member.key()) == keys.end()) fail();
    }
  }

  // Has to be the last call on a Record, since a failure leaves it only here. On failure the
  // half-filled struct is dropped, so placeholders such as 0 or an empty string do not reach the
  // caller. Readers of structs with strings or lists move their struct in; those holding only
  // numbers and flags pass a plain copy.
  template <typename T>
  ReadResult<T> finish(T record) const {
    if (failed_) return std::unexpected(ReadError{failed_record_});
    return record;
  }

  // An empty JSON string is a valid value and looks the same as the result of a failed read. The
  // two differ only in failed_, so a reader must not judge success by the returned text.
  std::string text(std::string_view key) {
    const std::optional<Value> v = required(key, Kind::String);
    return v ? std::string(v->text()) : std::string();
  }

  // Absent or null: none.
  std::optional<std::string> optional_text(std::string_view key) {
    const std::optional<Value> v = value_.find(key);
    if (!v || v->is_null()) return std::nullopt;
    // A present value of another kind, such as 5, fails the record. The none returned then is a
    // placeholder and does not mean the field was absent.
    if (!v->is_string()) {
      fail();
      return std::nullopt;
    }
    return std::string(v->text());
  }

  // Only absence selects the fallback. An explicit null is a value of the wrong kind here and
  // fails, unlike in optional_text().
  std::string text_or(std::string_view key, std::string fallback) {
    const std::optional<Value> v = value_.find(key);
    if (!v) return fallback;
    if (!v->is_string()) {
      fail();
      return {};
    }
    return std::string(v->text());
  }

  // Nothing is coerced: 0, 1 or the string "true" fail, because the kind has to be Bool.
  bool flag(std::string_view key) {
    const std::optional<Value> v = required(key, Kind::Bool);
    return v ? v->boolean() : false;
  }

  // A value of the wrong kind gives false and not `fallback`. The difference never shows outside,
  // since finish() then discards the struct.
  bool flag_or(std::string_view key, bool fallback) {
    const std::optional<Value> v = value_.find(key);
    if (!v) return fallback;
    if (!v->is_bool()) {
      fail();
      return false;
    }
    return v->boolean();
  }

  // Whole numbers such as 3 are accepted too, as JSON has a single number kind. The conversion
  // starts from the number's own text.
  double f64(std::string_view key) {
    const std::optional<Value> v = required(key, Kind::Number);
    return v ? number_text::to_f64(v->text()) : 0.0;
  }

  // The parser passed in fixes the width of the field; integer() takes its return type from it.
  std::int32_t i32(std::string_view key) { return integer(key, number_text::to_i32); }
  std::uint16_t u16(std::string_view key) { return integer(key, number_text::to_u16); }
  std::uint32_t u32(std::string_view key) { return integer(key, number_text::to_u32); }
  std::uint64_t u64(std::string_view key) { return integer(key, number_text::to_u64); }

  // The return type is the reader's success type, so read_frame gives a ShipFrame. A missing key
  // gives a default T, which means each struct read this way must be default-constructible.
  template <typename Reader>
  auto record(std::string_view key, Reader reader) -> typename std::invoke_result_t<Reader, const Value&>::value_type {
    using T = typename std::invoke_result_t<Reader, const Value&>::value_type;
    // No kind is demanded because the reader checks the value itself. A missing key is blamed on
    // this record, while a null gets as far as the reader, whose own Record rejects it, so the
    // error then names the inner type.
    const std::optional<Value> v = required(key, std::nullopt);
    if (!v) return T{};
    return take(reader(*v));
  }

  // Absent or null: none.
  template <typename Reader>
  auto optional_record(std::string_view key, Reader reader)
      -> std::optional<typename std::invoke_result_t<Reader, const Value&>::value_type> {
    const std::optional<Value> v = value_.find(key);
    if (!v || v->is_null()) return std::nullopt;
    // Once a value is present it must be read in full. A broken cockpitCell fails the whole
    // manifest and does not turn into none.
    return take(reader(*v));
  }

  template <typename Reader>
  auto list(std::string_view key, Reader reader)
      -> std::vector<typename std::invoke_result_t<Reader, const Value&>::value_type> {
    // The key must exist even when there is nothing to list: "modules": [] is accepted, leaving
    // "modules" out is not.
    const std::optional<Value> v = required(key, Kind::Array);
    if (!v) return {};
    return items(*v, reader);
  }

  // Absent: an empty list.
  template <typename Reader>
  auto list_or_empty(std::string_view key, Reader reader)
      -> std::vector<typename std::invoke_result_t<Reader, const Value&>::value_type> {
    const std::optional<Value> v = value_.find(key);
    if (!v) return {};
    // A null is not treated as absence here. It is not an array, so it fails.
    if (!v->is_array()) {
      fail();
      return {};
    }
    return items(*v, reader);
  }

 private:
  // Blames this record, for trouble with its own keys or kinds; the overload below also carries
  // names up from nested records.
  void fail() { fail(name_); }
  void fail(std::string_view record) {
    // The first failure wins. If "position" lacks "x", read_vector3 reports ShipVector3, take()
    // passes that on, and read_frame reports ShipVector3 as well, so the innermost name reaches
    // the top. Had the frame also held an unknown key, its constructor would have stored ShipFrame
    // earlier, and that name would stay.
    if (!failed_) failed_record_ = record;
    failed_ = true;
  }

  // An empty `kind` lets any value through, null included, and leaves the check to the reader that
  // gets it. Otherwise the kinds must be equal, so a null fails where a String is wanted.
  std::optional<Value> required(std::string_view key, std::optional<Kind> kind) {
    const std::optional<Value> v = value_.find(key);
    if (!v || (kind && v->kind() != *kind)) {
      fail();
      return std::nullopt;
    }
    return v;
  }

  // Joins a nested result to this record: a success is moved out, a failure is merged through
  // fail(). Handing back T{} lets callers assign the field without a test of their own.
  template <typename T>
  T take(ReadResult<T> result) {
    if (!result) {
      fail(result.error().record);
      return T{};
    }
    return std::move(*result);
  }

  template <typename Reader>
  auto items(const Value& array, Reader reader)
      -> std::vector<typename std::invoke_result_t<Reader, const Value&>::value_type> {
    std::vector<typename std::invoke_result_t<Reader, const Value&>::value_type> out;
    out.reserve(array.items().size());
    for (const auto& item : array.items()) {
      // Stops once the record has failed, even if the failure came from a field read before this
      // list, since finish() will drop the result anyway. With three items and a bad second one,
      // `out` ends up with the first item and a default in the second place, and the third is not
      // read.
      if (failed_) break;
      out.push_back(take(reader(item)));
    }
    return out;
  }

  // Fails in two ways: the value is not a number, or the parser gives no result for its text. The
  // parser gets the text and not a double, so a large value such as 9007199254740993, which a
  // double cannot hold, is not rounded on the way.
  template <typename Parse>
  auto integer(std::string_view key, Parse parse) -> typename std::invoke_result_t<Parse, std::string_view>::value_type {
    const std::optional<Value> v = required(key, Kind::Number);
    if (!v) return 0;
    const auto parsed = parse(v->text());
    if (!parsed) {
      fail();
      return 0;
    }
    return *parsed;
  }

  // Held by value, so the Record has its own Value and no reference to the caller's argument.
  const Value value_;
  std::string_view name_;
  bool failed_ = false;
  // Has a meaning only while failed_ is true; finish() reads it in no other case.
  std::string_view failed_record_;
};

// Has the same shape as the record readers, so lists of strings can go through list(). Its error
// carries "string" and not the name of a struct: if nothing failed earlier, "notes": ["a", 3]
// makes read_manifest report "string" and not ShipFlight.
ReadResult<std::string> read_text(const Value& value) {
  if (!value.is_string()) return std::unexpected(ReadError{"string"});
  return std::string(value.text());
}

}  // namespace

// The JSON form is an object with three named numbers, so an array such as [0, 1, 0] fails in
// Record's constructor. Components are stored as they stand; axes and directions read through here
// are not normalised.
ReadResult<ShipVector3> read_vector3(const Value& value) {
  Record r(value, "ShipVector3", {"x", "y", "z"});
  ShipVector3 v;
  v.x = r.f64("x");
  v.y = r.f64("y");
  v.z = r.f64("z");
  return r.finish(v);
}

// Three separate vectors, all required. Their relation to each other is not examined, only their
// form.
ReadResult<ShipFrame> read_frame(const Value& value) {
  Record r(value, "ShipFrame", {"position", "forward", "up"});
  ShipFrame f;
  f.position = r.record("position", read_vector3);
  f.forward = r.record("forward", read_vector3);
  f.up = r.record("up", read_vector3);
  return r.finish(f);
}

// Both corners are stored as read, without comparing one with the other.
ReadResult<ShipBounds> read_bounds(const Value& value) {
  Record r(value, "ShipBounds", {"minimum", "maximum"});
  ShipBounds b;
  b.minimum = r.record("minimum", read_vector3);
  b.maximum = r.record("maximum", read_vector3);
  return r.finish(b);
}

// These figures are carried as data only. Non-zero counts or a false productionHullReady do not
// make the read fail.
ReadResult<ShipTopology> read_topology(const Value& value) {
  Record r(value, "ShipTopology",
           {"boundaryEdgeCount", "nonManifoldEdgeCount", "degenerateTriangleCount", "needleTriangleCount",
            "bilateralSymmetryError", "connectedSurfaceCount", "productionHullReady"});
  ShipTopology t;
  t.boundary_edge_count = r.i32("boundaryEdgeCount");
  t.non_manifold_edge_count = r.i32("nonManifoldEdgeCount");
  t.degenerate_triangle_count = r.i32("degenerateTriangleCount");
  t.needle_triangle_count = r.i32("needleTriangleCount");
  t.bilateral_symmetry_error = r.f64("bilateralSymmetryError");
  t.connected_surface_count = r.i32("connectedSurfaceCount");
  t.production_hull_ready = r.flag("productionHullReady");
  return r.finish(t);
}

// Vertices and indices are each given as a start and a count. This reader sees one module object,
// so it does not relate them to the totals held by the manifest.
ReadResult<ShipModule> read_module(const Value& value) {
  Record r(value, "ShipModule",
           {"id", "kind", "joinPolicy", "materialZone", "renderResourceID", "firstVertex", "vertexCount",
            "firstIndex", "indexCount"});
  ShipModule m;
  m.id = r.text("id");
  m.kind = r.text("kind");
  m.join_policy = r.text("joinPolicy");
  m.material_zone = r.text("materialZone");
  m.render_resource_id = r.text("renderResourceID");
  m.first_vertex = r.i32("firstVertex");
  m.vertex_count = r.i32("vertexCount");
  m.first_index = r.i32("firstIndex");
  m.index_count = r.i32("indexCount");
  return r.finish(std::move(m));
}

// Both module ids are kept as plain text. They are not looked up among the modules, which lie
// outside the object this reader is given.
ReadResult<ShipAssemblyInterface> read_assembly_interface(const Value& value) {
  Record r(value, "ShipAssemblyInterface",
           {"id", "parentModuleID", "childModuleID", "kind", "loadPath", "removable", "assemblyOrder"});
  ShipAssemblyInterface a;
  a.id = r.text("id");
  a.parent_module_id = r.text("parentModuleID");
  a.child_module_id = r.text("childModuleID");
  a.kind = r.text("kind");
  a.load_path = r.text("loadPath");
  a.removable = r.flag("removable");
  a.assembly_order = r.i32("assemblyOrder");
  return r.finish(std::move(a));
}

// Errors from deeper levels pass through unchanged: a "minimum" without "z" inside "bounds" comes
// out of here as ShipVector3, not as ShipBounds or ShipRenderResource.
ReadResult<ShipRenderResource> read_render_resource(const Value& value) {
  Record r(value, "ShipRenderResource",
           {"id", "path", "sha256", "primitiveCount", "vertexCount", "indexCount", "bounds"});
  ShipRenderResource res;
  res.id = r.text("id");
  res.path = r.text("path");
  res.sha256 = r.text("sha256");
  res.primitive_count = r.i32("primitiveCount");
  res.vertex_count = r.i32("vertexCount");
  res.index_count = r.i32("indexCount");
  res.bounds = r.record("bounds", read_bounds);
  return r.finish(std::move(res));
}

// Two fields are lenient: cockpitOnly becomes false when absent, and parentNodeID may be absent or
// null for a node without a parent. mountedModuleIDs must be present, in contrast to anchors and
// actuators.
ReadResult<ShipNode> read_node(const Value& value) {
  Record r(value, "ShipNode",
           {"id", "cockpitOnly", "parentNodeID", "renderResourceID", "localFrame", "mountedModuleIDs"});
  ShipNode n;
  n.id = r.text("id");
  n.cockpit_only = r.flag_or("cockpitOnly", false);
  n.parent_node_id = r.optional_text("parentNodeID");
  n.render_resource_id = r.text("renderResourceID");
  n.local_frame = r.record("localFrame", read_frame);
  n.mounted_module_ids = r.list("mountedModuleIDs", read_text);
  return r.finish(std::move(n));
}

// Nothing is optional here. Unlike a node, a joint must name its parent, so a null parentNodeID
// fails. The neutral angle is not compared with the two limits.
ReadResult<ShipJoint> read_joint(const Value& value) {
  Record r(value, "ShipJoint",
           {"id", "kind", "parentNodeID", "childNodeID", "axis", "neutralRadians", "minimumRadians",
            "maximumRadians", "maximumSpeedRadiansPerSecond", "returnPolicy", "controlChannel", "authority"});
  ShipJoint j;
  j.id = r.text("id");
  j.kind = r.text("kind");
  j.parent_node_id = r.text("parentNodeID");
  j.child_node_id = r.text("childNodeID");
  j.axis = r.record("axis", read_vector3);
  j.neutral_radians = r.f64("neutralRadians");
  j.minimum_radians = r.f64("minimumRadians");
  j.maximum_radians = r.f64("maximumRadians");
  j.maximum_speed_radians_per_second = r.f64("maximumSpeedRadiansPerSecond");
  j.return_policy = r.text("returnPolicy");
  j.control_channel = r.text("controlChannel");
  j.authority = r.text("authority");
  return r.finish(std::move(j));
}

ReadResult<ShipAnchor> read_anchor(const Value& value) {
  Record r(value, "ShipAnchor",
           {"id", "kind", "frame", "clearanceRadius", "mountedModuleIDs", "socketID", "nodeID"});
  ShipAnchor a;
  a.id = r.text("id");
  a.kind = r.text("kind");
  a.frame = r.record("frame", read_frame);
  a.clearance_radius = r.f64("clearanceRadius");
  a.mounted_module_ids = r.list_or_empty("mountedModuleIDs", read_text);
  a.socket_id = r.optional_text("socketID");
  // An anchor without "nodeID" is tied to the root node. The fallback covers absence only, so
  // "nodeID": null is an error.
  a.node_id = r.text_or("nodeID", root_node());
  return r.finish(std::move(a));
}

ReadResult<ShipEquipmentSocket> read_equipment_socket(const Value& value) {
  Record r(value, "ShipEquipmentSocket",
           {"id", "symmetryGroup", "equipmentClass", "frame", "maximumModuleMass", "recoilAxis", "powerBus",
            "coolantLoop", "installedModule", "installedModuleID"});
  ShipEquipmentSocket s;
  s.id = r.text("id");
  s.symmetry_group = r.text("symmetryGroup");
  s.equipment_class = r.text("equipmentClass");
  s.frame = r.record("frame", read_frame);
  s.maximum_module_mass = r.f64("maximumModuleMass");
  s.recoil_axis = r.record("recoilAxis", read_vector3);
  s.power_bus = r.text("powerBus");
  s.coolant_loop = r.text("coolantLoop");
  // The two installed fields are read independently of each other, so one may be none while the
  // other is set.
  s.installed_module = r.optional_text("installedModule");
  s.installed_module_id = r.optional_text("installedModuleID");
  return r.finish(std::move(s));
}

// mountedModuleIDs and fxFrames may be left out and then become empty lists; controlChannels must
// be present, though it may be []. Entries of fxFrames use the same reader as "frame", so an error
// name alone does not tell which of them failed.
ReadResult<ShipActuator> read_actuator(const Value& value) {
  Record r(value, "ShipActuator",
           {"id", "kind", "frame", "forceDirection", "maximumForceInSimulationUnits", "controlChannels", "fxProfile",
            "emissiveRegion", "mountedModuleIDs", "fxFrames"});
  ShipActuator a;
  a.id = r.text("id");
  a.kind = r.text("kind");
  a.frame = r.record("frame", read_frame);
  a.force_direction = r.record("forceDirection", read_vector3);
  a.maximum_force_in_simulation_units = r.f64("maximumForceInSimulationUnits");
  a.control_channels = r.list("controlChannels", read_text);
  a.fx_profile = r.text("fxProfile");
  a.emissive_region = r.text("emissiveRegion");
  a.mounted_module_ids = r.list_or_empty("mountedModuleIDs", read_text);
  a.fx_frames = r.list_or_empty("fxFrames", read_frame);
  return r.finish(std::move(a));
}

namespace {

// This reader and the others in this unnamed namespace are reached solely as arguments of list()
// or record() calls in an enclosing reader.
ReadResult<ShipCockpitInstrument> read_cockpit_instrument(const Value& value) {
  Record r(value, "ShipCockpitInstrument", {"id", "role", "frame", "widthMetres", "heightMetres"});
  ShipCockpitInstrument i;
  i.id = r.text("id");
  i.role = r.text("role");
  i.frame = r.record("frame", read_frame);
  i.width_metres = r.f64("widthMetres");
  i.height_metres = r.f64("heightMetres");
  return r.finish(std::move(i));
}

// Takes no id or kind, unlike read_gameplay_shape. Either key would count as unknown here and
// fail.
ReadResult<ShipDestructionCollisionShape> read_destruction_shape(const Value& value) {
  Record r(value, "ShipDestructionCollisionShape", {"center", "halfExtents"});
  ShipDestructionCollisionShape s;
  s.center = r.record("center", read_vector3);
  s.half_extents = r.record("halfExtents", read_vector3);
  return r.finish(s);
}

ReadResult<ShipDestructionFxAnchors> read_destruction_fx_anchors(const Value& value) {
  Record r(value, "ShipDestructionFxAnchors", {"seamFlash", "sparks", "smoke"});
  ShipDestructionFxAnchors a;
  a.seam_flash = r.record("seamFlash", read_vector3);
  a.sparks = r.record("sparks", read_vector3);
  a.smoke = r.record("smoke", read_vector3);
  return r.finish(a);
}

ReadResult<ShipDestructionComponent> read_destruction_component(const Value& value) {
  Record r(value, "ShipDestructionComponent",
           {"id", "moduleID", "nodeID", "renderResourceID", "retainedCapModuleID", "componentMask", "bounds",
            "localCenter", "collisionShapes", "massClass", "presentationMass", "separationDirection",
            "minimumLinearSpeed", "maximumLinearSpeed", "minimumAngularSpeed", "maximumAngularSpeed",
            "deterministicSeed", "qualityPriority", "hideIntactComponent", "fxAnchors"});
  ShipDestructionComponent c;
  c.id = r.text("id");
  c.module_id = r.text("moduleID");
  c.node_id = r.text("nodeID");
  c.render_resource_id = r.text("renderResourceID");
  c.retained_cap_module_id = r.text("retainedCapModuleID");
  // The one field read as 64 bits. It holds values such as 9223372036854775808 (bit 63 alone),
  // which a signed 64-bit type could not.
  c.component_mask = r.u64("componentMask");
  c.bounds = r.record("bounds", read_bounds);
  c.local_center = r.record("localCenter", read_vector3);
  c.collision_shapes = r.list("collisionShapes", read_destruction_shape);
  c.mass_class = r.text("massClass");
  c.presentation_mass = r.f64("presentationMass");
  c.separation_direction = r.record("separationDirection", read_vector3);
  c.minimum_linear_speed = r.f64("minimumLinearSpeed");
  c.maximum_linear_speed = r.f64("maximumLinearSpeed");
  c.minimum_angular_speed = r.f64("minimumAngularSpeed");
  c.maximum_angular_speed = r.f64("maximumAngularSpeed");
  // Unsigned, so the range runs to 4294967295, about twice what i32 could hold.
  c.deterministic_seed = r.u32("deterministicSeed");
  c.quality_priority = r.i32("qualityPriority");
  c.hide_intact_component = r.flag("hideIntactComponent");
  c.fx_anchors = r.record("fxAnchors", read_destruction_fx_anchors);
  return r.finish(std::move(c));
}

// Both sizes are integers, so they are kept exactly as written, with no floating-point rounding.
ReadResult<ShipGameplayShieldSurface> read_shield_surface(const Value& value) {
  Record r(value, "ShipGameplayShieldSurface", {"id", "kind", "center", "radiusMillimeters", "hullMarginPermille"});
  ShipGameplayShieldSurface s;
  s.id = r.text("id");
  s.kind = r.text("kind");
  s.center = r.record("center", read_vector3);
  s.radius_millimeters = r.u32("radiusMillimeters");
  s.hull_margin_permille = r.u16("hullMarginPermille");
  return r.finish(std::move(s));
}

ReadResult<ShipGameplayCollisionShape> read_gameplay_shape(const Value& value) {
  Record r(value, "ShipGameplayCollisionShape", {"id", "kind", "center", "halfExtents"});
  ShipGameplayCollisionShape s;
  s.id = r.text("id");
  s.kind = r.text("kind");
  s.center = r.record("center", read_vector3);
  s.half_extents = r.record("halfExtents", read_vector3);
  return r.finish(std::move(s));
}

}  // namespace

// Called through optional_record(), which has already dealt with an absent or null cell. Once
// there is a value, each field is required, so {} fails while "instruments": [] is fine.
ReadResult<ShipCockpitCell> read_cockpit_cell(const Value& value) {
  Record r(value, "ShipCockpitCell",
           {"interiorNodeID", "instruments", "eyeAnchorID", "collisionShapeID", "headMotionBounds"});
  ShipCockpitCell c;
  c.interior_node_id = r.text("interiorNodeID");
  c.instruments = r.list("instruments", read_cockpit_instrument);
  c.eye_anchor_id = r.text("eyeAnchorID");
  c.collision_shape_id = r.text("collisionShapeID");
  c.head_motion_bounds = r.record("headMotionBounds", read_bounds);
  return r.finish(std::move(c));
}

// A failure deep in the list climbs the whole chain: a collision shape without "halfExtents"
// reports ShipDestructionCollisionShape, which the component, this product and the manifest each
// pass on.
ReadResult<ShipDestructionProduct> read_destruction(const Value& value) {
  Record r(value, "ShipDestructionProduct", {"id", "lifetimeTicks", "maximumHeroBodies", "components"});
  ShipDestructionProduct d;
  d.id = r.text("id");
  d.lifetime_ticks = r.i32("lifetimeTicks");
  d.maximum_hero_bodies = r.i32("maximumHeroBodies");
  d.components = r.list("components", read_destruction_component);
  return r.finish(std::move(d));
}

// shieldSurface and shapes are both compulsory; shapes alone may be empty.
ReadResult<ShipGameplayCollisionProduct> read_gameplay_collision(const Value& value) {
  Record r(value, "ShipGameplayCollisionProduct",
           {"id", "method", "productIdentity", "equipmentPolicy", "maximumOutwardErrorMetres", "shieldSurface",
            "shapes"});
  ShipGameplayCollisionProduct p;
  p.id = r.text("id");
  p.method = r.text("method");
  p.product_identity = r.text("productIdentity");
  p.equipment_policy = r.text("equipmentPolicy");
  p.maximum_outward_error_metres = r.f64("maximumOutwardErrorMetres");
  p.shield_surface = r.record("shieldSurface", read_shield_surface);
  p.shapes = r.list("shapes", read_gameplay_shape);
  return r.finish(std::move(p));
}

ReadResult<ShipPhysicalScale> read_physical_scale(const Value& value) {
  Record r(value, "ShipPhysicalScale",
           {"metresPerModelUnit", "overallLengthMetres", "wingspanMetres", "overallHeightMetres", "rocketCellCount",
            "rocketCalibreMetres", "rocketRoundLengthMetres"});
  ShipPhysicalScale s;
  s.metres_per_model_unit = r.f64("metresPerModelUnit");
  s.overall_length_metres = r.f64("overallLengthMetres");
  s.wingspan_metres = r.f64("wingspanMetres");
  s.overall_height_metres = r.f64("overallHeightMetres");
  s.rocket_cell_count = r.i32("rocketCellCount");
  s.rocket_calibre_metres = r.f64("rocketCalibreMetres");
  s.rocket_round_length_metres = r.f64("rocketRoundLengthMetres");
  return r.finish(s);
}

ReadResult<ShipFlight> read_flight(const Value& value) {
  Record r(value, "ShipFlight",
           {"massProxyMethod", "estimatedCentreOfMass", "mainThrustDirection", "mainThrustLineOffset",
            "opposingRCSPairCount", "notes"});
  ShipFlight f;
  f.mass_proxy_method = r.text("massProxyMethod");
  f.estimated_centre_of_mass = r.record("estimatedCentreOfMass", read_vector3);
  f.main_thrust_direction = r.record("mainThrustDirection", read_vector3);
  f.main_thrust_line_offset = r.f64("mainThrustLineOffset");
  f.opposing_rcs_pair_count = r.i32("opposingRCSPairCount");
  f.notes = r.list("notes", read_text);
  return r.finish(std::move(f));
}

// Fields are read in this order even after a failure, though later lists are cut short. If several
// fields are bad, the earliest one here decides the reported name; an unknown top-level key comes
// before them all, as it is found in the constructor and reports ShipManifest. `schema` is stored
// like any other integer, and no value of it is refused here.
ReadResult<ShipManifest> read_manifest(const Value& root) {
  Record r(root, "ShipManifest",
           {"schema", "compiler", "artifactID", "shipID", "blueprintSha256", "renderSha256", "primitiveCount",
            "vertexCount", "indexCount", "triangleCount", "materialProfile", "modules", "assemblyInterfaces",
            "renderResources", "nodes", "joints", "bounds", "anchors", "topology", "flight", "physicalScale",
            "gameplayCollision", "cockpitCell", "equipmentSockets", "actuators", "destruction"});
  ShipManifest m;
  m.schema = r.i32("schema");
  m.compiler = r.text("compiler");
  m.artifact_id = r.text("artifactID");
  m.ship_id = r.text("shipID");
  m.blueprint_sha256 = r.text("blueprintSha256");
  m.render_sha256 = r.text("renderSha256");
  m.primitive_count = r.i32("primitiveCount");
  m.vertex_count = r.i32("vertexCount");
  m.index_count = r.i32("indexCount");
  m.triangle_count = r.i32("triangleCount");
  m.material_profile = r.text("materialProfile");
  m.modules = r.list("modules", read_module);
  m.assembly_interfaces = r.list("assemblyInterfaces", read_assembly_interface);
  m.render_resources = r.list("renderResources", read_render_resource);
  m.nodes = r.list("nodes", read_node);
  m.joints = r.list("joints", read_joint);
  m.bounds = r.record("bounds", read_bounds);
  m.anchors = r.list("anchors", read_anchor);
  m.topology = r.record("topology", read_topology);
  m.flight = r.record("flight", read_flight);
  m.physical_scale = r.record("physicalScale", read_physical_scale);
  m.gameplay_collision = r.record("gameplayCollision", read_gameplay_collision);
  // cockpitCell and destruction are the only manifest members that may be absent or null.
  m.cockpit_cell = r.optional_record("cockpitCell", read_cockpit_cell);
  m.equipment_sockets = r.list("equipmentSockets", read_equipment_socket);
  m.actuators = r.list("actuators", read_actuator);
  m.destruction = r.optional_record("destruction", read_destruction);
  return r.finish(std::move(m));
}

// The id given to anchors whose JSON has no "nodeID". Changing it ties those anchors to another
// node, while JSON produced by encode_manifest names the node explicitly and keeps the old id.
std::string root_node() { return "ship-root"; }

}  // namespace vevo_daza_dove::model
