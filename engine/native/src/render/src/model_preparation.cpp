// Model preparation: a GLB and its dependencies into one arena block (see
// the header for the memory rules and the statuses).
#include "qorv_native/model_preparation.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "qorv_native/baked_terrain.h"
#include "qorv_native/image_decoder.h"
#include "qorv_native/texture_mip_chain.h"
#include "veva_varu/numeric.h"

namespace qorv_native {

// Turns a GLB or a baked terrain record into vertices, indices, material values, decoded images
// and mip chains, carved from one malloc'd block whose head is the ModelPreparation record itself.
// For a GLB, open_document copies and parses the input and checks its ranges, then fill runs
// geometry, metadata, morph, images and textures in that order, since later steps read what
// earlier ones stored. Terrain skips the parser and goes through fill_terrain. Steps report a
// status code, and a failed creation releases the whole block. The readers at the end hand out
// data only once `ready` is set.
struct ImageSource {
  // Borrowed: points either at an arena copy of a dependency or straight into a buffer of the
  // parsed document, so both must stay alive until the images are decoded.
  const std::uint8_t* bytes = nullptr;
  std::uint64_t length = 0;
};

// Lives at offset 0 of its own arena, built by placement new in open_document or
// prepareBakedTerrainAsset. The pointers below refer to arena memory except `document`, which is a
// separate heap object, and what points into its buffers. The 16-byte alignment matches the
// rounding used for arena offsets.
struct alignas(16) ModelPreparation {
  // Size in bytes of the whole block, this record included.
  std::uint64_t capacity = 0;
  // Offset from the start of the block to the first free byte. It starts past this record, and for
  // a GLB past the copied input too, so no allocation can overlap either.
  std::uint64_t used = 0;
  // Owned, and deleted by release_block. Stays null for terrain. It must live as long as the
  // preparation, because `morph.blob` and the image sources taken from buffer views point into its
  // buffers.
  tinygltf::Model* document = nullptr;
  ImageSource* imageSources = nullptr;
  PreparedGeometry* geometries = nullptr;
  PreparedMorphView morph;
  PreparedMaterial* materials = nullptr;
  PreparedMetadata* metadata = nullptr;
  // Indexed by slot: 0 base colour, 1 normal, 2 metallic-roughness, 3 emissive. Slot 3 may hold
  // the same pixel pointer as slot 0, so a chain must not be changed in place for one slot alone.
  PreparedTextureSlot textures[4];
  RenderBoundsRecord* aabbBounds = nullptr;
  // Box of the render geometry. It begins as the box of the vertex positions, and prepare_morph
  // may widen it to cover the places vertices can morph to.
  RenderBoundsRecord renderBounds;
  // Number of boxes already filled, raised after each success in fill, so it also serves as the
  // next write position.
  std::uint64_t aabbCount = 0;
  std::uint64_t geometryCount = 0;
  std::uint64_t imageCount = 0;
  PreparedImage* preparedImages = nullptr;
  // Set to 1 as the last step of fill or fill_terrain. The readers treat a preparation without it
  // as empty.
  std::uint32_t ready = 0;
  // Sticky flag raised by allocate_flagging. Callbacks of other modules can only return null, so a
  // step clears this flag before such a call and reads it afterwards to tell kCapacity from
  // kInvalid.
  std::uint32_t outOfSpace = 0;
};

namespace {

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kInvalid = 1;
// Used when the arena is too small, and also when malloc or a C++ allocation fails.
constexpr std::uint32_t kCapacity = 2;
// The document names a file for which the caller gave no dependency entry.
constexpr std::uint32_t kMissing = 3;

// Also keeps the pairwise duplicate check in dependencies_valid small: 64 entries need at most 64
// * 63 / 2 = 2016 comparisons.
constexpr std::uint64_t kMaxDependencies = 64;
constexpr std::uint64_t kMaxUri = 4096;
// Largest count that fits the 32-bit indices. With counts held to this, products such as
// vertexCount * 64 stay far below the 64-bit limit.
constexpr std::uint64_t kMost32 = 0xFFFF'FFFFull;

std::uint8_t* base(ModelPreparation* p) { return reinterpret_cast<std::uint8_t*>(p); }

// Arena allocation that also raises the out-of-space flag on failure.
void* allocate_flagging(ModelPreparation* p, std::uint64_t size) {
  void* memory = allocateModelPreparationBytes(p, size);
  if (memory == nullptr) p->outOfSpace = 1;
  return memory;
}

// Adapter with the signature the mip chain builder expects; the context is the preparation, so
// chains land in the arena.
void* allocate_for_chain(void* context, std::size_t size) {
  return allocate_flagging(static_cast<ModelPreparation*>(context), size);
}

void* allocate_for_metadata(void* context, std::size_t size) {
  return allocate_flagging(static_cast<ModelPreparation*>(context), size);
}
// Single blocks are not given back to the arena. Space returns through rewindModelPreparation or
// when the whole block is freed, so the release hooks have nothing to do.
void release_nothing(void*, void*) {}

// ---- Dependencies served to the parser --------------------------------------------

struct Dependencies {
  const ModelDependencyEntry* entries = nullptr;
  std::uint64_t count = 0;
  // Outlives the parser's own error text: open_document reads it after a failed load to choose
  // kMissing over kInvalid.
  bool missing = false;  // the parser asked for a file no entry serves
};

// The view borrows the caller's bytes and is not null-terminated, so it must not be passed on as a
// C string.
std::string_view uri_of(const ModelDependencyEntry& entry) {
  return {reinterpret_cast<const char*>(entry.uri), static_cast<std::size_t>(entry.uriLength)};
}

// A character that is no hex digit counts as 0 and is not reported, so "%G1" decodes to the byte
// 0x01.
unsigned char hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

// The parser percent-decodes a URI before it asks for the file; the entries
// are matched on the document's own bytes afterwards, so here either form is
// served.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && text.size() > i + 2) {
      out += static_cast<char>((hex_value(static_cast<unsigned char>(text[i + 1])) << 4) |
                               hex_value(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Two passes, so that an entry whose raw URI equals the path wins over one that only matches after
// decoding, wherever the two stand in the list.
const ModelDependencyEntry* served(const Dependencies& d, const std::string& path) {
  for (std::uint64_t i = 0; i < d.count; ++i) {
    if (uri_of(d.entries[i]) == path) return &d.entries[i];
  }
  for (std::uint64_t i = 0; i < d.count; ++i) {
    if (percent_decoded(uri_of(d.entries[i])) == path) return &d.entries[i];
  }
  return nullptr;
}

// Records the miss as well as returning false, because the parser may stop here and never call
// read_dependency.
bool file_exists(const std::string& path, void* user) {
  auto* d = static_cast<Dependencies*>(user);
  if (served(*d, path) != nullptr) return true;
  d->missing = true;
  return false;
}

// Paths are keys into the dependency entries, not places on disk, so they must come back unchanged
// or the lookup would fail.
std::string expand_nothing(const std::string& path, void*) { return path; }

bool read_dependency(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto* d = static_cast<Dependencies*>(user);
  const ModelDependencyEntry* entry = served(*d, path);
  if (entry == nullptr) {
    d->missing = true;
    if (err != nullptr) *err += "no dependency entry\n";
    return false;
  }
  // Copies the data into the parser's vector; the caller's entry is not referenced by the loaded
  // buffer.
  out->assign(entry->data, entry->data + entry->dataLength);
  return true;
}

// Preparation only reads. Returning false makes any attempt to write through the parser fail.
bool write_nothing(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Reports success without decoding, so the parser goes on and leaves the pixels alone.
// prepare_image decodes later, with its memory taken from the arena.
bool keep_images_encoded(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*,
                         int, void*) {
  return true;
}

// Strict lookup on the document's own URI bytes, without decoding. A URI such as "a%20b.bin"
// therefore needs an entry spelled the same way, even if `served` already satisfied the parser
// with another spelling.
const ModelDependencyEntry* entry_for(const Dependencies& d, const std::string& uri) {
  for (std::uint64_t i = 0; i < d.count; ++i) {
    if (uri_of(d.entries[i]) == uri) return &d.entries[i];
  }
  return nullptr;
}

// ---- Accessors ----------------------------------------------------------------------

int component_count(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
  }
}

// Returns 0 for component types not handled here. Callers use that as the sign of an unsupported
// type.
std::uint64_t component_bytes(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
  }
}

std::uint64_t element_bytes(const tinygltf::Accessor& a) {
  return component_bytes(a.componentType) * static_cast<std::uint64_t>(component_count(a.type));
}

template <typename T>
bool valid_index(int index, const std::vector<T>& list) {
  return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

// Compares the length with what is left after the offset rather than adding the two, so large
// values cannot wrap. With a 100-byte buffer, offset 90 and length 20, the test is 20 <= 10 and
// fails.
bool view_fits(const tinygltf::Model& m, const tinygltf::BufferView& v) {
  if (!valid_index(v.buffer, m.buffers)) return false;
  const std::uint64_t length = m.buffers[static_cast<std::size_t>(v.buffer)].data.size();
  return v.byteOffset <= length && v.byteLength <= length - v.byteOffset;
}

// Measures against the view's length only; that the view itself lies in its buffer is the job of
// view_fits. Both must hold before a pointer is formed.
bool fits_in_view(const tinygltf::Model& m, int viewIndex, std::uint64_t offset, std::uint64_t bytes) {
  if (!valid_index(viewIndex, m.bufferViews)) return false;
  const std::uint64_t length = m.bufferViews[static_cast<std::size_t>(viewIndex)].byteLength;
  return offset <= length && bytes <= length - offset;
}

// Every view lies inside its buffer and every accessor inside its view.
bool ranges_valid(const tinygltf::Model& m) {
  for (const tinygltf::BufferView& v : m.bufferViews) {
    if (!view_fits(m, v)) return false;
    // The readers take the bytes as plain elements, so a view marked as compressed is refused
    // rather than read as geometry.
    if (v.extensions.count("EXT_meshopt_compression") != 0 || v.extensions.count("KHR_meshopt_compression") != 0) {
      return false;
    }
  }
  for (const tinygltf::Accessor& a : m.accessors) {
    const std::uint64_t element = element_bytes(a);
    // Refusing an empty accessor here also keeps `count - 1` below from wrapping to a huge number.
    if (a.count == 0 || element == 0) return false;
    // A negative view index is allowed: such an accessor has no base data and read_float gives
    // zeros for it.
    if (a.bufferView >= 0) {
      if (!valid_index(a.bufferView, m.bufferViews)) return false;
      const tinygltf::BufferView& v = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
      const std::uint64_t stride = v.byteStride != 0 ? v.byteStride : element;
      // A stride shorter than the element would make neighbouring elements overlap.
      if (stride < element) return false;
      const std::uint64_t count = a.count;
      // Tests by division that stride * (count - 1) + element fits 64 bits, before it is computed
      // on the next line.
      if (count - 1 > (std::numeric_limits<std::uint64_t>::max() - element) / stride) return false;
      // The last element needs no trailing stride padding: 3 elements of 12 bytes at stride 16
      // need 16 * 2 + 12 = 44 bytes, not 48.
      if (!fits_in_view(m, a.bufferView, a.byteOffset, stride * (count - 1) + element)) return false;
    }
    if (a.sparse.isSparse) {
      const std::uint64_t entries = a.sparse.count < 0 ? 0 : static_cast<std::uint64_t>(a.sparse.count);
      // A sparse block must replace at least one element and cannot replace more than the accessor
      // holds.
      if (entries == 0 || entries > a.count) return false;
      const std::uint64_t indexSize = component_bytes(a.sparse.indices.componentType);
      if (indexSize == 0 || a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0) return false;
      // Sparse indices and values are tightly packed, so their sizes are plain products without a
      // stride.
      if (!fits_in_view(m, a.sparse.indices.bufferView, static_cast<std::uint64_t>(a.sparse.indices.byteOffset),
                        indexSize * entries) ||
          !fits_in_view(m, a.sparse.values.bufferView, static_cast<std::uint64_t>(a.sparse.values.byteOffset),
                        element * entries)) {
        return false;
      }
    }
  }
  return true;
}

// Element reads over a checked accessor: the base values (an accessor
// without a view reads as zeros).
struct Reader {
  const std::uint8_t* data = nullptr;
  std::uint64_t stride = 0;
  int componentType = 0;
  int components = 0;
  bool normalized = false;
};

// The accessor must already have passed ranges_valid, because its view and buffer indices are used
// unchecked here. The result borrows the document's buffer.
Reader reader_of(const tinygltf::Model& m, const tinygltf::Accessor& a) {
  Reader r;
  r.componentType = a.componentType;
  r.components = component_count(a.type);
  r.normalized = a.normalized;
  if (a.bufferView >= 0) {
    const tinygltf::BufferView& v = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    r.stride = v.byteStride != 0 ? v.byteStride : element_bytes(a);
    r.data = m.buffers[static_cast<std::size_t>(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
  }
  return r;
}

// Gives component `c` of element `i` as a float. Missing data and components past the element's
// width read as 0, but `i` is not checked, so the caller must keep it below the accessor's count.
float read_float(const Reader& r, std::uint64_t i, int c) {
  if (r.data == nullptr || c >= r.components) return 0.0f;
  const std::uint8_t* p = r.data + i * r.stride + static_cast<std::uint64_t>(c) * component_bytes(r.componentType);
  switch (r.componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float v = 0.0f;
      // memcpy is used because a stride or offset may leave the value unaligned; reading through a
      // cast pointer would then be undefined.
      std::memcpy(&v, p, 4);
      return v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
      const float v = veva_varu::numeric::u32_to_f32(*p);
      return r.normalized ? v / 255.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const float v = static_cast<float>(static_cast<std::int8_t>(*p));
      // The signed range has one more negative step than positive ones: -128 / 127 is about
      // -1.008, so the result is held at -1. The 16-bit case does the same for -32768.
      return r.normalized ? std::fmax(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t raw = 0;
      std::memcpy(&raw, p, 2);
      const float v = veva_varu::numeric::u32_to_f32(raw);
      return r.normalized ? v / 65535.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      std::int16_t raw = 0;
      std::memcpy(&raw, p, 2);
      const float v = static_cast<float>(raw);
      return r.normalized ? std::fmax(v / 32767.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      std::uint32_t raw = 0;
      std::memcpy(&raw, p, 4);
      return veva_varu::numeric::u32_to_f32(raw);
    }
    default: return 0.0f;
  }
}

// Needs non-null data, unlike read_float. prepare_geometry ensures that by refusing an index
// accessor without a view.
std::uint64_t read_index(const Reader& r, std::uint64_t i) {
  const std::uint8_t* p = r.data + i * r.stride;
  switch (r.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return *p;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t raw = 0;
      std::memcpy(&raw, p, 2);
      return raw;
    }
    // Reached for 32-bit indices, since prepare_geometry lets through only the three unsigned
    // types.
    default: {
      std::uint32_t raw = 0;
      std::memcpy(&raw, p, 4);
      return raw;
    }
  }
}

// Gives null both for an absent attribute and for one whose accessor index is out of range. A
// caller that must tell these apart has to look in primitive.attributes, as prepare_morph does.
const tinygltf::Accessor* attribute(const tinygltf::Model& m, const tinygltf::Primitive& primitive,
                                    const char* name) {
  const auto found = primitive.attributes.find(name);
  if (found == primitive.attributes.end() || !valid_index(found->second, m.accessors)) return nullptr;
  return &m.accessors[static_cast<std::size_t>(found->second)];
}

// Writes the converted value even when it returns false. The test is made after narrowing, so a
// double that is finite but ends up infinite as a float is refused.
bool finite_to_float(double value, float* out) {
  *out = veva_varu::numeric::f64_to_f32(value);
  return std::isfinite(*out);
}

// ---- Collision boxes ------------------------------------------------------------------

bool starts_with_aabb(const std::string& name) { return name.rfind("AABB", 0) == 0; }

// Builds the box from the first primitive's positions. The caller must have checked node.mesh. The
// node's translation is stored beside min and max, not added to them, so a consumer has to apply
// it.
std::uint32_t collision_bounds(const tinygltf::Model& m, const tinygltf::Node& node, RenderBoundsRecord* out) {
  const tinygltf::Mesh& mesh = m.meshes[static_cast<std::size_t>(node.mesh)];
  if (mesh.primitives.empty()) return kInvalid;
  const tinygltf::Accessor* position = attribute(m, mesh.primitives[0], "POSITION");
  if (position == nullptr || position->type != TINYGLTF_TYPE_VEC3 || position->count == 0) return kInvalid;
  const Reader r = reader_of(m, *position);
  *out = RenderBoundsRecord{};
  for (std::uint64_t i = 0; i < position->count; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      const float v = read_float(r, i, axis);
      if (!std::isfinite(v)) return kInvalid;
      // The first vertex seeds both corners, so the record's initial values never enter the box.
      out->min[axis] = i == 0 ? v : std::fmin(out->min[axis], v);
      out->max[axis] = i == 0 ? v : std::fmax(out->max[axis], v);
    }
  }
  // An empty list means the node has no translation, and the record keeps its default.
  if (!node.translation.empty()) {
    if (node.translation.size() != 3) return kInvalid;
    for (int axis = 0; axis < 3; ++axis) {
      if (!finite_to_float(node.translation[static_cast<std::size_t>(axis)], &out->translation[axis])) {
        return kInvalid;
      }
    }
  }
  return kOk;
}

// ---- Material -------------------------------------------------------------------------

bool texture_image(const tinygltf::Model& m, int textureIndex, std::int32_t* image) {
  // Absent leaves *image as it is, so the default from PreparedMaterial{} stays and
  // prepare_textures can fall back to a built-in texel for a negative index.
  if (textureIndex < 0) return true;  // absent
  if (!valid_index(textureIndex, m.textures)) return false;
  const int source = m.textures[static_cast<std::size_t>(textureIndex)].source;
  // Once stored, the index is used by prepare_textures without another check, which is why a
  // texture without a usable source is refused here.
  if (!valid_index(source, m.images) || source > std::numeric_limits<std::int32_t>::max()) return false;
  *image = source;
  return true;
}

std::uint32_t prepare_material(const tinygltf::Model& m, const tinygltf::Primitive& primitive,
                               std::uint32_t profile, PreparedMaterial* out) {
  *out = PreparedMaterial{};
  out->materialProfile = veva_varu::numeric::u32_to_f32(profile);
  // A primitive without a material is valid and gets the default values together with the profile.
  if (primitive.material < 0) return kOk;
  if (!valid_index(primitive.material, m.materials)) return kInvalid;
  const tinygltf::Material& material = m.materials[static_cast<std::size_t>(primitive.material)];
  const auto& pbr = material.pbrMetallicRoughness;
  // The loops below index 4 and 3 entries directly, so the list sizes are settled first.
  if (pbr.baseColorFactor.size() != 4 || material.emissiveFactor.size() != 3) return kInvalid;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!finite_to_float(pbr.baseColorFactor[i], &out->baseColorFactor[i])) return kInvalid;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!finite_to_float(material.emissiveFactor[i], &out->emissiveFactor[i])) return kInvalid;
  }
  // Stays 1 when the extension or its value is absent; a value that is present but not a number
  // refuses the model.
  double strength = 1.0;
  const auto extension = material.extensions.find("KHR_materials_emissive_strength");
  if (extension != material.extensions.end() && extension->second.Has("emissiveStrength")) {
    const tinygltf::Value& value = extension->second.Get("emissiveStrength");
    if (!value.IsNumber()) return kInvalid;
    strength = value.GetNumberAsDouble();
  }
  if (!finite_to_float(pbr.metallicFactor, &out->metallicFactor) ||
      !finite_to_float(pbr.roughnessFactor, &out->roughnessFactor) ||
      !finite_to_float(material.normalTexture.scale, &out->normalScale) ||
      !finite_to_float(strength, &out->emissiveStrength) ||
      !finite_to_float(material.alphaCutoff, &out->alphaCutoff)) {
    return kInvalid;
  }
  if (material.alphaMode == "OPAQUE") {
    out->alphaMode = 0;
  } else if (material.alphaMode == "MASK") {
    out->alphaMode = 1;
  } else if (material.alphaMode == "BLEND") {
    out->alphaMode = 2;
  } else {
    return kInvalid;
  }
  out->doubleSided = material.doubleSided ? 1u : 0u;
  if (!texture_image(m, pbr.baseColorTexture.index, &out->baseColorImage) ||
      !texture_image(m, material.normalTexture.index, &out->normalImage) ||
      !texture_image(m, pbr.metallicRoughnessTexture.index, &out->metallicRoughnessImage) ||
      !texture_image(m, material.emissiveTexture.index, &out->emissiveImage)) {
    return kInvalid;
  }
  return kOk;
}

// ---- Geometry -------------------------------------------------------------------------

bool attribute_shape(const tinygltf::Accessor* a, std::uint64_t vertexCount, int type) {
  return a == nullptr || (a->count == vertexCount && a->type == type);
}

// The emissive group values, checked and carved; null with *status set.
const std::uint16_t* emissive_groups(ModelPreparation* p, const tinygltf::Model& m, const tinygltf::Accessor& a,
                                     std::uint64_t vertexCount, std::uint32_t* status) {
  *status = kInvalid;
  // Stricter than the other attributes because the values are copied as raw 16-bit numbers below,
  // without read_float: conversion, normalisation or sparse data would give wrong group numbers.
  if (a.type != TINYGLTF_TYPE_SCALAR || a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
      a.normalized || a.sparse.isSparse || a.count != vertexCount || !valid_index(a.bufferView, m.bufferViews)) {
    return nullptr;
  }
  const tinygltf::BufferView& v = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
  if (!view_fits(m, v) || m.buffers[static_cast<std::size_t>(v.buffer)].data.empty()) return nullptr;
  const std::uint64_t stride = v.byteStride != 0 ? v.byteStride : 2;
  // vertexCount is at least 1 here, as prepare_geometry checked. The last value needs only 2
  // bytes, so 10 values at stride 4 need 4 * 9 + 2 = 38 bytes.
  if (stride <= 1 || !fits_in_view(m, a.bufferView, a.byteOffset, stride * (vertexCount - 1) + 2)) return nullptr;
  auto* groups = static_cast<std::uint16_t*>(allocate_flagging(p, vertexCount * 2));
  if (groups == nullptr) {
    *status = kCapacity;
    return nullptr;
  }
  const Reader r = reader_of(m, a);
  for (std::uint64_t i = 0; i < vertexCount; ++i) {
    std::memcpy(&groups[i], r.data + i * stride, 2);
  }
  *status = kOk;
  return groups;
}

// Writes interleaved vertices of 16 floats (64 bytes): position 0-2, normal 3-5, texture
// coordinate 6-7, tangent 8-11, colour 12-15. On failure it rewinds the arena to where it began
// and leaves *out empty.
std::uint32_t prepare_geometry(ModelPreparation* p, const tinygltf::Model& m, const tinygltf::Primitive& primitive,
                               const char* colourName, PreparedGeometry* out) {
  *out = PreparedGeometry{};
  const tinygltf::Accessor* position = attribute(m, primitive, "POSITION");
  const tinygltf::Accessor* normal = attribute(m, primitive, "NORMAL");
  const tinygltf::Accessor* texcoord = attribute(m, primitive, "TEXCOORD_0");
  const tinygltf::Accessor* tangent = attribute(m, primitive, "TANGENT");
  const tinygltf::Accessor* colour = attribute(m, primitive, colourName);
  if (position == nullptr || normal == nullptr || primitive.mode != TINYGLTF_MODE_TRIANGLES) return kInvalid;
  if (!valid_index(primitive.indices, m.accessors)) return kInvalid;
  const tinygltf::Accessor& index = m.accessors[static_cast<std::size_t>(primitive.indices)];
  // Index data must be plain and backed by a view, because read_index dereferences the data
  // pointer without a null check.
  if (index.sparse.isSparse || index.normalized || index.bufferView < 0) return kInvalid;
  const std::uint64_t vertexCount = position->count;
  const std::uint64_t indexCount = index.count;
  // Triangles take three indices each, so 36 indices pass and 35 do not. The 32-bit limits keep
  // the size products below from overflowing.
  if (vertexCount == 0 || vertexCount > kMost32 || indexCount == 0 || indexCount > kMost32 || indexCount % 3 != 0) {
    return kInvalid;
  }
  if (position->type != TINYGLTF_TYPE_VEC3 || index.type != TINYGLTF_TYPE_SCALAR ||
      (index.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
       index.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
       index.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
    return kInvalid;
  }
  if (!attribute_shape(normal, vertexCount, TINYGLTF_TYPE_VEC3) ||
      !attribute_shape(texcoord, vertexCount, TINYGLTF_TYPE_VEC2) ||
      !attribute_shape(tangent, vertexCount, TINYGLTF_TYPE_VEC4)) {
    return kInvalid;
  }
  if (colour != nullptr &&
      (colour->count != vertexCount || (colour->type != TINYGLTF_TYPE_VEC3 && colour->type != TINYGLTF_TYPE_VEC4))) {
    return kInvalid;
  }
  // Vertex colour is optional under its usual name only. When fill has chosen another attribute as
  // the source, that attribute must be readable.
  if (colour == nullptr && std::strcmp(colourName, "COLOR_0") != 0) return kInvalid;

  // Taken before both arrays, so that one rewind drops vertices and indices together.
  const std::uint64_t mark = modelPreparationUsed(p);
  auto* vertices = static_cast<float*>(allocate_flagging(p, vertexCount * 64));
  // Skipped if the vertices did not fit, so a single null check on `indices` covers both
  // allocations.
  auto* indices = vertices == nullptr ? nullptr : static_cast<std::uint32_t*>(allocate_flagging(p, indexCount * 4));
  if (indices == nullptr) {
    rewindModelPreparation(p, mark);
    return kCapacity;
  }
  const Reader positions = reader_of(m, *position);
  const Reader normals = reader_of(m, *normal);
  bool finite = true;
  for (std::uint64_t i = 0; i < vertexCount && finite; ++i) {
    float* v = vertices + i * 16;
    std::memset(v, 0, 64);
    // Together with the cleared memory this gives the default tangent (1, 0, 0, 1) used when the
    // primitive has none; a real tangent overwrites it.
    v[8] = 1.0f;
    v[11] = 1.0f;
    for (int c = 0; c < 3; ++c) {
      v[c] = read_float(positions, i, c);
      v[3 + c] = read_float(normals, i, c);
    }
    if (texcoord != nullptr) {
      const Reader r = reader_of(m, *texcoord);
      for (int c = 0; c < 2; ++c) v[6 + c] = read_float(r, i, c);
    }
    if (tangent != nullptr) {
      const Reader r = reader_of(m, *tangent);
      for (int c = 0; c < 4; ++c) v[8 + c] = read_float(r, i, c);
    }
    if (colour != nullptr) {
      const Reader r = reader_of(m, *colour);
      // A three-component colour leaves the fourth float at the 0 set by memset.
      for (int c = 0; c < component_count(colour->type); ++c) v[12 + c] = read_float(r, i, c);
    }
    // One non-finite component ends the loop and refuses the geometry, so the boxes computed later
    // from these vertices are built from finite numbers.
    for (int c = 0; c < 16; ++c) finite = finite && std::isfinite(v[c]);
  }
  const Reader indexReader = reader_of(m, index);
  for (std::uint64_t i = 0; i < indexCount && finite; ++i) {
    const std::uint64_t value = read_index(indexReader, i);
    // The flag is reused for the index range: with 100 vertices, index 99 is accepted and 100
    // stops the loop. Later code uses these indices to address vertices directly.
    finite = value < vertexCount;
    indices[i] = static_cast<std::uint32_t>(value);
  }
  if (!finite) {
    rewindModelPreparation(p, mark);
    return kInvalid;
  }
  if (const tinygltf::Accessor* groups = attribute(m, primitive, "_QORV_EMISSIVE_GROUP"); groups != nullptr) {
    // A second mark, placed after the vertices and indices, lets the temporary group values be
    // dropped while the finished arrays stay.
    const std::uint64_t groupsMark = modelPreparationUsed(p);
    std::uint32_t status = kOk;
    const std::uint16_t* values = emissive_groups(p, m, *groups, vertexCount, &status);
    const bool applied =
        values != nullptr && applyModelEmissiveGroups(vertices, vertexCount, indices, indexCount, values);
    rewindModelPreparation(p, groupsMark);
    if (!applied) {
      rewindModelPreparation(p, mark);
      // If the values could not be read, `status` already holds the cause. If they were read but
      // not accepted, it is still kOk and must be turned into kInvalid.
      return status != kOk ? status : kInvalid;
    }
  }
  *out = PreparedGeometry{vertices, vertexCount, indices, indexCount};
  return kOk;
}

// Reads the first three floats of each 16-float vertex. Both callers pass at least one vertex in
// the GLB path by prepare_geometry's own check, and the first one seeds the corners.
RenderBoundsRecord position_box(const PreparedGeometry& g) {
  RenderBoundsRecord box;
  for (std::uint64_t i = 0; i < g.vertexCount; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      const float v = g.vertices[i * 16 + static_cast<std::uint64_t>(axis)];
      box.min[axis] = i == 0 ? v : std::fmin(box.min[axis], v);
      box.max[axis] = i == 0 ? v : std::fmax(box.max[axis], v);
    }
  }
  return box;
}

// ---- Metadata -------------------------------------------------------------------------

struct ScalarSource {
  Reader reader;
  ModelScalarAccessor accessor;
};

bool read_scalar(const void* context, std::uint64_t index, float* value) {
  const auto* source = static_cast<const ScalarSource*>(context);
  // The bound is checked here because the index comes from outside this file, and read_float would
  // not catch it.
  if (index >= source->accessor.count) return false;
  *value = read_float(source->reader, index, 0);
  return true;
}

const ModelScalarAccessor* scalar_source(const tinygltf::Model& m, const tinygltf::Accessor* a, ScalarSource* out) {
  if (a == nullptr) return nullptr;
  out->reader = reader_of(m, *a);
  // The accessor points at its own holder, so the ScalarSource must not be copied or moved, and
  // must outlive the use of the returned pointer. prepare_metadata keeps both as locals for that
  // reason.
  out->accessor.context = out;
  out->accessor.count = a->count;
  out->accessor.scalar = a->type == TINYGLTF_TYPE_SCALAR;
  out->accessor.read = read_scalar;
  return &out->accessor;
}

std::uint32_t prepare_metadata(ModelPreparation* p, const tinygltf::Model& m, const tinygltf::Primitive& primitive,
                               const PreparedGeometry& g, PreparedMetadata* out) {
  *out = PreparedMetadata{};
  // Cleared so that the flag, read after the two calls, tells only about allocations made during
  // them.
  p->outOfSpace = 0;
  ScalarSource clusterSource;
  ScalarSource componentSource;
  const ModelScalarAccessor* clusters =
      scalar_source(m, attribute(m, primitive, "_QORV_VISIBILITY_CLUSTER"), &clusterSource);
  const ModelScalarAccessor* components =
      scalar_source(m, attribute(m, primitive, "_QORV_COMPONENT_GROUP"), &componentSource);
  ModelMeshView mesh;
  mesh.vertices = g.vertices;
  mesh.vertexCount = g.vertexCount;
  mesh.indices = g.indices;
  mesh.indexCount = g.indexCount;
  const MetadataAllocator allocator{p, allocate_for_metadata, release_nothing};
  // Both readers work on the same mesh view, clusters first. Their arrays are carved from the
  // arena and not rewound, because the metadata record keeps pointing at them.
  if (!readModelVisibilityClustersWithAllocator(&mesh, clusters, &allocator) ||
      !readModelComponentRangesWithAllocator(&mesh, clusters, components, &allocator)) {
    return p->outOfSpace != 0 ? kCapacity : kInvalid;
  }
  *out = PreparedMetadata{mesh.clusters, mesh.clusterCount, mesh.ranges, mesh.rangeCount};
  return kOk;
}

// ---- Vertex morph ---------------------------------------------------------------------

constexpr std::uint32_t kRootRank = 0xFFFF'FFFFu;

// Copies the bytes because an offset in the blob need not suit a direct 32-bit load. It does no
// bounds check; callers establish the blob's size first.
std::uint32_t u32_at(const std::uint8_t* bytes, std::uint64_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes + offset, 4);
  return value;
}

struct MorphNode {
  float position[3];
  std::uint32_t parent;
  std::uint32_t rank;
};

// Nodes are 32 bytes each: position at 0, parent at 12, rank at 16. The index must be below
// nodeCount. Widening it before the multiplication keeps the offset in 64 bits.
MorphNode morph_node(const PreparedMorphView& v, std::uint32_t index) {
  const std::uint8_t* at = v.blob + v.nodeTableOffset + std::uint64_t{index} * 32;
  MorphNode n{};
  std::memcpy(n.position, at, 12);
  n.parent = u32_at(at, 12);
  n.rank = u32_at(at, 16);
  return n;
}

// The blob's header, node table and vertex nodes by the morph rules.
bool morph_valid(ModelPreparation* p, const PreparedMorphView& v, const PreparedGeometry& g) {
  // The limits come before any table is touched, so the sizes and loops below stay bounded.
  // Reading offset 28 relies on prepare_morph having ensured 128 bytes.
  if (v.vertexCount != g.vertexCount || v.vertexCount < 1 || v.vertexCount > 65'536 || v.nodeCount < 1 ||
      v.nodeCount > 65'536 || v.rankCount > v.nodeCount || v.depth > 64 || u32_at(v.blob, 28) != 0) {
    return false;
  }
  // The table offset is fixed by the vertex count, rounded up to 16. For 3 vertices it is (128 +
  // 12 + 15) & ~15 = 144, and with 5 nodes the blob must be exactly 144 + 160 = 304 bytes. This
  // exact size is what makes the later node reads stay inside the blob.
  if (v.nodeTableOffset != ((128 + 4 * std::uint64_t{v.vertexCount} + 15) & ~std::uint64_t{15}) ||
      v.blobSize != v.nodeTableOffset + 32 * std::uint64_t{v.nodeCount}) {
    return false;
  }
  const std::uint64_t mark = modelPreparationUsed(p);
  // One byte per rank, plus one so that the request is not empty when each node is a root and
  // rankCount is 0.
  auto* ranksSeen = static_cast<std::uint8_t*>(allocate_flagging(p, v.rankCount + 1));
  // Returns the same false as bad data; prepare_morph tells the two apart through outOfSpace.
  if (ranksSeen == nullptr) return false;
  std::memset(ranksSeen, 0, v.rankCount + 1);
  bool valid = true;
  std::uint32_t nonRoots = 0;
  for (std::uint32_t i = 0; i < v.nodeCount && valid; ++i) {
    const MorphNode n = morph_node(v, i);
    const std::uint8_t* at = v.blob + v.nodeTableOffset + std::uint64_t{i} * 32;
    valid = std::isfinite(n.position[0]) && std::isfinite(n.position[1]) && std::isfinite(n.position[2]) &&
            n.parent < v.nodeCount && u32_at(at, 20) == 0 && u32_at(at, 24) == 0 && u32_at(at, 28) == 0;
    if (!valid) break;
    // A node that names itself as parent is a root. It takes no rank from the pool and is not
    // counted in nonRoots.
    if (n.parent == i) {
      valid = n.rank == kRootRank;
      continue;
    }
    const MorphNode parent = morph_node(v, n.parent);
    // Each rank may be used once, and a node's rank must be lower than its parent's unless the
    // parent is a root. Ranks thus grow along a path, which rules out cycles: a node of rank 2 may
    // hang under rank 5, not the reverse.
    valid = n.rank < v.rankCount && ranksSeen[n.rank] == 0 && (parent.parent == n.parent || n.rank < parent.rank);
    // Two finite positions can still differ by more than a float can hold, for example 3e38 and
    // -3e38, so the step between them is tested as well.
    for (int axis = 0; axis < 3 && valid; ++axis) valid = std::isfinite(parent.position[axis] - n.position[axis]);
    if (valid) ranksSeen[n.rank] = 1;
    ++nonRoots;
  }
  rewindModelPreparation(p, mark);
  // The ranks are distinct and below rankCount, so an equal count means that each rank is used
  // exactly once, without gaps.
  if (!valid || nonRoots != v.rankCount) return false;
  // Ranks rise strictly towards a root, so every walk ends; the deepest
  // node must be exactly `depth` steps from its root.
  std::uint32_t deepest = 0;
  for (std::uint32_t i = 0; i < v.nodeCount; ++i) {
    std::uint32_t steps = 0;
    for (std::uint32_t at = i; morph_node(v, at).parent != at; at = morph_node(v, at).parent) {
      // Stops as soon as a walk exceeds the declared depth, which bounds the work per node to 64
      // steps.
      if (++steps > v.depth) return false;
    }
    deepest = std::max(deepest, steps);
  }
  if (deepest != v.depth) return false;
  // Each vertex names its starting node as a 32-bit index after the 128-byte header, and that node
  // must sit at exactly the vertex's own position.
  for (std::uint64_t i = 0; i < g.vertexCount; ++i) {
    const std::uint32_t node = u32_at(v.blob, 128 + 4 * i);
    if (node >= v.nodeCount) return false;
    const MorphNode n = morph_node(v, node);
    for (int axis = 0; axis < 3; ++axis) {
      // Written as a negated equality so that a NaN on either side would also be refused.
      if (!(n.position[axis] == g.vertices[i * 16 + static_cast<std::uint64_t>(axis)])) return false;
    }
  }
  return true;
}

// The box of a vertex's node and all its ancestors: where the vertex can go.
void reach_of(const PreparedMorphView& v, std::uint32_t node, float box[6]) {
  MorphNode n = morph_node(v, node);
  for (int axis = 0; axis < 3; ++axis) box[axis] = box[3 + axis] = n.position[axis];
  // `node` is the index of `n`, so this ends at the root, whose parent is itself.
  while (n.parent != node) {
    node = n.parent;
    n = morph_node(v, node);
    for (int axis = 0; axis < 3; ++axis) {
      box[axis] = std::fmin(box[axis], n.position[axis]);
      box[3 + axis] = std::fmax(box[3 + axis], n.position[axis]);
    }
  }
}

// Both arrays hold three minimums followed by three maximums. The box can only grow, so calling it
// again with the same input changes nothing.
void grow(float* bounds, const float* box) {
  for (int axis = 0; axis < 3; ++axis) {
    bounds[axis] = std::fmin(bounds[axis], box[axis]);
    bounds[3 + axis] = std::fmax(bounds[3 + axis], box[3 + axis]);
  }
}

bool grow_by_indices(float* bounds, std::uint32_t first, std::uint32_t count, const PreparedGeometry& g,
                     const float* reach) {
  // Added in 64 bits: a `first` near the 32-bit limit would otherwise wrap to a small sum and pass
  // the test.
  if (std::uint64_t{first} + count > g.indexCount) return false;
  for (std::uint64_t i = first; i < std::uint64_t{first} + count; ++i) {
    if (g.indices[i] >= g.vertexCount) return false;
    // `reach` holds six floats per vertex, so the box of vertex 7 starts at element 42.
    grow(bounds, reach + std::uint64_t{g.indices[i]} * 6);
  }
  return true;
}

// Needs p->renderBounds and the metadata to be set already, since it widens both. Without the
// attribute it returns kOk and changes nothing.
std::uint32_t prepare_morph(ModelPreparation* p, const tinygltf::Model& m, const tinygltf::Primitive& primitive,
                            const PreparedGeometry& g, PreparedMetadata* metadata) {
  const tinygltf::Accessor* a = attribute(m, primitive, "_QORV_MORPH_NODE");
  // A null accessor has two meanings here: a missing attribute is fine, while one with a bad
  // accessor index refuses the model.
  if (a == nullptr) return primitive.attributes.count("_QORV_MORPH_NODE") != 0 ? kInvalid : kOk;
  // The accessor is a window on the blob's vertex table: four bytes per vertex, starting right
  // after the 128-byte header. The bytes are later read together as one 32-bit node index, so
  // conversion, normalisation or sparse data would break that view.
  if (a->type != TINYGLTF_TYPE_VEC4 || a->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || a->normalized ||
      a->sparse.isSparse || !a->extensions.empty() || a->byteOffset != 128 || a->count != g.vertexCount ||
      !valid_index(a->bufferView, m.bufferViews)) {
    return kInvalid;
  }
  const tinygltf::BufferView& view = m.bufferViews[static_cast<std::size_t>(a->bufferView)];
  // The blob must be contiguous and start on a 16-byte boundary within the buffer. At least 128
  // bytes are needed because the header is read before the blob's full size is checked.
  if (!view_fits(m, view) || view.byteStride != 0 || !view.extensions.empty() || view.byteOffset % 16 != 0 ||
      m.buffers[static_cast<std::size_t>(view.buffer)].data.empty() || view.byteLength < 128) {
    return kInvalid;
  }
  PreparedMorphView v;
  // Not copied: the view points into the document's buffer, which is one reason the document is
  // kept until the preparation is destroyed.
  v.blob = m.buffers[static_cast<std::size_t>(view.buffer)].data.data() + view.byteOffset;
  v.blobSize = view.byteLength;
  if (std::memcmp(v.blob, "QORVMOR1", 8) != 0) return kInvalid;
  v.vertexCount = u32_at(v.blob, 8);
  v.nodeCount = u32_at(v.blob, 12);
  v.rankCount = u32_at(v.blob, 16);
  v.depth = u32_at(v.blob, 20);
  v.nodeTableOffset = u32_at(v.blob, 24);
  p->outOfSpace = 0;
  if (!morph_valid(p, v, g)) return p->outOfSpace != 0 ? kCapacity : kInvalid;
  float bounds[6];
  // Starts from the current box, so the result still covers the vertices at rest.
  std::memcpy(bounds, p->renderBounds.min, 12);
  std::memcpy(bounds + 3, p->renderBounds.max, 12);
  // With no clusters or ranges to widen, each vertex's reach is used once and can stay on the
  // stack, so no arena space is needed.
  if (metadata->clusterCount == 0 && metadata->rangeCount == 0) {
    for (std::uint64_t i = 0; i < g.vertexCount; ++i) {
      float box[6];
      reach_of(v, u32_at(v.blob, 128 + 4 * i), box);
      grow(bounds, box);
    }
  } else {
    const std::uint64_t mark = modelPreparationUsed(p);
    // Six floats per vertex, 24 bytes. Triangles share vertices, so storing the reach spares
    // walking the same node path again for each index of each cluster and range.
    auto* reach = static_cast<float*>(allocate_flagging(p, g.vertexCount * 24));
    if (reach == nullptr) return kCapacity;
    for (std::uint64_t i = 0; i < g.vertexCount; ++i) {
      reach_of(v, u32_at(v.blob, 128 + 4 * i), reach + i * 6);
      grow(bounds, reach + i * 6);
    }
    bool valid = true;
    for (std::uint64_t c = 0; c < metadata->clusterCount && valid; ++c) {
      // Taken by reference on purpose: the stored record's bounds are widened in place.
      VisibilityClusterRecord& cluster = metadata->visibilityClusters[c];
      valid = grow_by_indices(cluster.bounds, cluster.firstIndex, cluster.indexCount, g, reach);
    }
    for (std::uint64_t r = 0; r < metadata->rangeCount && valid; ++r) {
      ComponentRangeRecord& range = metadata->componentRanges[r];
      valid = grow_by_indices(range.bounds, range.firstIndex, range.indexCount, g, reach);
    }
    rewindModelPreparation(p, mark);
    if (!valid) return kInvalid;
  }
  // Published only after all checks have passed; the earlier returns leave the render bounds and
  // `morph` untouched.
  std::memcpy(p->renderBounds.min, bounds, 12);
  std::memcpy(p->renderBounds.max, bounds + 3, 12);
  p->morph = v;
  return kOk;
}

// ---- Images ---------------------------------------------------------------------------

struct ImageAllocationScope {
  ModelPreparation* preparation = nullptr;
  bool outOfSpace = false;
};

void* image_allocate(void* context, std::size_t size) {
  auto* scope = static_cast<ImageAllocationScope*>(context);
  void* memory = allocateModelPreparationBytes(scope->preparation, size);
  if (memory == nullptr) scope->outOfSpace = true;
  return memory;
}

// The arena cannot grow a block in place, so this takes a new one and copies the smaller of the
// two sizes. The old block keeps its space until prepare_image rewinds. On failure the old block
// stays intact.
void* image_reallocate(void* context, void* memory, std::size_t oldSize, std::size_t newSize) {
  void* grown = image_allocate(context, newSize);
  if (grown != nullptr && memory != nullptr) std::memcpy(grown, memory, oldSize < newSize ? oldSize : newSize);
  return grown;
}

std::uint32_t prepare_image(ModelPreparation* p, const ImageSource& source, PreparedImage* out) {
  *out = PreparedImage{};
  // Keeps the encoded length within the range of a signed 32-bit integer.
  if (source.length > 2'147'483'647ull) return kInvalid;
  ImageAllocationScope scope{p, false};
  const ImageDecoderHooks hooks{&scope, image_allocate, image_reallocate, release_nothing};
  const std::uint64_t mark = modelPreparationUsed(p);
  int width = 0;
  int height = 0;
  std::uint8_t* decoded = nullptr;
  {
    // Installed for this scope only, so the hooks, which refer to the local `scope`, are no longer
    // in use when this function returns.
    const ScopedImageDecoderHooks installed(&hooks);
    decoded = decodeImageRgba(source.bytes, static_cast<std::size_t>(source.length), &width, &height);
  }
  const char* reason = imageDecoderFailureReason();
  if (decoded == nullptr || width <= 0 || height <= 0) {
    // Drops whatever the decoder had carved before it gave up.
    rewindModelPreparation(p, mark);
    const bool outOfMemory = scope.outOfSpace || (reason != nullptr && std::strcmp(reason, "outofmem") == 0);
    return outOfMemory ? kCapacity : kInvalid;
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  // Gives back the decoder's scratch space along with the result, then takes one block of the
  // exact size. A 256 by 128 image needs 131072 bytes. Rewinding does not clear memory, so
  // `decoded` can still be read, but nothing else may be allocated before the copy.
  rewindModelPreparation(p, mark);
  auto* pixels = static_cast<std::uint8_t*>(allocateModelPreparationBytes(p, bytes));
  if (pixels == nullptr) return kCapacity;
  // The new block starts at the first aligned offset after the mark and can overlap `decoded`,
  // hence memmove and not memcpy.
  std::memmove(pixels, decoded, bytes);
  *out = PreparedImage{pixels, bytes, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  return kOk;
}

// ---- Texture slots --------------------------------------------------------------------

std::uint32_t prepare_textures(ModelPreparation* p, const PreparedMaterial& material) {
  const std::int32_t images[4] = {material.baseColorImage, material.normalImage, material.metallicRoughnessImage,
                                  material.emissiveImage};
  const std::uint8_t* defaults[4] = {kDefaultBaseColorTexel, kDefaultNormalTexel, kDefaultMetallicRoughnessTexel,
                                     kDefaultEmissiveTexel};
  constexpr std::uint32_t profiles[4] = {texture_profile::kColor, texture_profile::kNormal, texture_profile::kData,
                                         texture_profile::kColor};
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    // Base colour and emissive use the same colour profile, so an identical source image would
    // give an identical chain; slot 3 then shares the pixels of slot 0. This depends on slot 0
    // being built first.
    if (slot == 3 && images[3] >= 0 && images[3] == images[0]) {
      p->textures[3] = p->textures[0];
      continue;
    }
    const std::uint8_t* pixels = defaults[slot];
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    if (images[slot] >= 0) {
      const PreparedImage& image = p->preparedImages[images[slot]];
      pixels = image.pixels;
      width = image.width;
      height = image.height;
    }
    // Reset per slot, so that the flag read after a failed build speaks of this build alone.
    p->outOfSpace = 0;
    PreparedTextureSlot& out = p->textures[slot];
    out = PreparedTextureSlot{};
    if (!buildTextureRgbaMipChainWithAllocator(pixels, width, height, std::uint64_t{width} * height * 4,
                                               profiles[slot], &out.pixels, &out.byteLength, &out.mipCount,
                                               allocate_for_chain, p)) {
      // The builder writes its outputs through pointers into the slot, so the slot is emptied
      // again after a failure.
      out = PreparedTextureSlot{};
      return p->outOfSpace != 0 ? kCapacity : kInvalid;
    }
    out.width = width;
    out.height = height;
    out.profile = profiles[slot];
  }
  return kOk;
}

// ---- Opening the document -------------------------------------------------------------

void release_block(ModelPreparation* p) {
  if (p == nullptr) return;
  delete p->document;
  p->~ModelPreparation();
  std::free(p);
}

bool dependencies_valid(const ModelDependencyEntry* entries, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const ModelDependencyEntry& e = entries[i];
    if (e.uri == nullptr || e.uriLength == 0 || e.uriLength > kMaxUri || e.data == nullptr || e.dataLength == 0) {
      return false;
    }
    // The parser hands paths over as strings, so a zero byte inside a URI is refused up front
    // rather than left to a doubtful match.
    if (std::memchr(e.uri, 0, static_cast<std::size_t>(e.uriLength)) != nullptr) return false;
    for (std::uint64_t j = 0; j < i; ++j) {
      // Duplicates are refused so that a URI names exactly one entry and the order of the list
      // cannot change the result.
      if (uri_of(entries[j]) == uri_of(e)) return false;
    }
  }
  return true;
}

// The arena copy of an entry's data, made the first time an image names it.
const std::uint8_t* shared_copy(ModelPreparation* p, const Dependencies& d, const ModelDependencyEntry* entry,
                                const std::uint8_t** copies) {
  // The entry must come from d.entries, since its position there is the key into `copies`. Two
  // images with the same URI thus receive the same pointer and cost the arena one copy.
  const std::uint64_t slot = static_cast<std::uint64_t>(entry - d.entries);
  if (copies[slot] == nullptr) {
    auto* copy = static_cast<std::uint8_t*>(allocate_flagging(p, entry->dataLength));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, entry->data, entry->dataLength);
    copies[slot] = copy;
  }
  return copies[slot];
}

// Validates the input, builds the block, parses and checks ranges and image sources. *out is set
// only on success; once the block exists, each failure path releases it.
std::uint32_t open_document(const std::uint8_t* glb, std::uint64_t glbLength,
                            const ModelDependencyEntry* dependencies, std::uint64_t dependencyCount,
                            std::uint64_t capacity, ModelPreparation** out) {
  if (out == nullptr) return kInvalid;
  *out = nullptr;
  if (glb == nullptr || glbLength == 0 || dependencyCount > kMaxDependencies ||
      (dependencies == nullptr && dependencyCount != 0)) {
    return kInvalid;
  }
  if (!dependencies_valid(dependencies, dependencyCount)) return kInvalid;
  // Rounded up to 16 so that the GLB bytes start on an aligned offset; a size of 33 would become
  // 48.
  const std::uint64_t record = (sizeof(ModelPreparation) + 15) & ~std::uint64_t{15};
  // The second test subtracts from capacity rather than adding to record, and is valid because the
  // first test has already run.
  if (capacity < record || glbLength > capacity - record) return kCapacity;
  // The parser takes the length as an unsigned int, so a longer input would be cut short by the
  // cast below.
  if (glbLength > std::numeric_limits<unsigned int>::max()) return kInvalid;
  void* memory = std::malloc(static_cast<std::size_t>(capacity));
  if (memory == nullptr) return kCapacity;
  auto* p = new (memory) ModelPreparation{};
  p->capacity = capacity;
  p->used = record + glbLength;
  // The parser reads this copy, which leaves the caller's GLB bytes unused after this line.
  std::memcpy(base(p) + record, glb, glbLength);

  // The parser's working memory, charged before it runs.
  std::uint64_t charge = kModelDocumentChargeFactor * glbLength;
  for (std::uint64_t i = 0; i < dependencyCount; ++i) charge += dependencies[i].dataLength;
  // The space is reserved and never written: it counts the parser's heap use against the caller's
  // capacity. It is not rewound, so a capacity estimate has to include it.
  if (allocate_flagging(p, charge) == nullptr) {
    release_block(p);
    return kCapacity;
  }

  Dependencies d{dependencies, dependencyCount, false};
  std::uint32_t status = kOk;
  try {
    p->document = new tinygltf::Model();
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(keep_images_encoded, nullptr);
    loader.SetFsCallbacks(tinygltf::FsCallbacks{file_exists, expand_nothing, read_dependency, write_nothing, &d});
    // Keeps the raw extras text, which profile_of hands on to find the material profile.
    loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
    std::string error;
    std::string warning;
    if (!loader.LoadBinaryFromMemory(p->document, &error, &warning, base(p) + record,
                                     static_cast<unsigned int>(glbLength), "")) {
      status = d.missing ? kMissing : kInvalid;
    }
  } catch (const std::bad_alloc&) {
    status = kCapacity;
  } catch (...) {
    status = kInvalid;
  }
  if (status != kOk) {
    release_block(p);
    return status;
  }
  const tinygltf::Model& m = *p->document;
  for (const tinygltf::Buffer& buffer : m.buffers) {
    if (buffer.uri.empty()) continue;
    // Checked again after a good parse, because the parser may have been served through the
    // decoded spelling, while this lookup asks for the document's own bytes.
    if (entry_for(d, buffer.uri) == nullptr) status = kMissing;
  }
  if (status == kOk) {
    for (const tinygltf::Buffer& buffer : m.buffers) {
      const ModelDependencyEntry* entry = buffer.uri.empty() ? nullptr : entry_for(d, buffer.uri);
      // The entry must supply exactly the bytes the loaded buffer holds; a longer or shorter file
      // is refused.
      if (entry != nullptr && entry->dataLength != buffer.data.size()) status = kInvalid;
    }
    if (status == kOk && !ranges_valid(m)) status = kInvalid;
  }
  if (status == kOk && !m.images.empty()) {
    const std::uint64_t copiesMark = modelPreparationUsed(p);
    auto* copies = dependencyCount == 0 ? nullptr
                                        : static_cast<const std::uint8_t**>(
                                              allocate_flagging(p, dependencyCount * sizeof(std::uint8_t*)));
    // One source per image, in document order, so that material image indices can be used on it
    // unchanged.
    p->imageSources = static_cast<ImageSource*>(allocate_flagging(p, m.images.size() * sizeof(ImageSource)));
    if (p->imageSources == nullptr || (dependencyCount != 0 && copies == nullptr)) {
      status = kCapacity;
    } else {
      // shared_copy reads null as "not copied yet", and arena memory is not cleared.
      if (copies != nullptr) std::memset(copies, 0, dependencyCount * sizeof(std::uint8_t*));
      (void)copiesMark;
      for (std::size_t i = 0; i < m.images.size() && status == kOk; ++i) {
        const tinygltf::Image& image = m.images[i];
        ImageSource& source = p->imageSources[i];
        source = ImageSource{};
        if (!image.uri.empty()) {
          const ModelDependencyEntry* entry = entry_for(d, image.uri);
          if (entry == nullptr) {
            status = kMissing;
          } else if (image.bufferView >= 0) {
            status = kInvalid;
          } else if ((source.bytes = shared_copy(p, d, entry, copies)) == nullptr) {
            status = kCapacity;
          } else {
            source.length = entry->dataLength;
          }
        } else if (!valid_index(image.bufferView, m.bufferViews) ||
                   m.bufferViews[static_cast<std::size_t>(image.bufferView)].byteLength == 0) {
          status = kInvalid;
        } else {
          const tinygltf::BufferView& view = m.bufferViews[static_cast<std::size_t>(image.bufferView)];
          // ranges_valid has already placed this view inside its buffer. The bytes are not copied,
          // which ties the source to the document's lifetime.
          source.bytes = m.buffers[static_cast<std::size_t>(view.buffer)].data.data() + view.byteOffset;
          source.length = view.byteLength;
        }
      }
    }
  }
  if (status != kOk) {
    release_block(p);
    return status;
  }
  *out = p;
  return kOk;
}

std::uint32_t profile_of(const tinygltf::Model& m) {
  return modelMaterialProfileFromExtras(m.extras_json_string.data(), m.extras_json_string.size());
}

// Runs on a freshly opened document and stores results in the record as it goes. It does not clean
// up on failure: the caller releases the whole block.
std::uint32_t fill(ModelPreparation* p) {
  const tinygltf::Model& m = *p->document;
  const tinygltf::Node* render = nullptr;
  std::uint64_t boxes = 0;
  for (const tinygltf::Node& node : m.nodes) {
    if (!valid_index(node.mesh, m.meshes)) continue;
    // The first pass only counts boxes, so that their array can be carved in one piece. The first
    // other node with a mesh becomes the render node; further ones are ignored.
    if (starts_with_aabb(node.name)) {
      ++boxes;
    } else if (render == nullptr) {
      render = &node;
    }
  }
  if (render == nullptr) return kInvalid;
  const tinygltf::Primitive* primitive = nullptr;
  // The render mesh must have exactly one primitive, which is why geometry, material and metadata
  // are single records.
  if (const auto& primitives = m.meshes[static_cast<std::size_t>(render->mesh)].primitives; primitives.size() == 1) {
    primitive = &primitives[0];
  } else {
    return kInvalid;
  }
  p->geometryCount = 1;
  if (boxes != 0) {
    p->aabbBounds = static_cast<RenderBoundsRecord*>(allocate_flagging(p, boxes * sizeof(RenderBoundsRecord)));
    if (p->aabbBounds == nullptr) return kCapacity;
    for (const tinygltf::Node& node : m.nodes) {
      // Same condition as in the counting pass, so no more than `boxes` records are written.
      if (!valid_index(node.mesh, m.meshes) || !starts_with_aabb(node.name)) continue;
      if (collision_bounds(m, node, &p->aabbBounds[p->aabbCount]) != kOk) return kInvalid;
      ++p->aabbCount;
    }
  }
  p->geometries = static_cast<PreparedGeometry*>(allocate_flagging(p, sizeof(PreparedGeometry)));
  p->metadata = static_cast<PreparedMetadata*>(allocate_flagging(p, sizeof(PreparedMetadata)));
  p->materials = static_cast<PreparedMaterial*>(allocate_flagging(p, sizeof(PreparedMaterial)));
  if (p->geometries == nullptr || p->metadata == nullptr || p->materials == nullptr) return kCapacity;
  if (!m.images.empty()) {
    p->preparedImages = static_cast<PreparedImage*>(allocate_flagging(p, m.images.size() * sizeof(PreparedImage)));
    if (p->preparedImages == nullptr) return kCapacity;
  }
  const std::uint32_t profile = profile_of(m);
  // Only profiles 1 and 5 take the colour floats from this attribute, and only if it is present.
  // Otherwise the usual vertex colour is read.
  const bool shipSurface = (profile == 1 || profile == 5) && primitive->attributes.count("_SHIP_SURFACE") != 0;
  const char* colourName = shipSurface ? "_SHIP_SURFACE" : "COLOR_0";

  if (prepare_material(m, *primitive, profile, p->materials) != kOk) return kInvalid;
  if (const std::uint32_t status = prepare_geometry(p, m, *primitive, colourName, p->geometries); status != kOk) {
    return status;
  }
  // Must come after the geometry and before the morph step, which starts from this box and widens
  // it.
  p->renderBounds = position_box(*p->geometries);
  if (const std::uint32_t status = prepare_metadata(p, m, *primitive, *p->geometries, p->metadata); status != kOk) {
    return status;
  }
  if (const std::uint32_t status = prepare_morph(p, m, *primitive, *p->geometries, p->metadata); status != kOk) {
    return status;
  }
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    p->preparedImages[i] = PreparedImage{};
  }
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    if (const std::uint32_t status = prepare_image(p, p->imageSources[i], &p->preparedImages[i]); status != kOk) {
      return status;
    }
  }
  if (const std::uint32_t status = prepare_textures(p, *p->materials); status != kOk) return status;
  // The count is published only after each image has been decoded, and `ready` comes last.
  p->imageCount = m.images.size();
  p->ready = 1;
  return kOk;
}


