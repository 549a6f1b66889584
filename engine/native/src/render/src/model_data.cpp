// The model data reader: a glTF or GLB file into the CPU-side model the
// render resources upload, with the shared model-image cache.
#include "qorv_native/model_data.h"

#include <tiny_gltf.h>
#include <uthash.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "qorv_native/image_decoder.h"
#include "veva_varu/numeric.h"
#include "veva_varu/sha256.h"

namespace qorv_native {
namespace {

// Vertex and index counts are held in 64 bits and compared with this before narrowing.
constexpr std::uint64_t kMost32 = 0xFFFF'FFFFull;

// ---- The shared model-image cache --------------------------------------------

struct SharedModelImage {
  // 64 hex digits and the terminator, which the string lookups of the hash table need.
  char key[65];
  // The entry owns these pixels. Models get a copy of the struct that points at the same block.
  ModelImageData image;
  // Counts the model image slots that use the entry, so one model using the same image in two
  // slots holds two references.
  std::uint64_t references;
  UT_hash_handle hh;
};

// Head of the hash table, null while it is empty. The table and its counts change without a lock,
// so loading and destroying models must not run at the same time on different threads.
SharedModelImage* sharedModelImages = nullptr;

void sha256_hex(const void* bytes, std::size_t length, char out[65]) {
  const auto digest =
      veva_varu::sha256::digest(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), length));
  const std::string hex = veva_varu::sha256::to_hex(digest);
  // The hex string is 64 characters long, two for each of the 32 digest bytes; the terminator is
  // added by hand.
  std::memcpy(out, hex.data(), 64);
  out[64] = '\0';
}

void release_cache_reference(SharedModelImage* entry) {
  if (entry == nullptr || entry->references == 0) return;
  // The entry stays while another slot still refers to it.
  if (--entry->references != 0) return;
  // Unlinked before it is freed, because the table's links live inside the entry.
  HASH_DEL(sharedModelImages, entry);
  std::free(entry->image.pixels);
  std::free(entry);
}

// ---- Reading accessors -------------------------------------------------------

struct AccessorView {
  const std::uint8_t* data = nullptr;  // element 0
  // Distance in bytes from one element to the next; larger than the element itself when attributes
  // are interleaved.
  std::size_t stride = 0;
  std::size_t available = 0;  // readable elements
  int componentType = 0;
  int components = 0;
  bool normalized = false;
};

int component_count(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    // Matrix and unknown types give 0, which makes the element size 0 and leaves view_of with an
    // empty view.
    default: return 0;
  }
}

// Size of one component. As above, 0 marks a type that is not readable here.
std::size_t component_bytes(int componentType) {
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

// The bytes behind an accessor, or an empty view when it has none that fit.
AccessorView view_of(const tinygltf::Model& model, int index) {
  AccessorView view;
  if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) return view;
  const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
  // The type details are set before the range checks, so even an empty view carries them. A null
  // data pointer is what marks it as empty.
  view.componentType = accessor.componentType;
  view.components = component_count(accessor.type);
  view.normalized = accessor.normalized;
  const std::size_t element = component_bytes(accessor.componentType) * static_cast<std::size_t>(view.components);
  // An accessor without a buffer view also ends up empty; sparse values are not read here.
  if (element == 0 || accessor.bufferView < 0 ||
      static_cast<std::size_t>(accessor.bufferView) >= model.bufferViews.size()) {
    return view;
  }
  const tinygltf::BufferView& bufferView = model.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
  if (bufferView.buffer < 0 || static_cast<std::size_t>(bufferView.buffer) >= model.buffers.size()) return view;
  const std::vector<unsigned char>& bytes = model.buffers[static_cast<std::size_t>(bufferView.buffer)].data;
  // Both offsets count from the start of the buffer, and end is the end of the buffer view, so
  // elements cannot run on into a neighbouring view.
  const std::size_t start = bufferView.byteOffset + accessor.byteOffset;
  const std::size_t end = bufferView.byteOffset + bufferView.byteLength;
  if (end > bytes.size() || start > end) return view;
  // A stride of 0 means tightly packed elements.
  view.stride = bufferView.byteStride != 0 ? bufferView.byteStride : element;
  const std::size_t span = end - start;
  // The last element needs its own bytes but no full stride after it. With a span of 44, stride 16
  // and element size 12 this gives (44 - 12) / 16 + 1 = 3, where 44 / 16 would lose one.
  view.available = span < element ? 0 : (span - element) / view.stride + 1;
  // The view may hold more than the accessor declares, so the declared count is the upper limit.
  view.available = std::min<std::size_t>(view.available, accessor.count);
  view.data = bytes.data() + start;
  return view;
}

