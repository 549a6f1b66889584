#include "arena_gen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/canonical_json.h"
#include "qorv_arena_data/value_forms.h"
#include "qorv_json/tree.h"
#include "veva_varu/sha256.h"

namespace arena_gen {
namespace {

using qorv_json::Tree;
using qorv_json::Value;

// ---- reading the description -------------------------------------------

[[noreturn]] void fail(const std::string& message) { throw DescriptionError(message); }

Value need(const Value& object, std::string_view key, std::string_view where) {
  const std::optional<Value> value = object.find(key);
  if (!value) fail(std::string(where) + ": missing \"" + std::string(key) + "\"");
  return *value;
}

std::int64_t as_int(const Value& value, std::string_view where) {
  const auto number = qorv_arena_data::value_forms::integer(value);
  if (!number) fail(std::string(where) + ": expected an integer");
  return *number;
}

std::int64_t int_at(const Value& object, std::string_view key, std::string_view where) {
  return as_int(need(object, key, where), std::string(where) + "." + std::string(key));
}

std::int64_t int_or(const Value& object, std::string_view key, std::int64_t fallback, std::string_view where) {
  return !object.find(key) ? fallback : int_at(object, key, where);
}

std::string text_at(const Value& object, std::string_view key, std::string_view where) {
  const Value value = need(object, key, where);
  if (!value.is_string()) fail(std::string(where) + "." + std::string(key) + ": expected a string");
  return std::string(value.text());
}

std::string text_or(const Value& object, std::string_view key, std::string_view fallback, std::string_view where) {
  return !object.find(key) ? std::string(fallback) : text_at(object, key, where);
}

qorv_json::Items list_at(const Value& object, std::string_view key, std::string_view where) {
  const Value value = need(object, key, where);
  if (!value.is_array()) fail(std::string(where) + "." + std::string(key) + ": expected an array");
  return value.items();
}

qorv_json::Items list_or_empty(const Value& object, std::string_view key, std::string_view where) {
  return !object.find(key) ? qorv_json::Items() : list_at(object, key, where);
}

std::vector<std::int64_t> ints_at(const Value& object, std::string_view key, std::size_t count,
                                  std::string_view where) {
  const auto items = list_at(object, key, where);
  const std::string context = std::string(where) + "." + std::string(key);
  if (items.size() != count) fail(context + ": expected " + std::to_string(count) + " integers");
  std::vector<std::int64_t> out;
  for (const Value& item : items) out.push_back(as_int(item, context));
  return out;
}

// ---- writing the document -----------------------------------------------

std::string canonical_text(const Tree& tree) {
  std::string out;
  qorv_arena_data::write_canonical(qorv_json::to_document(tree).root(), out);
  return out;
}

Tree number(std::int64_t value) {
  Tree v;
  v.kind = qorv_json::Kind::Number;
  v.text = std::to_string(value);
  return v;
}

Tree unsigned_number(std::uint64_t value) {
  Tree v;
  v.kind = qorv_json::Kind::Number;
  v.text = std::to_string(value);
  return v;
}

Tree text(std::string_view value) {
  Tree v;
  v.kind = qorv_json::Kind::String;
  v.text = std::string(value);
  return v;
}

Tree flag(bool value) {
  Tree v;
  v.kind = qorv_json::Kind::Bool;
  v.boolean = value;
  return v;
}

Tree list(std::vector<Tree> items) {
  Tree v;
  v.kind = qorv_json::Kind::Array;
  v.items = std::move(items);
  return v;
}

template <typename T>
Tree number_list(const std::vector<T>& values) {
  std::vector<Tree> items;
  items.reserve(values.size());
  for (const T value : values) {
    if constexpr (std::is_signed_v<T>) {
      items.push_back(number(value));
    } else {
      items.push_back(unsigned_number(value));
    }
  }
  return list(std::move(items));
}

// An object whose members are sorted by key bytes when it is finished.
class Object {
 public:
  Object& add(std::string_view key, Tree value) {
    members_.push_back(qorv_json::TreeMember{std::string(key), std::move(value)});
    return *this;
  }
  Tree finish() {
    std::sort(members_.begin(), members_.end(),
              [](const qorv_json::TreeMember& a, const qorv_json::TreeMember& b) { return a.key < b.key; });
    for (std::size_t i = 1; i < members_.size(); ++i) {
      if (members_[i - 1].key == members_[i].key) fail("generator wrote the key \"" + members_[i].key + "\" twice");
    }
    Tree v;
    v.kind = qorv_json::Kind::Object;
    v.members = std::move(members_);
    return v;
  }

 private:
  std::vector<qorv_json::TreeMember> members_;
};

// A cell bit plane over the grid in the document's layout: row by row,
// ceil(width / 32) words per row, 32 cells in the low bits of each word.
class Plane {
 public:
  Plane(std::uint64_t width, std::uint64_t height)
      : words_per_row_(width / 32 + (width % 32 != 0 ? 1 : 0)), words_(words_per_row_ * height, 0) {}
  void set(std::uint64_t column, std::uint64_t row) {
    words_[row * words_per_row_ + column / 32] |= std::uint64_t{1} << (column % 32);
  }
  bool get(std::uint64_t column, std::uint64_t row) const {
    return (words_[row * words_per_row_ + column / 32] >> (column % 32)) & 1u;
  }
  std::uint64_t words_per_row() const { return words_per_row_; }
  Tree to_json() const { return number_list(words_); }

 private:
  std::uint64_t words_per_row_;
  std::vector<std::uint64_t> words_;
};

// ---- the arena model ------------------------------------------------------

struct CellRect {
  std::int64_t x = 0, z = 0, w = 0, h = 0;  // cells
};

struct Box {
  std::string id;
  std::size_t module = 0;
  bool ramp = false;
  std::int64_t center[3] = {};
  std::int64_t half[3] = {};
  std::int64_t slope_x = 0, slope_z = 0;
  std::int64_t category = 15;
};

struct Grid {
  std::int64_t width = 0, height = 0, tile = 0;
  std::int64_t cell_of(std::int64_t world) const {
    std::int64_t q = world / tile;
    if (world % tile != 0 && world < 0) --q;
    return q;
  }
};

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

CellRect rect_at(const Value& object, std::string_view key, const Grid& grid, std::string_view where) {
  const auto v = ints_at(object, key, 4, where);
  const CellRect rect{v[0], v[1], v[2], v[3]};
  if (rect.w <= 0 || rect.h <= 0 || rect.x < 0 || rect.z < 0 || rect.x + rect.w > grid.width ||
      rect.z + rect.h > grid.height) {
    fail(std::string(where) + ": cell rectangle outside the grid");
  }
  return rect;
}

class Generator {
 public:
  explicit Generator(const Value& description) : d_(description) {
    if (!d_.is_object()) fail("description must be an object");
    const Value grid = need(d_, "grid", "description");
    grid_.width = int_at(grid, "width", "grid");
    grid_.height = int_at(grid, "height", "grid");
    grid_.tile = int_at(grid, "tileSize", "grid");
    if (grid_.width <= 0 || grid_.height <= 0 || grid_.tile <= 0) fail("grid sizes must be positive");
  }