// ---- Baked terrain --------------------------------------------------------------------

template <typename T>
T field(const std::uint8_t* input, std::size_t offset) {
  T value{};
  std::memcpy(&value, input + offset, sizeof(T));
  return value;
}

// The 224-byte terrain record into the terrain description; false when a
// word that must be zero is not.
bool terrain_info(const std::uint8_t* in, BakedTerrainInfo* info) {
  if (field<std::uint32_t>(in, 180) != 0 || field<std::uint32_t>(in, 220) != 0) return false;
  info->materialMode = field<std::uint32_t>(in, 12);
  // Points into the input record, as the arrays read below are the caller's own addresses. All of
  // them must stay valid until the terrain has been prepared.
  info->digest = reinterpret_cast<const char*>(in + 16);
  info->originX = field<std::int64_t>(in, 88);
  info->originZ = field<std::int64_t>(in, 96);
  info->cellSize = field<std::int64_t>(in, 104);
  info->columns = field<std::uint32_t>(in, 112);
  info->rows = field<std::uint32_t>(in, 116);
  info->minimumHeight = field<std::int32_t>(in, 120);
  info->maximumHeight = field<std::int32_t>(in, 124);
  info->heights = field<const std::int32_t*>(in, 128);
  info->normalX = field<const std::int16_t*>(in, 136);
  info->normalY = field<const std::int16_t*>(in, 144);
  info->normalZ = field<const std::int16_t*>(in, 152);
  info->indices = field<const std::uint32_t*>(in, 160);
  info->materialData = field<const std::uint8_t*>(in, 168);
  info->materialDataLength = field<std::uint32_t>(in, 176);
  info->gridSpacing = field<std::uint64_t>(in, 184);
  info->gridColumns = field<std::uint32_t>(in, 192);
  info->gridRows = field<std::uint32_t>(in, 196);
  info->gridData = field<const std::uint8_t*>(in, 200);
  info->gridDataLength = field<std::uint32_t>(in, 208);
  info->vertexCount = field<std::uint32_t>(in, 212);
  info->indexCount = field<std::uint32_t>(in, 216);
  return true;
}