// Component `c` of element `i` as glTF defines the conversion to float.
bool read_component(const AccessorView& view, std::size_t i, int c, float* out) {
  // A false return leaves out unchanged, which lets read_geometry keep its default for a missing
  // component.
  if (view.data == nullptr || i >= view.available || c >= view.components) return false;
  const std::uint8_t* p = view.data + i * view.stride + static_cast<std::size_t>(c) * component_bytes(view.componentType);
  switch (view.componentType) {
    // Copied bytewise, since buffer data need not be aligned for a float.
    case TINYGLTF_COMPONENT_TYPE_FLOAT: std::memcpy(out, p, 4); return true;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
      const float v = veva_varu::numeric::u32_to_f32(*p);
      *out = view.normalized ? v / 255.0f : v;
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      // Signed values have one more step below zero than above: -128 / 127 is about -1.008, and
      // the clamp brings it to -1.
      const float v = static_cast<float>(static_cast<std::int8_t>(*p));
      *out = view.normalized ? std::fmax(v / 127.0f, -1.0f) : v;
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t raw = 0;
      std::memcpy(&raw, p, 2);
      const float v = veva_varu::numeric::u32_to_f32(raw);
      *out = view.normalized ? v / 65535.0f : v;
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      std::int16_t raw = 0;
      std::memcpy(&raw, p, 2);
      // The same clamp as for signed bytes: -32768 / 32767 falls just below -1.
      const float v = static_cast<float>(raw);
      *out = view.normalized ? std::fmax(v / 32767.0f, -1.0f) : v;
      return true;
    }
    // Converted without scaling, whether or not the accessor is marked normalized. Large values
    // may round, since a float holds 24 significant bits.
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      std::uint32_t raw = 0;
      std::memcpy(&raw, p, 4);
      *out = veva_varu::numeric::u32_to_f32(raw);
      return true;
    }
    default: return false;
  }
}

bool read_index(const AccessorView& view, std::size_t i, std::uint64_t* out) {
  // An index must be a single component; the switch below then accepts the unsigned integer types
  // and refuses signed and float ones. The result is widened so the caller can do the limit
  // checks.
  if (view.data == nullptr || i >= view.available || view.components != 1) return false;
  const std::uint8_t* p = view.data + i * view.stride;
  switch (view.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: *out = *p; return true;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t raw = 0;
      std::memcpy(&raw, p, 2);
      *out = raw;
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      std::uint32_t raw = 0;
      std::memcpy(&raw, p, 4);
      *out = raw;
      return true;
    }
    default: return false;
  }
}

// A SCALAR attribute as the cluster and range readers see it.
struct ScalarAttribute {
  AccessorView view;
  ModelScalarAccessor accessor;
};

// Callback behind ModelScalarAccessor; context must be the AccessorView that scalar_attribute
// stored there.
bool read_scalar(const void* context, std::uint64_t index, float* value) {
  return read_component(*static_cast<const AccessorView*>(context), static_cast<std::size_t>(index), 0, value);
}

void scalar_attribute(const tinygltf::Model& model, int index, ScalarAttribute* out) {
  out->view = view_of(model, index);
  const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
  // The accessor points into its own struct, so a ScalarAttribute must stay in place, uncopied,
  // while its accessor is in use.
  out->accessor.context = &out->view;
  // This is the declared count, which can exceed what the view can read. Reads beyond the readable
  // part return false.
  out->accessor.count = accessor.count;
  out->accessor.scalar = accessor.type == TINYGLTF_TYPE_SCALAR;
  out->accessor.read = read_scalar;
}

