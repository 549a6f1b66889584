/*
 * Builds, re-arms and destroys the compute side of a particle effect: one pipeline with its
 * descriptor set, command buffer and four buffers. Creation first reads the work-group width out
 * of the SPIR-V file and picks a submission lane, then makes the Vulkan objects in dependency
 * order, zero-fills the particle buffers on the GPU and points the descriptor set at all four
 * buffers. Any failure after the configuration is allocated goes through the same destroy function
 * callers use, which therefore accepts a half-built configuration. The control buffer is
 * host-visible and stays mapped for the configuration's life. It starts with a draw count of zero,
 * so configurePfxIndirectDraw has to supply the real count before an indirect draw can produce
 * anything.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "qorv_native/descriptor_sets.h"
#include "qorv_native/log_error.h"
#include "qorv_native/one_time_commands.h"
#include "qorv_native/particle_record.h"
#include "qorv_native/pfx_compute_pipeline_config.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"

namespace qorv_native {
namespace {

constexpr const char* kConfigSource = "engine/native/src/pipelines/pfx/pfx_compute_pipeline_config";
constexpr const char* kPipelineSource = "engine/native/src/pipelines/pfx/pfx_compute_pipeline";
// The first word is compared in host byte order, so a module stored with the opposite byte order
// is refused rather than swapped.
constexpr std::uint32_t kSpirvMagic = 0x07230203u;
constexpr std::uint32_t kOpEntryPoint = 15;
constexpr std::uint32_t kOpExecutionMode = 16;
constexpr std::uint32_t kOpExecutionModeId = 331;
constexpr std::uint32_t kModelGlCompute = 5;
constexpr std::uint32_t kModeLocalSize = 17;
constexpr std::uint32_t kModeLocalSizeId = 38;

// The length test comes before the subtraction: with a suffix longer than the text, n - m would
// wrap and the compare would read outside the string.
bool ends_with(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return false;
  const std::size_t n = std::strlen(text);
  const std::size_t m = std::strlen(suffix);
  return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

// The entry point's name is a NUL-terminated literal packed in words.
bool name_is_main(const std::uint32_t* words, std::size_t count) {
  const char expected[8] = {'m', 'a', 'i', 'n', 0, 0, 0, 0};
  // "main" and its NUL take 5 bytes, so the name fills at least two words; a shorter operand
  // cannot match and must not be read.
  if (count < 2) return false;
  // Comparing 5 bytes includes the NUL, so a longer name such as "main2" does not match.
  return std::memcmp(words, expected, 5) == 0;
}

// Reads a whole SPIR-V file into words; false unless it has at least 20
// bytes and a length divisible by 4.
bool read_words(const char* path, std::vector<std::uint32_t>* words) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // Stays -1 when the seek fails, which the size test below then rejects along with ftell's own
  // -1.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  // 20 bytes are the five header words of a SPIR-V module. The seek back to the start is the last
  // condition, so the read below begins at offset 0.
  bool ok = size >= 20 && size % 4 == 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    words->resize(static_cast<std::size_t>(size) / 4);
    ok = std::fread(words->data(), 1, static_cast<std::size_t>(size), file) == static_cast<std::size_t>(size);
  }
  std::fclose(file);
  return ok;
}

}  // namespace

// Returns the work-group width, or 0 for anything but exactly one compute entry point "main" with
// one literal size of X x 1 x 1. The dispatch count is a single division by this value, so a size
// in Y or Z, or one that could change at specialisation, would make that count wrong.
std::uint32_t pfxComputeLocalSizeXFromSpirv(const std::uint32_t* words, std::size_t wordCount) {
  if (words == nullptr || wordCount <= 5 || words[0] != kSpirvMagic) return 0;
  // First walk: the one GLCompute entry point named "main".
  std::uint32_t entry = 0;
  std::uint32_t entries = 0;
  // Instructions start after the five-word header. Each one's first word holds its length in words
  // in the high half and its opcode in the low half.
  for (std::size_t i = 5; i < wordCount;) {
    const std::uint32_t count = words[i] >> 16;
    const std::uint32_t opcode = words[i] & 0xffffu;
    // A zero length would loop forever, and one beyond the remaining words would read past the
    // array; either means the module is malformed.
    if (count == 0 || count > wordCount - i) return 0;
    // Word 1 is the execution model, word 2 the entry point's id and the name starts at word 3,
    // hence at least 4 words before the name is looked at.
    if (opcode == kOpEntryPoint && count >= 4 && words[i + 1] == kModelGlCompute &&
        name_is_main(words + i + 3, count - 3)) {
      entry = words[i + 2];
      ++entries;
    }
    i += count;
  }
  if (entries != 1) return 0;
  // Second walk: exactly one direct LocalSize X x 1 x 1.
  std::uint32_t localSize = 0;
  std::uint32_t modes = 0;
  // No length checks are needed here: the first walk reached the end of the same words, so each
  // length is known to be non-zero and in range.
  for (std::size_t i = 5; i < wordCount;) {
    const std::uint32_t count = words[i] >> 16;
    const std::uint32_t opcode = words[i] & 0xffffu;
    if ((opcode == kOpExecutionMode || opcode == kOpExecutionModeId) && count >= 3 && words[i + 1] == entry) {
      const std::uint32_t mode = words[i + 2];
      // The id form names constants instead of literal numbers, so the width cannot be read from
      // this instruction alone.
      if (mode == kModeLocalSizeId) return 0;
      if (mode == kModeLocalSize) {
        // A literal size takes six words: the opcode word, the entry id, the mode, then X, Y and
        // Z.
        if (opcode == kOpExecutionModeId || count != 6) return 0;
        if (words[i + 3] == 0 || words[i + 4] != 1 || words[i + 5] != 1) return 0;
        localSize = words[i + 3];
        ++modes;
      }
    }
    i += count;
  }
  // A missing or repeated size declaration both give 0.
  return modes == 1 ? localSize : 0;
}

// Work groups needed to cover every slot, rounded up. Subtracting first avoids the overflow that
// capacity + localSizeX - 1 could hit. With a width of 64, 128 slots give 127 / 64 + 1 = 2 groups
// and 129 give 3. Zero for either argument gives 0.
std::uint32_t pfxComputeDispatchCount(std::uint32_t capacity, std::uint32_t localSizeX) {
  if (capacity == 0 || localSizeX == 0) return 0;
  return (capacity - 1) / localSizeX + 1;
}

// The names are string literals, so the caller must not free them; an unknown lane number gives
// "invalid" rather than null.
const char* particleSubmissionLaneName(std::uint32_t lane) {
  switch (lane) {
    case particle_lane::kDirect:
      return "direct";
    case particle_lane::kIndirect:
      return "indirect";
    case particle_lane::kMixed:
      return "mixed";
    default:
      return "invalid";
  }
}

// Unset, empty, "auto" and "indirect" are treated alike: indirect when both conditions hold, else
// direct. An "indirect" request that cannot be met thus falls back without setting `invalid`. Any
// other word except "direct" sets it, including "mixed", which this function never selects.
std::uint32_t selectParticleSubmissionLane(const char* requested, bool indirectSupported, bool compacting,
                                           bool* invalid) {
  if (invalid != nullptr) *invalid = false;
  const bool indirect = indirectSupported && compacting;
  if (requested == nullptr || requested[0] == '\0' || std::strcmp(requested, "auto") == 0 ||
      std::strcmp(requested, "indirect") == 0) {
    return indirect ? particle_lane::kIndirect : particle_lane::kDirect;
  }
  if (std::strcmp(requested, "direct") != 0 && invalid != nullptr) *invalid = true;
  return particle_lane::kDirect;
}

// Each suffix begins with a slash so that the whole file name has to match: "x/particle.comp.spv"
// compacts, "x/my_particle.comp.spv" does not, nor does a bare file name without a directory. A
// new compacting shader must be added here, or its configuration is set up to draw all slots on
// the direct lane.
bool pfxComputePathCompacts(const char* path) {
  static constexpr const char* kCompacting[] = {
      "/particle.comp.spv",          "/particle2.comp.spv",     "/strategic_damage_warning.comp.spv",
      "/tower_collapse_fragment.comp.spv", "/ship_thruster.comp.spv", "/asset_preview_plume.comp.spv"};
  for (const char* suffix : kCompacting) {
    if (ends_with(path, suffix)) return true;
  }
  return false;
}

VkPipeline createPfxComputePipeline(VkDevice device, VkPipelineLayout layout, const char* path) {
  std::vector<std::uint32_t> words;
  VkShaderModule module = VK_NULL_HANDLE;
  // An unreadable file and a rejected module both leave the handle null and share the one error
  // below.
  if (read_words(path, &words)) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = words.size() * 4;
    info.pCode = words.data();
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) module = VK_NULL_HANDLE;
  }
  if (module == VK_NULL_HANDLE) {
    logErrorImpl("Failed to create compute shader module", kPipelineSource, __LINE__);
    return VK_NULL_HANDLE;
  }
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  // Must stay the name the SPIR-V walk looks for, or the measured width could belong to a
  // different entry point.
  info.stage.pName = "main";
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
    logErrorImpl("Failed to create compute pipeline", kPipelineSource, __LINE__);
    pipeline = VK_NULL_HANDLE;
  }
  // Vulkan needs the module just while the pipeline is being created, so it is destroyed on
  // success and failure alike.
  vkDestroyShaderModule(device, module, nullptr);
  return pipeline;
}

VkDescriptorPool createPfxComputePipelineDescriptorPool(VkDevice device) {
  // Exactly enough for the one set: three storage buffers and one uniform buffer, the same mix as
  // the set layout's four bindings.
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Without this flag Vulkan does not allow a single set to be freed back to the pool.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = 1;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) {
    logErrorImpl("Failed to create descriptor pool", "engine/native/src/pipelines/pfx/pfx_compute_descriptor_pool",
                 __LINE__);
    return VK_NULL_HANDLE;
  }
  return pool;
}

VkDescriptorSetLayout createPfxComputePipelineDescriptorSetLayout(VkDevice device) {
  VkDescriptorSetLayoutBinding bindings[4]{};
  // The order is a contract with the shader and with the descriptor writes at creation: 0 particle
  // storage, 1 emitter uniform, 2 live storage, 3 control.
  const VkDescriptorType types[4] = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
  for (std::uint32_t i = 0; i < 4; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = types[i];
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = 4;
  info.pBindings = bindings;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
    logErrorImpl("Failed to create descriptor set layout",
                 "engine/native/src/pipelines/pfx/pfx_compute_descriptor_set_layout", __LINE__);
    return VK_NULL_HANDLE;
  }
  return layout;
}

VkPipelineLayout createPfxComputePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout) {
  VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, kParticleComputePushBytes};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 1;
  info.pSetLayouts = &setLayout;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &range;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
    logErrorImpl("Failed to create pipeline layout", "engine/native/src/pipelines/pfx/pfx_compute_pipeline_layout",
                 __LINE__);
    return VK_NULL_HANDLE;
  }
  return layout;
}

namespace {

// Zeroes the control block with the capacity at offset 24; a configuration
// that does not compact draws every slot.
void reset_control(PfxComputePipelineConfig* config, std::uint32_t countPerParticle) {
  std::uint32_t words[8] = {};
  // An indirect draw structure begins with the vertex or index count, then the instance count. A
  // compacting shader starts from 0 instances; otherwise all slots are drawn. For capacity 1000
  // this word is 0 or 1000, while word 6 is 1000 in both cases.
  words[0] = countPerParticle;
  words[1] = config->compacting != 0 ? 0 : config->capacity;
  words[6] = config->capacity;
  // The memory is host-coherent, so the copy needs no flush.
  std::memcpy(config->controlMapping, words, sizeof words);
  // The CPU-side counters are reset together with the block so that the two agree.
  config->liveCount = words[1];
  config->rejectCount = 0;
}

}  // namespace

PfxComputePipelineConfig* createPfxComputePipelineConfig(const VulkanDeviceContext* context, VkCommandPool pool,
                                                         const char* computeShaderPath, std::uint32_t capacity) {
  if (context == nullptr || context->device == VK_NULL_HANDLE || computeShaderPath == nullptr || capacity == 0) {
    return nullptr;
  }
  const VkDevice device = context->device;
  std::vector<std::uint32_t> words;
  // Checked before anything is allocated, so a refused shader returns without cleanup.
  const std::uint32_t localSize =
      read_words(computeShaderPath, &words) ? pfxComputeLocalSizeXFromSpirv(words.data(), words.size()) : 0;
  if (localSize == 0) {
    logErrorImpl("Particle compute shader must declare one fixed non-zero LocalSize X with Y/Z equal to one",
                 kConfigSource, __LINE__);
    return nullptr;
  }
  auto* config = new (std::nothrow) PfxComputePipelineConfig{};
  if (config == nullptr) return nullptr;
  config->capacity = capacity;
  config->localSizeX = localSize;
  config->compacting = pfxComputePathCompacts(computeShaderPath) ? 1 : 0;
  // Widened to 64 bits before multiplying, so a large capacity cannot wrap.
  const VkDeviceSize bytes = VkDeviceSize{capacity} * kParticleRecordBytes;
  // Besides the device capability, the whole record buffer must fit in one storage-buffer binding
  // for the indirect lane.
  const bool indirectSupported = context->capabilities.particleIndirect != 0 &&
                                 context->capabilities.properties.limits.maxStorageBufferRange >= bytes;
  bool invalid = false;
  config->lane = selectParticleSubmissionLane(std::getenv("QORV_PARTICLE_SUBMISSION"), indirectSupported,
                                              config->compacting != 0, &invalid);
  if (invalid) std::fputs("[particle-submission] invalid QORV_PARTICLE_SUBMISSION; lane=direct\n", stderr);

  // Shared exit for the steps below. The configuration was value-initialised, so whatever is not
  // made yet is still null and destruction skips it. The line is a parameter so that the log names
  // the failing step, not this lambda.
  auto fail = [&](const char* message, int line) {
    logErrorImpl(message, kConfigSource, line);
    destroyComputePipelineConfig(context, pool, config);
    return nullptr;
  };
  config->descriptorPool = createPfxComputePipelineDescriptorPool(device);
  if (config->descriptorPool == VK_NULL_HANDLE) {
    return fail("Failed to create descriptor pool for pfx compute pipeline", __LINE__);
  }
  config->setLayout = createPfxComputePipelineDescriptorSetLayout(device);
  if (config->setLayout == VK_NULL_HANDLE) {
    return fail("Failed to create descriptor set layout for pfx compute pipeline", __LINE__);
  }
  config->pipelineLayout = createPfxComputePipelineLayout(device, config->setLayout);
  if (config->pipelineLayout == VK_NULL_HANDLE) {
    return fail("Failed to create pipeline layout for pfx compute pipeline", __LINE__);
  }
  config->pipeline = createPfxComputePipeline(device, config->pipelineLayout, computeShaderPath);
  if (config->pipeline == VK_NULL_HANDLE) return fail("Failed to create pfx compute pipeline", __LINE__);
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocate.commandPool = pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  // The pool is tested here and not on entry, so a null pool ends in the same logged failure as a
  // failed allocation.
  if (pool == VK_NULL_HANDLE || vkAllocateCommandBuffers(device, &allocate, &config->commandBuffer) != VK_SUCCESS) {
    config->commandBuffer = VK_NULL_HANDLE;
    return fail("Failed to allocate command buffers for basic shader pipeline", __LINE__);
  }
  constexpr VkMemoryPropertyFlags kHost = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  constexpr VkBufferUsageFlags kStorage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                          VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  // The chain stops at the first failure. Particle and live records sit in device-local memory and
  // also serve as vertex buffers; the transfer usage is what permits the zero fill below. Control
  // and uniform data are written by the CPU, hence host memory.
  const bool made =
      tryCreateNamedBufferMemory(context, &config->storage, bytes, kStorage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                 "particle-storage", memory_lifetime::kScene) &&
      tryCreateNamedBufferMemory(context, &config->live, bytes, kStorage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                 "particle-live-storage", memory_lifetime::kScene) &&
      tryCreateNamedBufferMemory(context, &config->control, kParticleControlBytes,
                                 VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 kHost, "particle-indirect-control", memory_lifetime::kScene) &&
      tryCreateNamedBufferMemory(context, &config->uniform, kParticleEmitterUniformBytes,
                                 VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, kHost, "particle-emitter-uniform",
                                 memory_lifetime::kScene);
  if (!made) return fail("Failed to allocate fixed pfx compute buffers", __LINE__);
  if (vkMapMemory(device, config->control.memory, 0, kParticleControlBytes, 0, &config->controlMapping) !=
      VK_SUCCESS) {
    config->controlMapping = nullptr;
    return fail("Failed to map fixed pfx indirect/control buffer", __LINE__);
  }
  // No count per particle is known yet, so the draw count is 0 and an indirect draw from this
  // block draws nothing.
  reset_control(config, 0);
  // The storage starts zero-filled: every slot a free particle.
  VkCommandBuffer fill = beginSingleTimeCommands(device, pool);
  if (fill == VK_NULL_HANDLE) return fail("Failed to allocate fixed pfx compute buffers", __LINE__);
  vkCmdFillBuffer(fill, config->storage.buffer, 0, VK_WHOLE_SIZE, 0);
  vkCmdFillBuffer(fill, config->live.buffer, 0, VK_WHOLE_SIZE, 0);
  // Makes the cleared contents visible to the first compute dispatch and vertex fetch; without it
  // they could read memory from before the fill.
  VkMemoryBarrier cleared{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  cleared.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  cleared.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
  vkCmdPipelineBarrier(fill, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0, 1, &cleared, 0,
                       nullptr, 0, nullptr);
  if (!endSingleTimeCommands(device, pool, fill, context->graphicsQueue)) {
    return fail("Failed to allocate fixed pfx compute buffers", __LINE__);
  }
  if (allocateDescriptorSet(device, config->descriptorPool, config->setLayout, &config->descriptorSet) !=
      VK_SUCCESS) {
    config->descriptorSet = VK_NULL_HANDLE;
    return fail("Failed to allocate descriptor set for pfx compute pipeline", __LINE__);
  }
  // Index equals binding number, so this order and the types below must both follow the set
  // layout.
  const VkDescriptorBufferInfo buffers[4] = {{config->storage.buffer, 0, VK_WHOLE_SIZE},
                                             {config->uniform.buffer, 0, kParticleEmitterUniformBytes},
                                             {config->live.buffer, 0, VK_WHOLE_SIZE},
                                             {config->control.buffer, 0, kParticleControlBytes}};
  const VkDescriptorType types[4] = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
  VkWriteDescriptorSet writes[4]{};
  for (std::uint32_t i = 0; i < 4; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = config->descriptorSet;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = types[i];
    writes[i].pBufferInfo = &buffers[i];
  }
  vkUpdateDescriptorSets(device, 4, writes, 0, nullptr);
  return config;
}

// Re-arms the control block for a new draw count and also zeroes the live and reject counters. A
// zero count is refused and leaves the block as it was. The write goes straight to mapped memory
// without waiting for the GPU, so call it when no submitted work still uses the block.
bool configurePfxIndirectDraw(const VulkanDeviceContext* context, PfxComputePipelineConfig* config,
                              std::uint32_t countPerParticle) {
  if (context == nullptr || config == nullptr || countPerParticle == 0 || config->controlMapping == nullptr) {
    return false;
  }
  reset_control(config, countPerParticle);
  return true;
}

// Takes a complete or half-built configuration. No submitted work may still use its objects, and
// `pool` must be the one given at creation, since the command buffer is returned to it. Without a
// device the Vulkan handles are skipped, but the buffers' own destroy calls and the delete still
// run.
void destroyComputePipelineConfig(const VulkanDeviceContext* context, VkCommandPool pool,
                                  PfxComputePipelineConfig* config) {
  if (config == nullptr) return;
  const VkDevice device = context != nullptr ? context->device : VK_NULL_HANDLE;
  if (device != VK_NULL_HANDLE) {
    // The set goes back first, because destroying the pool would invalidate its handle.
    if (config->descriptorSet != VK_NULL_HANDLE &&
        releaseDescriptorSet(device, config->descriptorPool, &config->descriptorSet) != VK_SUCCESS) {
      logErrorImpl("Failed to release compute descriptor set", "engine/native/src/pipelines/compute_pipeline_config",
                   __LINE__);
    }
    if (config->descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, config->descriptorPool, nullptr);
    if (config->setLayout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, config->setLayout, nullptr);
    if (config->pipelineLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, config->pipelineLayout, nullptr);
    if (config->pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, config->pipeline, nullptr);
    if (config->commandBuffer != VK_NULL_HANDLE && pool != VK_NULL_HANDLE) {
      vkFreeCommandBuffers(device, pool, 1, &config->commandBuffer);
    }
    // Unmapped before the control buffer's memory is destroyed below.
    if (config->controlMapping != nullptr) vkUnmapMemory(device, config->control.memory);
  }
  destroyBufferMemory(context, &config->storage);
  destroyBufferMemory(context, &config->live);
  destroyBufferMemory(context, &config->control);
  destroyBufferMemory(context, &config->uniform);
  delete config;
}

}  // namespace qorv_native