  Tree build() {
    read_modules();
    read_sockets_and_edges();
    read_assembly_ids();
    Object doc;
    doc.add("schemaVersion", number(1));
    doc.add("compilerVersion", text("arena-compiler-v2"));
    doc.add("arenaId", text(text_at(d_, "arenaId", "description")));
    std::string canonical_description;
    qorv_arena_data::write_canonical(d_, canonical_description);
    doc.add("sourceGameplaySha256", text(veva_varu::sha256::to_hex(veva_varu::sha256::digest(canonical_description))));
    if (d_.find("presentationSeed")) doc.add("presentationSeed", number(int_at(d_, "presentationSeed", "description")));
    doc.add("compatibility", compatibility());
    doc.add("grid", Object()
                        .add("width", number(grid_.width))
                        .add("height", number(grid_.height))
                        .add("tileSize", number(grid_.tile))
                        .finish());
    doc.add("modules", modules_json());
    doc.add("collisionBoxes", boxes_json());
    doc.add("sockets", sockets_json());
    doc.add("socketEdgeIndices", number_list(socket_edge_indices_));
    doc.add("edges", edges_json());
    doc.add("edgeRouteCellIndices", number_list(route_cells_));
    doc.add("zones", zones_json());
    doc.add("hangars", hangars_json());
    doc.add("navigation", navigation_json());
    doc.add("spatial", spatial_json());
    if (d_.find("cameraVolumes")) doc.add("cameraVolumes", camera_volumes_json());
    if (d_.find("relayUnderpasses")) doc.add("relayUnderpasses", underpasses_json());
    if (d_.find("assemblies")) doc.add("infrastructureAssemblies", assemblies_json());
    if (const std::optional<Value> terrain = d_.find("terrain")) {
      doc.add("terrainGeometry", terrain_product_json(need(*terrain, "primary", "terrain")));
      std::vector<Tree> patches;
      for (const Value& patch : list_or_empty(*terrain, "patches", "terrain")) patches.push_back(terrain_product_json(patch));
      if (!patches.empty()) doc.add("terrainGeometryPatches", list(std::move(patches)));
    }
    return doc.finish();
  }

 private:
  std::size_t module_named(const std::string& id) const {
    const auto it = module_ids_.find(id);
    if (it == module_ids_.end()) fail("unknown module \"" + id + "\"");
    return it->second;
  }
  std::size_t socket_named(const std::string& id) const {
    const auto it = socket_ids_.find(id);
    if (it == socket_ids_.end()) fail("unknown socket \"" + id + "\"");
    return it->second;
  }

  Tree compatibility() const {
    std::vector<Tree> packs;
    for (const Value& pack : list_or_empty(d_, "modulePacks", "description")) {
      packs.push_back(Object()
                          .add("id", text(text_at(pack, "id", "modulePacks")))
                          .add("version", text(text_at(pack, "version", "modulePacks")))
                          .finish());
    }
    return Object()
        .add("modulePacks", list(std::move(packs)))
        .add("generatorVersion", text(text_or(d_, "generatorVersion", "arena-gen-v2", "description")))
        .add("rulesetVersion", text(text_or(d_, "rulesetVersion", "power-grid-v1", "description")))
        .finish();
  }

  void read_modules() {
    const auto& modules = list_at(d_, "modules", "description");
    for (std::size_t m = 0; m < modules.size(); ++m) {
      const Value module = modules[m];
      const std::string id = text_at(module, "id", "module");
      if (!module_ids_.emplace(id, m).second) fail("module \"" + id + "\" named twice");
      module_rects_.push_back(rect_at(module, "cells", grid_, "module " + id));
      module_layers_.push_back(text_at(module, "layer", "module " + id));
      module_first_box_.push_back(boxes_.size());
      for (const Value& entry : list_or_empty(module, "boxes", "module " + id)) {
        Box box;
        box.id = text_at(entry, "id", "box");
        box.module = m;
        box.ramp = entry.find("ramp").has_value();
        const auto shape = ints_at(entry, box.ramp ? "ramp" : "box", 6, "box " + box.id);
        std::copy(shape.begin(), shape.begin() + 3, box.center);
        std::copy(shape.begin() + 3, shape.end(), box.half);
        if (box.ramp) {
          const auto slope = ints_at(entry, "slope", 2, "box " + box.id);
          box.slope_x = slope[0];
          box.slope_z = slope[1];
        }
        box.category = int_or(entry, "category", 15, "box " + box.id);
        boxes_.push_back(box);
      }
    }
  }

  Tree modules_json() const {
    std::vector<Tree> out;
    const auto& modules = list_at(d_, "modules", "description");
    for (std::size_t m = 0; m < modules.size(); ++m) {
      const Value module = modules[m];
      const std::string id = text_at(module, "id", "module");
      const CellRect& r = module_rects_[m];
      // The description's cells are the rectangle the module covers as
      // placed. The document names the footprint before rotation (an odd
      // number of quarter turns swaps it) and the rectangle's lower corner.
      const std::int64_t rotation = int_or(module, "rotation", 0, id);
      if (rotation < 0 || rotation > 3) fail("module " + id + ": rotation must be 0 to 3 quarter turns");
      const bool swapped = rotation % 2 == 1;
      const std::vector<std::int64_t> wear =
          module.find("wear").has_value() ? ints_at(module, "wear", 4, "module " + id) : std::vector<std::int64_t>{0, 150, 0, 0};
      const std::size_t first = module_first_box_[m];
      const std::size_t end = m + 1 < modules.size() ? module_first_box_[m + 1] : boxes_.size();
      Object o;
      o.add("index", number(static_cast<std::int64_t>(m)))
          .add("id", text(id))
          .add("layer", text(module_layers_[m]))
          .add("model", text(text_at(module, "model", "module " + id)))
          .add("materialSet", text(text_at(module, "materialSet", "module " + id)))
          .add("footprintWidthCells", number(swapped ? r.h : r.w))
          .add("footprintHeightCells", number(swapped ? r.w : r.h))
          .add("surfaceSeed", module.find("surfaceSeed") ? number(int_at(module, "surfaceSeed", id)) : unsigned_number(fnv1a(id)))
          .add("damagePermille", number(wear[0]))
          .add("grimePermille", number(wear[1]))
          .add("scorchPermille", number(wear[2]))
          .add("emissiveWearPermille", number(wear[3]))
          .add("decalQuarterTurns", number(int_or(module, "decalQuarterTurns", 0, id)))
          .add("worldX", number(r.x * grid_.tile))
          .add("worldY", number(int_or(module, "y", 0, id)))
          .add("worldZ", number(r.z * grid_.tile))
          .add("rotationQuarterTurns", number(rotation))
          .add("reflected", flag(false))
          .add("firstCollisionBox", number(static_cast<std::int64_t>(first)))
          .add("collisionBoxCount", number(static_cast<std::int64_t>(end - first)));
      // The deck surface's relief and panel density, written only when given.
      for (const std::string_view key : {"reliefPermille", "panelDensityPermille"}) {
        if (module.find(key)) o.add(key, number(int_at(module, key, id)));
      }
      out.push_back(o.finish());
    }
    return list(std::move(out));
  }

  Tree boxes_json() const {
    std::vector<Tree> out;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      const Box& b = boxes_[i];
      out.push_back(Object()
                        .add("index", number(static_cast<std::int64_t>(i)))
                        .add("id", text(b.id))
                        .add("moduleIndex", number(static_cast<std::int64_t>(b.module)))
                        .add("categoryBits", number(b.category))
                        .add("kind", text(b.ramp ? "ramp" : "box"))
                        .add("centerX", number(b.center[0]))
                        .add("centerY", number(b.center[1]))
                        .add("centerZ", number(b.center[2]))
                        .add("halfExtentX", number(b.half[0]))
                        .add("halfExtentY", number(b.half[1]))
                        .add("halfExtentZ", number(b.half[2]))
                        .add("slopeAxisX", number(b.slope_x))
                        .add("slopeAxisZ", number(b.slope_z))
                        .finish());
    }
    return list(std::move(out));
  }

  struct Socket {
    std::string id;
    std::int64_t x = 0, z = 0;              // cell
    std::int64_t world_x = 0, world_z = 0;  // world units
  };
  struct Edge {
    std::size_t from = 0, to = 0;
    std::int64_t capacity = 100;
    std::size_t first_route = 0, route_count = 0;
  };

