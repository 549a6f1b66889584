// Model promotion on the real device (Mesa's software device under the
// test's virtual X server, validation layer on): a GLB model, a compiled
// model and baked terrain, prepared as the residency workers prepare them,
// stepped through the promotion table to resident render resources while the
// application command pool is reset every frame; destroying and cancelling
// promotions with a transfer in flight; and the promotion device's owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qorv_entry_abi/native_preparation.h"
#include "qorv_entry_abi/native_residency.h"
#include "qorv_native/application_context.h"
#include "qorv_native/basic_shader_pipeline_config.h"
#include "qorv_native/model_preparation.h"
#include "qorv_native/model_promotion.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/transfer_submission.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"
#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/compiled_model.h"
#include "qorv_presentation_testing/compiled_model_writer.h"
#include "qorv_presentation_testing/terrain_writer.h"
#include "qorv_residency/budget.h"
#include "qorv_residency/prepared_value.h"
#include "qorv_residency/resource_spec.h"
#include "qorv_testing/environment.h"

namespace model_promotion_gpu_test {
namespace {

using namespace qorv_native;
namespace abi = qorv_entry_abi::residency;
namespace status = model_promotion_status;

using Bytes = std::vector<std::uint8_t>;

// Capacity handed to each prepare call: 8 << 20 is 8,388,608 bytes, or 8 MiB.
constexpr std::uint64_t kCapacity = std::uint64_t{8} << 20;
// Device budget for promotions that are meant to succeed, 64 MiB. The tests for running out pass
// 64 bytes instead.
constexpr std::uint64_t kDeviceBudget = std::uint64_t{64} << 20;
// Bound on every polling loop, so a transfer that never completes ends in a failed assertion
// rather than a hung test.
constexpr int kMostFrames = 20000;

// The path is relative to the working directory. A file that can't be opened gives an empty
// vector, not an error, because the stream iterators then compare equal at once.
Bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the low byte first whatever the host's byte order, as GLB requires: 0x46546C67 comes out
// as 67 6C 54 46, the letters "glTF".
void put32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Copies the values as they lie in memory. The count is in elements, not bytes, so nine floats add
// 36 bytes.
template <typename T>
void append(Bytes& out, const T* values, std::size_t count) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(values);
  out.insert(out.end(), p, p + count * sizeof(T));
}

// One triangle whose vertices sit on the nodes of a morph hierarchy: a root
// at the first vertex and two children, one at each other vertex.
Bytes morph_triangle() {
  const float positions[9] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  const float normals[9] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
  const std::uint16_t indices[4] = {0, 1, 2, 0};  // the last pads to 4 bytes
  // 144 + 3 x 32 makes 240 bytes, which must agree with the byteLength of buffer view 3 in the
  // JSON below. Zero fill covers every gap that isn't written explicitly.
  Bytes blob(144 + 3 * 32, 0);  // the node table at (128 + 4 x 3) rounded up to 16
  std::memcpy(blob.data(), "QORVMOR1", 8);
  const std::uint32_t header[5] = {3, 3, 2, 1, 144};  // vertices, nodes, ranks, depth, table
  std::memcpy(blob.data() + 8, header, sizeof header);
  // Vertex i belongs to node i. These 12 bytes at offset 128 are also what accessor 3 exposes as
  // the _QORV_MORPH_NODE attribute, four unsigned bytes per vertex.
  const std::uint32_t vertexNodes[3] = {0, 1, 2};
  std::memcpy(blob.data() + 128, vertexNodes, sizeof vertexNodes);
  // The root names itself as parent and has no rank, marked by all bits set. The two children hang
  // from node 0 with ranks 0 and 1, which gives the 2 ranks and depth 1 of the header.
  const std::uint32_t links[3][2] = {{0, 0xFFFFFFFFu}, {0, 0}, {0, 1}};  // parent, rank
  for (int node = 0; node < 3; ++node) {
    // Each 32-byte node record holds the position in bytes 0 to 11 and parent and rank in bytes 12
    // to 19; the last 12 bytes stay zero.
    std::memcpy(blob.data() + 144 + node * 32, positions + node * 3, 12);
    std::memcpy(blob.data() + 144 + node * 32 + 12, links[node], 8);
  }
  // The binary chunk holds positions at 0, normals at 36, indices at 72 and the morph blob at 80,
  // 320 bytes in all. The buffer views in the JSON repeat these offsets by hand, so a change here
  // must be made there too.
  Bytes bin;
  append(bin, positions, 9);
  append(bin, normals, 9);
  append(bin, indices, 4);
  bin.resize(80, 0);
  bin.insert(bin.end(), blob.begin(), blob.end());
  // Index view 2 is 6 bytes long although 8 were appended, since the fourth index is only padding.
  // After the literal the text is padded with spaces, because GLB chunks must be a multiple of 4
  // bytes long.
  std::string json =
      R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"_QORV_MORPH_NODE":3},"indices":2}]}],)"
      R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":36},)"
      R"({"buffer":0,"byteOffset":72,"byteLength":6},{"buffer":0,"byteOffset":80,"byteLength":240}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
      R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},)"
      R"({"bufferView":2,"componentType":5123,"count":3,"type":"SCALAR"},)"
      R"({"bufferView":3,"byteOffset":128,"componentType":5121,"count":3,"type":"VEC4"}],)"
      R"("buffers":[{"byteLength":320}]})";
  while (json.size() % 4 != 0) json += ' ';
  Bytes glb;
  put32(glb, 0x46546C67);
  put32(glb, 2);
  // Total file length: the 12-byte header, then an 8-byte chunk header in front of both the JSON
  // and the binary data. The 320 binary bytes are already a multiple of 4 and need no padding.
  put32(glb, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  put32(glb, static_cast<std::uint32_t>(json.size()));
  put32(glb, 0x4E4F534A);
  glb.insert(glb.end(), json.begin(), json.end());
  put32(glb, static_cast<std::uint32_t>(bin.size()));
  put32(glb, 0x004E4942);
  glb.insert(glb.end(), bin.begin(), bin.end());
  return glb;
}