// The image indices 0 to 3 match the order in which terrain_pixels fills preparedImages. A mode
// other than 0 and 2 keeps the normal scale at 0.
void terrain_material(const BakedTerrainInfo& info, PreparedMaterial* m) {
  *m = PreparedMaterial{};
  m->normalScale = 0.0f;
  m->baseColorImage = 0;
  m->normalImage = 1;
  m->metallicRoughnessImage = 2;
  m->emissiveImage = 3;
  if (info.materialMode == 0) {
    const float flat[4] = {0.1f, 0.095f, 0.085f, 1.0f};
    std::memcpy(m->baseColorFactor, flat, sizeof flat);
    m->metallicFactor = 0.04f;
    m->roughnessFactor = 0.88f;
    m->normalScale = 1.0f;
  } else if (info.materialMode == 2) {
    m->normalScale = 1.0f;
    m->materialProfile = 2.0f;
  }
}

// Multiplies in 64 bits. The record is written only when the pixels fit, so a failed image keeps
// its empty default.
std::uint8_t* terrain_image(ModelPreparation* p, std::uint32_t width, std::uint32_t height, PreparedImage* out) {
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  auto* pixels = static_cast<std::uint8_t*>(allocate_flagging(p, bytes));
  if (pixels != nullptr) *out = PreparedImage{pixels, bytes, width, height};
  return pixels;
}