  void read_sockets_and_edges() {
    const auto& sockets = list_at(d_, "sockets", "description");
    for (std::size_t s = 0; s < sockets.size(); ++s) {
      Socket socket;
      socket.id = text_at(sockets[s], "id", "socket");
      // A socket stands at its cell's centre, or at the world place "at"
      // [x, z] names, in the cell holding it.
      if (sockets[s].find("at")) {
        if (sockets[s].find("cell")) fail("socket " + socket.id + ": give either \"cell\" or \"at\"");
        const auto at = ints_at(sockets[s], "at", 2, "socket " + socket.id);
        socket.world_x = at[0];
        socket.world_z = at[1];
        socket.x = grid_.cell_of(at[0]);
        socket.z = grid_.cell_of(at[1]);
      } else {
        const auto cell = ints_at(sockets[s], "cell", 2, "socket " + socket.id);
        socket.x = cell[0];
        socket.z = cell[1];
        socket.world_x = socket.x * grid_.tile + grid_.tile / 2;
        socket.world_z = socket.z * grid_.tile + grid_.tile / 2;
      }
      if (socket.x < 0 || socket.z < 0 || socket.x >= grid_.width || socket.z >= grid_.height) {
        fail("socket " + socket.id + ": cell outside the grid");
      }
      if (!socket_ids_.emplace(socket.id, s).second) fail("socket \"" + socket.id + "\" named twice");
      sockets_.push_back(socket);
    }
    for (const Value& entry : list_at(d_, "edges", "description")) {
      Edge edge;
      edge.from = socket_named(text_at(entry, "from", "edge"));
      edge.to = socket_named(text_at(entry, "to", "edge"));
      edge.capacity = int_or(entry, "capacity", 100, "edge");
      // The route runs along X from the source cell, then along Z to the target.
      const Socket& a = sockets_[edge.from];
      const Socket& b = sockets_[edge.to];
      edge.first_route = route_cells_.size();
      const std::int64_t step_x = b.x >= a.x ? 1 : -1;
      const std::int64_t step_z = b.z >= a.z ? 1 : -1;
      std::int64_t x = a.x;
      std::int64_t z = a.z;
      route_cells_.push_back(static_cast<std::uint64_t>(z * grid_.width + x));
      while (x != b.x) {
        x += step_x;
        route_cells_.push_back(static_cast<std::uint64_t>(z * grid_.width + x));
      }
      while (z != b.z) {
        z += step_z;
        route_cells_.push_back(static_cast<std::uint64_t>(z * grid_.width + x));
      }
      edge.route_count = route_cells_.size() - edge.first_route;
      edges_.push_back(edge);
    }
    socket_first_edge_.resize(sockets_.size());
    socket_edge_count_.resize(sockets_.size());
    for (std::size_t s = 0; s < sockets_.size(); ++s) {
      socket_first_edge_[s] = socket_edge_indices_.size();
      for (std::size_t e = 0; e < edges_.size(); ++e) {
        if (edges_[e].from == s || edges_[e].to == s) socket_edge_indices_.push_back(e);
      }
      socket_edge_count_[s] = socket_edge_indices_.size() - socket_first_edge_[s];
    }
  }

  Tree sockets_json() const {
    std::vector<Tree> out;
    const auto& sockets = list_at(d_, "sockets", "description");
    for (std::size_t s = 0; s < sockets.size(); ++s) {
      const Value entry = sockets[s];
      const Socket& socket = sockets_[s];
      std::vector<Tree> structures;
      for (const Value& structure : list_or_empty(entry, "structures", socket.id)) {
        if (!structure.is_string()) fail("socket " + socket.id + ": structures must be strings");
        structures.push_back(text(structure.text()));
      }
      Object o;
      o.add("compatibleStructures", list(std::move(structures)))
          .add("index", number(static_cast<std::int64_t>(s)))
          .add("id", text(socket.id))
          .add("kind", text(text_at(entry, "kind", "socket " + socket.id)))
          .add("cellIndex", number(socket.z * grid_.width + socket.x))
          .add("worldX", number(socket.world_x))
          .add("worldZ", number(socket.world_z))
          .add("defenceContribution", number(int_or(entry, "defence", 0, socket.id)))
          .add("firstAdjacentEdge", number(static_cast<std::int64_t>(socket_first_edge_[s])))
          .add("adjacentEdgeCount", number(static_cast<std::int64_t>(socket_edge_count_[s])));
      if (entry.find("y")) o.add("worldY", number(int_at(entry, "y", socket.id)));
      if (entry.find("assembly")) {
        const auto assembly = assembly_ids_.find(text_at(entry, "assembly", socket.id));
        if (assembly == assembly_ids_.end()) fail("socket " + socket.id + ": unknown assembly");
        o.add("deploymentAssemblyIndex", number(static_cast<std::int64_t>(assembly->second)));
      }
      out.push_back(o.finish());
    }
    return list(std::move(out));
  }

  Tree edges_json() const {
    std::vector<Tree> out;
    for (std::size_t e = 0; e < edges_.size(); ++e) {
      const Edge& edge = edges_[e];
      out.push_back(Object()
                        .add("index", number(static_cast<std::int64_t>(e)))
                        .add("id", text(sockets_[edge.from].id + "--" + sockets_[edge.to].id))
                        .add("fromSocketIndex", number(static_cast<std::int64_t>(edge.from)))
                        .add("toSocketIndex", number(static_cast<std::int64_t>(edge.to)))
                        .add("capacity", number(edge.capacity))
                        .add("firstRouteCell", number(static_cast<std::int64_t>(edge.first_route)))
                        .add("routeCellCount", number(static_cast<std::int64_t>(edge.route_count)))
                        .finish());
    }
    return list(std::move(out));
  }

  Tree zones_json() {
    std::vector<Tree> out;
    const auto& zones = list_at(d_, "zones", "description");
    for (std::size_t i = 0; i < zones.size(); ++i) {
      const Value zone = zones[i];
      const std::string id = text_at(zone, "id", "zone");
      if (!zone_ids_.emplace(id, i).second) fail("zone \"" + id + "\" named twice");
      const CellRect r = rect_at(zone, "cells", grid_, "zone " + id);
      Plane plane(static_cast<std::uint64_t>(grid_.width), static_cast<std::uint64_t>(grid_.height));
      for (std::int64_t z = r.z; z < r.z + r.h; ++z) {
        for (std::int64_t x = r.x; x < r.x + r.w; ++x) plane.set(x, z);
      }
      Object o;
      o.add("index", number(static_cast<std::int64_t>(i)))
          .add("id", text(id))
          .add("kind", text(text_at(zone, "kind", "zone " + id)))
          .add("cellWords", plane.to_json());
      if (zone.find("teamSlot")) o.add("teamSlot", text(text_at(zone, "teamSlot", id)));
      out.push_back(o.finish());
    }
    return list(std::move(out));
  }

  Tree hangars_json() const {
    std::vector<Tree> out;
    const auto& hangars = list_at(d_, "hangars", "description");
    for (std::size_t i = 0; i < hangars.size(); ++i) {
      const Value hangar = hangars[i];
      const std::string id = text_at(hangar, "id", "hangar");
      const auto zone = zone_ids_.find(text_at(hangar, "launchZone", id));
      if (zone == zone_ids_.end()) fail("hangar " + id + ": unknown launch zone");
      Object o;
      o.add("index", number(static_cast<std::int64_t>(i)))
          .add("id", text(id))
          .add("teamSlot", text(text_at(hangar, "teamSlot", id)))
          .add("moduleIndex", number(static_cast<std::int64_t>(module_named(text_at(hangar, "module", id)))))
          .add("rootSocketIndex", number(static_cast<std::int64_t>(socket_named(text_at(hangar, "rootSocket", id)))))
          .add("launchZoneIndex", number(static_cast<std::int64_t>(zone->second)))
          .add("defenceRule", text(text_at(hangar, "defenceRule", id)))
          .add("stagingPads", pads_json(hangar, id));
      if (hangar.find("objective")) {
        const auto objective = ints_at(hangar, "objective", 3, id);
        o.add("compiledObjectiveWorldX", number(objective[0]))
            .add("compiledObjectiveWorldY", number(objective[1]))
            .add("compiledObjectiveWorldZ", number(objective[2]));
      }
      if (hangar.find("powerTerminal")) {
        // x, y, z of the terminal and the x, z of its forward direction.
        const auto terminal = ints_at(hangar, "powerTerminal", 5, id);
        o.add("compiledPowerTerminalWorldX", number(terminal[0]))
            .add("compiledPowerTerminalWorldY", number(terminal[1]))
            .add("compiledPowerTerminalWorldZ", number(terminal[2]))
            .add("compiledPowerTerminalForwardX", number(terminal[3]))
            .add("compiledPowerTerminalForwardZ", number(terminal[4]));
      }
      out.push_back(o.finish());
    }
    return list(std::move(out));
  }