// A host-visible buffer the device copies into, read after the copy.
struct Readback {
  // Borrowed, not owned: the device context must outlive the readback, because the destructor
  // frees the buffer through it.
  const VulkanDeviceContext* context;
  BufferMemory host;
  std::uint64_t size;
  Readback(const VulkanDeviceContext* c, std::uint64_t bytes) : context(c), size(bytes) {
    // Coherent memory lets bytes() read without invalidating the mapped range first. A failed
    // allocation is recorded as a test failure, but the constructor still returns.
    EXPECT_TRUE(tryCreateNamedBufferMemory(context, &host, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                           "test-readback", memory_lifetime::kTransient));
  }
  ~Readback() { destroyBufferMemory(context, &host); }
  Bytes bytes() const {
    void* mapped = nullptr;
    // A failed map gives an empty vector, which can't equal the non-empty bytes the tests compare
    // it with, so the failure shows up in that comparison.
    if (vkMapMemory(context->device, host.memory, 0, size, 0, &mapped) != VK_SUCCESS) return {};
    // The bytes are copied out before the unmap, since the mapped pointer is invalid afterwards.
    Bytes out(static_cast<const std::uint8_t*>(mapped), static_cast<const std::uint8_t*>(mapped) + size);
    vkUnmapMemory(context->device, host.memory);
    return out;
  }
};

// Records from the application pool, so it belongs between frames and not across a reset of that
// pool. A failed copy returns an empty vector, which the caller's comparison then reports.
Bytes read_buffer(ApplicationContext* app, VkBuffer buffer, std::uint64_t size) {
  const VulkanDeviceContext* context = app->deviceContext;
  Readback readback(context, size);
  if (!tryCopyBuffer(context->device, app->commandPool, context->graphicsQueue, buffer, readback.host.buffer, 0, 0,
                     size)) {
    return {};
  }
  return readback.bytes();
}

// Every level of a promoted texture, packed level after level as the
// preparation holds them; the image is back in shader read layout after.
Bytes read_image(ApplicationContext* app, VkImage image, const PreparedTextureSlot& slot) {
  const VulkanDeviceContext* context = app->deviceContext;
  // Bytes per texel: profile 4 is the half-float format, four channels of 2 bytes, and the other
  // profiles used here take 4 bytes.
  const std::uint32_t pixel = slot.profile == 4 ? 8 : 4;
  Readback readback(context, slot.byteLength);
  VkCommandBuffer commands = beginSingleTimeCommands(context->device, app->commandPool);
  if (commands == VK_NULL_HANDLE) return {};
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  // Covers every mip level of the single array layer, so one barrier moves the whole chain between
  // layouts.
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, slot.mipCount, 0, 1};
  barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  // The source stage is all commands because the barrier makes no assumption about which stage
  // used the image last.
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                       0, nullptr, 1, &barrier);
  std::vector<VkBufferImageCopy> regions;
  std::uint64_t offset = 0;
  for (std::uint32_t level = 0; level < slot.mipCount; ++level) {
    // The clamp keeps the shorter side from reaching zero: an 8 x 4 image is 2 x 1 at level 2, and
    // 1 x 1 rather than 1 x 0 at level 3.
    const std::uint32_t w = std::max(1u, slot.width >> level);
    const std::uint32_t h = std::max(1u, slot.height >> level);
    // The zeroed row length and image height tell Vulkan that the buffer rows are tightly packed,
    // which matches how the preparation lays out its levels.
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    region.imageExtent = {w, h, 1};
    regions.push_back(region);
    // The next level starts right after this one. For 8 x 4 half-float texels level 0 takes 32 x 8
    // = 256 bytes, so level 1 begins at 256 and level 2 at 320.
    offset += std::uint64_t{w} * h * pixel;
  }
  vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.host.buffer,
                         static_cast<std::uint32_t>(regions.size()), regions.data());
  // The same barrier is turned round, so the promoted image is left in the layout that its
  // descriptor set expects.
  barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  // Makes the transfer's writes visible to the host. Coherent memory removes the need to
  // invalidate, but not the need for this dependency.
  VkBufferMemoryBarrier host{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.buffer = readback.host.buffer;
  host.size = VK_WHOLE_SIZE;
  // One call serves two purposes: the host stage is for the buffer barrier, and all commands is
  // for later shader reads of the image.
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &host, 1,
                       &barrier);
  // The sizes added up here must equal the slot's byteLength, which is also the size of the
  // readback buffer. On a mismatch nothing is submitted, so a copy past the end of the buffer
  // never reaches the queue.
  if (offset != slot.byteLength ||
      !endSingleTimeCommands(context->device, app->commandPool, commands, context->graphicsQueue)) {
    return {};
  }
  return readback.bytes();
}