// ---- Failing ----------------------------------------------------------------------

ModelData* refuse(ModelData* model, const char* message) {
  std::fputs(message, stderr);
  // Also frees whatever the half-built model already holds, which works because loadModelData
  // initializes the struct before its first refusal.
  destroyModelData(model);
  return nullptr;
}

int attribute(const tinygltf::Primitive& primitive, const char* name) {
  const auto found = primitive.attributes.find(name);
  // The -1 for a missing attribute can go straight into view_of, which answers with an empty view.
  // Optional attributes therefore need no branch of their own.
  return found == primitive.attributes.end() ? -1 : found->second;
}

// The COLOR attribute of the highest set index.
int last_colour(const tinygltf::Primitive& primitive) {
  int best = -1;
  long bestSet = -1;
  for (const auto& [name, index] : primitive.attributes) {
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    if (name.rfind("COLOR_", 0) != 0) continue;
    char* end = nullptr;
    const long set = std::strtol(name.c_str() + 6, &end, 10);
    // Skips names without digits after the prefix or with trailing text, such as COLOR_1x.
    if (end == name.c_str() + 6 || *end != '\0') continue;
    // Compared as numbers, so COLOR_10 wins over COLOR_9 although it sorts before it as text.
    if (set > bestSet) {
      bestSet = set;
      best = index;
    }
  }
  return best;
}

// Nodes with this prefix become collision boxes in loadModelData; the test is case-sensitive.
bool starts_with_aabb(const std::string& name) { return name.rfind("AABB", 0) == 0; }

// ---- Images -----------------------------------------------------------------------

// The embedded image of one material slot, or the slot's default texel.
bool read_texture_or_default(const tinygltf::Model& model, int textureIndex, ModelImageData* image,
                             const std::uint8_t* defaultTexel, SharedModelImage** entryOut) {
  *entryOut = nullptr;
  const tinygltf::Image* source = nullptr;
  // The path runs from texture to image to buffer view to bytes. A break at one of these steps
  // leaves encoded null and leads to the default texel, not to a failed load.
  if (textureIndex >= 0 && static_cast<std::size_t>(textureIndex) < model.textures.size()) {
    const int imageIndex = model.textures[static_cast<std::size_t>(textureIndex)].source;
    if (imageIndex >= 0 && static_cast<std::size_t>(imageIndex) < model.images.size()) {
      source = &model.images[static_cast<std::size_t>(imageIndex)];
    }
  }
  const tinygltf::BufferView* bufferView = nullptr;
  if (source != nullptr && source->bufferView >= 0 &&
      static_cast<std::size_t>(source->bufferView) < model.bufferViews.size()) {
    bufferView = &model.bufferViews[static_cast<std::size_t>(source->bufferView)];
  }
  const std::uint8_t* encoded = nullptr;
  if (bufferView != nullptr && bufferView->byteLength != 0 && bufferView->buffer >= 0 &&
      static_cast<std::size_t>(bufferView->buffer) < model.buffers.size()) {
    const auto& bytes = model.buffers[static_cast<std::size_t>(bufferView->buffer)].data;
    if (bufferView->byteOffset + bufferView->byteLength <= bytes.size()) encoded = bytes.data() + bufferView->byteOffset;
  }
  // entryOut stays null here, which later tells destroyModelData that the image owns its pixels.
  if (encoded == nullptr) return createDefaultImageData(image, defaultTexel);

  char key[65];
  // The key is taken from the encoded bytes, not the name, so equal images share one entry across
  // slots and models, and a hit skips the decode.
  sha256_hex(encoded, bufferView->byteLength, key);
  SharedModelImage* entry = nullptr;
  HASH_FIND_STR(sharedModelImages, key, entry);
  if (entry != nullptr) {
    // The struct copy below shares the entry's pixels, so this reference has to be counted to keep
    // them alive.
    ++entry->references;
    *image = entry->image;
    *entryOut = entry;
    return true;
  }
  entry = static_cast<SharedModelImage*>(std::calloc(1, sizeof(SharedModelImage)));
  if (entry == nullptr) {
    std::fputs("Failed to allocate the shared model-image cache\n", stderr);
    return false;
  }
  // Until it joins the table the entry belongs to this call alone, so the failure paths below can
  // free it directly.
  std::memcpy(entry->key, key, sizeof key);
  int width = 0;
  int height = 0;
  std::uint8_t* decoded = decodeImageRgba(encoded, bufferView->byteLength, &width, &height);
  // Unlike a missing image, one that is present but does not decode fails the whole model.
  if (decoded == nullptr || width <= 0 || height <= 0) {
    std::printf("Failed to load image resources for %s", source->name.c_str());
    std::fflush(stdout);
    releaseDecodedImage(decoded);
    std::free(entry);
    return false;
  }
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  entry->image.pixels = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (entry->image.pixels == nullptr) {
    std::printf("Failed to allocate image resources memory for %s", source->name.c_str());
    std::fflush(stdout);
    releaseDecodedImage(decoded);
    std::free(entry);
    return false;
  }
  // Moved into a malloc block because release_cache_reference uses std::free, while decoder memory
  // goes back through the thread's hooks.
  std::memcpy(entry->image.pixels, decoded, bytes);
  releaseDecodedImage(decoded);
  entry->image.byteLength = bytes;
  entry->image.width = static_cast<std::uint32_t>(width);
  entry->image.height = static_cast<std::uint32_t>(height);
  std::memcpy(entry->image.key, key, sizeof key);
  // The first reference belongs to the slot being read now.
  entry->references = 1;
  // Added once complete, so a lookup cannot find an entry without pixels. The table keeps pointers
  // into the entry, which must therefore stay at this address.
  HASH_ADD_STR(sharedModelImages, key, entry);
  *image = entry->image;
  *entryOut = entry;
  return true;
}