  // Pads laid out in `rows` rows of `columns`, starting at `origin` and
  // stepping by `columnStep` within a row and by `rowStep` between rows; or,
  // given as a list, each pad named and placed by hand: its "id", "at" (x, z),
  // "facing" (x, z) and optionally "y".
  static Tree pads_json(const Value& hangar, const std::string& id) {
    const Value pads = need(hangar, "pads", id);
    if (pads.is_array()) return listed_pads_json(pads, id);
    const auto origin = ints_at(pads, "origin", 2, id + ".pads");
    const auto column_step = ints_at(pads, "columnStep", 2, id + ".pads");
    const auto row_step = ints_at(pads, "rowStep", 2, id + ".pads");
    const auto facing = ints_at(pads, "facing", 2, id + ".pads");
    const std::int64_t columns = int_at(pads, "columns", id + ".pads");
    const std::int64_t rows = int_at(pads, "rows", id + ".pads");
    std::vector<Tree> out;
    for (std::int64_t row = 0; row < rows; ++row) {
      for (std::int64_t column = 0; column < columns; ++column) {
        const auto index = static_cast<std::int64_t>(out.size());
        Object pad;
        pad.add("index", number(index))
            .add("id", text(id + "/pad-" + std::to_string(index)))
            .add("worldX", number(origin[0] + column * column_step[0] + row * row_step[0]))
            .add("worldZ", number(origin[1] + column * column_step[1] + row * row_step[1]))
            .add("facingX", number(facing[0]))
            .add("facingZ", number(facing[1]));
        if (pads.find("y")) pad.add("worldY", number(int_at(pads, "y", id)));
        out.push_back(pad.finish());
      }
    }
    return list(std::move(out));
  }

  static Tree listed_pads_json(const Value& pads, const std::string& id) {
    std::vector<Tree> out;
    for (const Value& entry : pads.items()) {
      const std::string where = id + ".pads";
      const std::string pad_id = text_at(entry, "id", where);
      const auto at = ints_at(entry, "at", 2, where + " " + pad_id);
      const auto facing = ints_at(entry, "facing", 2, where + " " + pad_id);
      Object pad;
      pad.add("index", number(static_cast<std::int64_t>(out.size())))
          .add("id", text(pad_id))
          .add("worldX", number(at[0]))
          .add("worldZ", number(at[1]))
          .add("facingX", number(facing[0]))
          .add("facingZ", number(facing[1]));
      if (entry.find("y")) pad.add("worldY", number(int_at(entry, "y", where + " " + pad_id)));
      out.push_back(pad.finish());
    }
    return list(std::move(out));
  }

  // Platform cells are the footprints of platform modules; a cell is blocked
  // when its centre lies inside the ground plan of a box of a structure,
  // cover or boundary module; walkable cells are platform cells not blocked.
  Tree navigation_json() const {
    const auto width = static_cast<std::uint64_t>(grid_.width);
    const auto height = static_cast<std::uint64_t>(grid_.height);
    Plane platform(width, height), walkable(width, height), blocked(width, height);
    for (std::size_t m = 0; m < module_rects_.size(); ++m) {
      if (module_layers_[m] != "platform") continue;
      const CellRect& r = module_rects_[m];
      for (std::int64_t z = r.z; z < r.z + r.h; ++z) {
        for (std::int64_t x = r.x; x < r.x + r.w; ++x) platform.set(x, z);
      }
    }
    for (const Box& box : boxes_) {
      const std::string& layer = module_layers_[box.module];
      if (layer != "structures" && layer != "cover" && layer != "boundary") continue;
      for (std::int64_t z = 0; z < grid_.height; ++z) {
        for (std::int64_t x = 0; x < grid_.width; ++x) {
          const std::int64_t cx = x * grid_.tile + grid_.tile / 2;
          const std::int64_t cz = z * grid_.tile + grid_.tile / 2;
          if (cx > box.center[0] - box.half[0] && cx < box.center[0] + box.half[0] &&
              cz > box.center[2] - box.half[2] && cz < box.center[2] + box.half[2]) {
            blocked.set(x, z);
          }
        }
      }
    }
    for (std::int64_t z = 0; z < grid_.height; ++z) {
      for (std::int64_t x = 0; x < grid_.width; ++x) {
        if (platform.get(x, z) && !blocked.get(x, z)) walkable.set(x, z);
      }
    }
    return Object()
        .add("width", number(grid_.width))
        .add("height", number(grid_.height))
        .add("wordsPerRow", unsigned_number(platform.words_per_row()))
        .add("platformWords", platform.to_json())
        .add("walkableWords", walkable.to_json())
        .add("blockedWords", blocked.to_json())
        .finish();
  }

  // Chunks of 4 x 4 cells. A chunk lists the modules whose footprint touches
  // it, as candidates the boxes whose ground plan (edges included) touches
  // its cells, and owns the boxes whose centre cell it holds.
  Tree spatial_json() const {
    const std::int64_t chunks_wide = (grid_.width + 3) / 4;
    const std::int64_t chunks_high = (grid_.height + 3) / 4;
    std::vector<Tree> chunks;
    std::vector<std::uint64_t> module_pool, candidate_pool, owned_pool;
    for (std::int64_t row = 0; row < chunks_high; ++row) {
      for (std::int64_t column = 0; column < chunks_wide; ++column) {
        const std::int64_t min_x = 4 * column, min_z = 4 * row;
        const std::int64_t max_x = std::min(min_x + 4, grid_.width), max_z = std::min(min_z + 4, grid_.height);
        const std::size_t first_module = module_pool.size(), first_candidate = candidate_pool.size(),
                          first_owned = owned_pool.size();
        for (std::size_t m = 0; m < module_rects_.size(); ++m) {
          const CellRect& r = module_rects_[m];
          if (r.x < max_x && r.x + r.w > min_x && r.z < max_z && r.z + r.h > min_z) module_pool.push_back(m);
        }
        for (std::size_t b = 0; b < boxes_.size(); ++b) {
          const Box& box = boxes_[b];
          const std::int64_t lo_x = grid_.cell_of(box.center[0] - box.half[0]);
          const std::int64_t hi_x = grid_.cell_of(box.center[0] + box.half[0]);
          const std::int64_t lo_z = grid_.cell_of(box.center[2] - box.half[2]);
          const std::int64_t hi_z = grid_.cell_of(box.center[2] + box.half[2]);
          if (lo_x < max_x && hi_x >= min_x && lo_z < max_z && hi_z >= min_z) candidate_pool.push_back(b);
          const std::int64_t owner_x = grid_.cell_of(box.center[0]);
          const std::int64_t owner_z = grid_.cell_of(box.center[2]);
          if (owner_x < 0 || owner_z < 0 || owner_x >= grid_.width || owner_z >= grid_.height) {
            fail("box " + box.id + ": centre outside the grid");
          }
          if (owner_x >= min_x && owner_x < max_x && owner_z >= min_z && owner_z < max_z) owned_pool.push_back(b);
        }
        chunks.push_back(Object()
                             .add("index", number(row * chunks_wide + column))
                             .add("cellMinX", number(min_x))
                             .add("cellMinZ", number(min_z))
                             .add("cellMaxXExclusive", number(max_x))
                             .add("cellMaxZExclusive", number(max_z))
                             .add("firstModuleIndex", unsigned_number(first_module))
                             .add("moduleIndexCount", unsigned_number(module_pool.size() - first_module))
                             .add("firstCollisionBoxIndex", unsigned_number(first_candidate))
                             .add("collisionBoxIndexCount", unsigned_number(candidate_pool.size() - first_candidate))
                             .add("firstOwnedCollisionBoxIndex", unsigned_number(first_owned))
                             .add("ownedCollisionBoxIndexCount", unsigned_number(owned_pool.size() - first_owned))
                             .finish());
      }
    }
    return Object()
        .add("chunkSizeCells", number(4))
        .add("chunksWide", number(chunks_wide))
        .add("chunksHigh", number(chunks_high))
        .add("staticCollisionResidency", text("all-chunks"))
        .add("chunks", list(std::move(chunks)))
        .add("chunkModuleIndices", number_list(module_pool))
        .add("chunkCollisionBoxIndices", number_list(candidate_pool))
        .add("chunkOwnedCollisionBoxIndices", number_list(owned_pool))
        .finish();
  }

