// The model data reader: visibility clusters and component ranges over small
// meshes, the material profile of the root extras, emissive groups, and whole
// glTF files read from disk (the built-in cube and files written here) with
// the shared image cache.
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "qorv_native/model_data.h"
#include "qorv_testing/environment.h"

namespace model_data_test {
namespace {

using namespace qorv_native;

// A strip of triangles, each over three fresh vertices, whose per-vertex
// values are given per triangle (or per vertex when `perVertex`).
struct Mesh {
  // Each vertex is 16 floats. The tests below rely on position at 0 to 2, the first texture
  // coordinates from 6, the tangent at 8 to 11 and the colour at 12 to 15.
  std::vector<float> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<float> clusters;
  std::vector<float> components;

  // Triangles share no vertices, so a per-triangle id can be repeated on its three corners without
  // touching a neighbour. Without component ids that array stays empty.
  static Mesh triangles(const std::vector<float>& clusterIds, const std::vector<float>& componentIds = {}) {
    Mesh m;
    for (std::size_t t = 0; t < clusterIds.size(); ++t) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        std::vector<float> vertex(16, 0.0f);
        // Corner c of triangle t sits at (t + c, c, -t), so each triangle has a box that can be
        // worked out by hand: triangle 2 spans x 2 to 4 and y 0 to 2 at z -2.
        vertex[0] = static_cast<float>(t) + static_cast<float>(c);
        vertex[1] = static_cast<float>(c);
        vertex[2] = -static_cast<float>(t);
        m.vertices.insert(m.vertices.end(), vertex.begin(), vertex.end());
        m.indices.push_back(static_cast<std::uint32_t>(t * 3 + c));
        m.clusters.push_back(clusterIds[t]);
        if (!componentIds.empty()) m.components.push_back(componentIds[t]);
      }
    }
    return m;
  }

  // The view borrows the vectors' storage. The mesh must outlive it, and growing the vertices or
  // indices afterwards would leave it pointing at freed memory.
  ModelMeshView view() const {
    ModelMeshView v;
    v.vertices = vertices.data();
    v.vertexCount = vertices.size() / 16;
    v.indices = indices.data();
    v.indexCount = indices.size();
    return v;
  }
};

// Reports a read past the end as a failure instead of touching memory, the way a file accessor can
// fail, and leaves the value alone in that case.
bool read_array(const void* context, std::uint64_t index, float* value) {
  const auto* values = static_cast<const std::vector<float>*>(context);
  if (index >= values->size()) return false;
  *value = (*values)[index];
  return true;
}

// The accessor keeps the address of the vector, not a copy, so the vector must stay alive for as
// long as the accessor is used.
ModelScalarAccessor accessor_of(const std::vector<float>& values) {
  return ModelScalarAccessor{&values, values.size(), true, read_array};
}

// An allocator that counts what is live, so that failures are seen to
// release what they took.
struct CountingAllocator {
  int live = 0;
  static void* allocate(void* context, std::size_t size) {
    ++static_cast<CountingAllocator*>(context)->live;
    return std::malloc(size);
  }
  static void release(void* context, void* memory) {
    --static_cast<CountingAllocator*>(context)->live;
    std::free(memory);
  }
  // The context is this object's address, so the counter must stay in place while the reader or a
  // later release can still call back.
  MetadataAllocator allocator() { return MetadataAllocator{this, allocate, release}; }
};