// Keeps embedded images encoded: the reader decodes them itself, once per
// distinct content.
bool keep_encoded(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  // Reports success without touching the image, since an image loader that fails would make the
  // parse fail.
  return true;
}

// ---- The document -------------------------------------------------------------------

bool read_collision_bounds(const tinygltf::Model& model, const tinygltf::Node& node, RenderBoundsRecord* out) {
  // The node's mesh index must already be checked, as loadModelData does before it collects the
  // boxes.
  const tinygltf::Mesh& mesh = model.meshes[static_cast<std::size_t>(node.mesh)];
  if (mesh.primitives.empty()) return false;
  // The box comes from the first primitive; further ones are not looked at.
  const int position = attribute(mesh.primitives[0], "POSITION");
  if (position < 0 || static_cast<std::size_t>(position) >= model.accessors.size()) return false;
  const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(position)];
  const AccessorView view = view_of(model, position);
  // All positions must be readable here, whereas read_geometry fills gaps with defaults. A gap
  // would silently give a wrong box.
  if (accessor.type != TINYGLTF_TYPE_VEC3 || accessor.count == 0 || view.available < accessor.count) return false;
  *out = RenderBoundsRecord{};
  for (std::size_t i = 0; i < accessor.count; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      float v = 0.0f;
      if (!read_component(view, i, axis, &v) || !std::isfinite(v)) return false;
      // The first vertex sets both limits. Starting from the zeroed record would pull the origin
      // in, so positions from 2 to 5 would give 0 to 5.
      out->min[axis] = i == 0 ? v : std::fmin(out->min[axis], v);
      out->max[axis] = i == 0 ? v : std::fmax(out->max[axis], v);
    }
  }
  // The limits stay in mesh space and the node's translation is stored beside them, not added.
  // Rotation and scale are not read.
  if (node.translation.size() == 3) {
    for (int axis = 0; axis < 3; ++axis) {
      const float t = veva_varu::numeric::f64_to_f32(node.translation[static_cast<std::size_t>(axis)]);
      // Tested after the conversion, so the check covers the float that is stored.
      if (!std::isfinite(t)) return false;
      out->translation[axis] = t;
    }
  }
  return true;
}

