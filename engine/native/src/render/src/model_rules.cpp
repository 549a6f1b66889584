// The rules every model path shares, whatever reads the glTF document: the
// material profile of the root extras, emissive groups, and the visibility
// cluster and component range readers with a caller's allocator.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qorv_native/model_data.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

// ---- Material profile -------------------------------------------------------

struct ProfileName {
  std::string_view name;
  std::uint32_t profile;
};

// Names are matched exactly, including case, and several may share a profile. A name that is not
// listed gives 0, the same answer as having no profile at all.
constexpr ProfileName kProfiles[] = {
    {"ship-surface-v1", 1},        {"ship-surface-v2", 1},
    {"compiled-industrial-v1", 3}, {"compiled-industrial-v2", 4},
    {"ship-surface-v3", 5},        {"compiled-deck-v1", 6},
    {"compiled-coated-industrial-v1", 7}, {"linear-radiance-v1", 8},
};

// A forward-only reader over text that need not end in a null byte; the length alone bounds it.
// Callers test done() before peek(), which does no check of its own.
struct Scanner {
  const char* text;
  std::size_t length;
  std::size_t at = 0;

  bool done() const { return at >= length; }
  char peek() const { return text[at]; }
  void skip_space() {
    while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at;
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // A string starting at the opening quote; `raw` is its content when it has
  // no escape, `escaped` tells whether it had one. False when malformed.
  bool string(std::string_view* raw, bool* escaped) {
    if (done() || peek() != '"') return false;
    ++at;
    const std::size_t start = at;
    *escaped = false;
    while (!done()) {
      const char c = peek();
      // JSON does not allow raw control characters inside a string. The cast matters where char is
      // signed: bytes of 0x80 and above would otherwise be negative and be refused as well.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '"') {
        *raw = std::string_view(text + start, at - start);
        ++at;
        return true;
      }
      if (c == '\\') {
        *escaped = true;
        ++at;
        if (done()) return false;
        const char e = peek();
        if (e == 'u') {
          for (int i = 1; i <= 4; ++i) {
            // Here `at` is on the u, so the four digits sit at at + 1 to at + 4, and adding 5
            // lands just behind them. The length test stops a sequence cut off by the end of the
            // text.
            if (at + i >= length || !hex(text[at + i])) return false;
          }
          at += 5;
          continue;
        }
        // strchr also finds the terminating null of its search string, so a null byte has to be
        // refused separately.
        if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') return false;
      }
      // Steps over an ordinary character or the letter of a short escape. An escaped quote is
      // passed here and so never taken for the closing one.
      ++at;
    }
    return false;
  }

  // Any value: strings, objects and arrays by depth, others up to "," or "}".
  bool skip_value() {
    skip_space();
    if (done()) return false;
    std::string_view raw;
    bool escaped = false;
    if (peek() == '"') return string(&raw, &escaped);
    if (peek() == '{' || peek() == '[') {
      // Braces and brackets share one counter. For {"a":[1]} the depth runs 1, 2, 1, 0 and the
      // value ends at the last brace. Strings are read whole, so a brace inside one does not
      // count.
      int depth = 0;
      while (!done()) {
        const char c = peek();
        if (c == '"') {
          if (!string(&raw, &escaped)) return false;
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          --depth;
          if (depth == 0) {
            ++at;
            return true;
          }
        }
        ++at;
      }
      return false;
    }
    while (!done() && peek() != ',' && peek() != '}') ++at;
    // The delimiter is left for the caller. Running out of text is a failure, because the
    // surrounding object still needs its closing brace.
    return !done();
  }
};

// ---- Triangle ids --------------------------------------------------------------

bool read_id_value(const ModelScalarAccessor& accessor, std::uint64_t vertex, std::uint32_t* id) {
  float value = 0.0f;
  if (accessor.read == nullptr || !accessor.read(accessor.context, vertex, &value)) return false;
  // Has to come before the range test: a NaN compares false with both limits and would pass it.
  if (!std::isfinite(value)) return false;
  if (value == 0.0f) value = 0.0f;  // negative zero counts as zero
  if (value < 0.0f || value > 255.0f) return false;
  // Adding just under a half before the conversion picks the nearest whole number, and the next
  // line accepts only a tiny distance from it. So 2.99995 is read as 3, while 3.4 is refused for
  // being 0.4 away.
  const std::uint32_t nearest = veva_varu::numeric::f32_to_u32_saturating(value + 0.49999997f);
  if (std::fabs(value - veva_varu::numeric::u32_to_f32(nearest)) > 0.0001f) return false;
  *id = nearest;
  return true;
}