bool terrain_pixels(ModelPreparation* p, const BakedTerrainInfo& info, std::uint64_t texels) {
  // Modes 1 and 2 carry per-point material data and get full-size maps; otherwise a single texel
  // is enough.
  const bool surface = info.materialMode == 1 || info.materialMode == 2;
  const std::uint8_t white[4] = {255, 255, 255, 255};
  std::uint8_t* colour = terrain_image(p, surface ? info.columns : 1, surface ? info.rows : 1, &p->preparedImages[0]);
  std::uint8_t* roughness =
      terrain_image(p, surface ? info.columns : 1, surface ? info.rows : 1, &p->preparedImages[2]);
  const bool normalMap = info.materialMode == 2;
  std::uint8_t* normal =
      terrain_image(p, normalMap ? info.gridColumns : 1, normalMap ? info.gridRows : 1, &p->preparedImages[1]);
  std::uint8_t* emissive = terrain_image(p, 1, 1, &p->preparedImages[3]);
  // One check for all four images, before any pixel is written.
  if (colour == nullptr || roughness == nullptr || normal == nullptr || emissive == nullptr) return false;
  if (surface) {
    for (std::uint64_t i = 0; i < texels; ++i) {
      const std::uint8_t* t = info.materialData + i * 4;
      const std::uint8_t c[4] = {t[0], t[1], t[2], 255};
      // The fourth source byte goes to green, where glTF keeps roughness, and blue, the metalness,
      // is 0. A source of 90, 80, 60, 200 gives colour 90, 80, 60, 255 and roughness 0, 200, 0,
      // 255.
      const std::uint8_t r[4] = {0, t[3], 0, 255};
      std::memcpy(colour + i * 4, c, 4);
      std::memcpy(roughness + i * 4, r, 4);
    }
  } else {
    std::memcpy(colour, white, 4);
    std::memcpy(roughness, white, 4);
  }
  if (normalMap) {
    const std::uint64_t count = std::uint64_t{info.gridColumns} * info.gridRows;
    for (std::uint64_t i = 0; i < count; ++i) {
      // The grid data is packed at 3 bytes per texel and widened to 4: texel 5 is read from byte
      // 15 and written at byte 20.
      const std::uint8_t* t = info.gridData + i * 3;
      const std::uint8_t n[4] = {t[0], t[1], t[2], 255};
      std::memcpy(normal + i * 4, n, 4);
    }
  } else {
    std::memcpy(normal, kDefaultNormalTexel, 4);
  }
  std::memcpy(emissive, kDefaultEmissiveTexel, 4);
  return true;
}