void read_material(const tinygltf::Model& model, const tinygltf::Primitive& primitive, ModelData* data,
                   int textures[4]) {
  // -1 means no texture and makes read_texture_or_default use the slot's default texel.
  for (int slot = 0; slot < 4; ++slot) textures[slot] = -1;
  // Without a material the constants keep the values from initializeModelData.
  if (primitive.material < 0 || static_cast<std::size_t>(primitive.material) >= model.materials.size()) return;
  const tinygltf::Material& material = model.materials[static_cast<std::size_t>(primitive.material)];
  ModelMaterialConstants& m = data->material;
  const auto& pbr = material.pbrMetallicRoughness;
  // Limited by both sizes, so a short factor list leaves the remaining channels at their initial
  // values.
  for (std::size_t i = 0; i < 4 && i < pbr.baseColorFactor.size(); ++i) {
    m.baseColorFactor[i] = veva_varu::numeric::f64_to_f32(pbr.baseColorFactor[i]);
  }
  m.metallicFactor = veva_varu::numeric::f64_to_f32(pbr.metallicFactor);
  m.roughnessFactor = veva_varu::numeric::f64_to_f32(pbr.roughnessFactor);
  m.normalScale = veva_varu::numeric::f64_to_f32(material.normalTexture.scale);
  for (std::size_t i = 0; i < 3 && i < material.emissiveFactor.size(); ++i) {
    m.emissiveFactor[i] = veva_varu::numeric::f64_to_f32(material.emissiveFactor[i]);
  }
  const auto strength = material.extensions.find("KHR_materials_emissive_strength");
  // Without the extension or its value, the strength keeps its initial value.
  if (strength != material.extensions.end() && strength->second.Has("emissiveStrength")) {
    m.emissiveStrength =
        veva_varu::numeric::f64_to_f32(strength->second.Get("emissiveStrength").GetNumberAsDouble());
  }
  // MASK is handled like OPAQUE: both give 0.
  data->blend = material.alphaMode == "BLEND" ? 1 : 0;
  // The slot order is base colour, normal, metallic-roughness, emissive. It must match the
  // defaults array in loadModelData.
  textures[0] = pbr.baseColorTexture.index;
  textures[1] = material.normalTexture.index;
  textures[2] = pbr.metallicRoughnessTexture.index;
  textures[3] = material.emissiveTexture.index;
}