// Ids must start at 0 and then either stay or rise by one from triangle to triangle. Each is
// compared with the nearest whole number, within a tolerance of 0.0001.
TEST(ModelClusters, RunsOfTriangleIds) {
  struct Row {
    std::vector<float> ids;
    int clusters;  // -1: refused
  };
  const Row rows[] = {
      {{0, 0, 1, 1, 2}, 3},
      {{0, 2}, -1},                 // a step of two
      {{1, 1}, -1},                 // the first cluster is not 0
      {{0, 1, 0}, -1},              // back down
      {{0, 1, 2, 3.00005f}, 4},     // within 0.0001 of 3
      {{0, 1, 2, 3.0002f}, -1},     // too far from 3
      {{-0.0f, 1}, 2},              // negative zero is zero
      {{0, std::nanf("")}, -1},
  };
  for (const Row& row : rows) {
    Mesh mesh = Mesh::triangles(row.ids);
    ModelMeshView view = mesh.view();
    const ModelScalarAccessor ids = accessor_of(mesh.clusters);
    CountingAllocator counting;
    const MetadataAllocator allocator = counting.allocator();
    const bool read = readModelVisibilityClustersWithAllocator(&view, &ids, &allocator);
    EXPECT_EQ(read, row.clusters >= 0) << ::testing::PrintToString(row.ids);
    // A successful read leaves exactly one allocation, the cluster array, which now belongs to the
    // caller. A refused one must leave none, even when the bad id comes only after good triangles.
    EXPECT_EQ(counting.live, read ? 1 : 0);
    if (read) {
      EXPECT_EQ(view.clusterCount, static_cast<std::uint64_t>(row.clusters));
      // Plain free matches the malloc inside the counting allocator. It bypasses the counter,
      // which does not matter because each row starts with a new one.
      std::free(view.clusters);
    } else {
      EXPECT_EQ(view.clusters, nullptr);
    }
  }
}