// The terrain counterpart of fill. The description must have passed validation, as sizes and
// pointers are used as given. No document, collision boxes or morph data are set.
std::uint32_t fill_terrain(ModelPreparation* p, const BakedTerrainInfo& info, const BakedTerrainSummary& summary) {
  p->geometries = static_cast<PreparedGeometry*>(allocate_flagging(p, sizeof(PreparedGeometry)));
  p->materials = static_cast<PreparedMaterial*>(allocate_flagging(p, sizeof(PreparedMaterial)));
  p->metadata = static_cast<PreparedMetadata*>(allocate_flagging(p, sizeof(PreparedMetadata)));
  p->preparedImages = static_cast<PreparedImage*>(allocate_flagging(p, 4 * sizeof(PreparedImage)));
  auto* vertices = static_cast<float*>(allocate_flagging(p, std::uint64_t{info.vertexCount} * 64));
  auto* indices = static_cast<std::uint32_t*>(allocate_flagging(p, info.indexCount * 4));
  if (p->geometries == nullptr || p->materials == nullptr || p->metadata == nullptr || p->preparedImages == nullptr ||
      vertices == nullptr || indices == nullptr) {
    return kCapacity;
  }
  if (!writeBakedTerrainVertices(&info, &summary, vertices)) return kInvalid;
  std::memcpy(indices, info.indices, info.indexCount * 4);
  *p->geometries = PreparedGeometry{vertices, info.vertexCount, indices, info.indexCount};
  *p->metadata = PreparedMetadata{};
  terrain_material(info, p->materials);
  // Arena memory is not initialised, so the records are emptied before terrain_pixels fills them.
  for (std::uint32_t i = 0; i < 4; ++i) p->preparedImages[i] = PreparedImage{};
  // The number of material texels is the vertex count: one texel for each grid point.
  if (!terrain_pixels(p, info, info.vertexCount)) return kCapacity;
  if (const std::uint32_t status = prepare_textures(p, *p->materials); status != kOk) return status;
  p->renderBounds = position_box(*p->geometries);
  p->geometryCount = 1;
  p->imageCount = 4;
  p->ready = 1;
  return kOk;
}

