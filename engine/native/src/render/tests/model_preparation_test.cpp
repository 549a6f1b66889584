// Model preparation from GLB bytes built here: the document rules, the
// dependency binding, the capacity statuses, geometry, emissive groups,
// materials, images and texture slots; and every model the game ships.
#include "qorv_native/model_preparation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

namespace qorv_native {
namespace model_preparation_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
// GLB and BMP headers both need that order.
void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Copies the raw memory of the values, so T has to be a plain type laid out as the file wants it.
// The zero padding after it keeps the next append on a 4-byte boundary: three u16 indices take 6
// bytes and grow to 8.
template <typename T>
void append(Bytes& out, const std::vector<T>& values) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
  out.insert(out.end(), p, p + values.size() * sizeof(T));
  while (out.size() % 4 != 0) out.push_back(0);
}

// A GLB container of `json` and, when not empty, the binary chunk `bin`.
Bytes glb(std::string json, Bytes bin) {
  while (json.size() % 4 != 0) json += ' ';
  while (bin.size() % 4 != 0) bin.push_back(0);
  Bytes out;
  put32(out, 0x46546C67);
  put32(out, 2);
  // The total counts the 12-byte file header, 8 bytes of header for each chunk and the padded
  // chunk bytes. Both parts are padded before this point, so the lengths written here and below
  // agree with what is inserted.
  put32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
  put32(out, static_cast<std::uint32_t>(json.size()));
  put32(out, 0x4E4F534A);
  out.insert(out.end(), json.begin(), json.end());
  // An empty `bin` leaves the second chunk out altogether instead of writing one of length zero;
  // build() relies on this when the buffer lives in a dependency.
  if (!bin.empty()) {
    put32(out, static_cast<std::uint32_t>(bin.size()));
    put32(out, 0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
  }
  return out;
}

// A 2 x 2 24-bit BMP: red, green on the top row, blue, white below.
Bytes bmp2x2() {
  Bytes out = {'B', 'M'};
  // 54 header bytes and two 8-byte rows make 70, the same length build() gives the image's buffer
  // view.
  put32(out, 54 + 16);
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, 2);
  put32(out, 2);  // bottom-up rows
  // Two 16-bit fields written low byte first: one colour plane, then 24 bits per pixel.
  out.push_back(1), out.push_back(0), out.push_back(24), out.push_back(0);
  for (int i = 0; i < 6; ++i) put32(out, 0);
  // A row holds two 3-byte pixels, 6 bytes, and BMP rows are padded to a multiple of 4, hence the
  // two zeros that end each row.
  const std::uint8_t rows[] = {255, 0, 0, 255, 255, 255, 0, 0,  // bottom: blue, white (BGR), padding
                               0, 0, 255, 0, 255, 0, 0, 0};       // top: red, green
  out.insert(out.end(), rows, rows + sizeof rows);
  return out;
}

// One triangle (positions, normals, u16 indices) and optional extras.
struct Triangle {
  // The extent differs on each axis (x 0 to 1, y 0 to 2, z -1 to 0), so a bounds check can tell
  // the axes apart. Several tests, and the node positions of the morph test, depend on these exact
  // values.
  std::vector<float> positions = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 2.0f, -1.0f};
  std::vector<float> colours;  // 4 per vertex when given
  int colourComponents = 4;
  std::vector<std::uint16_t> groups;  // emissive groups, one per vertex
  std::string material;                // the material object, or none
  std::string nodes = R"([{"mesh":0}])";
  // Has to start with a comma, because build() pastes it straight after the first primitive inside
  // the same array.
  std::string extraPrimitive;  // a second primitive, written as given
  std::string bufferUri;       // the buffer lives in a dependency
  bool embeddedImage = false;
  Bytes morph;  // a morph blob, addressed by the morph attribute
  std::string imageUri;  // an external image, used by a second texture too
};

// The buffer is kept beside the container so that a test can hand the same bytes back as a
// dependency entry when the GLB itself carries none.
struct Built {
  Bytes glb;
  Bytes bin;  // the buffer's bytes
};