TEST(ModelClusters, RangesAndBoxesOfTheRuns) {
  Mesh mesh = Mesh::triangles({0, 0, 1, 1, 2});
  ModelMeshView view = mesh.view();
  const ModelScalarAccessor ids = accessor_of(mesh.clusters);
  const MetadataAllocator heap = heapMetadataAllocator();
  ASSERT_TRUE(readModelVisibilityClustersWithAllocator(&view, &ids, &heap));
  ASSERT_EQ(view.clusterCount, 3u);
  // Ranges count indices, not triangles: cluster 0 takes two triangles and so indices 0 to 5,
  // cluster 1 starts at 6 with six more, and cluster 2 has the last three from 12.
  EXPECT_EQ(view.clusters[1].firstIndex, 6u);
  EXPECT_EQ(view.clusters[1].indexCount, 6u);
  EXPECT_EQ(view.clusters[2].firstIndex, 12u);
  EXPECT_EQ(view.clusters[2].indexCount, 3u);
  // Triangles 2 and 3: x from 2 to 5, y 0 to 2, z -3 to -2.
  const float box[6] = {2, 0, -3, 5, 2, -2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(view.clusters[1].bounds[i], box[i]) << i;
  std::free(view.clusters);
}

TEST(ModelClusters, IdLimitsAndMixedTriangles) {
  // 255 is an id; 256 is not; a triangle whose vertices disagree is invalid.
  ModelMeshView view;
  Mesh high = Mesh::triangles({0});
  // The ids are replaced after the mesh is built. The triangle reader is called directly because
  // the cluster reader would already refuse 255 as a first cluster, which hides the upper limit on
  // a single id.
  high.clusters = {255, 255, 255};
  std::uint32_t id = 0;
  EXPECT_TRUE(readModelTriangleId(high.view(), accessor_of(high.clusters), 0, &id));
  EXPECT_EQ(id, 255u);
  high.clusters = {256, 256, 256};
  EXPECT_FALSE(readModelTriangleId(high.view(), accessor_of(high.clusters), 0, &id));
  Mesh mixed = Mesh::triangles({4});
  // Two corners say 4 and one says 5. The id has to be the same on all three, with no majority or
  // first-corner rule.
  mixed.clusters = {4, 4, 5};
  EXPECT_FALSE(readModelTriangleId(mixed.view(), accessor_of(mixed.clusters), 0, &id));

  // 257 runs are too many; 256 are fine.
  std::vector<float> ids;
  for (int i = 0; i < 257; ++i) ids.push_back(static_cast<float>(i % 256));
  // The remainder above made this last id 0, a step back from 255 that would be refused for the
  // wrong reason. Set to 255 it extends the last run.
  ids[256] = 255;  // a 257th triangle, still cluster 255: 256 runs
  Mesh many = Mesh::triangles(ids);
  view = many.view();
  ModelScalarAccessor accessor = accessor_of(many.clusters);
  const MetadataAllocator heap = heapMetadataAllocator();
  ASSERT_TRUE(readModelVisibilityClustersWithAllocator(&view, &accessor, &heap));
  EXPECT_EQ(view.clusterCount, 256u);
  std::free(view.clusters);
  // An index count that is not whole triangles, a missing allocator.
  view = many.view();
  // 257 triangles have 771 indices; 770 leaves a triangle with two corners.
  view.indexCount -= 1;
  EXPECT_FALSE(readModelVisibilityClustersWithAllocator(&view, &accessor, &heap));
  view = many.view();
  EXPECT_FALSE(readModelVisibilityClustersWithAllocator(&view, &accessor, nullptr));
  // Without an accessor: success, no clusters.
  EXPECT_TRUE(readModelVisibilityClustersWithAllocator(&view, nullptr, &heap));
  EXPECT_EQ(view.clusterCount, 0u);
}

TEST(ModelRanges, ANewRangeWhereverClusterOrComponentChanges) {
  // Components 5, 1, 5 within one cluster are three ranges; then a new
  // cluster with the same component starts a fourth.
  Mesh mesh = Mesh::triangles({0, 0, 0, 1}, {5, 1, 5, 5});
  ModelMeshView view = mesh.view();
  const ModelScalarAccessor clusters = accessor_of(mesh.clusters);
  const ModelScalarAccessor components = accessor_of(mesh.components);
  CountingAllocator counting;
  const MetadataAllocator allocator = counting.allocator();
  ASSERT_TRUE(readModelComponentRangesWithAllocator(&view, &clusters, &components, &allocator));
  ASSERT_EQ(view.rangeCount, 4u);
  // Each row holds first index, index count, cluster and component. The two stretches of component
  // 5 in cluster 0 stay apart because a range must be contiguous in the index buffer.
  const std::uint32_t expected[4][4] = {{0, 3, 0, 5}, {3, 3, 0, 1}, {6, 3, 0, 5}, {9, 3, 1, 5}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(view.ranges[i].firstIndex, expected[i][0]);
    EXPECT_EQ(view.ranges[i].indexCount, expected[i][1]);
    EXPECT_EQ(view.ranges[i].cluster, expected[i][2]);
    EXPECT_EQ(view.ranges[i].component, expected[i][3]);
  }
  // Released through the allocator that made it, so the counter returns to 0 and the refusals
  // below can be checked against that.
  allocator.release(allocator.context, view.ranges);
  EXPECT_EQ(counting.live, 0);

  // Component 64 is out of range; components need clusters.
  Mesh wide = Mesh::triangles({0}, {64});
  view = wide.view();
  const ModelScalarAccessor wideClusters = accessor_of(wide.clusters);
  const ModelScalarAccessor wideComponents = accessor_of(wide.components);
  EXPECT_FALSE(readModelComponentRangesWithAllocator(&view, &wideClusters, &wideComponents, &allocator));
  // Cluster ids are required here, whereas the cluster reader takes a missing accessor as success.
  EXPECT_FALSE(readModelComponentRangesWithAllocator(&view, nullptr, &components, &allocator));
  EXPECT_EQ(counting.live, 0);
}

TEST(ModelRules, MaterialProfileFromTheRootExtras) {
  struct Row {
    const char* extras;
    std::uint32_t profile;
  };
  // Profile 0 means that nothing matched. The second row holds a closing brace inside a nested
  // string, which must not end the object early, and in the third the key appears twice and the
  // later value wins.
  const Row rows[] = {
      {R"({"materialProfile":"ship-surface-v2"})", 1},
      {R"( { "a" : [1, {"b": "}"}], "materialProfile" : "compiled-deck-v1" })", 6},
      {R"({"materialProfile":"linear-radiance-v1","materialProfile":"ship-surface-v3"})", 8},
      {R"({"materialProfile":"unknown"})", 0},
      {R"({"material\u0050rofile":"ship-surface-v1"})", 0},  // an escaped key does not match
      {R"({"materialProfile":"ship-surface\u002dv1"})", 0},  // nor an escaped value
      {R"({"x":"\q","materialProfile":"ship-surface-v1"})", 0},  // a malformed escape ends the scan
      {R"({"materialProfile" "ship-surface-v1"})", 0},
      {R"(["materialProfile"])", 0},
      {R"({"n":12,"materialProfile":"compiled-coated-industrial-v1"})", 7},
  };
  for (const Row& row : rows) {
    // The length is passed along with the text, so the reader is told where the extras end.
    EXPECT_EQ(modelMaterialProfileFromExtras(row.extras, std::strlen(row.extras)), row.profile) << row.extras;
  }
}