std::uint32_t create_terrain(const void* input, std::uint64_t capacity, ModelPreparation** out) {
  return createTerrainPreparation(input, capacity, out);
}

bool readable(const ModelPreparation* p) { return p != nullptr && p->ready == 1; }

std::uint32_t create_compiled(const std::uint8_t* glb, std::uint64_t glbLength, const void* entries,
                              std::uint64_t count, std::uint64_t capacity, ModelPreparation** out) {
  if (out != nullptr) *out = nullptr;
  return prepareCompiledModelAsset(glb, glbLength, static_cast<const CompiledTextureEntry*>(entries), count, capacity,
                                   out);
}

// The exact byte length of a full chain, or 0 when it would not fit 64 bits.
std::uint64_t chain_bytes(std::uint32_t width, std::uint32_t height, std::uint64_t texelBytes) {
  std::uint64_t total = 0;
  const std::uint32_t levels = textureMipLevelCount(width, height);
  for (std::uint32_t k = 0; k < levels; ++k) {
    // Each level halves the size and stops at 1. A 5 by 3 image with levels 5x3, 2x1 and 1x1 has
    // 15 + 2 + 1 = 18 texels, or 72 bytes at 4 bytes each.
    const std::uint64_t w = std::max<std::uint64_t>(1, width >> k);
    const std::uint64_t h = std::max<std::uint64_t>(1, height >> k);
    total += w * h * texelBytes;
  }
  return total;
}