// Fills `bin` attribute by attribute while the JSON fragments grow beside it, then joins the
// fragments and wraps them with glb(). Accessors are numbered in call order: POSITION is 0, NORMAL
// is 1, optional attributes follow and the indices come last. Without optional attributes the
// indices are therefore accessor 2, which the two-primitive case writes out by hand.
Built build(const Triangle& t) {
  Bytes bin;
  std::string views;
  std::string accessors;
  std::string attributes;
  auto add_view = [&](std::size_t offset, std::size_t length) {
    if (!views.empty()) views += ',';
    views += R"({"buffer":0,"byteOffset":)" + std::to_string(offset) + R"(,"byteLength":)" + std::to_string(length) + '}';
  };
  int accessorCount = 0;
  // Runs apart from the accessor count because an embedded image takes a buffer view but no
  // accessor.
  int viewCount = 0;
  auto add_accessor = [&](const std::string& name, int componentType, const char* type, std::size_t count,
                          const auto& values) {
    // Read before the append, which makes it the start of this data. It is a multiple of 4 because
    // the append before it padded the buffer. The view length below leaves the new padding out, so
    // three u16 values give a view of 6 bytes, not 8.
    const std::size_t offset = bin.size();
    append(bin, values);
    add_view(offset, values.size() * sizeof(values[0]));
    if (!accessors.empty()) accessors += ',';
    accessors += R"({"bufferView":)" + std::to_string(viewCount++) + R"(,"componentType":)" +
                 std::to_string(componentType) + R"(,"count":)" + std::to_string(count) + R"(,"type":")" + type +
                 "\"}";
    // The index data passes an empty name: it needs an accessor but must not appear among the
    // vertex attributes.
    if (!name.empty()) {
      if (!attributes.empty()) attributes += ',';
      attributes += '"' + name + R"(":)" + std::to_string(accessorCount);
    }
    return accessorCount++;
  };
  const std::size_t vertices = t.positions.size() / 3;
  add_accessor("POSITION", 5126, "VEC3", vertices, t.positions);
  std::vector<float> normals;
  for (std::size_t i = 0; i < vertices; ++i) normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
  add_accessor("NORMAL", 5126, "VEC3", vertices, normals);
  if (!t.colours.empty()) {
    add_accessor("COLOR_0", 5126, t.colourComponents == 4 ? "VEC4" : "VEC3", vertices, t.colours);
  }
  if (!t.groups.empty()) add_accessor("_QORV_EMISSIVE_GROUP", 5123, "SCALAR", vertices, t.groups);
  if (!t.morph.empty()) {
    while (bin.size() % 16 != 0) bin.push_back(0);
    // Taken after padding to 16, so the blob starts on a 16-byte boundary and its own 16-byte
    // table alignment also holds inside the buffer.
    const std::size_t offset = bin.size();
    bin.insert(bin.end(), t.morph.begin(), t.morph.end());
    add_view(offset, t.morph.size());
    // The leading comma needs no test here, since POSITION and NORMAL have already been written.
    // The accessor starts 128 bytes into the blob, where morph_blob() puts the node index of each
    // vertex, and reads each 32-bit index as four unsigned bytes.
    accessors += R"(,{"bufferView":)" + std::to_string(viewCount++) +
                 R"(,"byteOffset":128,"componentType":5121,"count":)" + std::to_string(vertices) +
                 R"(,"type":"VEC4"})";
    attributes += R"(,"_QORV_MORPH_NODE":)" + std::to_string(accessorCount++);
  }
  std::vector<std::uint16_t> indices;
  // Indices simply count the vertices, 0, 1, 2, so the vertex count has to fit in 16 bits.
  for (std::size_t i = 0; i < vertices; ++i) indices.push_back(static_cast<std::uint16_t>(i));
  const int indexAccessor = add_accessor("", 5123, "SCALAR", vertices, indices);
  std::string images;
  if (t.embeddedImage) {
    const std::size_t offset = bin.size();
    append(bin, bmp2x2());
    // 70 is the length of the BMP alone; the append has padded the buffer to the next multiple of
    // 4 behind it.
    add_view(offset, 70);
    images = R"(,"images":[{"bufferView":)" + std::to_string(viewCount++) +
             R"(,"mimeType":"image/bmp"}],"textures":[{"source":0}])";
  }
  // Two image objects name the same URI and each gets its own texture, so a test can check that
  // one dependency entry serves both. This replaces the embedded image text if both options are
  // set.
  if (!t.imageUri.empty()) {
    images = R"(,"images":[{"uri":")" + t.imageUri + R"("},{"uri":")" + t.imageUri +
             R"("}],"textures":[{"source":0},{"source":1}])";
  }
  std::string primitive = R"({"attributes":{)" + attributes + R"(},"indices":)" + std::to_string(indexAccessor);
  if (!t.material.empty()) primitive += R"(,"material":0)";
  primitive += '}';
  std::string json = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":)" + t.nodes +
                     R"(,"meshes":[{"primitives":[)" + primitive + t.extraPrimitive + "]}]";
  if (!t.material.empty()) json += R"(,"materials":[)" + t.material + ']';
  json += R"(,"bufferViews":[)" + views + R"(],"accessors":[)" + accessors + ']';
  // The declared length is that of `bin` even when the bytes are not in the container, so a
  // dependency entry can be checked against it.
  json += R"(,"buffers":[{"byteLength":)" + std::to_string(bin.size());
  if (!t.bufferUri.empty()) json += R"(,"uri":")" + t.bufferUri + '"';
  json += "}]" + images + '}';
  Built out;
  out.bin = bin;
  // With a buffer URI the container gets no binary chunk, and the bytes can then come only from a
  // dependency entry.
  out.glb = glb(json, t.bufferUri.empty() ? bin : Bytes{});
  return out;
}

constexpr std::uint64_t kRoomy = 1u << 20;

// Owns the record and destroys it at the end of the scope, also when an assertion leaves the test
// early. It must not be copied, as both copies would destroy the same record. A refused
// preparation leaves the pointer null, which destroy accepts. The status starts at 99, a value no
// test expects, so a call that was not made cannot pass for a success.
struct Prepared {
  std::uint32_t status = 99;
  ModelPreparation* record = nullptr;
  ~Prepared() { destroyModelPreparation(record); }
};

void prepare(const Bytes& bytes, Prepared* out, std::uint64_t capacity = kRoomy,
             const std::vector<ModelDependencyEntry>& entries = {}) {
  // An empty list is passed as a null pointer with a count of zero, so the tests without
  // dependencies also cover that form of the call.
  out->status = prepareModelAsset(bytes.data(), bytes.size(), entries.empty() ? nullptr : entries.data(),
                                  entries.size(), capacity, &out->record);
}

// An entry whose URI text lives for the rest of the run.
ModelDependencyEntry entry(const std::string& uri, const Bytes& data) {
  // A list, because its strings stay where they are when more are added; a vector could move them
  // and leave earlier entries pointing at freed text. Only the URI is kept: `data` is merely
  // pointed at, so the caller's bytes must outlive the entry.
  static std::list<std::string> uris;
  const std::string& kept = uris.emplace_back(uri);
  return ModelDependencyEntry{reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size(), data.data(),
                              data.size()};
}