TEST(ModelRules, EmissiveGroupsMarkWholeTriangles) {
  Mesh mesh = Mesh::triangles({0, 0});
  // Applying a group needs vertices coloured pure blue, so both triangles get that first; the
  // group table then selects just the first of them.
  for (std::size_t v = 0; v < 6; ++v) mesh.vertices[v * 16 + 14] = 1.0f;  // colour (0, 0, 1, 0)
  const std::vector<std::uint16_t> groups = {2, 2, 2, 0, 0, 0};
  ASSERT_TRUE(applyModelEmissiveGroups(mesh.vertices.data(), 6, mesh.indices.data(), 6, groups.data()));
  // The group number is stored negated in the colour's fourth float: group 2 becomes -2, while
  // group 0 leaves the 0 that was there.
  EXPECT_EQ(mesh.vertices[15], -2.0f);
  EXPECT_EQ(mesh.vertices[3 * 16 + 15], 0.0f);
  // A group on part of a triangle, or a vertex that is not blue, is refused.
  Mesh split = Mesh::triangles({0});
  for (std::size_t v = 0; v < 3; ++v) split.vertices[v * 16 + 14] = 1.0f;
  // One corner in group 1 and two in none cannot be expressed per triangle, so the whole call
  // fails.
  const std::vector<std::uint16_t> partial = {1, 0, 0};
  EXPECT_FALSE(applyModelEmissiveGroups(split.vertices.data(), 3, split.indices.data(), 3, partial.data()));
  // Here all three corners agree on the group but the colour is still black, so only the colour
  // rule can cause the refusal.
  Mesh plain = Mesh::triangles({0});
  const std::vector<std::uint16_t> all = {1, 1, 1};
  EXPECT_FALSE(applyModelEmissiveGroups(plain.vertices.data(), 3, plain.indices.data(), 3, all.data()));
}

// ---- Whole files ------------------------------------------------------------

const std::filesystem::path kAssets = std::filesystem::path(QORV_SOURCE_DIR) / "assets";