bool halves_finite(const std::uint8_t* bytes, std::uint64_t length) {
  for (std::uint64_t i = 0; i + 1 < length; i += 2) {
    std::uint16_t half = 0;
    std::memcpy(&half, bytes + i, 2);
    // A half float with all five exponent bits set is infinity or NaN. 0x7C00 >> 10 is 31 and is
    // refused; 0x3C00, the value 1, gives 15 and passes.
    if (((half >> 10) & 0x1F) == 0x1F) return false;
  }
  return true;
}

bool compiled_entry_valid(const CompiledTextureEntry& e, const CompiledTextureEntry* previous) {
  // Slots must rise strictly, which rules out duplicates without a separate search.
  if (e.slot > 3 || e.reserved != 0 || (previous != nullptr && e.slot <= previous->slot)) return false;
  if (e.pixels == nullptr || e.width < 1 || e.width > 4096 || e.height < 1 || e.height > 4096 || e.profile > 4) {
    return false;
  }
  // Half-float texels hold four 16-bit channels, so 8 bytes; the other profiles use 4.
  const std::uint64_t texelBytes = e.profile == texture_profile::kHalfFloat ? 8 : 4;
  if (e.mipCount != textureMipLevelCount(e.width, e.height) || e.byteLength != chain_bytes(e.width, e.height, texelBytes)) {
    return false;
  }
  return e.profile != texture_profile::kHalfFloat || halves_finite(e.pixels, e.byteLength);
}