// The desktop residency as the promotion device sees it: counts what the
// device asks of it and binds material sets from the application's primary
// pass the way the basic pipeline reads them.
struct Residency {
  ApplicationContext* app = nullptr;
  // The counters only ever go up across a test, so checks on a single step compare with a value
  // saved beforehand.
  int retains = 0;
  int releases = 0;
  int retires = 0;
  int binds = 0;
  int materialReleases = 0;
  std::int32_t bindAnswer = 0;  // non-zero: refuse with it

  static void retain(void* self) { ++static_cast<Residency*>(self)->retains; }
  static void release(void* self) { ++static_cast<Residency*>(self)->releases; }
  // Waits for the whole device to go idle. Counting the calls lets the tests tell a destroy that
  // had to wait from one that did not.
  static VkResult retire(void* self) {
    auto* r = static_cast<Residency*>(self);
    ++r->retires;
    return vkDeviceWaitIdle(r->app->deviceContext->device);
  }
  static std::int32_t bind(void* self, const ModelDeviceData* data, VkDescriptorSet* out) {
    auto* r = static_cast<Residency*>(self);
    ++r->binds;
    // A refusal returns before a set is allocated, so the refused promotion has nothing to give
    // back.
    if (r->bindAnswer != 0) return r->bindAnswer;
    VkImageView views[4];
    // Views are looked up through the slot map, so several of the four material inputs may share
    // one image by naming the same slot.
    for (int i = 0; i < 4; ++i) views[i] = data->imageViews[data->textureSlotMap[i]];
    const std::int32_t result = primaryPassAllocateMaterialDescriptorSet(r->app->primaryPass, out);
    if (result != VK_SUCCESS) return result;
    const bool morph = data->morphBuffer.buffer != VK_NULL_HANDLE;
    // The set has a buffer binding whether or not the model morphs. Without a morph blob the first
    // 4 bytes of the vertex buffer fill it, so the descriptor still refers to a live buffer.
    updateBasicPipelineSamplerDescriptorSets(r->app->deviceContext->device, *out, views[0], views[1], views[2],
                                             views[3], r->app->sampler,
                                             morph ? data->morphBuffer.buffer : data->vertexBuffer.buffer,
                                             morph ? data->morphBlobSize : 4);
    return 0;
  }
  // Counterpart of bind: returns the set to the primary pass, whose materialSets count the tests
  // expect back at zero.
  static std::int32_t unbind(void* self, VkDescriptorSet* set) {
    auto* r = static_cast<Residency*>(self);
    ++r->materialReleases;
    return primaryPassReleaseMaterialDescriptorSet(r->app->primaryPass, set);
  }

  // Each call creates a separate device with this object as its owner, so two devices mean two
  // retains and, at the end, two releases. This object must outlive them all.
  ModelPromotionDevice* device() {
    ModelPromotionDeviceDescriptor d;
    d.allocationContext = app->deviceContext;
    d.owner = this;
    d.retainOwner = retain;
    d.releaseOwner = release;
    d.retireWork = retire;
    d.bindMaterial = bind;
    d.releaseMaterial = unbind;
    return createModelPromotionDevice(&d);
  }
};

// Either model is set and error is empty, or model is null and error says what went wrong. Callers
// assert on model first, because handle() dereferences it.
struct Preparation {
  std::shared_ptr<const abi::NativeModel> model;
  std::string error;
  ModelPreparation* handle() const { return static_cast<ModelPreparation*>(model->handle()); }
};

abi::ModelPreparationTable preparation_table() {
  return abi::ModelPreparationTable::from(qorvModelPreparationApiV1());
}

Preparation morph_model() {
  const Bytes glb = morph_triangle();
  auto prepared = abi::model_decoder::prepare(preparation_table(), glb, {}, kCapacity);
  return prepared ? Preparation{*prepared, {}} : Preparation{nullptr, "the morph triangle did not prepare"};
}

Preparation glb_model() {
  const Bytes glb = read_file("assets/models/cube.glb");
  auto prepared = abi::model_decoder::prepare(preparation_table(), glb, {}, kCapacity);
  return prepared ? Preparation{*prepared, {}} : Preparation{nullptr, "the cube did not prepare"};
}