// A one-triangle GLB with two texture-coordinate sets and, when `png` is
// given, that image embedded as the base colour texture.
void write_model(const std::filesystem::path& path, const std::vector<unsigned char>& png) {
  tinygltf::Model model;
  tinygltf::Buffer buffer;
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  // The two coordinate sets hold clearly different values, so a loaded vertex shows which set was
  // read.
  const float uv0[6] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  const float uv1[6] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
  // Only the first three indices, 6 bytes, are appended below; the fourth is not written to the
  // file.
  const std::uint16_t indices[4] = {0, 1, 2, 0};
  // Returns where the data starts, then pads the buffer to a multiple of 4 so that the next block
  // starts aligned, as glTF asks of float data. The views keep the unpadded lengths.
  const auto append = [&buffer](const void* data, std::size_t bytes) {
    const std::size_t at = buffer.data.size();
    buffer.data.insert(buffer.data.end(), static_cast<const unsigned char*>(data),
                       static_cast<const unsigned char*>(data) + bytes);
    while (buffer.data.size() % 4 != 0) buffer.data.push_back(0);
    return at;
  };
  const auto view = [&model](std::size_t offset, std::size_t length) {
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = offset;
    v.byteLength = length;
    model.bufferViews.push_back(v);
    return static_cast<int>(model.bufferViews.size() - 1);
  };
  // Like the view helper, this returns the index of what it just added, so the calls nest: append
  // the bytes, wrap them in a view, describe the view with an accessor.
  const auto accessor = [&model](int bufferView, int componentType, int type, std::size_t count) {
    tinygltf::Accessor a;
    a.bufferView = bufferView;
    a.componentType = componentType;
    a.type = type;
    a.count = count;
    model.accessors.push_back(a);
    return static_cast<int>(model.accessors.size() - 1);
  };
  tinygltf::Primitive primitive;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  primitive.attributes["POSITION"] =
      accessor(view(append(positions, sizeof positions), sizeof positions), TINYGLTF_COMPONENT_TYPE_FLOAT,
               TINYGLTF_TYPE_VEC3, 3);
  // glTF requires bounds on the position accessor. They are set through back(), so this has to
  // come before the next accessor is added.
  model.accessors.back().minValues = {0, 0, 0};
  model.accessors.back().maxValues = {1, 1, 0};
  primitive.attributes["NORMAL"] = accessor(view(append(normals, sizeof normals), sizeof normals),
                                            TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3);
  primitive.attributes["TEXCOORD_0"] =
      accessor(view(append(uv0, sizeof uv0), sizeof uv0), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 3);
  primitive.attributes["TEXCOORD_1"] =
      accessor(view(append(uv1, sizeof uv1), sizeof uv1), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 3);
  primitive.indices = accessor(view(append(indices, 6), 6), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                               TINYGLTF_TYPE_SCALAR, 3);
  tinygltf::Material material;
  // The colour factor and the blend mode are set to values other than glTF's defaults, so that
  // reading them back from a loaded model means something.
  material.pbrMetallicRoughness.baseColorFactor = {0.5, 0.25, 1.0, 1.0};
  material.alphaMode = "BLEND";
  if (!png.empty()) {
    tinygltf::Image image;
    // The name turns up in the message printed when the image cannot be decoded.
    image.name = "skin";
    image.mimeType = "image/png";
    image.bufferView = view(append(png.data(), png.size()), png.size());
    model.images.push_back(image);
    tinygltf::Texture texture;
    texture.source = 0;
    model.textures.push_back(texture);
    material.pbrMetallicRoughness.baseColorTexture.index = 0;
  }
  model.materials.push_back(material);
  primitive.material = 0;
  tinygltf::Mesh mesh;
  mesh.primitives.push_back(primitive);
  model.meshes.push_back(mesh);
  tinygltf::Node node;
  node.mesh = 0;
  model.nodes.push_back(node);
  // The buffer is copied into the model here, so it must come after the last append; bytes added
  // later would be absent from the file.
  model.buffers.push_back(buffer);
  model.asset.version = "2.0";
  tinygltf::TinyGLTF writer;
  // The last argument selects the binary form. A failed assertion returns from this helper only,
  // and the calling test carries on without the file.
  ASSERT_TRUE(writer.WriteGltfSceneToFile(&model, path.string(), false, false, false, true));
}

// A 1 x 1 opaque green PNG.
const std::vector<unsigned char> kGreenPng = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
    0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0x60, 0xF8, 0xCF, 0x00, 0x00, 0x02, 0x02, 0x01, 0x00, 0x7B,
    0x0A, 0x2D, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

TEST(ModelFiles, TheBuiltInCubeWithDefaultImages) {
  ModelData* cube = loadModelData((kAssets / "models" / "cube.glb").c_str());
  ASSERT_NE(cube, nullptr);
  // Four vertices for each of the six faces, since corners cannot be shared where normals differ,
  // and two triangles per face make 36 indices.
  EXPECT_EQ(cube->vertexCount, 24u);
  EXPECT_EQ(cube->indexCount, 36u);
  EXPECT_EQ(cube->clusterCount, 0u);
  for (std::uint64_t i = 0; i < cube->indexCount; ++i) EXPECT_LT(cube->indices[i], 24u);
  // Four one-texel default images, none of them cached.
  const std::uint8_t normal[4] = {128, 128, 255, 255};
  ASSERT_NE(cube->images[1], nullptr);
  EXPECT_EQ(cube->images[1]->width, 1u);
  // The default normal map texel (128, 128, 255) decodes to a normal pointing almost exactly
  // straight out, so it leaves the surface flat.
  EXPECT_EQ(std::memcmp(cube->images[1]->pixels, normal, 4), 0);
  EXPECT_EQ(std::strlen(cube->images[1]->key), 64u);
  // The default images belong to the model alone, so destroying it must free them without going
  // through the shared cache.
  for (void* entry : cube->imageCacheEntries) EXPECT_EQ(entry, nullptr);
  // Tangent and colour defaults where the file has none.
  EXPECT_EQ(cube->vertices[8], 1.0f);
  EXPECT_EQ(cube->vertices[11], 1.0f);
  EXPECT_EQ(cube->vertices[15], 0.0f);
  destroyModelData(cube);
  destroyModelData(nullptr);
}