TEST(ModelPreparation, TriangleWithoutOptionalAttributesGetsTheVertexDefaults) {
  Prepared p;
  prepare(build(Triangle{}).glb, &p);
  ASSERT_EQ(p.status, 0u);
  EXPECT_EQ(modelPreparationCapacity(p.record), kRoomy);
  ASSERT_EQ(modelPreparationGeometryCount(p.record), 1u);
  PreparedGeometry g;
  ASSERT_EQ(modelPreparationGeometryAt(p.record, 0, &g), 0u);
  ASSERT_EQ(g.vertexCount, 3u);
  ASSERT_EQ(g.indexCount, 3u);
  // This is the second vertex, floats 16 to 31 of the array, at 16 floats per vertex. Position (1,
  // 0, 0) comes first, then the normal (0, 0, 1) at float 3. The file supplies nothing for the
  // rest, so floats 6 to 15 are the defaults.
  const float expected[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                              1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(g.vertices[16 + c], expected[c]) << c;
  EXPECT_EQ(g.indices[2], 2u);
  RenderBoundsRecord box;
  ASSERT_EQ(modelPreparationRenderBounds(p.record, &box), 0u);
  // The third vertex, (0, 2, -1), sets both this minimum and the maximum below.
  EXPECT_EQ(box.min[2], -1.0f);
  EXPECT_EQ(box.max[1], 2.0f);
  EXPECT_EQ(modelPreparationBoundsCount(p.record), 0u);
  PreparedMorphView morph;
  EXPECT_EQ(modelPreparationMorph(p.record, &morph), 0u);
  EXPECT_EQ(morph.blob, nullptr);
  // The arena holds everything: the geometry lies inside the block.
  const auto* block = reinterpret_cast<const std::uint8_t*>(p.record);
  // A pointer into the caller's GLB or a separate allocation would fall outside the range from the
  // record's address to that address plus the capacity.
  EXPECT_GE(reinterpret_cast<const std::uint8_t*>(g.vertices), block);
  EXPECT_LT(reinterpret_cast<const std::uint8_t*>(g.indices), block + kRoomy);
}

TEST(ModelPreparation, ColourAlphaFollowsTheColourAttribute) {
  Triangle three;
  three.colours = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
  three.colourComponents = 3;
  Prepared p;
  prepare(build(three).glb, &p);
  ASSERT_EQ(p.status, 0u);
  PreparedGeometry g;
  ASSERT_EQ(modelPreparationGeometryAt(p.record, 0, &g), 0u);
  // Colour starts at float 12 of a vertex, so the second vertex's red is the fourth input value,
  // 0.4. The alpha slot, float 15, is 0 because a three-component colour has no alpha to give.
  EXPECT_EQ(g.vertices[16 + 12], 0.4f);
  EXPECT_EQ(g.vertices[16 + 15], 0.0f);
}

TEST(ModelPreparation, DocumentShapesThatAreRefused) {
  struct Case {
    const char* name;
    Triangle model;
    std::uint32_t status;
  };
  Triangle two;
  // Reuses accessors 0, 1 and 2 of the first primitive, so the primitive is valid by itself and
  // the count of two is what gets the model refused.
  two.extraPrimitive = R"(,{"attributes":{"POSITION":0,"NORMAL":1},"indices":2})";
  Triangle onlyBox;
  // The mesh is used only by a node with the AABB_ name prefix, so no geometry remains to draw.
  onlyBox.nodes = R"([{"mesh":0,"name":"AABB_hull"}])";
  Triangle notFinite;
  // Element 4 is the y of the second vertex.
  notFinite.positions[4] = std::nanf("");
  const std::vector<Case> cases = {
      {"two primitives", two, 1}, {"only a collision box", onlyBox, 1}, {"a position not finite", notFinite, 1}};
  for (const Case& c : cases) {
    Prepared p;
    prepare(build(c.model).glb, &p);
    EXPECT_EQ(p.status, c.status) << c.name;
    EXPECT_EQ(p.record, nullptr) << c.name;
  }
  // Valid glTF JSON, but without the container header the preparation expects.
  const std::string text = R"({"asset":{"version":"2.0"}})";
  Prepared json;
  prepare(Bytes(text.begin(), text.end()), &json);
  EXPECT_EQ(json.status, 1u) << "a JSON text instead of the binary container";
}

TEST(ModelPreparation, CollisionBoxNodesGiveBoundsWithTheirTranslation) {
  Triangle t;
  // Both nodes use the same mesh. The one named with the AABB_ prefix gives the collision bounds,
  // the other keeps the mesh as drawable geometry; without it the model would be refused, as in
  // the test above.
  t.nodes = R"([{"mesh":0,"name":"AABB_front","translation":[1,2,3]},{"mesh":0,"name":"hull"}])";
  Prepared p;
  prepare(build(t).glb, &p);
  ASSERT_EQ(p.status, 0u);
  ASSERT_EQ(modelPreparationBoundsCount(p.record), 1u);
  RenderBoundsRecord box;
  ASSERT_EQ(modelPreparationBoundsAt(p.record, 0, &box), 0u);
  // The extents are the mesh's own and the translation is reported apart from them: max x stays 1
  // instead of moving to 2, and z runs from -1 although the node sits at z 3.
  EXPECT_EQ(box.min[2], -1.0f);
  EXPECT_EQ(box.max[0], 1.0f);
  EXPECT_EQ(box.translation[2], 3.0f);
  // One past the last box. The failing call still writes the record, so the 1 that max x held from
  // the call before becomes 0.
  EXPECT_EQ(modelPreparationBoundsAt(p.record, 1, &box), 1u);
  EXPECT_EQ(box.max[0], 0.0f) << "the out record is zeroed first";
}

TEST(ModelPreparation, BuffersAreBoundToDependencyEntriesByTheirExactUri) {
  Triangle t;
  t.bufferUri = "geometry.bin";
  const Built built = build(t);
  // One byte more than the document's byteLength, so the entry matches by URI and fails on length.
  Bytes longer = built.bin;
  longer.push_back(0);
  const std::string longUri(4097, 'a');
  struct Case {
    const char* name;
    std::vector<ModelDependencyEntry> entries;
    std::uint32_t status;
  };
  // Status 3 means that a file the document needs has no entry; status 1 means that the entries
  // themselves are not acceptable. The last two rows contain the right entry as well, so their
  // refusal comes from the extra one: entries are checked even when the document does not use
  // them.
  const std::vector<Case> cases = {
      {"the exact URI", {entry("geometry.bin", built.bin)}, 0},
      {"one byte off", {entry("geometry.bim", built.bin)}, 3},
      {"no entries", {}, 3},
      {"one byte longer data", {entry("geometry.bin", longer)}, 1},
      {"the same URI twice", {entry("geometry.bin", built.bin), entry("geometry.bin", built.bin)}, 1},
      {"a 4097-byte URI", {entry("geometry.bin", built.bin), entry(longUri, built.bin)}, 1},
      {"a URI with a NUL byte", {entry("geometry.bin", built.bin), entry(std::string("a\0b", 3), built.bin)}, 1},
  };
  for (const Case& c : cases) {
    Prepared p;
    prepare(built.glb, &p, kRoomy, c.entries);
    EXPECT_EQ(p.status, c.status) << c.name;
    // The record is null exactly when the status is not zero, so a caller has nothing to destroy
    // after a refusal.
    EXPECT_EQ(p.record == nullptr, c.status != 0) << c.name;
  }
}

TEST(ModelPreparation, TooSmallACapacityAsksForARetryThatThenSucceeds) {
  const Bytes bytes = build(Triangle{}).glb;
  Prepared tiny;
  prepare(bytes, &tiny, 64);
  EXPECT_EQ(tiny.status, 2u) << "not even the record and the GLB";
  // Room for the record and the GLB, not for the parsed document.
  Prepared small;
  prepare(bytes, &small, 512 + bytes.size());
  EXPECT_EQ(small.status, 2u);
  std::uint64_t capacity = 512 + bytes.size();
  std::uint32_t status = 2;
  // Follows the caller's side of status 2: double the capacity and prepare again from the start.
  // Any other status ends the loop, and the bound on capacity ends it if the retries do not
  // succeed.
  while (status == 2 && capacity < kRoomy) {
    capacity *= 2;
    Prepared retry;
    prepare(bytes, &retry, capacity);
    status = retry.status;
    if (status == 0) {
      // The record reports the capacity it was given, not the amount it used.
      EXPECT_EQ(modelPreparationCapacity(retry.record), capacity);
    }
  }
  EXPECT_EQ(status, 0u);
}

TEST(ModelPreparation, EmissiveGroups) {
  // Blue with alpha 0 on all three vertices. Vertices in an emissive group need that alpha,
  // because the prepared vertex stores the group in the same slot.
  const std::vector<float> marked = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  struct Case {
    const char* name;
    std::vector<float> colours;
    std::vector<std::uint16_t> groups;
    std::uint32_t status;
  };
  // Group 0 means a plain vertex. The last two rows show that the three vertices of a triangle
  // must agree: neither two groups nor a group beside plain vertices is accepted.
  const std::vector<Case> cases = {
      {"one group on the whole triangle", marked, {2, 2, 2}, 0},
      {"a group vertex with alpha 0.5", {0, 0, 1, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0}, {2, 2, 2}, 1},
      {"groups 2 and 3 in one triangle", marked, {2, 3, 2}, 1},
      {"group 2 beside two plain vertices", marked, {2, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    Triangle t;
    t.colours = c.colours;
    t.groups = c.groups;
    Prepared p;
    prepare(build(t).glb, &p);
    ASSERT_EQ(p.status, c.status) << c.name;
    if (c.status != 0) continue;
    PreparedGeometry g;
    ASSERT_EQ(modelPreparationGeometryAt(p.record, 0, &g), 0u);
    // The alpha slot carries the group number negated, so group 2 reads back as -2.
    for (int v = 0; v < 3; ++v) EXPECT_EQ(g.vertices[v * 16 + 15], -2.0f) << c.name;
  }
}

TEST(ModelPreparation, MaterialsFactorsAndRefusals) {
  struct Case {
    const char* name;
    const char* material;
    std::uint32_t status;
  };
  // In the last row the document has no textures at all, so index 3 points at nothing.
  const std::vector<Case> cases = {
      {"mask, no textures", R"({"alphaMode":"MASK","alphaCutoff":0.25,"doubleSided":true})", 0},
      {"an unknown alpha mode", R"({"alphaMode":"CUTOUT"})", 1},
      {"a texture that is not there", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":3}}})", 1},
  };
  for (const Case& c : cases) {
    Triangle t;
    t.material = c.material;
    Prepared p;
    prepare(build(t).glb, &p);
    EXPECT_EQ(p.status, c.status) << c.name;
  }
  Triangle t;
  // Factor and strength are reported separately: the checks below expect 0.25 and 4, not their
  // product 1.
  t.material = R"({"alphaMode":"MASK","alphaCutoff":0.25,"doubleSided":true,"emissiveFactor":[0.5,0.25,0],
      "extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":4}}})";
  Prepared p;
  prepare(build(t).glb, &p);
  ASSERT_EQ(p.status, 0u);
  PreparedMaterial m;
  ASSERT_EQ(modelPreparationMaterialAt(p.record, 0, &m), 0u);
  EXPECT_EQ(m.alphaMode, 1u);
  EXPECT_EQ(m.alphaCutoff, 0.25f);
  EXPECT_EQ(m.doubleSided, 1u);
  EXPECT_EQ(m.emissiveFactor[1], 0.25f);
  EXPECT_EQ(m.emissiveStrength, 4.0f);
  // -1 stands for no image, since 0 is a valid image index.
  EXPECT_EQ(m.baseColorImage, -1);
  // Without textures every slot is its default texel as a one-level chain.
  const std::uint8_t texels[4][4] = {{255, 255, 255, 255}, {128, 128, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}};
  // Slot 0 is base colour, 1 is normal and 3 is emissive, as the image tests show through their
  // materials. Base colour and emissive share profile 1, which lets them share one chain.
  const std::uint32_t profiles[4] = {1, 2, 3, 1};
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    PreparedTextureSlot s;
    ASSERT_EQ(modelPreparationTextureAt(p.record, slot, &s), 0u);
    EXPECT_EQ(s.mipCount, 1u);
    EXPECT_EQ(s.byteLength, 4u);
    EXPECT_EQ(s.profile, profiles[slot]);
    EXPECT_EQ(std::memcmp(s.pixels, texels[slot], 4), 0) << slot;
  }
  // There are four slots, so index 4 is the first one out of range.
  PreparedTextureSlot none;
  EXPECT_EQ(modelPreparationTextureAt(p.record, 4, &none), 1u);
}