std::uint32_t table_create(const std::uint8_t* glb, std::uint64_t glbLength, const ModelDependencyEntry* entries,
                           std::uint64_t count, std::uint64_t capacity, ModelPreparation** out) {
  // Cleared here because prepareModelAsset writes *out only on success.
  if (out != nullptr) *out = nullptr;
  return prepareModelAsset(glb, glbLength, entries, count, capacity, out);
}

std::uint32_t table_texture(const ModelPreparation* p, std::uint32_t slot, PreparedTextureSlot* out) {
  return modelPreparationTextureAt(p, slot, out);
}

}  // namespace

// ---- The arena --------------------------------------------------------------------------

std::uint64_t modelPreparationUsed(const ModelPreparation* preparation) {
  return preparation == nullptr ? 0 : preparation->used;
}

void rewindModelPreparation(ModelPreparation* preparation, std::uint64_t mark) {
  // Only moves backwards; a mark at or past the current position changes nothing. Whatever was
  // carved after the mark may be overwritten by the next allocation.
  if (preparation != nullptr && mark < preparation->used) preparation->used = mark;
}

void* allocateModelPreparationBytes(ModelPreparation* preparation, std::uint64_t size) {
  if (preparation == nullptr) return nullptr;
  // Rounds up to 16. With 100 bytes used, a request for 20 starts at 112 and leaves 132 used.
  const std::uint64_t start = (preparation->used + 15) & ~std::uint64_t{15};
  // The first test catches wrap-around in the rounding, and the second must hold before the third
  // can subtract. A failed request leaves `used` unchanged.
  if (start < preparation->used || start > preparation->capacity || size > preparation->capacity - start) {
    return nullptr;
  }
  preparation->used = start + size;
  return base(preparation) + start;
}

// ---- Creation ---------------------------------------------------------------------------

std::uint32_t prepareModelAsset(const std::uint8_t* glb, std::uint64_t glbLength,
                                const ModelDependencyEntry* dependencies, std::uint64_t dependencyCount,
                                std::uint64_t capacity, ModelPreparation** out) {
  ModelPreparation* p = nullptr;
  if (const std::uint32_t status = open_document(glb, glbLength, dependencies, dependencyCount, capacity, &p);
      status != kOk) {
    return status;
  }
  std::uint32_t status = kOk;
  try {
    status = fill(p);
  } catch (const std::bad_alloc&) {
    status = kCapacity;
  }
  if (status != kOk) {
    release_block(p);
    return status;
  }
  *out = p;
  return kOk;
}

void destroyModelPreparation(ModelPreparation* preparation) { release_block(preparation); }

std::uint32_t prepareCompiledModelAsset(const std::uint8_t* glb, std::uint64_t glbLength,
                                        const CompiledTextureEntry* entries, std::uint64_t entryCount,
                                        std::uint64_t capacity, ModelPreparation** out) {
  if (out == nullptr) return kInvalid;
  *out = nullptr;
  if (entries == nullptr || entryCount < 1 || entryCount > 4) return kInvalid;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < entryCount; ++i) {
    // All entries are checked before the model is parsed, so bad textures cost no parsing work.
    // Passing the previous entry lets the check enforce slot order.
    if (!compiled_entry_valid(entries[i], i == 0 ? nullptr : &entries[i - 1])) return kInvalid;
    total += entries[i].byteLength;
    if (total > capacity) return kCapacity;
  }
  ModelPreparation* p = nullptr;
  // No dependencies are passed, so a model that names an external file ends with kMissing.
  if (const std::uint32_t status = prepareModelAsset(glb, glbLength, nullptr, 0, capacity, &p); status != kOk) {
    return status;
  }
  for (std::uint64_t i = 0; i < entryCount; ++i) {
    const CompiledTextureEntry& e = entries[i];
    auto* copy = static_cast<std::uint8_t*>(allocateModelPreparationBytes(p, e.byteLength));
    if (copy == nullptr) {
      release_block(p);
      return kCapacity;
    }
    std::memcpy(copy, e.pixels, e.byteLength);
    // Replaces the slot that prepareModelAsset built from the model. The earlier chain stays in
    // the arena, so capacity must hold both. Slots without an entry keep their model texture, even
    // if slot 3 had shared the pixels of slot 0.
    p->textures[e.slot] = PreparedTextureSlot{copy, e.byteLength, e.width, e.height, e.mipCount, e.profile};
  }
  *out = p;
  return kOk;
}

std::uint32_t prepareBakedTerrainAsset(const BakedTerrainInfo* info, std::uint64_t capacity, ModelPreparation** out) {
  if (out == nullptr) return kInvalid;
  *out = nullptr;
  BakedTerrainSummary summary;
  if (info == nullptr || !validateBakedTerrainInfo(info, &summary)) return kInvalid;
  const std::uint64_t record = (sizeof(ModelPreparation) + 15) & ~std::uint64_t{15};
  if (capacity < record) return kCapacity;
  void* memory = std::malloc(static_cast<std::size_t>(capacity));
  if (memory == nullptr) return kCapacity;
  auto* p = new (memory) ModelPreparation{};
  p->capacity = capacity;
  // Unlike the GLB path, nothing is copied or charged up front, so carving starts right after the
  // record.
  p->used = record;
  if (const std::uint32_t status = fill_terrain(p, *info, summary); status != kOk) {
    release_block(p);
    return status;
  }
  *out = p;
  return kOk;
}

std::uint32_t createTerrainPreparation(const void* input, std::uint64_t capacity, ModelPreparation** out) {
  if (out == nullptr) return kInvalid;
  *out = nullptr;
  // Lives only for this call. That is enough, because the vertices, indices and pixels are written
  // into the arena before it returns.
  BakedTerrainInfo info;
  if (input == nullptr || !terrain_info(static_cast<const std::uint8_t*>(input), &info)) return kInvalid;
  return prepareBakedTerrainAsset(&info, capacity, out);
}

// ---- Readers ----------------------------------------------------------------------------

std::uint64_t modelPreparationCapacity(const ModelPreparation* p) { return p == nullptr ? 0 : p->capacity; }
std::uint64_t modelPreparationGeometryCount(const ModelPreparation* p) { return readable(p) ? p->geometryCount : 0; }
std::uint64_t modelPreparationImageCount(const ModelPreparation* p) { return readable(p) ? p->imageCount : 0; }
std::uint64_t modelPreparationBoundsCount(const ModelPreparation* p) { return readable(p) ? p->aabbCount : 0; }

// Like the readers below, it empties *out first, so a failed call does not leave old values
// behind. The returned pointers refer to the block and end with destroyModelPreparation.
std::uint32_t modelPreparationGeometryAt(const ModelPreparation* p, std::uint64_t index, PreparedGeometry* out) {
  if (out == nullptr) return kInvalid;
  *out = PreparedGeometry{};
  if (!readable(p) || index >= p->geometryCount) return kInvalid;
  *out = p->geometries[index];
  return kOk;
}

std::uint32_t modelPreparationPixelsAt(const ModelPreparation* p, std::uint64_t index, PreparedImage* out) {
  if (out == nullptr) return kInvalid;
  *out = PreparedImage{};
  if (!readable(p) || index >= p->imageCount) return kInvalid;
  *out = p->preparedImages[index];
  return kOk;
}

std::uint32_t modelPreparationMaterialAt(const ModelPreparation* p, std::uint64_t index, PreparedMaterial* out) {
  if (out == nullptr) return kInvalid;
  *out = PreparedMaterial{};
  // Materials, like metadata, are stored one per geometry, so the geometry count is the bound.
  if (!readable(p) || index >= p->geometryCount) return kInvalid;
  *out = p->materials[index];
  return kOk;
}

std::uint32_t modelPreparationMetadataAt(const ModelPreparation* p, std::uint64_t index, PreparedMetadata* out) {
  if (out == nullptr) return kInvalid;
  *out = PreparedMetadata{};
  if (!readable(p) || index >= p->geometryCount) return kInvalid;
  *out = p->metadata[index];
  return kOk;
}

std::uint32_t modelPreparationBoundsAt(const ModelPreparation* p, std::uint64_t index, RenderBoundsRecord* out) {
  if (out == nullptr) return kInvalid;
  *out = RenderBoundsRecord{};
  if (!readable(p) || index >= p->aabbCount) return kInvalid;
  *out = p->aabbBounds[index];
  return kOk;
}

std::uint32_t modelPreparationTextureAt(const ModelPreparation* p, std::uint32_t slot, PreparedTextureSlot* out) {
  if (out == nullptr) return kInvalid;
  *out = PreparedTextureSlot{};
  // A slot with no pixels counts as absent, so success means that there is a chain to read.
  if (!readable(p) || slot > 3 || p->textures[slot].pixels == nullptr) return kInvalid;
  *out = p->textures[slot];
  return kOk;
}

std::uint32_t modelPreparationRenderBounds(const ModelPreparation* p, RenderBoundsRecord* out) {
  if (out == nullptr) return kInvalid;
  *out = RenderBoundsRecord{};
  if (!readable(p)) return kInvalid;
  *out = p->renderBounds;
  return kOk;
}

std::uint32_t modelPreparationMorph(const ModelPreparation* p, PreparedMorphView* out) {
  if (out == nullptr) return kInvalid;
  *out = PreparedMorphView{};
  // A model without morph data still gives kOk, with an empty view; callers have to look at the
  // view itself.
  if (!readable(p)) return kInvalid;
  *out = p->morph;
  return kOk;
}

}  // namespace qorv_native

extern "C" const qorv_native::ModelPreparationApiV1* qorvModelPreparationApiV1() {
  using namespace qorv_native;
  // The position of each entry is the contract with callers of this table, so entries must not be
  // reordered. Being static, the table stays valid after the call returns and is the same one each
  // time.
  static const ModelPreparationApiV1 table{1,
                                           120,
                                           table_create,
                                           modelPreparationCapacity,
                                           modelPreparationGeometryCount,
                                           modelPreparationImageCount,
                                           modelPreparationGeometryAt,
                                           modelPreparationPixelsAt,
                                           destroyModelPreparation,
                                           modelPreparationMaterialAt,
                                           modelPreparationMetadataAt,
                                           modelPreparationBoundsCount,
                                           modelPreparationBoundsAt,
                                           table_texture,
                                           create_terrain,
                                           create_compiled};
  return &table;
}