// A compiled model over the cube: a half-float base colour and an 8-bit
// emissive chain, written as the compiler writes them.
Preparation compiled_model() {
  // Slot 0 gets a chain that isn't square and has 8-byte texels, slot 3 a square one with 4-byte
  // texels, so reading back covers both texel sizes and the clamped mip sides.
  const Bytes file = qorv_presentation_testing::write_compiled_model(
      read_file("assets/models/cube.glb"), {{.slot = 0, .profile = 4, .width = 8, .height = 4},
                                            {.slot = 3, .profile = 1, .width = 16, .height = 16, .fill = 0x80}});
  auto compiled = qorv_presentation::CompiledModel::from_bytes(file, {});
  if (!compiled) return {nullptr, "the compiled model did not read"};
  auto prepared = abi::model_decoder::prepare_compiled(preparation_table(), *compiled, kCapacity);
  return prepared ? Preparation{*prepared, {}} : Preparation{nullptr, "the compiled model did not prepare"};
}

// Baked terrain bytes "QVBT0001" of a textured 9 x 7 grid, read as the
// residency workers read them; the preparation copies what it keeps.
Preparation terrain() {
  const auto bytes = qorv_presentation_testing::write_terrain_bytes(
      qorv_presentation_testing::terrain_grid(9, 7, qorv_presentation::BakedTerrainMaterialKind::Textured));
  if (!bytes) return {nullptr, "the terrain did not write"};
  const auto geometry = qorv_presentation::BakedTerrainGeometry::from_residency_bytes_cancellable(*bytes, {});
  if (!geometry) return {nullptr, "the terrain did not read"};
  auto prepared = abi::model_decoder::prepare_terrain(preparation_table(), *geometry, kCapacity);
  return prepared ? Preparation{*prepared, {}} : Preparation{nullptr, "the terrain did not prepare"};
}

class Promotion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables are set before createApplication so that start-up can see them; a small window
    // and low quality keep the render targets small.
    environment.set("QORV_RENDER_QUALITY", "low");
    environment.set("QORV_WINDOW_WIDTH", "320");
    environment.set("QORV_WINDOW_HEIGHT", "180");
    // Standard output is captured during start-up and thrown away, to keep it out of the test log.
    testing::internal::CaptureStdout();
    uiTextInitializePackaged();  // the interface renderer needs its fonts
    app = createApplication(builtInRenderComposition(), false, "Vortanis Model Promotion");
    testing::internal::GetCapturedStdout();
    ASSERT_NE(app, nullptr);
    residency.app = app;
    VulkanMemoryTelemetry telemetry;
    getVulkanMemoryTelemetry(&telemetry);
    // Taken once the application exists, so its own allocations are included and the tests can
    // check that a promotion returns the count to exactly this value.
    baseline = telemetry.liveAllocations;
  }
  void TearDown() override {
    // The application goes before the window system it was created on. Only then must the live
    // count be zero, since the application's own allocations are part of the baseline.
    destroyApplication(app);
    terminateWindowSystem();
    VulkanMemoryTelemetry telemetry;
    getVulkanMemoryTelemetry(&telemetry);
    EXPECT_EQ(telemetry.liveAllocations, 0u);
  }
  std::uint64_t live_allocations() const {
    VulkanMemoryTelemetry telemetry;
    getVulkanMemoryTelemetry(&telemetry);
    return telemetry.liveAllocations;
  }
  // One frame's work for the promotion, after the frame has reset the
  // application pool as the host does.
  std::uint32_t frame(ModelPromotionDevice* device, ModelPromotion* promotion, std::uint64_t allowance,
                      std::uint64_t* submitted) {
    // Vulkan forbids resetting a pool while one of its command buffers is pending. Doing so every
    // frame, with transfers in flight, therefore only works if promotions record from another
    // pool.
    EXPECT_EQ(vkResetCommandPool(app->deviceContext->device, app->commandPool, 0), VK_SUCCESS);
    return qorvModelPromotionApiV1()->step(device, promotion, allowance, submitted);
  }
  // Steps until a step leaves a transfer in flight.
  void step_into_transfer(ModelPromotionDevice* device, ModelPromotion* promotion) {
    std::uint64_t submitted = 0;
    // The loop ends as soon as an upload is in flight. Any other status than pending means the
    // promotion finished or failed first, which makes the test's premise false.
    for (int i = 0; i < kMostFrames && !modelUploadInFlight(&promotion->upload); ++i) {
      ASSERT_EQ(frame(device, promotion, 1024, &submitted), status::kPending);
    }
    // Tells apart a loop that found a transfer from one that ran out of frames. A fatal assertion
    // in this helper returns from the helper alone, not from the calling test.
    ASSERT_TRUE(modelUploadInFlight(&promotion->upload));
  }

  qorv_testing::ScopedEnvironment environment;
  ApplicationContext* app = nullptr;
  Residency residency;
  std::uint64_t baseline = 0;
};

// The resident record's owner as the residency runtime is: its last release
// destroys the promotion on its device.
struct RecordOwner {
  ModelPromotionDevice* device = nullptr;
  ModelPromotion* promotion = nullptr;
  int retains = 0;
  int releases = 0;
  static void retain(void* self) { ++static_cast<RecordOwner*>(self)->retains; }
  // Destroys the promotion on every call, so exactly one release may arrive. Afterwards the
  // promotion and all references into its upload data are gone.
  static void release(void* self) {
    auto* owner = static_cast<RecordOwner*>(self);
    ++owner->releases;
    qorvModelPromotionApiV1()->destroy(owner->device, owner->promotion);
  }
};