TEST(ModelPreparation, EmbeddedImageDecodesTopRowFirstAndFeedsSharedSlots) {
  Triangle t;
  t.embeddedImage = true;
  // Base colour and emissive both name texture 0; the pointer comparison below depends on it.
  t.material = R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}},"emissiveTexture":{"index":0}})";
  Prepared p;
  prepare(build(t).glb, &p);
  ASSERT_EQ(p.status, 0u);
  ASSERT_EQ(modelPreparationImageCount(p.record), 1u);
  PreparedImage image;
  ASSERT_EQ(modelPreparationPixelsAt(p.record, 0, &image), 0u);
  ASSERT_EQ(image.width, 2u);
  ASSERT_EQ(image.byteLength, 16u);
  // The file stores the bottom row first and its pixels as blue, green, red. The decoded image
  // starts with the top row in RGBA order: red, green, then blue, white.
  const std::uint8_t expected[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(image.pixels, expected, 16), 0);
  PreparedTextureSlot base;
  PreparedTextureSlot emissive;
  ASSERT_EQ(modelPreparationTextureAt(p.record, 0, &base), 0u);
  ASSERT_EQ(modelPreparationTextureAt(p.record, 3, &emissive), 0u);
  EXPECT_EQ(base.mipCount, 2u);
  // Level 0 has 2 x 2 texels, 16 bytes, and level 1 has a single texel, 4 bytes, together 20. The
  // levels lie one after the other, so the first 16 bytes are the image itself.
  EXPECT_EQ(base.byteLength, 20u);
  // The same address, not just equal bytes: one image with one profile gives one chain for both
  // slots.
  EXPECT_EQ(emissive.pixels, base.pixels);
  EXPECT_EQ(emissive.profile, 1u);
  EXPECT_EQ(std::memcmp(base.pixels, expected, 16), 0);
}

TEST(ModelPreparation, ImagesRunningOutOfArenaAskForMoreCapacity) {
  Triangle t;
  t.embeddedImage = true;
  t.material = R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})";
  const Bytes bytes = build(t).glb;
  std::uint64_t capacity = 4096;
  std::uint32_t status = 2;
  // The small step makes the arena run out at many different points of the work. The loop stops at
  // the first status other than 2, so a shortfall reported as a refusal would end it with 1 and
  // fail the check below.
  for (; status == 2 && capacity <= kRoomy; capacity += 64) {
    Prepared p;
    prepare(bytes, &p, capacity);
    status = p.status;
  }
  EXPECT_EQ(status, 0u) << "every shortfall on the way up was a capacity status";
}