  // ---- optional tables ----------------------------------------------------

  void read_assembly_ids() {
    const auto& assemblies = list_or_empty(d_, "assemblies", "description");
    for (std::size_t i = 0; i < assemblies.size(); ++i) {
      const std::string id = text_at(assemblies[i], "id", "assembly");
      if (!assembly_ids_.emplace(id, i).second) fail("assembly \"" + id + "\" named twice");
    }
    const auto& volumes = list_or_empty(d_, "cameraVolumes", "description");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      const std::string id = text_at(volumes[i], "id", "camera volume");
      if (!camera_ids_.emplace(id, i).second) fail("camera volume \"" + id + "\" named twice");
    }
  }

  Tree camera_volumes_json() const {
    std::vector<Tree> out;
    const auto& volumes = list_at(d_, "cameraVolumes", "description");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      const Value v = volumes[i];
      const std::string id = text_at(v, "id", "camera volume");
      const auto center = ints_at(v, "center", 3, id);
      const auto half = ints_at(v, "half", 3, id);
      const auto boom = ints_at(v, "boom", 2, id);
      Object o;
      o.add("index", number(static_cast<std::int64_t>(i)))
          .add("id", text(id))
          .add("profile", text(text_at(v, "profile", id)))
          .add("priority", number(int_or(v, "priority", 0, id)))
          .add("centerX", number(center[0]))
          .add("centerY", number(center[1]))
          .add("centerZ", number(center[2]))
          .add("halfExtentX", number(half[0]))
          .add("halfExtentY", number(half[1]))
          .add("halfExtentZ", number(half[2]))
          .add("blendDistance", number(int_at(v, "blend", id)))
          .add("boomHeight", number(boom[0]))
          .add("boomDistance", number(boom[1]))
          .add("lookAhead", number(int_at(v, "lookAhead", id)))
          .add("targetHeight", number(int_at(v, "targetHeight", id)))
          .add("spectatorAllowed", flag(int_or(v, "spectator", 1, id) != 0));
      if (v.find("forward")) {
        const auto forward = ints_at(v, "forward", 2, id);
        o.add("forwardX", number(forward[0])).add("forwardZ", number(forward[1]));
      }
      if (v.find("bidirectional")) o.add("bidirectional", flag(int_at(v, "bidirectional", id) != 0));
      if (v.find("hysteresis")) o.add("hysteresisMilliseconds", number(int_at(v, "hysteresis", id)));
      out.push_back(o.finish());
    }
    return list(std::move(out));
  }

  Tree underpasses_json() const {
    std::vector<Tree> out;
    const auto& underpasses = list_at(d_, "relayUnderpasses", "description");
    for (std::size_t i = 0; i < underpasses.size(); ++i) {
      const Value u = underpasses[i];
      const std::string id = text_at(u, "id", "underpass");
      const auto camera = camera_ids_.find(text_at(u, "cameraVolume", id));
      if (camera == camera_ids_.end()) fail("underpass " + id + ": unknown camera volume");
      const auto relay = ints_at(u, "relay", 3, id);
      const auto clearance = ints_at(u, "clearance", 3, id);
      std::vector<std::uint64_t> enclosure;
      for (const Value& module : list_or_empty(u, "enclosure", id)) {
        if (!module.is_string()) fail("underpass " + id + ": enclosure names modules");
        enclosure.push_back(module_named(std::string(module.text())));
      }
      std::sort(enclosure.begin(), enclosure.end());
      std::vector<Tree> samples;
      for (const Value& sample : list_at(u, "route", id)) {
        const auto at = ints_at(sample, "at", 3, id);
        samples.push_back(Object()
                              .add("id", text(text_at(sample, "id", id)))
                              .add("worldX", number(at[0]))
                              .add("worldY", number(at[1]))
                              .add("worldZ", number(at[2]))
                              .finish());
      }
      std::vector<Tree> lights;
      for (const Value& light : list_or_empty(u, "lights", id)) {
        const auto at = ints_at(light, "at", 3, id);
        const auto direction = ints_at(light, "direction", 3, id);
        const auto color = ints_at(light, "color", 3, id);
        const std::string light_id = text_at(light, "id", id);
        lights.push_back(Object()
                             .add("index", number(static_cast<std::int64_t>(lights.size())))
                             .add("id", text(light_id))
                             .add("emitterSolidId", text(light_id + "/emitter"))
                             .add("worldX", number(at[0]))
                             .add("worldY", number(at[1]))
                             .add("worldZ", number(at[2]))
                             .add("directionXPermille", number(direction[0]))
                             .add("directionYPermille", number(direction[1]))
                             .add("directionZPermille", number(direction[2]))
                             .add("colorRedMilli", number(color[0]))
                             .add("colorGreenMilli", number(color[1]))
                             .add("colorBlueMilli", number(color[2]))
                             .add("intensityMilli", number(int_at(light, "intensity", light_id)))
                             .add("range", number(int_at(light, "range", light_id)))
                             .add("outerConeCosineMilli", number(int_at(light, "cone", light_id)))
                             .add("priority", number(int_or(light, "priority", 0, light_id)))
                             .finish());
      }
      out.push_back(Object()
                        .add("index", number(static_cast<std::int64_t>(i)))
                        .add("id", text(id))
                        .add("moduleIndex", number(static_cast<std::int64_t>(module_named(text_at(u, "module", id)))))
                        .add("relaySocketIndex", number(static_cast<std::int64_t>(socket_named(text_at(u, "socket", id)))))
                        .add("cameraVolumeIndex", number(static_cast<std::int64_t>(camera->second)))
                        .add("relayWorldX", number(relay[0]))
                        .add("relayWorldY", number(relay[1]))
                        .add("relayWorldZ", number(relay[2]))
                        .add("relayClearanceHalfWidth", number(clearance[0]))
                        .add("relayClearanceHalfHeight", number(clearance[1]))
                        .add("relayClearanceHalfDepth", number(clearance[2]))
                        .add("routeHalfWidth", number(int_at(u, "routeHalfWidth", id)))
                        .add("archetype", text(text_at(u, "archetype", id)))
                        .add("enclosureModuleIndices", number_list(enclosure))
                        .add("routeSamples", list(std::move(samples)))
                        .add("practicalLights", list(std::move(lights)))
                        .finish());
    }
    return list(std::move(out));
  }

  Tree assemblies_json() const {
    std::vector<Tree> out;
    for (const Value& assembly : list_at(d_, "assemblies", "description")) {
      const std::string id = text_at(assembly, "id", "assembly");
      const std::string prefab = text_at(assembly, "prefab", id);
      const std::string kind = text_at(assembly, "socketKind", id);
      Tree payload;
      if (prefab == "tower") {
        payload = tower_payload(id, kind);
      } else if (prefab == "bay") {
        payload = bay_payload(id, kind);
      } else {
        fail("assembly " + id + ": unknown prefab \"" + prefab + "\"");
      }
      const std::string canonical = canonical_text(payload);
      out.push_back(Object()
                        .add("payload", std::move(payload))
                        .add("productSha256", text(veva_varu::sha256::to_hex(veva_varu::sha256::digest(canonical))))
                        .finish());
    }
    return list(std::move(out));
  }

  struct Part {
    std::int64_t parent;
    const char* id;
    const char* role;
    std::int64_t start_y, final_y;
    std::int64_t motion_start, motion_end;
    std::int64_t half[3];
  };

  static Tree component_json(std::size_t index, const Part& part, const std::string& assembly,
                             std::int64_t scale_permille) {
    return Object()
        .add("parentIndex", number(part.parent))
        .add("index", number(static_cast<std::int64_t>(index)))
        .add("id", text(part.id))
        .add("model", text("models/infrastructure/" + assembly + "/" + part.id + ".glb"))
        .add("role", text(part.role))
        .add("scalePermille", number(scale_permille))
        .add("yawQuarterTurns", number(0))
        .add("startXMillimeters", number(0))
        .add("startYMillimeters", number(part.start_y))
        .add("startZMillimeters", number(0))
        .add("finalXMillimeters", number(0))
        .add("finalYMillimeters", number(part.final_y))
        .add("finalZMillimeters", number(0))
        .add("motionStartPermille", number(part.motion_start))
        .add("motionEndPermille", number(part.motion_end))
        .add("visibleStartPermille", number(part.motion_start))
        .add("localHalfExtentXMillimeters", number(part.half[0]))
        .add("localHalfExtentYMillimeters", number(part.half[1]))
        .add("localHalfExtentZMillimeters", number(part.half[2]))
        .finish();
  }

  static Tree envelope_json(const char* id, std::int64_t center_y, std::int64_t half_xz, std::int64_t half_y) {
    return Object()
        .add("id", text(id))
        .add("centerXMillimeters", number(0))
        .add("centerYMillimeters", number(center_y))
        .add("centerZMillimeters", number(0))
        .add("halfExtentXMillimeters", number(half_xz))
        .add("halfExtentYMillimeters", number(half_y))
        .add("halfExtentZMillimeters", number(half_xz))
        .finish();
  }

  // The two light fixtures on the collar, in the collar model's own
  // millimetres: readers place them through the component's scale, so they
  // are written unscaled whatever the tile.
  static Tree anchors_json() {
    std::vector<Tree> anchors;
    for (std::int64_t fixture = 0; fixture < 2; ++fixture) {
      anchors.push_back(Object()
                            .add("fixture", number(fixture))
                            .add("componentIndex", number(0))
                            .add("componentXMillimeters", number(fixture == 0 ? 1800 : -1800))
                            .add("componentYMillimeters", number(400))
                            .add("componentZMillimeters", number(0))
                            .finish());
    }
    return list(std::move(anchors));
  }

  // `scale_permille` scales every part's model; `parts` carry their offsets
  // already scaled.
  Tree payload_json(const std::string& id, const std::string& kind, const std::vector<Part>& parts,
                     std::int64_t scale_permille, std::vector<Tree> envelopes, std::optional<Tree> destruction) const {
    std::vector<Tree> components;
    for (std::size_t i = 0; i < parts.size(); ++i) components.push_back(component_json(i, parts[i], id, scale_permille));
    Object payload;
    payload.add("schemaVersion", number(1))
        .add("profile", text(id + "-v1"))
        .add("socketKind", text(kind))
        .add("tileSizeMillimeters", number(grid_.tile * 1000))
        .add("rootYMillimeters", number(0))
        .add("collisionStartPermille", number(600))
        .add("budget", Object()
                           .add("maximumComponents", number(8))
                           .add("maximumMovingComponents", number(6))
                           .add("maximumRenderEntitiesPerSocket", number(12))
                           .add("maximumDrawGroups", number(4))
                           .add("maximumTransformBytesPerSocket", number(1024))
                           .finish())
        .add("components", list(std::move(components)))
        .add("practicalLightAnchors", anchors_json())
        .add("envelopes", list(std::move(envelopes)));
    if (destruction) payload.add("destruction", std::move(*destruction));
    return payload.finish();
  }

  // A relay tower: collar, frame, energy cell, crown and beacon. It grows
  // with the tile like the tower body the rules derive from it: the models
  // are drawn at tile / 8 of their size and the offsets scaled alike (so at
  // 8 units per cell everything is at model size). Offsets are relative to
  // the parent. Every part hangs from the collar, whose deployed offset is
  // 0, so a part's deployed offset is also its place in the assembly, which
  // is where the collapse reads its local centre: frame, energy cell, crown
  // and beacon stand stacked on the collar, each resting on the one below.
  // The collapse throws frame, crown and beacon as hero bodies (stacked,
  // touching, above the deck) and bursts the energy cell.
  Tree tower_payload(const std::string& id, const std::string& kind) const {
    const std::int64_t scale = grid_.tile * 125;
    const auto at = [scale](std::int64_t millimetres) { return millimetres * scale / 1000; };
    const std::vector<Part> parts = {
        {-1, "collar", "bay-collar", at(-2000), 0, 0, 300, {2500, 300, 2500}},
        {0, "frame", "tower-frame", at(-4000), at(3300), 100, 700, {1200, 3000, 1200}},
        {0, "energy", "tower-energy", at(-500), at(6800), 400, 850, {800, 500, 800}},
        {0, "crown", "tower-crown", at(600), at(7900), 500, 900, {1400, 600, 1400}},
        {0, "beacon", "beacon", at(1600), at(8900), 700, 1000, {300, 400, 300}},
    };
    struct Piece {
      std::int64_t component, parent;
      const char* mass;
      const char* profile;
      const char* gpu;
      bool eligible;
    };
    const Piece pieces[] = {
        {1, -1, "heavy", "structural-frame", "heavy-metal", true},
        {2, 1, "light", "volatile-energy", "energy-shards", false},
        {3, 1, "medium", "tower-crown", "crown-fragments", true},
        {4, 3, "light", "beacon", "beacon-sparks", true},
    };
    std::vector<Tree> components;
    for (const Piece& piece : pieces) {
      const Part& part = parts[static_cast<std::size_t>(piece.component)];
      const Tree shape = Object()
                              .add("centerXMillimeters", number(0))
                              .add("centerYMillimeters", number(0))
                              .add("centerZMillimeters", number(0))
                              .add("halfExtentXMillimeters", number(part.half[0]))
                              .add("halfExtentYMillimeters", number(part.half[1]))
                              .add("halfExtentZMillimeters", number(part.half[2]))
                              .finish();
      components.push_back(Object()
                               .add("parentComponentIndex", number(piece.parent))
                               .add("collisionShapes", list({shape}))
                               .add("componentIndex", number(piece.component))
                               .add("componentId", text(part.id))
                               .add("fractureClusterId", text(id + "/" + part.id))
                               .add("localCenterXMillimeters", number(0))
                               .add("localCenterYMillimeters", number(part.final_y))
                               .add("localCenterZMillimeters", number(0))
                               .add("halfExtentXMillimeters", number(part.half[0]))
                               .add("halfExtentYMillimeters", number(part.half[1]))
                               .add("halfExtentZMillimeters", number(part.half[2]))
                               .add("massClass", text(piece.mass))
                               .add("minimumDetachmentImpulseMillimetersPerSecond", number(1500))
                               .add("maximumDetachmentImpulseMillimetersPerSecond", number(4000))
                               .add("materialRole", text(part.role))
                               .add("destructionProfile", text(piece.profile))
                               .add("collisionEligible", flag(piece.eligible))
                               .add("gpuSecondaryProfile", text(piece.gpu))
                               .add("qualityPriority", number(piece.component))
                               .add("forgeLabel", text(std::string("Tower ") + part.id))
                               .add("deterministicSeed", unsigned_number(fnv1a(id + "/" + part.id)))
                               .finish());
    }
    Tree destruction = Object()
                            .add("schemaVersion", number(2))
                            .add("profile", text("strategic-tower-collapse-v1"))
                            .add("budget", Object()
                                               .add("maximumComponents", number(4))
                                               .add("maximumHeroBodies", number(3))
                                               .add("maximumGpuSecondaryFragments", number(96))
                                               .add("maximumConcurrentCollapses", number(4))
                                               .finish())
                            .add("components", list(std::move(components)))
                            .finish();
    std::vector<Tree> envelopes;
    envelopes.push_back(envelope_json("above-deck-ship-exclusion", at(4500), at(3000), at(4500)));
    envelopes.push_back(envelope_json("relay-shield", at(4800), at(3600), at(4800)));
    return payload_json(id, kind, parts, scale, std::move(envelopes), std::move(destruction));
  }

  // A hangar bay: collar, well, two hatch leaves and a lift; no collapse.
  // Ship-sized: the lift carries one ship. Offsets are relative to the
  // parent: the lift rides in the well and comes up level with the deck.
  Tree bay_payload(const std::string& id, const std::string& kind) const {
    const std::vector<Part> parts = {
        {-1, "collar", "bay-collar", -1000, 0, 0, 200, {6000, 300, 6000}},
        {0, "well", "bay-well", -3000, -1500, 0, 300, {5500, 1500, 5500}},
        {0, "hatch-east", "hatch-leaf", 0, 0, 200, 600, {2800, 150, 5500}},
        {0, "hatch-west", "hatch-leaf", 0, 0, 200, 600, {2800, 150, 5500}},
        {1, "lift", "lift", 200, 1500, 500, 1000, {4000, 200, 4000}},
    };
    std::vector<Tree> envelopes;
    envelopes.push_back(envelope_json("above-deck-ship-exclusion", 3000, 6000, 3000));
    return payload_json(id, kind, parts, 1000, std::move(envelopes), std::nullopt);
  }

  // A terrain product: a height grid from integer ramps (deterministic on
  // every machine), normals from central differences, two triangles per cell,
  // equal render and collision grids, and an optional texel material.
  Tree terrain_product_json(const Value& t) const {
    const auto origin = ints_at(t, "origin", 2, "terrain");
    const std::int64_t spacing = int_at(t, "spacing", "terrain");
    const auto samples = ints_at(t, "samples", 2, "terrain");
    const std::int64_t base = int_at(t, "base", "terrain");
    const std::int64_t relief = int_at(t, "relief", "terrain");
    const std::int64_t seed = int_or(t, "seed", 0, "terrain");
    const std::int64_t nx = samples[0], nz = samples[1];
    if (nx < 2 || nz < 2 || spacing <= 0) fail("terrain needs at least 2 x 2 samples and a positive spacing");
    const auto ramp = [](std::int64_t v, std::int64_t period) {
      const std::int64_t m = ((v % period) + period) % period;
      return m < period / 2 ? m : period - m;
    };
    // An optional plateau [height, ramp]: samples at least `ramp` samples in
    // from the border stand at `height`, those nearer rise to it linearly
    // from the pattern on the border.
    std::optional<std::vector<std::int64_t>> plateau;
    if (t.find("plateau")) {
      plateau = ints_at(t, "plateau", 2, "terrain");
      if ((*plateau)[1] <= 0) fail("terrain plateau ramp must be positive");
    }
    std::vector<std::int64_t> heights;
    for (std::int64_t z = 0; z < nz; ++z) {
      for (std::int64_t x = 0; x < nx; ++x) {
        std::int64_t height = base + relief * (ramp(7 * x + seed, 40) + ramp(5 * z + 3 * seed, 56) - 24) / 24;
        if (plateau) {
          const std::int64_t inward = std::min({x, z, nx - 1 - x, nz - 1 - z, (*plateau)[1]});
          height += ((*plateau)[0] - height) * inward / (*plateau)[1];
        }
        heights.push_back(height);
      }
    }
    const auto h = [&](std::int64_t x, std::int64_t z) {
      return heights[static_cast<std::size_t>(std::clamp<std::int64_t>(z, 0, nz - 1) * nx + std::clamp<std::int64_t>(x, 0, nx - 1))];
    };
    std::vector<std::int64_t> normal_x, normal_y, normal_z;
    for (std::int64_t z = 0; z < nz; ++z) {
      for (std::int64_t x = 0; x < nx; ++x) {
        const std::int64_t a = h(x - 1, z) - h(x + 1, z), b = 2 * spacing, c = h(x, z - 1) - h(x, z + 1);
        const std::uint64_t length = isqrt(static_cast<std::uint64_t>(a * a + b * b + c * c));
        normal_x.push_back(a * 32767 / static_cast<std::int64_t>(length));
        normal_y.push_back(b * 32767 / static_cast<std::int64_t>(length));
        normal_z.push_back(c * 32767 / static_cast<std::int64_t>(length));
      }
    }
    std::vector<std::int64_t> triangles;
    for (std::int64_t z = 0; z + 1 < nz; ++z) {
      for (std::int64_t x = 0; x + 1 < nx; ++x) {
        const std::int64_t i0 = z * nx + x, i1 = i0 + 1, i2 = i0 + nx, i3 = i2 + 1;
        for (const std::int64_t i : {i0, i2, i1, i1, i2, i3}) triangles.push_back(i);
      }
    }
    const Tree domain = Object()
                             .add("originXMillimeters", number(origin[0]))
                             .add("originZMillimeters", number(origin[1]))
                             .add("sampleSpacingMillimeters", number(spacing))
                             .add("sampleCountX", number(nx))
                             .add("sampleCountZ", number(nz))
                             .finish();
    const Tree render = Object()
                             .add("domain", domain)
                             .add("heightsMillimeters", number_list(heights))
                             .add("normalXSnorm16", number_list(normal_x))
                             .add("normalYSnorm16", number_list(normal_y))
                             .add("normalZSnorm16", number_list(normal_z))
                             .add("triangleIndices", number_list(triangles))
                             .finish();
    const Tree collision = Object()
                                .add("domain", domain)
                                .add("categoryBits", number(int_or(t, "category", 15, "terrain")))
                                .add("minimumHeightMillimeters", number(*std::min_element(heights.begin(), heights.end())))
                                .add("maximumHeightMillimeters", number(*std::max_element(heights.begin(), heights.end())))
                                .add("heightsMillimeters", number_list(heights))
                                .finish();
    std::string description_text;
    qorv_arena_data::write_canonical(t, description_text);
    const std::string render_text = canonical_text(render);
    const std::string collision_text = canonical_text(collision);
    Object product;
    product.add("productVersion", number(1))
        .add("kernelVersion", text("arena-gen-terrain-v1"))
        .add("sourceGraphSha256", text(veva_varu::sha256::to_hex(veva_varu::sha256::digest(description_text))))
        .add("renderSha256", text(veva_varu::sha256::to_hex(veva_varu::sha256::digest(render_text))))
        .add("collisionSha256", text(veva_varu::sha256::to_hex(veva_varu::sha256::digest(collision_text))))
        .add("render", render)
        .add("collision", collision);
    if (const std::optional<Value> material = t.find("material")) {
      product.add("material", material_json(*material, TerrainGrid{origin[0], origin[1], spacing, nx, nz}));
    }
    return product.finish();
  }

  // The render grid a terrain material covers, in millimetres and samples.
  struct TerrainGrid {
    std::int64_t origin_x, origin_z, spacing, count_x, count_z;
  };

  // Texels from integer patterns: base colour and roughness (RGBA8), and for
  // version 2 normal X, normal Y and occlusion (RGB8) with a detail grid.
  // Without "texels" the layers are the ones the terrain baker accepts: one
  // base texel per render sample and a one-metre detail grid covering the
  // render grid exactly (which needs whole-metre origins and extents), with
  // occlusion of at least 200. With "texels" the counts (and "detailSpacing")
  // are written as given, for documents that exercise unusual materials.
  static Tree material_json(const Value& m, const TerrainGrid& grid) {
    constexpr std::int64_t kDetailSpacing = 1000;
    const std::int64_t version = int_at(m, "version", "material");
    const bool explicit_texels = m.find("texels").has_value();
    std::array<std::int64_t, 2> base_texels{grid.count_x, grid.count_z};
    std::array<std::int64_t, 2> detail_texels{};
    std::int64_t detail_spacing = kDetailSpacing;
    if (explicit_texels) {
      const auto texels = ints_at(m, "texels", 2, "material");
      base_texels = {texels[0], texels[1]};
      detail_texels = base_texels;
      if (version == 2) detail_spacing = int_at(m, "detailSpacing", "material");
    } else if (version == 2) {
      const std::int64_t extent_x = (grid.count_x - 1) * grid.spacing, extent_z = (grid.count_z - 1) * grid.spacing;
      if (grid.origin_x % kDetailSpacing != 0 || grid.origin_z % kDetailSpacing != 0 || extent_x % kDetailSpacing != 0 ||
          extent_z % kDetailSpacing != 0) {
        fail("a terrain detail layer needs an origin and extent in whole metres");
      }
      detail_texels = {extent_x / kDetailSpacing + 1, extent_z / kDetailSpacing + 1};
    }
    std::string base, detail;
    for (std::int64_t y = 0; y < base_texels[1]; ++y) {
      for (std::int64_t x = 0; x < base_texels[0]; ++x) {
        base.push_back(static_cast<char>(90 + (x * 13 + y * 7) % 40));
        base.push_back(static_cast<char>(96 + (x * 5 + y * 11) % 32));
        base.push_back(static_cast<char>(84 + (x * 3 + y * 17) % 24));
        base.push_back(static_cast<char>(150 + (x + y) % 90));
      }
    }
    for (std::int64_t y = 0; y < detail_texels[1]; ++y) {
      for (std::int64_t x = 0; x < detail_texels[0]; ++x) {
        detail.push_back(static_cast<char>(128 + (x % 9) - 4));
        detail.push_back(static_cast<char>(128 + (y % 7) - 3));
        detail.push_back(static_cast<char>(200 + (x * y) % 55));
      }
    }
    Object o;
    o.add("baseColorRoughnessRgba8Base64", text(base64(base)));
    if (version == 1) {
      o.add("materialVersion", text("terrain-material-v1"));
    } else if (version == 2) {
      o.add("materialVersion", text("terrain-material-v2"))
          .add("normalXYAoRgb8Base64", text(base64(detail)))
          .add("detailSampleSpacingMillimeters", number(detail_spacing))
          .add("detailSampleCountX", number(detail_texels[0]))
          .add("detailSampleCountZ", number(detail_texels[1]));
    } else {
      fail("material version must be 1 or 2");
    }
    return o.finish();
  }

  static std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
      std::uint32_t group = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
      }
      for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63u] : '=');
    }
    return out;
  }

  static std::uint64_t isqrt(std::uint64_t value) {
    std::uint64_t low = 0, high = std::uint64_t{1} << 32;
    while (high - low > 1) {
      const std::uint64_t mid = low + (high - low) / 2;
      if (mid * mid <= value) {
        low = mid;
      } else {
        high = mid;
      }
    }
    return low;
  }

  const Value d_;
  Grid grid_;
  std::map<std::string, std::size_t> module_ids_, socket_ids_, zone_ids_, assembly_ids_, camera_ids_;
  std::vector<CellRect> module_rects_;
  std::vector<std::string> module_layers_;
  std::vector<std::size_t> module_first_box_;
  std::vector<Box> boxes_;
  std::vector<Socket> sockets_;
  std::vector<Edge> edges_;
  std::vector<std::uint64_t> route_cells_;
  std::vector<std::uint64_t> socket_edge_indices_;
  std::vector<std::size_t> socket_first_edge_, socket_edge_count_;
};

}  // namespace