// Widens a box, stored as three minimums and then three maximums, by one triangle. The indices are
// not checked here; both callers have already passed the triangle through readModelTriangleId,
// which does that.
void grow_box(float bounds[6], const float* vertices, const std::uint32_t* indices, std::uint64_t first, bool start) {
  for (std::uint64_t corner = 0; corner < 3; ++corner) {
    // A vertex is 16 floats with the position in the first three. Widening the index first keeps
    // the multiplication out of 32 bits.
    const float* p = vertices + std::uint64_t{indices[first + corner]} * 16;
    for (int axis = 0; axis < 3; ++axis) {
      // The first corner of a new box replaces its contents. Growing from the zeroed record
      // instead would pull the origin into the box.
      if (start && corner == 0) {
        bounds[axis] = p[axis];
        bounds[axis + 3] = p[axis];
      } else {
        bounds[axis] = std::fmin(bounds[axis], p[axis]);
        bounds[axis + 3] = std::fmax(bounds[axis + 3], p[axis]);
      }
    }
  }
}

bool allocator_usable(const MetadataAllocator* allocator) {
  // The context may be null: the heap allocator below has none.
  return allocator != nullptr && allocator->allocate != nullptr && allocator->release != nullptr;
}

// The shape both readers require of an accessor and the geometry.
bool shape_usable(const ModelMeshView& mesh, const ModelScalarAccessor& accessor) {
  // The accessor needs one value per vertex, since ids are looked up by vertex. The upper limit on
  // the index count lets the readers store a triangle's first index in 32 bits.
  return accessor.scalar && accessor.count == mesh.vertexCount && mesh.vertices != nullptr &&
         mesh.indices != nullptr && mesh.indexCount >= 1 && mesh.indexCount <= 0xFFFF'FFFFull &&
         mesh.indexCount % 3 == 0;
}

void* heap_allocate(void*, std::size_t size) { return std::malloc(size); }
void heap_release(void*, void* memory) { std::free(memory); }

}  // namespace

// Looks only at the keys of the root object; nested objects are skipped whole, so a
// materialProfile inside one is ignored. The first match decides and the text after it is not
// examined. Missing, malformed and unknown input all give 0.
std::uint32_t modelMaterialProfileFromExtras(const char* text, std::size_t length) {
  if (text == nullptr) return 0;
  Scanner s{text, length};
  s.skip_space();
  if (s.done() || s.peek() != '{') return 0;
  ++s.at;
  while (true) {
    s.skip_space();
    if (s.done()) return 0;
    if (s.peek() == '}') return 0;
    if (s.peek() == ',') {
      ++s.at;
      continue;
    }
    std::string_view key;
    bool keyEscaped = false;
    if (!s.string(&key, &keyEscaped)) return 0;
    s.skip_space();
    if (s.done() || s.peek() != ':') return 0;
    ++s.at;
    // Escapes are not decoded, so a key written with one is treated as a different key and its
    // value is skipped.
    if (!keyEscaped && key == "materialProfile") {
      s.skip_space();
      std::string_view value;
      bool valueEscaped = false;
      if (s.done() || s.peek() != '"' || !s.string(&value, &valueEscaped) || valueEscaped) return 0;
      for (const ProfileName& name : kProfiles) {
        if (name.name == value) return name.profile;
      }
      return 0;
    }
    if (!s.skip_value()) return 0;
  }
}

// Writes each vertex's group into the last of its 16 floats as a negative number, so group 5
// becomes -5, then checks that triangles agree. Vertices are changed before the triangles are
// checked, so after a false return the array may be partly modified.
bool applyModelEmissiveGroups(float* vertices, std::uint64_t vertexCount, const std::uint32_t* indices,
                              std::uint64_t indexCount, const std::uint16_t* groups) {
  if (vertices == nullptr || indices == nullptr || groups == nullptr || vertexCount == 0 || indexCount == 0 ||
      indexCount % 3 != 0) {
    return false;
  }
  for (std::uint64_t v = 0; v < vertexCount; ++v) {
    if (groups[v] == 0) continue;
    float* colour = vertices + v * 16 + 12;
    // A grouped vertex must still hold exactly 0, 0, 1, 0 in these four floats. Applying the
    // groups twice therefore fails, because the last one is no longer zero.
    if (colour[0] != 0.0f || colour[1] != 0.0f || colour[2] != 1.0f || colour[3] != 0.0f) return false;
    colour[3] = -veva_varu::numeric::u32_to_f32(groups[v]);
  }
  for (std::uint64_t i = 0; i < indexCount; i += 3) {
    float alpha[3];
    bool marked = false;
    for (std::uint64_t c = 0; c < 3; ++c) {
      if (indices[i + c] >= vertexCount) return false;
      alpha[c] = vertices[std::uint64_t{indices[i + c]} * 16 + 15];
      marked = marked || alpha[c] < 0.0f;
    }
    // A triangle with one marked corner needs the same value at all three, otherwise the group
    // would change across its surface.
    if (marked && (alpha[0] != alpha[1] || alpha[1] != alpha[2])) return false;
  }
  return true;
}