// Runs each kind of model through the same path: begin, step to done, compare device bytes with
// the preparation, wrap in a render record, and release. After each pass the device must be back
// to one reference and the baseline allocations.
TEST_F(Promotion, GlbCompiledAndTerrainModelsBecomeResidentWhileTheApplicationPoolIsReset) {
  struct Case {
    const char* name;
    Preparation (*prepare)();
    // Used as both staging sizes given to begin and as the allowance of each step, so it caps what
    // one frame may upload.
    std::uint64_t chunk;
    // Expected slot map. A slot that maps to itself must have an image of its own; one that maps
    // elsewhere must have none.
    std::vector<std::uint32_t> map;
  };
  const std::vector<Case> cases = {
      {"a GLB model", glb_model, 4096, {0, 1, 2, 3}},
      {"a compiled model", compiled_model, 512, {0, 1, 2, 3}},
      {"baked terrain", terrain, 256, {0, 1, 2, 3}},
      {"a GLB model with a morph hierarchy", morph_model, 64, {0, 1, 2, 3}},
  };
  const ModelPromotionApiV1* table = qorvModelPromotionApiV1();
  ASSERT_EQ(table->version, 1u);
  // Pins the table's layout as well as its version, since a caller built for another layout would
  // call through the wrong entries.
  ASSERT_EQ(table->size, 56u);
  ModelPromotionDevice* device = residency.device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(residency.retains, 1);
  EXPECT_NE(device->commandPool, app->commandPool) << "promotions record from a pool of their own";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stay alive for the whole pass: the texture slots and the morph view read below point at
    // bytes the expected values are built from.
    const Preparation prepared = c.prepare();
    ASSERT_NE(prepared.model, nullptr) << prepared.error;
    PreparedGeometry geometry;
    ASSERT_EQ(modelPreparationGeometryAt(prepared.handle(), 0, &geometry), 0u);
    RenderBoundsRecord expectedBounds;
    ASSERT_EQ(modelPreparationRenderBounds(prepared.handle(), &expectedBounds), 0u);
    PreparedMorphView morph;
    ASSERT_EQ(modelPreparationMorph(prepared.handle(), &morph), 0u);

    ModelPromotion* promotion = nullptr;
    ASSERT_EQ(table->begin(device, prepared.handle(), kDeviceBudget, c.chunk, c.chunk, &promotion), status::kDone);
    ASSERT_NE(promotion, nullptr);
    // One reference belongs to the test that created the device and one to the new promotion.
    EXPECT_EQ(device->referenceCount, 2u);
    const int bindsBefore = residency.binds;
    std::uint64_t uploaded = 0;
    std::uint32_t result = status::kPending;
    int frames = 0;
    for (; frames < kMostFrames && result == status::kPending; ++frames) {
      std::uint64_t submitted = 0;
      result = frame(device, promotion, c.chunk, &submitted);
      EXPECT_LE(submitted, c.chunk);
      // Summed over all frames and later compared with the exact payload, which catches both
      // skipped and repeated chunks.
      uploaded += submitted;
    }
    ASSERT_EQ(result, status::kDone) << "after " << frames << " frames";
    EXPECT_EQ(residency.binds, bindsBefore + 1);
    // Stepping a finished promotion again is allowed; it must answer done and leave the bind count
    // alone.
    std::uint64_t submitted = 0;
    EXPECT_EQ(frame(device, promotion, c.chunk, &submitted), status::kDone);
    EXPECT_EQ(residency.binds, bindsBefore + 1) << "a bound promotion binds no more";

    // A reference into the promotion, valid only until the record's release destroys it.
    const ModelDeviceData& data = promotion->upload.data;
    std::uint64_t textureBytes = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(data.textureSlotMap[i], c.map[i]) << i;
      ASSERT_EQ(data.imageViews[i] != VK_NULL_HANDLE, c.map[i] == i) << i;
      if (c.map[i] != i) continue;
      PreparedTextureSlot slot;
      ASSERT_EQ(modelPreparationTextureAt(prepared.handle(), i, &slot), 0u);
      textureBytes += slot.byteLength;
      EXPECT_EQ(read_image(app, data.images[i], slot), Bytes(slot.pixels, slot.pixels + slot.byteLength))
          << "every level of slot " << i;
    }
    EXPECT_EQ(data.morphBuffer.buffer != VK_NULL_HANDLE, morph.blob != nullptr);
    if (morph.blob != nullptr) {
      EXPECT_EQ(data.morphBlobSize, morph.blobSize);
      EXPECT_EQ(read_buffer(app, data.morphBuffer.buffer, morph.blobSize),
                Bytes(morph.blob, morph.blob + morph.blobSize));
    }
    // Vertices take 64 bytes and indices 4 on the device, even where the source had 16-bit
    // indices. Three vertices and three indices make 192 + 12 = 204 bytes, and the 240-byte morph
    // blob brings that to 444 before textures.
    const std::uint64_t payload = geometry.vertexCount * 64 + geometry.indexCount * 4 + textureBytes + morph.blobSize;
    EXPECT_EQ(uploaded, payload) << "every byte once, nothing more";
    const std::uint64_t resident = table->residentBytes(device, promotion);
    // Only a lower bound, because Vulkan may require more memory for a buffer or image than its
    // contents fill.
    EXPECT_GE(resident, payload);
    EXPECT_EQ(resident, promotion->upload.residentBytes);

    RecordOwner owner{device, promotion};
    RenderResources* record = nullptr;
    ASSERT_EQ(qorvResidentRenderApiV1()->create(device, promotion, 464, &owner, RecordOwner::retain,
                                                RecordOwner::release, &record),
              0u);
    EXPECT_EQ(owner.retains, 1);
    RenderModelView view;
    renderResourcesModelView(&view, record);
    EXPECT_EQ(view.vertexCount, geometry.vertexCount);
    EXPECT_EQ(view.indexCount, geometry.indexCount);
    // The record uses the promotion's own buffer and descriptor set rather than copies, which is
    // why the promotion has to live as long as the record does.
    EXPECT_EQ(record->vertexBuffer.buffer, promotion->upload.data.vertexBuffer.buffer);
    EXPECT_EQ(record->materials[0].descriptorSet, promotion->materialSet);
    EXPECT_EQ(record->activeMorphCount, morph.rankCount);
    // Bounds are compared bit for bit: they must be carried over from the preparation unchanged,
    // not computed again.
    EXPECT_EQ(std::memcmp(record->wholeBounds.min, expectedBounds.min, sizeof expectedBounds.min), 0);
    EXPECT_EQ(std::memcmp(record->wholeBounds.max, expectedBounds.max, sizeof expectedBounds.max), 0);
    const int materialReleases = residency.materialReleases;
    // Releasing the record calls RecordOwner::release, which destroys the promotion; that in turn
    // returns the material set, frees the memory and drops the device reference, as the next
    // checks confirm.
    EXPECT_TRUE(qorvResidentRenderApiV1()->release(record));
    EXPECT_EQ(owner.releases, 1);
    EXPECT_EQ(residency.materialReleases, materialReleases + 1);
    EXPECT_EQ(device->referenceCount, 1u);
    EXPECT_EQ(live_allocations(), baseline) << "the promotion's buffers and images went with it";
  }
  EXPECT_EQ(residency.retires, 0) << "nothing waited for the device";
  EXPECT_EQ(app->primaryPass->materialSets, 0u);
  EXPECT_EQ(residency.releases, 0);
  // Drops the last reference, the creator's, and only now is the owner released.
  table->releaseDevice(device);
  EXPECT_EQ(residency.releases, 1);
  EXPECT_EQ(residency.retains, 1);
}