TEST(ModelPreparation, TableAndReadersOnNullOrUnreadyRecords) {
  const ModelPreparationApiV1* table = qorvModelPreparationApiV1();
  ASSERT_EQ(table, qorvModelPreparationApiV1());
  EXPECT_EQ(table->version, 1u);
  // Pins the layout of the table: an entry added or removed changes the size and fails here.
  EXPECT_EQ(table->size, 120u);
  PreparedGeometry g;
  EXPECT_EQ(table->geometry(nullptr, 0, &g), 1u);
  EXPECT_EQ(table->capacity(nullptr), 0u);
  EXPECT_EQ(table->geometryCount(nullptr), 0u);
  table->destroy(nullptr);
  const Bytes bytes = build(Triangle{}).glb;
  // A made-up address that is not read. It shows that a failing create overwrites the caller's
  // pointer with null instead of leaving it as it was.
  ModelPreparation* record = reinterpret_cast<ModelPreparation*>(std::uintptr_t{16});
  EXPECT_EQ(table->create(bytes.data(), bytes.size(), nullptr, 0, 64, &record), 2u);
  EXPECT_EQ(record, nullptr);
  ASSERT_EQ(table->create(bytes.data(), bytes.size(), nullptr, 0, kRoomy, &record), 0u);
  EXPECT_EQ(table->geometry(record, 1, &g), 1u);
  EXPECT_EQ(table->geometry(record, 0, &g), 0u);
  table->destroy(record);
}


TEST(ModelPreparation, ExternalImagesAreBoundToEntriesAndDecoded) {
  Triangle t;
  // The %20 matters: an entry is matched on the URI bytes as the document writes them, so the same
  // name with a real space finds nothing and gives status 3.
  t.imageUri = "paint%20coat.bmp";
  t.material = R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}},"normalTexture":{"index":1}})";
  const Bytes bytes = build(t).glb;
  const Bytes image = bmp2x2();
  struct Case {
    const char* name;
    std::vector<ModelDependencyEntry> entries;
    std::uint32_t status;
  };
  const std::vector<Case> cases = {
      {"the document's own URI bytes", {entry("paint%20coat.bmp", image)}, 0},
      {"the decoded URI is not the document's", {entry("paint coat.bmp", image)}, 3},
      {"no entry", {}, 3},
  };
  for (const Case& c : cases) {
    Prepared p;
    prepare(bytes, &p, kRoomy, c.entries);
    ASSERT_EQ(p.status, c.status) << c.name;
    if (c.status != 0) continue;
    // Images are counted per image object, so the shared URI still gives two, both decoded from
    // the one entry.
    ASSERT_EQ(modelPreparationImageCount(p.record), 2u);
    PreparedImage first;
    PreparedImage second;
    ASSERT_EQ(modelPreparationPixelsAt(p.record, 0, &first), 0u);
    ASSERT_EQ(modelPreparationPixelsAt(p.record, 1, &second), 0u);
    EXPECT_EQ(first.width, 2u);
    EXPECT_EQ(std::memcmp(first.pixels, second.pixels, 16), 0);
    const std::uint8_t red[4] = {255, 0, 0, 255};
    EXPECT_EQ(std::memcmp(first.pixels, red, 4), 0);
    PreparedTextureSlot normal;
    ASSERT_EQ(modelPreparationTextureAt(p.record, 1, &normal), 0u);
    // The normal slot has its own profile, 2, where base colour has 1.
    EXPECT_EQ(normal.profile, 2u);
    EXPECT_EQ(normal.mipCount, 2u);
  }
}

// ---- Vertex morphs ------------------------------------------------------------------------

struct MorphNodeSpec {
  // Position, then the index of the parent node, then the rank. The root names itself as parent
  // and is marked by a rank of 0xFFFFFFFF.
  float x, y, z;
  std::uint32_t parent;
  std::uint32_t rank;
};

// Lays out a 128-byte header, one 32-bit node index per vertex, then 32 bytes per node starting at
// the next multiple of 16. For 3 vertices that is 128 + 12 = 140, rounded up to 144; with 4 nodes
// the blob has 144 + 128 = 272 bytes.
Bytes morph_blob(std::uint32_t vertexCount, const std::vector<std::uint32_t>& vertexNodes,
                 const std::vector<MorphNodeSpec>& nodes, std::uint32_t rankCount, std::uint32_t depth) {
  const std::uint32_t table = (128 + 4 * vertexCount + 15) & ~15u;
  // Filled with zeros first, because the writes below leave gaps: header bytes 28 to 127 and the
  // last 12 bytes of each node.
  Bytes blob(table + 32 * nodes.size(), 0);
  std::memcpy(blob.data(), "QORVMOR1", 8);
  const std::uint32_t header[5] = {vertexCount, static_cast<std::uint32_t>(nodes.size()), rankCount, depth, table};
  std::memcpy(blob.data() + 8, header, sizeof header);
  std::memcpy(blob.data() + 128, vertexNodes.data(), vertexNodes.size() * 4);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const float position[3] = {nodes[i].x, nodes[i].y, nodes[i].z};
    std::memcpy(blob.data() + table + i * 32, position, 12);
    std::memcpy(blob.data() + table + i * 32 + 12, &nodes[i].parent, 4);
    std::memcpy(blob.data() + table + i * 32 + 16, &nodes[i].rank, 4);
  }
  return blob;
}