// Ids are stored per vertex, so a triangle has one only if its three corners agree. Vertices on a
// border between two ids must therefore be duplicated by the model.
bool readModelTriangleId(const ModelMeshView& mesh, const ModelScalarAccessor& accessor, std::uint64_t firstIndex,
                         std::uint32_t* id) {
  if (mesh.indices == nullptr || firstIndex + 3 > mesh.indexCount) return false;
  std::uint32_t ids[3] = {};
  for (std::uint64_t corner = 0; corner < 3; ++corner) {
    const std::uint64_t vertex = mesh.indices[firstIndex + corner];
    if (vertex >= mesh.vertexCount || vertex >= accessor.count) return false;
    if (!read_id_value(accessor, vertex, &ids[corner])) return false;
  }
  if (ids[0] != ids[1] || ids[1] != ids[2]) return false;
  *id = ids[0];
  return true;
}

MetadataAllocator heapMetadataAllocator() { return MetadataAllocator{nullptr, heap_allocate, heap_release}; }

bool readModelVisibilityClustersWithAllocator(ModelMeshView* mesh, const ModelScalarAccessor* clusterAccessor,
                                              const MetadataAllocator* allocator) {
  if (mesh == nullptr || !allocator_usable(allocator)) return false;
  // Clusters are optional: with no accessor the call succeeds and leaves the mesh as it was.
  if (clusterAccessor == nullptr) return true;
  if (!shape_usable(*mesh, *clusterAccessor)) return false;
  // First pass: ids run 0, 1, 2 ... in steps of at most one.
  std::uint64_t clusters = 0;
  std::uint32_t previous = 0;
  for (std::uint64_t i = 0; i < mesh->indexCount; i += 3) {
    std::uint32_t id = 0;
    if (!readModelTriangleId(*mesh, *clusterAccessor, i, &id)) return false;
    // The ids 0, 0, 1, 2, 2 give three clusters. 0, 2 skips one and 0, 1, 0 goes back, so both are
    // refused. Each cluster is thus one unbroken run of triangles, and its id is also its place in
    // the record array.
    if (i == 0 ? id != 0 : (id != previous && id != previous + 1)) return false;
    if (i == 0 || id != previous) ++clusters;
    previous = id;
  }
  if (clusters < 1 || clusters > kModelMaxClusters) return false;
  auto* records = static_cast<VisibilityClusterRecord*>(
      allocator->allocate(allocator->context, sizeof(VisibilityClusterRecord) * clusters));
  if (records == nullptr) return false;
  // The second pass relies on the zeros: an index count of 0 marks a record whose first triangle
  // has not been seen yet.
  std::memset(static_cast<void*>(records), 0, sizeof(VisibilityClusterRecord) * clusters);
  // Second pass: the runs' ranges and boxes.
  for (std::uint64_t i = 0; i < mesh->indexCount; i += 3) {
    std::uint32_t id = 0;
    // The accessor is a callback and is read a second time, so its ids are checked again before
    // one is used as an array index.
    if (!readModelTriangleId(*mesh, *clusterAccessor, i, &id) || id >= clusters) {
      allocator->release(allocator->context, records);
      return false;
    }
    VisibilityClusterRecord& record = records[id];
    const bool first = record.indexCount == 0;
    // With ids 0, 0, 1, record 0 starts at index 0 and ends with a count of 6, and record 1 starts
    // at index 6 with a count of 3.
    if (first) record.firstIndex = static_cast<std::uint32_t>(i);
    record.indexCount += 3;
    grow_box(record.bounds, mesh->vertices, mesh->indices, i, first);
  }
  // The mesh is touched only on success. Its holder now owns the records and has to release them
  // with the same allocator.
  mesh->clusters = records;
  mesh->clusterCount = clusters;
  return true;
}