std::string generate(const qorv_json::Value& description) {
  const std::string out = canonical_text(Generator(description).build());
  const auto admitted = qorv_arena_data::arena::prepare(out);
  if (!admitted) fail("generated arena is refused: " + qorv_arena_data::debug_string(admitted.error()));
  return out;
}

std::string generate_from_text(std::string_view description_text) {
  const auto parsed = qorv_json::parse(description_text);
  if (!parsed) fail("description is not JSON: " + std::string(qorv_json::message(parsed.error().kind)));
  return generate(parsed->root());
}

const std::vector<GeneratedFile>& generated_files() {
  static const std::vector<GeneratedFile> kFiles = {
      {"tools/arena-gen/descriptions/minimal.json", "arena-data/tests/data/minimal.runtime-arena.json"},
      {"tools/arena-gen/descriptions/two-hangar.json", "arena-data/tests/data/two-hangar.runtime-arena.json"},
      {"tools/arena-gen/descriptions/full.json", "arena-data/tests/data/full.runtime-arena.json"},
      {"tools/arena-gen/descriptions/rift-crucible.json", "assets/maps/rift-crucible.runtime-arena.json"},
      {"tools/arena-gen/descriptions/iron-meridian.json", "assets/maps/iron-meridian.runtime-arena.json"},
      {"tools/arena-gen/descriptions/aurora-bastion.json", "assets/maps/aurora-bastion.runtime-arena.json"},
      {"tools/arena-gen/descriptions/obsidian-reach.json", "assets/maps/obsidian-reach.runtime-arena.json"},
      {"tools/arena-gen/descriptions/cinder-trenches.json", "assets/maps/cinder-trenches.runtime-arena.json"},
      {"tools/arena-gen/descriptions/helix-foundry.json", "assets/maps/helix-foundry.runtime-arena.json"},
      {"tools/arena-gen/descriptions/shattered-crown.json", "assets/maps/shattered-crown.runtime-arena.json"},
      {"tools/arena-gen/descriptions/sectors.json", "products/qorv-game-product/tests/data/sectors.runtime-arena.json"},
      {"tools/arena-gen/descriptions/quiet.json", "products/qorv-game-product/tests/data/quiet.runtime-arena.json"},
      {"tools/arena-gen/descriptions/underpass-loop.json",
       "products/qorv-game-product/tests/data/underpass-loop.runtime-arena.json"},
      {"tools/arena-gen/descriptions/visual-fixtures.json", "assets/maps/visual-fixtures.runtime-arena.json"},
      {"tools/arena-gen/descriptions/bot-parity.json", "products/qorv-server/tests/data/maps/bot-parity.runtime-arena.json"},
      {"tools/arena-gen/descriptions/deployable-lifecycle.json",
       "products/qorv-server/tests/data/maps/deployable-lifecycle.runtime-arena.json"},
      {"tools/arena-gen/descriptions/wall-boost.json", "products/qorv-server/tests/data/maps/wall-boost.runtime-arena.json"},
      {"tools/arena-gen/descriptions/seam-legacy-metal.json",
       "products/qorv-server/tests/data/maps/seam-legacy-metal.runtime-arena.json"},
      {"tools/arena-gen/descriptions/seam-baked-metal.json",
       "products/qorv-server/tests/data/maps/seam-baked-metal.runtime-arena.json"},
      {"tools/arena-gen/descriptions/seam-product-edge.json",
       "products/qorv-server/tests/data/maps/seam-product-edge.runtime-arena.json"},
      {"tools/arena-gen/descriptions/hover-glide.json", "products/qorv-server/tests/data/maps/hover-glide.runtime-arena.json"},
      {"tools/arena-gen/descriptions/ramp-range.json", "products/qorv-server/tests/data/maps/ramp-range.runtime-arena.json"},
  };
  return kFiles;
}

}  // namespace arena_gen
