// The particle pass without a device: the compute program's local size, the
// dispatch count, the lane choice, the frame states, the batch limit and the
// consistency rule of the submission statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qorv_native/particle_pass.h"
#include "qorv_native/pfx_compute_pipeline_config.h"
#include "qorv_native/pfx_graphics_cache.h"

namespace particle_pass_test {
namespace {

using namespace qorv_native;

// A minimal SPIR-V module: the header, then the given instructions.
struct Spirv {
  // The five header words of SPIR-V are magic, version 1.0, generator, id bound and schema. The
  // bound of 16 stays above the ids the tests use, the highest being 12.
  std::vector<std::uint32_t> words{0x07230203u, 0x00010000u, 0u, 16u, 0u};

  // The first word of an instruction packs its length, counting that word itself, into the upper
  // 16 bits and the opcode into the lower 16. op(16, {4, 17, 64, 1, 1}) has five operands and so
  // starts with (6 << 16) | 16. Returning the module itself lets calls be chained, and the order
  // of the calls is the order in the stream.
  Spirv& op(std::uint32_t opcode, std::vector<std::uint32_t> operands) {
    words.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
    words.insert(words.end(), operands.begin(), operands.end());
    return *this;
  }
  // OpEntryPoint model %id "name".
  Spirv& entry(std::uint32_t model, std::uint32_t id, const char* name) {
    std::vector<std::uint32_t> operands{model, id};
    // The terminator is part of the literal, and the text is padded with zeros to whole words:
    // "main" takes 5 bytes, (5 + 3) / 4 = 2 words, which makes the whole instruction 5 words long.
    const std::size_t n = std::strlen(name) + 1;
    std::vector<std::uint32_t> text((n + 3) / 4, 0u);
    std::memcpy(text.data(), name, n);
    operands.insert(operands.end(), text.begin(), text.end());
    return op(15, operands);
  }
  std::uint32_t local_size() const { return pfxComputeLocalSizeXFromSpirv(words.data(), words.size()); }
};

TEST(ParticleCompute, LocalSizeOfTheMainComputeEntryPoint) {
  // Model 5 is GLCompute, opcode 16 is OpExecutionMode and mode 17 is LocalSize. The id 4 ties the
  // mode to its entry point, so the X size has to be looked up through the id of the compute
  // "main".
  EXPECT_EQ(Spirv{}.entry(5, 4, "main").op(16, {4, 17, 64, 1, 1}).local_size(), 64u);
  // Other entry points and modes around it do not matter.
  EXPECT_EQ(Spirv{}.entry(0, 9, "main").entry(5, 4, "main").op(16, {9, 17, 8, 1, 1}).op(16, {4, 17, 32, 1, 1})
                .local_size(),
            32u);
  struct Row {
    const char* what;
    Spirv module;
  };
  // Each module here must read as 0, the one refusal value. Opcode 331 is OpExecutionModeId and
  // mode 38 is LocalSizeId; their operands are ids of constants and not sizes, so 10, 11 and 12
  // must not be taken for a local size. Two matching LocalSize modes are refused even when they
  // agree.
  const Row refused[] = {
      {"8 x 8 x 1", Spirv{}.entry(5, 4, "main").op(16, {4, 17, 8, 8, 1})},
      {"X of 0", Spirv{}.entry(5, 4, "main").op(16, {4, 17, 0, 1, 1})},
      {"no LocalSize", Spirv{}.entry(5, 4, "main")},
      {"two LocalSize", Spirv{}.entry(5, 4, "main").op(16, {4, 17, 64, 1, 1}).op(16, {4, 17, 64, 1, 1})},
      {"LocalSizeId", Spirv{}.entry(5, 4, "main").op(331, {4, 38, 10, 11, 12})},
      {"LocalSize by id", Spirv{}.entry(5, 4, "main").op(331, {4, 17, 10, 11, 12})},
      {"not main", Spirv{}.entry(5, 4, "mainx").op(16, {4, 17, 64, 1, 1})},
      {"two main", Spirv{}.entry(5, 4, "main").entry(5, 5, "main").op(16, {4, 17, 64, 1, 1})},
      {"vertex main", Spirv{}.entry(0, 4, "main").op(16, {4, 17, 64, 1, 1})},
  };
  for (const Row& row : refused) EXPECT_EQ(row.module.local_size(), 0u) << row.what;
  Spirv bad = Spirv{}.entry(5, 4, "main").op(16, {4, 17, 64, 1, 1});
  // The magic number with its bytes reversed, as a module of the other byte order would show it;
  // such a module is refused and not swapped.
  bad.words[0] = 0x03022307u;
  EXPECT_EQ(bad.local_size(), 0u) << "wrong magic";
  Spirv overrun = Spirv{}.entry(5, 4, "main").op(16, {4, 17, 64, 1, 1});
  overrun.words.back() = 1;
  // The closing instruction is 6 words long, so size() - 6 is its first word. A claimed length of
  // 9 reaches 3 words past the end of the module.
  overrun.words[overrun.words.size() - 6] = (9u << 16) | 16u;  // a count running past the end
  EXPECT_EQ(overrun.local_size(), 0u) << "overrun";
  Spirv zero = Spirv{}.entry(5, 4, "main");
  // An instruction of length 0 would keep a reader that steps by word count on the same spot for
  // ever, so it has to end the scan with a refusal.
  zero.words.push_back(0);
  EXPECT_EQ(zero.local_size(), 0u) << "zero word count";
  // A bare header is well formed but has no entry point, and so gives 0 like a null module.
  EXPECT_EQ(pfxComputeLocalSizeXFromSpirv(Spirv{}.words.data(), 5), 0u);
  EXPECT_EQ(pfxComputeLocalSizeXFromSpirv(nullptr, 0), 0u);
}

TEST(ParticleCompute, DispatchCountAndLanes) {
  // The count rounds up, so that the last partial group still runs: 65 particles in groups of 64
  // need 2 dispatches' worth of groups, 64 need 1.
  EXPECT_EQ(pfxComputeDispatchCount(65, 64), 2u);
  EXPECT_EQ(pfxComputeDispatchCount(64, 64), 1u);
  EXPECT_EQ(pfxComputeDispatchCount(1, 64), 1u);
  EXPECT_EQ(pfxComputeDispatchCount(0, 64), 0u);
  // A local size of 0 is what the SPIR-V reader returns for a refused module; it yields no groups
  // instead of a division by zero.
  EXPECT_EQ(pfxComputeDispatchCount(64, 0), 0u);
  EXPECT_EQ(pfxComputeDispatchCount(0xffffffffu, 1), 0xffffffffu);

  struct Row {
    const char* requested;
    bool supported, compacting;
    std::uint32_t lane;
    bool invalid;
  };
  // The indirect lane needs both device support and a compacting program; without either one the
  // choice falls to direct. That fallback is not an invalid request, even when "indirect" was
  // asked for by name. Unset, empty and "auto" behave alike. Names are case sensitive, and an
  // unknown one gives the direct lane with the invalid flag set.
  const Row rows[] = {
      {nullptr, true, true, particle_lane::kIndirect, false}, {"", true, true, particle_lane::kIndirect, false},
      {"auto", true, true, particle_lane::kIndirect, false},  {"auto", false, true, particle_lane::kDirect, false},
      {"auto", true, false, particle_lane::kDirect, false},   {"direct", true, true, particle_lane::kDirect, false},
      {"indirect", true, true, particle_lane::kIndirect, false},
      {"indirect", true, false, particle_lane::kDirect, false},
      {"indirect", false, true, particle_lane::kDirect, false},
      {"Indirect", true, true, particle_lane::kDirect, true}, {"fast", true, true, particle_lane::kDirect, true},
  };
  for (const Row& row : rows) {
    // The flag starts as the opposite of the expected value, so a call that leaves it untouched
    // fails in both directions.
    bool invalid = !row.invalid;
    EXPECT_EQ(selectParticleSubmissionLane(row.requested, row.supported, row.compacting, &invalid), row.lane)
        << (row.requested ? row.requested : "(unset)");
    EXPECT_EQ(invalid, row.invalid) << (row.requested ? row.requested : "(unset)");
  }
  EXPECT_STREQ(particleSubmissionLaneName(0), "direct");
  EXPECT_STREQ(particleSubmissionLaneName(1), "indirect");
  EXPECT_STREQ(particleSubmissionLaneName(2), "mixed");
  EXPECT_STREQ(particleSubmissionLaneName(3), "invalid");

  EXPECT_TRUE(pfxComputePathCompacts("assets/shaders/particle.comp.spv"));
  EXPECT_TRUE(pfxComputePathCompacts("x/ship_thruster.comp.spv"));
  // The match includes the slash before the file name, so a bare name does not count and neither
  // would a longer name that merely ends the same way.
  EXPECT_FALSE(pfxComputePathCompacts("particle.comp.spv"));  // no directory
  EXPECT_FALSE(pfxComputePathCompacts("assets/shaders/deployable_damage_warning.comp.spv"));
  EXPECT_FALSE(pfxComputePathCompacts("assets/shaders/hangar_materialization.comp.spv"));
  EXPECT_TRUE(hasPathSuffix("a/ship_thruster.frag.spv", "/ship_thruster.frag.spv"));
  EXPECT_FALSE(hasPathSuffix("ship_thruster.frag.spv", "/ship_thruster.frag.spv"));
  EXPECT_FALSE(hasPathSuffix(nullptr, "/x"));
}

TEST(ParticleCompute, VertexAttributesOfTheTwoStyles) {
  // Nine entries is the size of the larger style; the function fills the caller's array and
  // returns how many it wrote.
  VkVertexInputAttributeDescription attributes[9];
  EXPECT_EQ(pfxPipelineAttributeDescriptions(0, attributes), 8u);
  // Style 0 leaves location 6 out. Style 1 has it at index 4, so an array index is not a shader
  // location.
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_NE(attributes[i].location, 6u);
  ASSERT_EQ(pfxPipelineAttributeDescriptions(1, attributes), 9u);
  EXPECT_EQ(attributes[4].location, 6u);
  EXPECT_EQ(attributes[4].binding, 1u);
  EXPECT_EQ(attributes[4].offset, 32u);
  EXPECT_EQ(attributes[8].location, 10u);
  EXPECT_EQ(attributes[8].offset, 84u);
}

TEST(ParticlePass, FrameStates) {
  // The address is merely non-null and no object lives there. The test works because its frames
  // hold no emitters, so the pass has no reason to reach for the device; a frame with real
  // emitters could not be prepared here.
  RendererDeviceServices* services = reinterpret_cast<RendererDeviceServices*>(std::uintptr_t{16});
  ParticlePass* pass = createParticlePass(services);
  ASSERT_NE(pass, nullptr);
  ParticleSubmissionStats stats;
  ParticleRecordStats record;
  // Recording graphics while idle is refused and changes nothing.
  EXPECT_FALSE(particlePassRecordGraphics(pass, VK_NULL_HANDLE, nullptr, {}, &stats, &record));
  EXPECT_TRUE(particlePassStateIs(pass, particle_frame::kIdle));
  // Submitting and collecting also have their place in the cycle: prepare, record, mark submitted,
  // collect, idle. A call out of turn returns false and leaves the state as it was.
  EXPECT_FALSE(particlePassMarkSubmitted(pass));
  EXPECT_FALSE(particlePassCollectCompleted(pass));
  EXPECT_TRUE(particlePassStateIs(pass, particle_frame::kIdle));

  // An empty frame goes round without a command buffer.
  ASSERT_TRUE(particlePassPrepare(pass, EmitterList{}, nullptr, &stats, 0.016f));
  EXPECT_EQ(particlePassComputeCommandBuffer(pass), VK_NULL_HANDLE);
  EXPECT_FALSE(particlePassPrepare(pass, EmitterList{}, nullptr, &stats, 0.016f));  // only from idle
  ASSERT_TRUE(particlePassRecordGraphics(pass, VK_NULL_HANDLE, nullptr, {}, &stats, &record));
  // The first recording has already moved the frame on, so one prepare allows one recording.
  EXPECT_FALSE(particlePassRecordGraphics(pass, VK_NULL_HANDLE, nullptr, {}, &stats, &record));
  EXPECT_TRUE(particleSubmissionStatsAreValid(&stats));
  EXPECT_EQ(stats.barrierCommands, 0u);
  ASSERT_TRUE(particlePassMarkSubmitted(pass));
  EXPECT_TRUE(particlePassStateIs(pass, particle_frame::kSubmitted));
  ASSERT_TRUE(particlePassCollectCompleted(pass));
  EXPECT_TRUE(particlePassStateIs(pass, particle_frame::kIdle));

  // Cancel returns any state to idle.
  ASSERT_TRUE(particlePassPrepare(pass, EmitterList{}, nullptr, &stats, 0.016f));
  particlePassCancelFrame(pass);
  EXPECT_TRUE(particlePassStateIs(pass, particle_frame::kIdle));

  // 513 emitters refuse the prepare, which stays idle; the host cancels.
  std::vector<Emitter*> many(513, nullptr);
  testing::internal::CaptureStderr();
  // The entries are null, so the refusal has to come from the count before an emitter is read.
  EXPECT_FALSE(particlePassPrepare(pass, EmitterList{many.data(), 513}, nullptr, &stats, 0.016f));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Particle emitter batch exceeds its fixed command-recording capacity\n");
  EXPECT_TRUE(particlePassStateIs(pass, particle_frame::kIdle));
  destroyParticlePass(pass);
}

// The rule the performance report checks: two barrier commands whenever there
// are candidates, a third only for the reset of compacting emitters' control
// blocks, and 2 entries per emitter plus 5 per compacting one.
TEST(ParticlePass, StatisticsConsistency) {
  // Two emitters that do not compact: their whole capacity counts as live and is submitted, and
  // the barriers hold 2 * 2 = 4 entries.
  ParticleSubmissionStats plain;
  plain.emitterCandidates = 2;
  plain.emitterVisible = 2;
  plain.capacity = 192;
  plain.live = 192;
  plain.compactionOutputs = 192;
  plain.submitted = 192;
  plain.directDraws = 2;
  plain.dispatches = 2;
  plain.commandBuffers = 1;
  plain.barrierCommands = 2;
  plain.barrierBufferEntries = 4;
  EXPECT_TRUE(particleSubmissionStatsAreValid(&plain));
  // Nothing compacts here, so there is no control block to reset and a third barrier command
  // breaks the rule.
  ParticleSubmissionStats three = plain;
  three.barrierCommands = 3;
  EXPECT_FALSE(particleSubmissionStatsAreValid(&three));

  // One compacting emitter reads its whole capacity of 1000 and keeps 250, which leaves 750 dead.
  // Outputs, live and submitted agree at 250, and the entries are 2 * 1 + 5 * 1 = 7.
  ParticleSubmissionStats compacting;
  compacting.lane = particle_lane::kIndirect;
  compacting.emitterCandidates = 1;
  compacting.emitterVisible = 1;
  compacting.capacity = 1000;
  compacting.live = 250;
  compacting.dead = 750;
  compacting.submitted = 250;
  compacting.compactionEmitters = 1;
  compacting.compactionInputs = 1000;
  compacting.compactionOutputs = 250;
  compacting.indirectDraws = 1;
  compacting.dispatches = 1;
  compacting.commandBuffers = 1;
  compacting.barrierCommands = 3;
  compacting.barrierBufferEntries = 7;
  EXPECT_TRUE(particleSubmissionStatsAreValid(&compacting));

  struct Breach {
    const char* what;
    void (*apply)(ParticleSubmissionStats&);
  };
  // Each breach changes a single field of the valid record above, so the named rule is what fails.
  // With dead at 749, for example, live and dead add up to 999 and miss the capacity of 1000; with
  // one emitter culled, visible and culled make 2 out of 1 candidate.
  const Breach breaches[] = {
      {"two barrier commands", [](ParticleSubmissionStats& s) { s.barrierCommands = 2; }},
      {"entries", [](ParticleSubmissionStats& s) { s.barrierBufferEntries = 6; }},
      {"direct draw on the indirect lane", [](ParticleSubmissionStats& s) { s.directDraws = 1; }},
      {"submitted above live", [](ParticleSubmissionStats& s) { s.submitted = 251; }},
      {"dead", [](ParticleSubmissionStats& s) { s.dead = 749; }},
      {"outputs", [](ParticleSubmissionStats& s) { s.compactionOutputs = 249; }},
      {"rejects", [](ParticleSubmissionStats& s) { s.compactionRejects = 1; }},
      {"lane", [](ParticleSubmissionStats& s) { s.lane = 3; }},
      {"command buffer without dispatch", [](ParticleSubmissionStats& s) { s.dispatches = 0; }},
      {"visible above candidates", [](ParticleSubmissionStats& s) { s.emitterCulled = 1; }},
  };
  for (const Breach& breach : breaches) {
    // A fresh copy for each breach keeps an earlier one from causing the refusal.
    ParticleSubmissionStats s = compacting;
    breach.apply(s);
    EXPECT_FALSE(particleSubmissionStatsAreValid(&s)) << breach.what;
  }
  // The default record stands for a frame without emitters and is consistent; barriers without
  // candidates are not.
  ParticleSubmissionStats none;
  EXPECT_TRUE(particleSubmissionStatsAreValid(&none));
  none.barrierCommands = 3;
  EXPECT_FALSE(particleSubmissionStatsAreValid(&none));
}

}  // namespace

}  // namespace particle_pass_test