bool readModelComponentRangesWithAllocator(ModelMeshView* mesh, const ModelScalarAccessor* clusterAccessor,
                                           const ModelScalarAccessor* componentAccessor,
                                           const MetadataAllocator* allocator) {
  if (mesh == nullptr || !allocator_usable(allocator)) return false;
  if (componentAccessor == nullptr) return true;
  if (clusterAccessor == nullptr || !shape_usable(*mesh, *componentAccessor) ||
      !shape_usable(*mesh, *clusterAccessor)) {
    return false;
  }
  std::uint64_t ranges = 0;
  std::uint32_t lastCluster = 0;
  std::uint32_t lastComponent = 0;
  for (std::uint64_t i = 0; i < mesh->indexCount; i += 3) {
    std::uint32_t cluster = 0;
    std::uint32_t component = 0;
    if (!readModelTriangleId(*mesh, *clusterAccessor, i, &cluster) ||
        !readModelTriangleId(*mesh, *componentAccessor, i, &component) || component > kModelMaxComponent) {
      return false;
    }
    // A range ends when either id changes. The (cluster, component) pairs (0,4), (0,4), (0,7),
    // (1,7) give three ranges. A pair that comes back later starts a new one, so pairs need not be
    // unique.
    if (i == 0 || cluster != lastCluster || component != lastComponent) ++ranges;
    lastCluster = cluster;
    lastComponent = component;
  }
  if (ranges < 1 || ranges > kModelMaxRanges) return false;
  auto* records =
      static_cast<ComponentRangeRecord*>(allocator->allocate(allocator->context, sizeof(ComponentRangeRecord) * ranges));
  if (records == nullptr) return false;
  std::memset(static_cast<void*>(records), 0, sizeof(ComponentRangeRecord) * ranges);
  std::uint64_t current = 0;
  for (std::uint64_t i = 0; i < mesh->indexCount; i += 3) {
    std::uint32_t cluster = 0;
    std::uint32_t component = 0;
    if (!readModelTriangleId(*mesh, *clusterAccessor, i, &cluster) ||
        !readModelTriangleId(*mesh, *componentAccessor, i, &component)) {
      allocator->release(allocator->context, records);
      return false;
    }
    // The last ids still hold values from the end of the first pass, so the test for the first
    // triangle is needed to start range 0 whatever they are.
    const bool starts = i == 0 || cluster != lastCluster || component != lastComponent;
    // The first triangle opens record 0, so the position moves on only for later starts.
    if (starts && i != 0) ++current;
    // Keeps the write inside the array should the second reading of the accessors produce more
    // ranges than the first one counted.
    if (current >= ranges) {
      allocator->release(allocator->context, records);
      return false;
    }
    ComponentRangeRecord& record = records[current];
    if (starts) {
      record.firstIndex = static_cast<std::uint32_t>(i);
      record.cluster = cluster;
      record.component = component;
    }
    record.indexCount += 3;
    grow_box(record.bounds, mesh->vertices, mesh->indices, i, starts);
    lastCluster = cluster;
    lastComponent = component;
  }
  mesh->ranges = records;
  mesh->rangeCount = ranges;
  return true;
}

namespace {

ModelMeshView mesh_of(const ModelData& model) {
  ModelMeshView view;
  view.vertices = model.vertices;
  view.vertexCount = model.vertexCount;
  view.indices = model.indices;
  view.indexCount = model.indexCount;
  return view;
}

}  // namespace

bool readModelVisibilityClusters(ModelData* modelData, const ModelScalarAccessor* clusterAccessor) {
  if (modelData == nullptr) return false;
  ModelMeshView view = mesh_of(*modelData);
  const MetadataAllocator heap = heapMetadataAllocator();
  if (!readModelVisibilityClustersWithAllocator(&view, clusterAccessor, &heap)) return false;
  // A null here after success means there was no accessor, and the model keeps the clusters it
  // already had. Otherwise it takes over the records, which came from malloc and must be released
  // with free.
  if (view.clusters != nullptr) {
    modelData->visibilityClusters = view.clusters;
    modelData->clusterCount = view.clusterCount;
  }
  return true;
}

bool readModelComponentRanges(ModelData* modelData, const ModelScalarAccessor* clusterAccessor,
                              const ModelScalarAccessor* componentAccessor) {
  if (modelData == nullptr) return false;
  // The view is a scratch copy of the model's pointers and counts, so a failed read leaves the
  // model's own ranges unchanged.
  ModelMeshView view = mesh_of(*modelData);
  const MetadataAllocator heap = heapMetadataAllocator();
  if (!readModelComponentRangesWithAllocator(&view, clusterAccessor, componentAccessor, &heap)) return false;
  if (view.ranges != nullptr) {
    modelData->componentRanges = view.ranges;
    modelData->rangeCount = view.rangeCount;
  }
  return true;
}

}  // namespace qorv_native