// Returns null on success, otherwise the message for refuse. Buffers allocated before a failure
// stay in data and are freed there.
const char* read_geometry(const tinygltf::Model& model, const tinygltf::Primitive& primitive, std::uint32_t profile,
                          ModelData* data) {
  const int position = attribute(primitive, "POSITION");
  const int normal = attribute(primitive, "NORMAL");
  if (position < 0 || normal < 0 || primitive.indices < 0 ||
      static_cast<std::size_t>(position) >= model.accessors.size() ||
      static_cast<std::size_t>(primitive.indices) >= model.accessors.size()) {
    return "Merged model primitive requires POSITION, NORMAL, and indices\n";
  }
  const int texcoord = attribute(primitive, "TEXCOORD_0");
  const int tangent = attribute(primitive, "TANGENT");
  const int surface = attribute(primitive, "_SHIP_SURFACE");
  // Material profiles 1 and 5 put _SHIP_SURFACE in the colour floats when the primitive has it;
  // otherwise the highest colour set goes there.
  const int colour = (profile == 1 || profile == 5) && surface >= 0 ? surface : last_colour(primitive);

  const std::uint64_t vertexCount = model.accessors[static_cast<std::size_t>(position)].count;
  if (vertexCount > kMost32) return "Model exceeds the 32-bit merged-mesh vertex budget\n";
  if (vertexCount != 0) {
    // A vertex is 16 floats of 4 bytes, hence 64. The count was limited to 32 bits above, so the
    // product fits in 64.
    data->vertices = static_cast<float*>(std::malloc(vertexCount * 64));
    if (data->vertices == nullptr) {
      std::fprintf(stderr, "Failed to allocate %s\n", "model vertex data");
      return "";
    }
    data->vertexCount = vertexCount;
    const AccessorView views[5] = {view_of(model, position), view_of(model, normal), view_of(model, texcoord),
                                   view_of(model, tangent), view_of(model, colour)};
    // First float of each attribute within the vertex: position 0, normal 3, texture coordinate 6,
    // tangent 8, colour 12. Together with the widths they fill all 16 floats without a gap.
    constexpr int kOffsets[5] = {0, 3, 6, 8, 12};
    constexpr int kWidths[5] = {3, 3, 2, 4, 4};
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
      float* out = data->vertices + v * 16;
      // Without data the normal is (0, 1, 0), the tangent (1, 0, 0, 1), and the rest 0.
      const float defaults[16] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
      std::memcpy(out, defaults, sizeof defaults);
      for (int a = 0; a < 5; ++a) {
        for (int c = 0; c < kWidths[a]; ++c) {
          float value = 0.0f;
          // Components are replaced one at a time, so a three-component colour keeps the default 0
          // in its fourth float, and vertices beyond a short accessor keep their defaults.
          if (read_component(views[a], static_cast<std::size_t>(v), c, &value)) out[kOffsets[a] + c] = value;
        }
      }
    }
  }

  const std::uint64_t indexCount = model.accessors[static_cast<std::size_t>(primitive.indices)].count;
  if (indexCount > kMost32) return "Model exceeds the 32-bit indexed-draw count budget\n";
  if (indexCount != 0) {
    data->indices = static_cast<std::uint32_t*>(std::malloc(indexCount * 4));
    if (data->indices == nullptr) {
      std::fprintf(stderr, "Failed to allocate %s\n", "model index data");
      return "";
    }
    data->indexCount = indexCount;
    const AccessorView view = view_of(model, primitive.indices);
    for (std::uint64_t i = 0; i < indexCount; ++i) {
      std::uint64_t index = 0;
      // Also fails for an unsupported index type or an accessor shorter than its declared count,
      // under the same message as an index out of range.
      if (!read_index(view, static_cast<std::size_t>(i), &index)) {
        return "Model index references a vertex outside the merged mesh\n";
      }
      if (index > kMost32) return "Model index exceeds the 32-bit merged-mesh budget\n";
      // Valid indices run from 0 to vertexCount - 1: with 24 vertices, 24 is refused. With no
      // vertices, even index 0 is.
      if (index >= vertexCount) return "Model index references a vertex outside the merged mesh\n";
      data->indices[i] = static_cast<std::uint32_t>(index);
    }
  }

  // Declared out here because the accessors passed on below point into these views, which must
  // live until both readers have returned.
  ScalarAttribute clusters;
  ScalarAttribute components;
  const int clusterIndex = attribute(primitive, "_QORV_VISIBILITY_CLUSTER");
  const int componentIndex = attribute(primitive, "_QORV_COMPONENT_GROUP");
  if (clusterIndex >= 0) scalar_attribute(model, clusterIndex, &clusters);
  if (componentIndex >= 0) scalar_attribute(model, componentIndex, &components);
  // A null accessor tells the reader that the primitive lacks the attribute.
  if (!readModelVisibilityClusters(data, clusterIndex >= 0 ? &clusters.accessor : nullptr)) {
    return "Compiled visibility cluster data is invalid\n";
  }
  if (!readModelComponentRanges(data, clusterIndex >= 0 ? &clusters.accessor : nullptr,
                                componentIndex >= 0 ? &components.accessor : nullptr)) {
    return "Compiled component range data is invalid\n";
  }

  const int emissive = attribute(primitive, "_QORV_EMISSIVE_GROUP");
  if (emissive >= 0) {
    const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(emissive)];
    const AccessorView view = view_of(model, emissive);
    // Stricter than the other attributes because the values are copied raw: plain unsigned shorts,
    // one per vertex, with at least 2 bytes between them. Sparse data is refused as view_of does
    // not apply it, and the indices must form whole triangles.
    if (accessor.type != TINYGLTF_TYPE_SCALAR || accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
        accessor.normalized || accessor.sparse.isSparse || accessor.count != vertexCount ||
        view.available < vertexCount || view.stride <= 1 || data->indexCount % 3 != 0) {
      return "Compiled emissive group data is invalid\n";
    }
    std::vector<std::uint16_t> groups(static_cast<std::size_t>(vertexCount));
    // Copied one by one to allow for the stride and for unaligned data.
    for (std::size_t v = 0; v < groups.size(); ++v) std::memcpy(&groups[v], view.data + v * view.stride, 2);
    // Works on the vertex and index buffers built above, so it has to come after both.
    if (!applyModelEmissiveGroups(data->vertices, data->vertexCount, data->indices, data->indexCount, groups.data())) {
      return "Compiled emissive group data is invalid\n";
    }
  }
  return nullptr;
}

}  // namespace