TEST(ModelPreparation, MorphHierarchies) {
  constexpr std::uint32_t root = 0xFFFFFFFFu;
  // A root above the triangle, a chain of two under it, and a second child.
  const std::vector<MorphNodeSpec> nodes = {
      {0, 0, 4, 0, root}, {0, 0, 0, 0, 1}, {1, 0, 0, 1, 0}, {0, 2, -1, 0, 2}};
  std::vector<MorphNodeSpec> rankAboveParent = nodes;
  // Node 2 now outranks its parent, node 1, which has rank 1. Node 3 takes the freed rank 0, so
  // the ranks still run from 0 to 2 and only their order is wrong.
  rankAboveParent[2].rank = 2;
  rankAboveParent[3].rank = 0;
  std::vector<MorphNodeSpec> moved = nodes;
  // Node 2 belongs to the second vertex, whose y is 0.
  moved[2].y = 0.5f;
  struct Case {
    const char* name;
    Bytes blob;
    std::uint32_t status;
  };
  // Each refused row changes one thing against the valid one. Node index 4 is one past the end, as
  // the four nodes are numbered 0 to 3.
  const std::vector<Case> cases = {
      {"a valid hierarchy", morph_blob(3, {1, 2, 3}, nodes, 3, 2), 0},
      {"a depth deeper than any node", morph_blob(3, {1, 2, 3}, nodes, 3, 3), 1},
      {"a rank above its non-root parent's", morph_blob(3, {1, 2, 3}, rankAboveParent, 3, 2), 1},
      {"a vertex away from its node", morph_blob(3, {1, 2, 3}, moved, 3, 2), 1},
      {"a node index out of range", morph_blob(3, {1, 2, 4}, nodes, 3, 2), 1},
      {"one rank too many", morph_blob(3, {1, 2, 3}, nodes, 4, 2), 1},
  };
  for (const Case& c : cases) {
    Triangle t;
    t.morph = c.blob;
    Prepared p;
    prepare(build(t).glb, &p);
    ASSERT_EQ(p.status, c.status) << c.name;
    if (c.status != 0) continue;
    PreparedMorphView v;
    ASSERT_EQ(modelPreparationMorph(p.record, &v), 0u);
    EXPECT_EQ(v.nodeCount, 4u);
    EXPECT_EQ(v.depth, 2u);
    EXPECT_EQ(v.blobSize, c.blob.size());
    EXPECT_EQ(std::memcmp(v.blob, c.blob.data(), c.blob.size()), 0);
    RenderBoundsRecord box;
    ASSERT_EQ(modelPreparationRenderBounds(p.record, &box), 0u);
    // The triangle itself ends at z 0; the 4 comes from the root node, so the bounds cover the
    // morph's whole range.
    EXPECT_EQ(box.max[2], 4.0f) << "the vertices can reach their root";
    EXPECT_EQ(box.min[2], -1.0f);
  }
}

// ---- Compiled models ------------------------------------------------------------------------

TEST(CompiledPreparation, EntriesReplaceTheirSlotsAfterTheirChainsAreChecked) {
  const Bytes model = build(Triangle{}).glb;
  // A full chain for 8 x 4 has 32 + 8 + 2 + 1 = 43 texels in four levels. At 4 bytes a texel that
  // is 172 bytes, and at 8 bytes, for four half floats, it is 344.
  const std::vector<std::uint8_t> plain(172, 7);
  std::vector<std::uint8_t> half(344, 0);  // zeros are finite halves
  std::vector<std::uint8_t> infinite = half;
  // Byte 101 is the high byte of the value at bytes 100 and 101, in the middle of the chain, so
  // the check has to look beyond the first texel.
  infinite[101] = 0x7C;  // one value 0x7C00: infinity
  auto texture = [](std::uint32_t slot, const std::vector<std::uint8_t>& bytes, std::uint32_t profile) {
    // The entry only points at `bytes`, so the vectors above must live until the last call that
    // uses it. The three numbers are width, height and level count.
    return CompiledTextureEntry{slot, 0, bytes.data(), bytes.size(), 8, 4, 4, profile};
  };
  struct Case {
    const char* name;
    std::vector<CompiledTextureEntry> entries;
    std::uint32_t status;
  };
  CompiledTextureEntry shortChain = texture(0, plain, 0);
  // Only the declared length changes; the vector still holds 172 bytes.
  shortChain.byteLength = 171;
  CompiledTextureEntry fewerLevels = texture(0, plain, 0);
  // Leaves length and size as they were, so the level count disagrees with the four levels an 8 x
  // 4 chain needs.
  fewerLevels.mipCount = 3;
  // Slots have to come in ascending order, and an empty list is refused: preparing a compiled
  // model without entries is not the same as preparing it plainly.
  const std::vector<Case> cases = {
      {"8x4 plain, 172 bytes", {texture(0, plain, 0)}, 0},
      {"8x4 half floats, 344 bytes", {texture(2, half, 4)}, 0},
      {"one infinite half", {texture(2, infinite, 4)}, 1},
      {"one byte short", {shortChain}, 1},
      {"three levels", {fewerLevels}, 1},
      {"slots 2 then 1", {texture(2, plain, 0), texture(1, plain, 0)}, 1},
      {"no entries", {}, 1},
  };
  for (const Case& c : cases) {
    Prepared p;
    p.status = qorvModelPreparationApiV1()->createCompiled(model.data(), model.size(),
                                                           c.entries.empty() ? nullptr : c.entries.data(),
                                                           c.entries.size(), kRoomy, &p.record);
    ASSERT_EQ(p.status, c.status) << c.name;
    if (c.status != 0) continue;
    const std::uint32_t slot = c.entries[0].slot;
    PreparedTextureSlot replaced;
    ASSERT_EQ(modelPreparationTextureAt(p.record, slot, &replaced), 0u);
    EXPECT_EQ(replaced.width, 8u) << c.name;
    EXPECT_EQ(replaced.mipCount, 4u);
    EXPECT_EQ(replaced.byteLength, c.entries[0].byteLength);
    EXPECT_EQ(replaced.profile, c.entries[0].profile);
    EXPECT_NE(replaced.pixels, c.entries[0].pixels) << "copied into the arena";
    PreparedTextureSlot kept;
    // The accepted rows replace slot 0 or slot 2, so slot 1 is untouched in both and still has its
    // one-texel default.
    ASSERT_EQ(modelPreparationTextureAt(p.record, 1, &kept), 0u);
    EXPECT_EQ(kept.width, 1u) << "a slot no entry names keeps the model's own chain";
  }
  Triangle external;
  external.bufferUri = "geometry.bin";
  const Bytes needsFile = build(external).glb;
  const CompiledTextureEntry one = texture(0, plain, 0);
  ModelPreparation* out = nullptr;
  // This call has no parameter for dependency entries, so a model with an external buffer ends
  // with status 3.
  EXPECT_EQ(prepareCompiledModelAsset(needsFile.data(), needsFile.size(), &one, 1, kRoomy, &out), 3u);
  EXPECT_EQ(prepareCompiledModelAsset(model.data(), model.size(), &one, 1, 100, &out), 2u)
      << "the entries alone exceed the capacity";
}