// Follows three promotions of one preparation: one cancelled, one never stepped and one destroyed
// in mid-transfer. Only the last may cause a device wait.
TEST_F(Promotion, DestroyingMidTransferIdlesTheDeviceFirstAndTheLastReleaseTellsTheOwnerOnce) {
  const ModelPromotionApiV1* table = qorvModelPromotionApiV1();
  ModelPromotionDevice* device = residency.device();
  ASSERT_NE(device, nullptr);
  const Preparation prepared = terrain();
  ASSERT_NE(prepared.model, nullptr) << prepared.error;

  ModelPromotion* inFlight = nullptr;
  ModelPromotion* idle = nullptr;
  ModelPromotion* cancelled = nullptr;
  for (ModelPromotion** p : {&inFlight, &idle, &cancelled}) {
    // With 64 bytes of staging the terrain needs many transfers, so a promotion can be caught with
    // one in flight well before it finishes.
    ASSERT_EQ(table->begin(device, prepared.handle(), kDeviceBudget, 64, 64, p), status::kDone);
  }
  EXPECT_EQ(device->referenceCount, 4u);
  step_into_transfer(device, inFlight);
  step_into_transfer(device, cancelled);

  // A cancelled promotion polls its transfer until nothing is in flight;
  // then it refuses further steps and is destroyed without a wait.
  std::uint32_t result = status::kPending;
  // Cancel is called repeatedly, like step: it answers pending while the transfer runs and done
  // once nothing is in flight.
  for (int i = 0; i < kMostFrames && result == status::kPending; ++i) result = table->cancel(device, cancelled);
  EXPECT_EQ(result, status::kDone);
  EXPECT_FALSE(modelUploadInFlight(&cancelled->upload));
  std::uint64_t submitted = 0;
  EXPECT_EQ(table->step(device, cancelled, 64, &submitted), status::kInvalid);
  table->destroy(device, cancelled);
  table->destroy(device, idle);
  EXPECT_EQ(residency.retires, 0);

  // Gives up the test's own reference. The device pointer stays usable on the next lines only
  // because the remaining promotion still holds one.
  table->releaseDevice(device);
  EXPECT_EQ(residency.releases, 0) << "a promotion still holds the device";
  // This promotion hasn't been polled since its transfer was submitted, so it still counts as in
  // flight. Destroying it must retire the device's work first, then drop the last reference and
  // release the owner.
  table->destroy(device, inFlight);
  EXPECT_EQ(residency.retires, 1) << "the device went idle before the transfer's buffers went";
  EXPECT_EQ(residency.releases, 1);
  EXPECT_EQ(residency.retains, 1);
  EXPECT_EQ(live_allocations(), baseline);
}