// Overwrites the struct without freeing anything, so it suits fresh memory; use destroyModelData
// for a filled one.
void initializeModelData(ModelData* modelData) {
  if (modelData != nullptr) *modelData = ModelData{};
}

// Makes a 1x1 image that owns its pixels and stays outside the shared cache.
bool createDefaultImageData(ModelImageData* image, const std::uint8_t texel[4]) {
  if (image == nullptr || texel == nullptr) return false;
  *image = ModelImageData{};
  image->pixels = static_cast<std::uint8_t*>(std::malloc(4));
  if (image->pixels == nullptr) {
    std::printf("Failed to allocate image resources memory for 1x1 image");
    std::fflush(stdout);
    return false;
  }
  std::memcpy(image->pixels, texel, 4);
  image->byteLength = 4;
  image->width = 1;
  image->height = 1;
  // Hashes the raw texel, while cached images are keyed by their encoded bytes.
  sha256_hex(texel, 4, image->key);
  return true;
}

// Counts distinct cached images, however many models use them.
std::size_t sharedModelImageEntryCount() { return HASH_COUNT(sharedModelImages); }

std::uint64_t sharedModelImageReferenceCount() {
  std::uint64_t references = 0;
  // Follows the links that the table keeps inside its entries.
  for (SharedModelImage* entry = sharedModelImages; entry != nullptr;
       entry = static_cast<SharedModelImage*>(entry->hh.next)) {
    references += entry->references;
  }
  return references;
}