TEST(ModelFiles, EqualEmbeddedImagesAreDecodedOnce) {
  qorv_testing::ScratchDirectory dir;
  write_model(dir.path() / "a.glb", kGreenPng);
  write_model(dir.path() / "b.glb", kGreenPng);
  // The cache is shared by the whole process, so the counts below hold only if earlier tests have
  // released their models.
  ASSERT_EQ(sharedModelImageEntryCount(), 0u);
  ModelData* a = loadModelData((dir.path() / "a.glb").c_str());
  ModelData* b = loadModelData((dir.path() / "b.glb").c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sharedModelImageEntryCount(), 1u);
  EXPECT_EQ(sharedModelImageReferenceCount(), 2u);
  // Equal pointers, not just equal pixels: two files with the same image bytes share a single
  // decoded copy, counted once per model.
  EXPECT_EQ(a->images[0]->pixels, b->images[0]->pixels);
  EXPECT_EQ(a->images[0]->pixels[1], 255);
  EXPECT_EQ(a->blend, 1);
  EXPECT_EQ(a->material.baseColorFactor[1], 0.25f);
  // The first texture-coordinate set, as the resident path reads it.
  EXPECT_EQ(a->vertices[6], 0.1f);
  destroyModelData(a);
  EXPECT_EQ(sharedModelImageEntryCount(), 1u);
  EXPECT_EQ(b->images[0]->pixels[1], 255) << "the other model keeps the pixels";
  destroyModelData(b);
  // The entry goes with its last reference, so the cache keeps no image for later loads.
  EXPECT_EQ(sharedModelImageEntryCount(), 0u);
}

TEST(ModelFiles, UnreadableFilesFailWithTheirLine) {
  qorv_testing::ScratchDirectory dir;
  {
    std::FILE* f = std::fopen((dir.path() / "bad.glb").c_str(), "wb");
    // Eight bytes that begin with the right magic but are too short for the 12-byte GLB header, so
    // the parser itself must fail.
    std::fputs("glTF....", f);
    std::fclose(f);
  }
  // This file is a well-formed GLB whose embedded image starts like a PNG and then breaks off. It
  // gets past the container and fails at decoding, which is reported with another message and on
  // another stream.
  write_model(dir.path() / "broken-image.glb", {0x89, 0x50, 0x4E, 0x47, 1, 2, 3, 4});
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(loadModelData((dir.path() / "missing.glb").c_str()), nullptr);
  EXPECT_EQ(loadModelData((dir.path() / "bad.glb").c_str()), nullptr);
  EXPECT_EQ(loadModelData((dir.path() / "broken-image.glb").c_str()), nullptr);
  // Both captures end before the text is compared, so that failures reported from here on reach
  // the console.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The error stream is searched because it carries the lines of two failed loads. Standard output
  // is compared whole, so one extra character there, even a line break, fails the test.
  EXPECT_NE(err.find("Failed to parse GLTF file: " + (dir.path() / "missing.glb").string() + "\n"),
            std::string::npos);
  EXPECT_NE(err.find("Failed to parse GLTF file: " + (dir.path() / "bad.glb").string() + "\n"), std::string::npos);
  EXPECT_EQ(out, "Failed to load image resources for skin");
  // A failed decode must not leave an entry behind that a later load of the same bytes would find.
  EXPECT_EQ(sharedModelImageEntryCount(), 0u);
}

}  // namespace

}  // namespace model_data_test