TEST_F(Promotion, RefusalsAndFailuresAreStatuses) {
  const ModelPromotionApiV1* table = qorvModelPromotionApiV1();
  ModelPromotionDevice* device = residency.device();
  // A second device with the same owner, used to show that promotions can't be driven or destroyed
  // through a device they weren't begun on.
  ModelPromotionDevice* other = residency.device();
  ASSERT_NE(device, nullptr);
  ASSERT_NE(other, nullptr);
  const Preparation cube = glb_model();
  const Preparation compiled = compiled_model();
  ASSERT_NE(cube.model, nullptr) << cube.error;
  ASSERT_NE(compiled.model, nullptr) << compiled.error;

  ModelPromotion* promotion = nullptr;
  // One half-float texel takes 8 bytes, so 6 bytes of staging could never carry even a single one.
  // The refusal comes from begin, before anything is allocated.
  EXPECT_EQ(table->begin(device, compiled.handle(), kDeviceBudget, 6, 4, &promotion), status::kInvalid)
      << "a half-float chain through 6 bytes of staging";
  EXPECT_EQ(promotion, nullptr);
  EXPECT_EQ(table->begin(device, cube.handle(), 0, 64, 64, &promotion), status::kInvalid) << "no device budget";
  EXPECT_EQ(table->begin(device, nullptr, kDeviceBudget, 64, 64, &promotion), status::kInvalid);
  EXPECT_EQ(device->referenceCount, 1u) << "refused begins hold no reference";

  struct Case {
    const char* name;
    std::uint64_t deviceBudget;
    std::int32_t bindAnswer;
    std::uint32_t status;
  };
  // The status depends on what failed: running out of memory or of descriptor sets is reported as
  // out of memory, unusable data as invalid, and other errors as failed.
  const std::vector<Case> cases = {
      {"a device budget below the vertex buffer", 64, 0, status::kOutOfMemory},
      {"a bind refused as unusable data", kDeviceBudget, -3, status::kInvalid},
      {"material sets running out", kDeviceBudget, VK_ERROR_OUT_OF_POOL_MEMORY, status::kOutOfMemory},
      {"a bind failing otherwise", kDeviceBudget, VK_ERROR_DEVICE_LOST, status::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read by bind when it is called, so it has to be set before the promotion reaches its last
    // step.
    residency.bindAnswer = c.bindAnswer;
    // Begin accepts all of these, including the 64-byte budget, which holds just one vertex. The
    // failure only appears while stepping.
    ASSERT_EQ(table->begin(device, cube.handle(), c.deviceBudget, 4096, 4096, &promotion), status::kDone);
    std::uint64_t submitted = 0;
    std::uint32_t result = status::kPending;
    for (int i = 0; i < kMostFrames && result == status::kPending; ++i) {
      // A promotion reports no resident bytes until it is done, however much it has already
      // uploaded.
      EXPECT_EQ(table->residentBytes(device, promotion), 0u);
      result = frame(device, promotion, 4096, &submitted);
    }
    EXPECT_EQ(result, c.status);
    EXPECT_TRUE(promotion->upload.failed);
    EXPECT_EQ(table->step(device, promotion, 4096, &submitted), status::kInvalid) << "failures are final";
    RenderResources* record = nullptr;
    int owner = 0;
    // A failed promotion can't become a render record. The callbacks do nothing, as the test
    // destroys the promotion itself.
    EXPECT_EQ(qorvResidentRenderApiV1()->create(device, promotion, 464, &owner, [](void*) {}, [](void*) {}, &record),
              3u);
    // Failure doesn't free the promotion; its holder must still destroy it, or its device
    // reference would remain.
    table->destroy(device, promotion);
  }

  // A promotion answers only to its own device.
  residency.bindAnswer = 0;
  ASSERT_EQ(table->begin(device, cube.handle(), kDeviceBudget, 4096, 4096, &promotion), status::kDone);
  std::uint64_t submitted = 0;
  EXPECT_EQ(table->step(other, promotion, 4096, &submitted), status::kInvalid);
  // A cancel through the wrong device must have no effect, which the loop below proves by stepping
  // the same promotion to done.
  EXPECT_EQ(table->cancel(other, promotion), status::kInvalid);
  std::uint32_t result = status::kPending;
  for (int i = 0; i < kMostFrames && result == status::kPending; ++i) {
    result = frame(device, promotion, 4096, &submitted);
  }
  ASSERT_EQ(result, status::kDone);
  EXPECT_EQ(table->residentBytes(other, promotion), 0u);
  EXPECT_GT(table->residentBytes(device, promotion), 0u);
  RenderResources* record = nullptr;
  int owner = 0;
  EXPECT_EQ(qorvResidentRenderApiV1()->create(other, promotion, 464, &owner, [](void*) {}, [](void*) {}, &record), 3u);
  // Ignored as well: the promotion is still valid here and its reference on its own device remains
  // until the next line destroys it properly.
  table->destroy(other, promotion);
  EXPECT_EQ(device->referenceCount, 2u) << "another device's destroy is ignored";
  table->destroy(device, promotion);
  table->releaseDevice(other);
  table->releaseDevice(device);
  EXPECT_EQ(residency.releases, 2);
  EXPECT_EQ(residency.retires, 0);
  EXPECT_EQ(app->primaryPass->materialSets, 0u);
  EXPECT_EQ(live_allocations(), baseline);
}

// The residency runtime's promotion host calls the table as the session
// does: the staging budget is its first upload size, the chunk its second,
// the device budget the resource's device bytes.
TEST_F(Promotion, TheRuntimesPromotionHostDrivesTheTable) {
  ModelPromotionDevice* raw = residency.device();
  ASSERT_NE(raw, nullptr);
  const Preparation prepared = compiled_model();
  ASSERT_NE(prepared.model, nullptr) << prepared.error;
  {
    // Takes over the creator's reference to the raw device, so the test makes no releaseDevice
    // call of its own; the reference goes when the last shared pointer does.
    auto device =
        std::make_shared<abi::PromotionDevice>(raw, abi::PromotionTable::from(qorvModelPromotionApiV1()));
    const abi::HostPromotion host(device, nullptr, 1024, 256, 0);
    // Each begin consumes a Prepared value, so this builds a new one each time around the same
    // shared model, with an empty reservation.
    auto prepared_value = [&] {
      auto reservation = qorv_residency::Reservation::reserve(qorv_residency::Budget::create(0), 0).value();
      return qorv_residency::Prepared{std::shared_ptr<const qorv_residency::PreparedModel>(prepared.model),
                                      std::move(reservation), prepared.model->capacity(), {}};
    };
    qorv_residency::ResourceSpec entry{*qorv_residency::ResourceId::try_new(1), {}, {}, 0, 0, {}, {}};
    entry.limits.device_bytes = 64;  // below the vertex buffer
    auto starved = host.begin(entry, prepared_value());
    ASSERT_TRUE(starved.has_value());
    // Starts as a successful step with no resident, so the loop runs at least once and then stops
    // at the first error or resident.
    std::expected<abi::PromotionStep, qorv_residency::ResourceError> step = abi::PromotionStep{};
    for (int i = 0; i < kMostFrames && step && !step->resident; ++i) step = host.step(**starved, 512);
    ASSERT_FALSE(step.has_value());
    // The host turns the table's out-of-memory status into a budget error for the residency
    // runtime.
    EXPECT_EQ(step.error(), qorv_residency::ResourceError::Budget);

    entry.limits.device_bytes = kDeviceBudget;
    auto upload = host.begin(entry, prepared_value());
    ASSERT_TRUE(upload.has_value());
    std::unique_ptr<abi::PromotionResident> resident;
    std::uint64_t largest = 0;
    for (int i = 0; i < kMostFrames && !resident; ++i) {
      // Resets the pool directly, as frame() would, because here the step goes through the host
      // and not through the table.
      ASSERT_EQ(vkResetCommandPool(app->deviceContext->device, app->commandPool, 0), VK_SUCCESS);
      auto stepped = host.step(**upload, 512);
      ASSERT_TRUE(stepped.has_value()) << qorv_residency::name(stepped.error());
      // The allowance is 512 bytes but the chunk size is 256, so a largest step of 256 shows that
      // the chunk, not the allowance, was the limit.
      largest = std::max(largest, stepped->uploaded);
      resident = std::move(stepped->resident);
    }
    ASSERT_NE(resident, nullptr);
    EXPECT_EQ(largest, 256u) << "chunks of the second upload size";
    auto* promotion = static_cast<ModelPromotion*>(resident->handle());
    EXPECT_EQ(host.resident_bytes(*resident), promotion->upload.residentBytes);
    EXPECT_GT(host.resident_bytes(*resident), 0u);
    int owner = 0;
    RenderResources* record = nullptr;
    // The resident keeps ownership of the promotion, so the record gets callbacks that do nothing
    // and its release leaves the promotion alive.
    ASSERT_EQ(qorvResidentRenderApiV1()->create(raw, promotion, 464, &owner, [](void*) {}, [](void*) {}, &record), 0u);
    EXPECT_TRUE(qorvResidentRenderApiV1()->release(record));
    EXPECT_EQ(residency.releases, 0);
  }
  // Leaving the block destroys the resident, both uploads, the host and the device pointer, and
  // only then does the last device reference go.
  EXPECT_EQ(residency.releases, 1) << "the host's and the promotions' references are gone";
  // Just one set was ever bound: the starved promotion failed on its budget before it reached the
  // bind.
  EXPECT_EQ(residency.materialReleases, 1);
  EXPECT_EQ(live_allocations(), baseline);
}

}  // namespace

}  // namespace model_promotion_gpu_test