// Returns a model that the caller frees with destroyModelData, or null on failure. Nothing partly
// loaded is handed out.
ModelData* loadModelData(const char* path) {
  if (path == nullptr) return nullptr;
  tinygltf::TinyGLTF loader;
  // Set before loading, as the parse would otherwise decode embedded images itself.
  loader.SetImageLoader(keep_encoded, nullptr);
  // Keeps the extras as JSON text, which the material profile is read from further down.
  loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
  tinygltf::Model model;
  std::string error;
  std::string warning;
  bool binary = false;
  // The first four bytes choose the loader, not the file extension. A file that cannot be opened
  // or is shorter than that goes to the text loader, which then reports the failure.
  if (std::FILE* file = std::fopen(path, "rb")) {
    char magic[4] = {};
    binary = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "glTF", 4) == 0;
    std::fclose(file);
  }
  const bool parsed = binary ? loader.LoadBinaryFromFile(&model, &error, &warning, path)
                             : loader.LoadASCIIFromFile(&model, &error, &warning, path);
  if (!parsed) {
    std::fprintf(stderr, "Failed to parse GLTF file: %s\n", path);
    return nullptr;
  }

  auto* data = static_cast<ModelData*>(std::malloc(sizeof(ModelData)));
  if (data == nullptr) {
    std::fprintf(stderr, "Failed to allocate %s\n", "model data");
    return nullptr;
  }
  // malloc leaves the memory unset, and refuse frees the struct's pointers, so this must come
  // before the first refusal.
  initializeModelData(data);

  // The render node and the collision boxes.
  const tinygltf::Node* render = nullptr;
  std::vector<const tinygltf::Node*> boxes;
  // In node order, the first node with a valid mesh and no AABB prefix is rendered and later ones
  // are ignored. Nodes without a valid mesh are passed over, even when named as boxes.
  for (const tinygltf::Node& node : model.nodes) {
    if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= model.meshes.size()) continue;
    if (starts_with_aabb(node.name)) {
      boxes.push_back(&node);
    } else if (render == nullptr) {
      render = &node;
    }
  }
  if (render == nullptr) return refuse(data, "glTF contains no renderable mesh node\n");
  const tinygltf::Mesh& mesh = model.meshes[static_cast<std::size_t>(render->mesh)];
  // Geometry and material are read from a single primitive, so a mesh with more would lose parts.
  if (mesh.primitives.size() != 1) {
    return refuse(data, "The production model path requires exactly one merged mesh primitive\n");
  }
  const tinygltf::Primitive& primitive = mesh.primitives[0];
  const std::uint32_t profile =
      modelMaterialProfileFromExtras(model.extras_json_string.data(), model.extras_json_string.size());

  // Reads the profile to choose the colour source, so the profile has to be known first.
  if (const char* failure = read_geometry(model, primitive, profile, data)) return refuse(data, failure);

  int textures[4];
  read_material(model, primitive, data, textures);
  data->material.materialProfile = veva_varu::numeric::u32_to_f32(profile);
  // In the slot order that read_material uses for its textures.
  const std::uint8_t* defaults[4] = {kDefaultBaseColorTexel, kDefaultNormalTexel, kDefaultMetallicRoughnessTexel,
                                     kDefaultEmissiveTexel};
  for (int slot = 0; slot < 4; ++slot) {
    auto* image = static_cast<ModelImageData*>(std::calloc(1, sizeof(ModelImageData)));
    if (image == nullptr) return refuse(data, "Failed to allocate model image data\n");
    SharedModelImage* entry = nullptr;
    if (!read_texture_or_default(model, textures[slot], image, defaults[slot], &entry)) {
      // This image is not attached to the model yet, so it is freed by hand; refuse takes care of
      // the earlier slots.
      std::free(image);
      return refuse(data, "");
    }
    // Image and cache entry are stored together, because destroyModelData looks at the entry to
    // decide who frees the pixels.
    data->images[slot] = image;
    data->imageCacheEntries[slot] = entry;
  }

  if (!boxes.empty()) {
    // A model without box nodes skips this and keeps the initial bounds pointer and count.
    data->aabbBounds = static_cast<RenderBoundsRecord*>(std::calloc(boxes.size(), sizeof(RenderBoundsRecord)));
    if (data->aabbBounds == nullptr) return refuse(data, "Failed to allocate model collision bounds\n");
    data->aabbCount = static_cast<std::uint32_t>(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // One bad box refuses the whole model, so a box is not dropped unnoticed.
      if (!read_collision_bounds(model, *boxes[i], &data->aabbBounds[i])) {
        return refuse(data, "Invalid AABB mesh positions or translation\n");
      }
    }
  }
  return data;
}

// Also accepts a half-built model: std::free ignores null pointers and empty image slots are
// skipped.
void destroyModelData(ModelData* modelData) {
  if (modelData == nullptr) return;
  std::free(modelData->vertices);
  std::free(modelData->indices);
  std::free(modelData->visibilityClusters);
  std::free(modelData->componentRanges);
  for (int slot = 0; slot < 4; ++slot) {
    ModelImageData* image = modelData->images[slot];
    if (image == nullptr) continue;
    auto* entry = static_cast<SharedModelImage*>(modelData->imageCacheEntries[slot]);
    // Cached pixels belong to the entry and go with its last reference. Freeing them here would
    // pull them from under other models.
    if (entry != nullptr) {
      release_cache_reference(entry);
    } else {
      // No entry means a default image, which owns its pixels.
      std::free(image->pixels);
    }
    // The struct is allocated per slot, even when its pixels are shared.
    std::free(image);
  }
  std::free(modelData->aabbBounds);
  std::free(modelData);
}

}  // namespace qorv_native