TEST(ModelPreparation, RootExtrasChooseTheMaterialProfile) {
  struct Case {
    const char* extras;
    float profile;
  };
  const std::vector<Case> cases = {
      {R"({"materialProfile":"ship-surface-v3"})", 5.0f},
      {R"({"other":"x","materialProfile":"linear-radiance-v1"})", 8.0f},
      {R"({"materialProfile":"unknown"})", 0.0f},
  };
  for (const Case& c : cases) {
    Bytes bytes = build(Triangle{}).glb;
    // Give the document its root extras by rewriting the JSON chunk.
    std::uint32_t jsonLength = 0;
    // The JSON length sits right after the 12-byte file header and the text starts at byte 20. The
    // binary data follows after another 8-byte chunk header, which is skipped below.
    std::memcpy(&jsonLength, bytes.data() + 12, 4);
    std::string json(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
    // Goes in just after the opening brace, with a trailing comma because the asset member
    // follows. The text is longer now, so glb() has to build the container again with new lengths
    // and padding.
    json.insert(1, std::string(R"("extras":)") + c.extras + ',');
    const Bytes bin(bytes.begin() + 20 + jsonLength + 8, bytes.end());
    Prepared p;
    prepare(glb(json, bin), &p);
    ASSERT_EQ(p.status, 0u) << c.extras;
    PreparedMaterial m;
    // The document has no material of its own, yet material 0 can be read and carries the profile.
    // An unknown profile name gives 0 and is not an error.
    ASSERT_EQ(modelPreparationMaterialAt(p.record, 0, &m), 0u);
    EXPECT_EQ(m.materialProfile, c.profile) << c.extras;
  }
}

// ---- Baked terrain ------------------------------------------------------------------------

// A flat grid with one raised corner, and its 224-byte terrain record.
struct TerrainGrid {
  std::string digest = std::string(64, 'd');
  std::vector<std::int32_t> heights;
  std::vector<std::int16_t> nx, ny, nz;
  std::vector<std::uint32_t> indices;
  std::vector<std::uint8_t> surface;
  std::vector<std::uint8_t> normalMap;
  std::uint32_t columns = 3;
  std::uint32_t rows = 2;
  std::uint32_t mode = 0;

  // The member defaults are in place before this body runs, so columns and rows can size the
  // arrays.
  TerrainGrid() {
    const std::size_t vertices = std::size_t{columns} * rows;
    heights.assign(vertices, 0);
    // The last vertex is the raised corner. Heights are whole millimetres: 500 reads back as 0.5
    // metres.
    heights[vertices - 1] = 500;
    nx.assign(vertices, 0);
    ny.assign(vertices, 32767);
    nz.assign(vertices, 0);
    for (std::uint32_t r = 0; r + 1 < rows; ++r) {
      for (std::uint32_t c = 0; c + 1 < columns; ++c) {
        const std::uint32_t i = r * columns + c;
        // Two triangles per cell, both turning the same way. With 3 columns the first cell gives
        // 0, 3, 1 and 1, 3, 4, and the second ends in 5, the raised corner. Two cells make 12
        // indices.
        for (const std::uint32_t e : {i, i + columns, i + 1, i + 1, i + columns, i + columns + 1}) indices.push_back(e);
      }
    }
  }
  void with_normal_map() {
    mode = 2;
    // Four bytes per vertex: the first three come back as the colour image and the fourth as the
    // green channel of the roughness image.
    for (std::uint32_t i = 0; i < columns * rows; ++i) surface.insert(surface.end(), {10, 20, 30, 40});
    normalMap.assign(3 * 2 * 3, 0);  // one texel a metre over the 2 x 1 metre grid
    for (std::size_t i = 0; i < normalMap.size(); i += 3) {
      normalMap[i] = 100;
      normalMap[i + 1] = 150;
      normalMap[i + 2] = 250;
    }
  }
  // The record stores addresses of this object's arrays, not their contents. The grid must outlive
  // each use of the record, and with_normal_map() has to be called before it, not after.
  std::array<std::uint8_t, 224> record() const {
    std::array<std::uint8_t, 224> r{};
    // Copies as many bytes as the value's own type has, so the exact integer types in the calls
    // below are part of the layout.
    auto put = [&](std::size_t at, auto value) { std::memcpy(r.data() + at, &value, sizeof value); };
    put(0, std::uint32_t{1});
    put(12, mode);
    std::memcpy(r.data() + 16, digest.data(), 64);
    put(104, std::int64_t{1000});
    put(112, columns);
    put(116, rows);
    put(120, std::int32_t{0});
    put(124, std::int32_t{500});
    put(128, heights.data());
    put(136, nx.data());
    put(144, ny.data());
    put(152, nz.data());
    put(160, indices.data());
    // In mode 0 the surface and normal map fields stay zero from the initialiser.
    if (mode == 2) {
      put(168, surface.data());
      put(176, static_cast<std::uint32_t>(surface.size()));
      put(184, std::uint64_t{1000});
      put(192, std::uint32_t{3});
      put(196, std::uint32_t{2});
      put(200, normalMap.data());
      put(208, static_cast<std::uint32_t>(normalMap.size()));
    }
    put(212, columns * rows);
    put(216, static_cast<std::uint32_t>(indices.size()));
    return r;
  }
};

TEST(TerrainPreparation, FlatMaterialTerrainCarriesOneTexelImages) {
  const TerrainGrid grid;
  const auto record = grid.record();
  Prepared p;
  p.status = qorvModelPreparationApiV1()->createTerrain(record.data(), kRoomy, &p.record);
  ASSERT_EQ(p.status, 0u);
  PreparedGeometry g;
  ASSERT_EQ(modelPreparationGeometryAt(p.record, 0, &g), 0u);
  EXPECT_EQ(g.vertexCount, 6u);
  EXPECT_EQ(g.indexCount, 12u);
  EXPECT_EQ(g.indices[11], 5u);
  RenderBoundsRecord box;
  ASSERT_EQ(modelPreparationRenderBounds(p.record, &box), 0u);
  // Compares the height of the box, not its absolute position.
  EXPECT_EQ(box.max[1] - box.min[1], 0.5f) << "the raised corner, in metres";
  PreparedMaterial m;
  ASSERT_EQ(modelPreparationMaterialAt(p.record, 0, &m), 0u);
  EXPECT_EQ(m.baseColorFactor[1], 0.095f);
  EXPECT_EQ(m.metallicFactor, 0.04f);
  EXPECT_EQ(m.roughnessFactor, 0.88f);
  EXPECT_EQ(m.normalScale, 1.0f);
  EXPECT_EQ(m.materialProfile, 0.0f);
  EXPECT_EQ(m.emissiveImage, 3);
  ASSERT_EQ(modelPreparationImageCount(p.record), 4u);
  // The same four default texels that a model without textures gets in its slots.
  const std::uint8_t texels[4][4] = {{255, 255, 255, 255}, {128, 128, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}};
  for (std::uint32_t i = 0; i < 4; ++i) {
    PreparedImage image;
    ASSERT_EQ(modelPreparationPixelsAt(p.record, i, &image), 0u);
    EXPECT_EQ(image.byteLength, 4u) << i;
    EXPECT_EQ(std::memcmp(image.pixels, texels[i], 4), 0) << i;
    PreparedTextureSlot slot;
    ASSERT_EQ(modelPreparationTextureAt(p.record, i, &slot), 0u);
    EXPECT_EQ(slot.mipCount, 1u);
  }
  PreparedMetadata metadata;
  ASSERT_EQ(modelPreparationMetadataAt(p.record, 0, &metadata), 0u);
  EXPECT_EQ(metadata.clusterCount, 0u);
}

TEST(TerrainPreparation, NormalMapTerrainCarriesSurfaceAndNormalImages) {
  TerrainGrid grid;
  grid.with_normal_map();
  const auto record = grid.record();
  Prepared p;
  p.status = createTerrainPreparation(record.data(), kRoomy, &p.record);
  ASSERT_EQ(p.status, 0u);
  PreparedMaterial m;
  ASSERT_EQ(modelPreparationMaterialAt(p.record, 0, &m), 0u);
  EXPECT_EQ(m.materialProfile, 2.0f);
  EXPECT_EQ(m.normalScale, 1.0f);
  // A factor of 1 leaves the baked vertex colours unchanged, unlike the fixed 0.095 of the flat
  // material.
  EXPECT_EQ(m.baseColorFactor[1], 1.0f);
  PreparedImage colour, normal, roughness;
  ASSERT_EQ(modelPreparationPixelsAt(p.record, 0, &colour), 0u);
  ASSERT_EQ(modelPreparationPixelsAt(p.record, 1, &normal), 0u);
  ASSERT_EQ(modelPreparationPixelsAt(p.record, 2, &roughness), 0u);
  EXPECT_EQ(colour.width, 3u);
  EXPECT_EQ(colour.height, 2u);
  // All three images are compared at byte 20, the sixth and last of the 3 x 2 texels. Alpha is 255
  // in each, and the surface byte 40 appears only in the roughness image.
  const std::uint8_t c[4] = {10, 20, 30, 255};
  const std::uint8_t r[4] = {0, 40, 0, 255};
  const std::uint8_t n[4] = {100, 150, 250, 255};
  EXPECT_EQ(std::memcmp(colour.pixels + 20, c, 4), 0);
  EXPECT_EQ(std::memcmp(roughness.pixels + 20, r, 4), 0);
  EXPECT_EQ(normal.width, 3u);
  EXPECT_EQ(std::memcmp(normal.pixels + 20, n, 4), 0);
  PreparedTextureSlot slot;
  ASSERT_EQ(modelPreparationTextureAt(p.record, 1, &slot), 0u);
  // Halving rounds down, so 3 x 2 goes straight to 1 x 1 and the chain has two levels.
  EXPECT_EQ(slot.mipCount, 2u);
  EXPECT_EQ(slot.profile, 2u);
}

TEST(TerrainPreparation, RefusalsAndCapacity) {
  const TerrainGrid grid;
  struct Case {
    const char* name;
    std::size_t offset;  // a word set to 1, or none
    std::uint64_t capacity;
    std::uint32_t status;
  };
  // Words 180 and 220 are ones that record() leaves at zero, and a value in them is refused. 64
  // bytes cannot hold even the 224-byte record.
  const std::vector<Case> cases = {
      {"the word after the surface length", 180, kRoomy, 1},
      {"the word after the index count", 220, kRoomy, 1},
      {"an index count one short", 0, kRoomy, 1},
      {"a capacity below the record", 0, 64, 2},
      {"a capacity below the vertices", 0, 1024, 2},
  };
  for (const Case& c : cases) {
    auto record = grid.record();
    // Offset 0 means that nothing is changed, so a row cannot use it to alter the record's first
    // word.
    if (c.offset != 0) record[c.offset] = 1;
    // The row is found by its name, so renaming it would send the unchanged record. The count
    // becomes 11, which no longer fits the grid or whole triangles.
    if (std::string(c.name).find("one short") != std::string::npos) {
      const std::uint32_t shorter = static_cast<std::uint32_t>(grid.indices.size() - 1);
      std::memcpy(record.data() + 216, &shorter, 4);
    }
    // A made-up non-null address, to show that both refusals and capacity failures reset the
    // caller's pointer.
    ModelPreparation* out = reinterpret_cast<ModelPreparation*>(std::uintptr_t{16});
    EXPECT_EQ(createTerrainPreparation(record.data(), c.capacity, &out), c.status) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
  }
  ModelPreparation* out = nullptr;
  EXPECT_EQ(createTerrainPreparation(nullptr, kRoomy, &out), 1u);
  // The temporary record lives until the end of the full expression, so its address is valid
  // during the call.
  EXPECT_EQ(createTerrainPreparation(grid.record().data(), kRoomy, nullptr), 1u);
}

// Every GLB model the game ships under assets/models is one the client's
// preparation takes as it is (no external files), with geometry whose
// normals are unit vectors: a model without normals is refused, one with
// zero normals would be drawn unlit.
TEST(ShippedModels, EveryShippedModelIsPreparedWithUnitNormals) {
  // QORV_SOURCE_DIR has to be defined by the build as the root of the source tree.
  const std::filesystem::path models = std::filesystem::path(QORV_SOURCE_DIR) / "assets" / "models";
  std::size_t seen = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(models)) {
    if (!file.is_regular_file() || file.path().extension() != ".glb") continue;
    // Adds the model's path to each failure message inside the loop, which would otherwise not
    // tell which file is at fault.
    SCOPED_TRACE(file.path().lexically_relative(models).generic_string());
    ++seen;
    std::ifstream in(file.path(), std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Prepared p;
    prepare(bytes, &p, 64u << 20);
    ASSERT_EQ(p.status, 0u);
    const std::uint64_t count = modelPreparationGeometryCount(p.record);
    ASSERT_GE(count, 1u);
    for (std::uint64_t g = 0; g < count; ++g) {
      PreparedGeometry geometry;
      ASSERT_EQ(modelPreparationGeometryAt(p.record, g, &geometry), 0u);
      ASSERT_GT(geometry.indexCount, 0u);
      for (std::uint64_t v = 0; v < geometry.vertexCount; ++v) {
        // 16 floats per vertex, with the normal at floats 3 to 5.
        const float* n = geometry.vertices + v * 16 + 3;
        ASSERT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-3f) << "vertex " << v;
      }
    }
  }
  // Guards against a pass with nothing checked: a directory without models would leave the loop
  // empty. The number is a lower bound, so new models do not need a change here, but removing
  // enough of them does.
  EXPECT_GE(seen, 60u) << "the shipped models were not found";
}

}  // namespace
}  // namespace model_preparation_test
}  // namespace qorv_native
