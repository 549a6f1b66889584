// The post-process stage's rules that need no device: its generation state,
// the pyramid's level sizes and bytes, and the push block both draws read.
#include "qorv_native/post_process.h"

#include <gtest/gtest.h>

#include <cstring>

#include "qorv_native/render_quality.h"

namespace post_process_test {
namespace {

using namespace qorv_native;

// Checks post-process rules through plain calls, with null pointers where a context or a candidate
// is wanted. The generation test drives one state through staging, committing and abandoning, so
// each expectation rests on the calls above it. The pyramid tests tie level extents, level counts
// and byte totals together. The push block tests read packed floats back at fixed byte offsets, by
// memcpy because a byte array promises no alignment for a float.
float f32_at(const std::array<std::uint8_t, kPostProcessPushBytes>& block, std::size_t offset) {
  float value = 0.0f;
  std::memcpy(&value, block.data() + offset, sizeof value);
  return value;
}

TEST(PostProcessGenerationState, StagingCommittingAndAbandoning) {
  GenerationState state;
  // The state reads as {committed, staged}, with 0 for nothing staged, so 0 cannot serve as a
  // generation number. Staging needs an empty slot and a number above the committed one: once 5 is
  // committed, 4 and 5 fail and 6 passes.
  ASSERT_TRUE(postProcessGenerationStateStage(&state, 5));
  ASSERT_TRUE(postProcessGenerationStateCommit(&state, 5));
  EXPECT_FALSE(postProcessGenerationStateStage(&state, 5)) << "5 is already committed";
  EXPECT_FALSE(postProcessGenerationStateStage(&state, 4)) << "a number never goes back";
  EXPECT_FALSE(postProcessGenerationStateStage(&state, 0));
  ASSERT_TRUE(postProcessGenerationStateStage(&state, 6));
  EXPECT_FALSE(postProcessGenerationStateStage(&state, 6)) << "6 is already staged";
  EXPECT_FALSE(postProcessGenerationStateStage(&state, 7)) << "something is staged";
  // Abandoning must name the staged number; otherwise a late call for another generation would
  // throw away the one being prepared.
  EXPECT_FALSE(postProcessGenerationStateAbandon(&state, 7));
  EXPECT_EQ(state, (GenerationState{5, 6})) << "abandoning 7 while 6 is staged does nothing";
  EXPECT_FALSE(postProcessGenerationStateCanCommit(&state, 7));
  EXPECT_TRUE(postProcessGenerationStateCanCommit(&state, 6));
  ASSERT_TRUE(postProcessGenerationStateAbandon(&state, 6));
  EXPECT_EQ(state, (GenerationState{5, 0}));
  EXPECT_FALSE(postProcessGenerationStateCommit(&state, 6)) << "abandoned";
}

TEST(PostProcessPyramid, LevelSizesHalveDownToOnePixel) {
  struct Row {
    VkExtent2D frame;
    std::uint32_t level;
    VkExtent2D size;
  };
  // Level 0 is already half the frame, and each further level halves again, rounding down but not
  // below one pixel. 360 gives 180, 90, 45, then 22; 801 x 3 gives 400 x 1, 200 x 1, 100 x 1.
  const Row rows[] = {
      {{640, 360}, 0, {320, 180}}, {{640, 360}, 1, {160, 90}}, {{640, 360}, 2, {80, 45}}, {{640, 360}, 3, {40, 22}},
      {{1, 1}, 0, {1, 1}},         {{1, 1}, 1, {1, 1}},        {{1, 1}, 3, {1, 1}},       {{5, 1}, 1, {1, 1}},
      {{801, 3}, 2, {100, 1}},
  };
  for (const Row& row : rows) {
    const VkExtent2D size = postProcessPyramidLevelExtent(row.frame, row.level);
    EXPECT_EQ(size.width, row.size.width) << row.frame.width << "x" << row.frame.height << " level " << row.level;
    EXPECT_EQ(size.height, row.size.height) << row.frame.width << "x" << row.frame.height << " level " << row.level;
  }
}

TEST(PostProcessPyramid, LevelsAreLimitedByWhatTheBaseCanHold) {
  // The result is the smallest of three limits: the count asked for, four, and the halvings the
  // base allows until both sides are one pixel. The longer side decides, so a base that is already
  // one pixel high can still hold several levels.
  EXPECT_EQ(postProcessPyramidLevels({640, 360}, 3), 3u);
  EXPECT_EQ(postProcessPyramidLevels({3840, 2160}, 4), 4u);
  EXPECT_EQ(postProcessPyramidLevels({3840, 2160}, 9), 4u) << "never more than four";
  EXPECT_EQ(postProcessPyramidLevels({1, 1}, 3), 1u) << "a 1 x 1 base holds one level";
  EXPECT_EQ(postProcessPyramidLevels({8, 2}, 4), 3u) << "a 4 x 1 base: 4, 2, 1";
  EXPECT_EQ(postProcessPyramidLevels({640, 360}, 0), 0u);
  EXPECT_EQ(postProcessPyramidLevels({0, 360}, 3), 0u);
}

TEST(PostProcessPyramid, ReportedBytesAreEightPerTexelOfEveryLevel) {
  // The sizes of the levels the pass builds, summed by hand, against the
  // policy's formula.
  struct Row {
    VkExtent2D frame;
    std::uint32_t levels;
    std::uint64_t bytes;
  };
  // For 640 x 360 the levels hold 57,600, 14,400 and 3,600 texels; 75,600 times 8 is 604,800. In
  // 800 x 450 the second level is 200 x 112, so a formula that quarters the area instead of
  // halving and rounding each side would miss the total.
  const Row rows[] = {{{640, 360}, 3, 604800}, {{800, 450}, 3, 944000}, {{1, 1}, 1, 8}, {{1920, 1080}, 4, 5507520}};
  for (const Row& row : rows) {
    std::uint64_t texels = 0;
    for (std::uint32_t level = 0; level < row.levels; ++level) {
      const VkExtent2D size = postProcessPyramidLevelExtent(row.frame, level);
      texels += std::uint64_t{size.width} * size.height;
    }
    EXPECT_EQ(texels * 8, row.bytes) << row.frame.width << "x" << row.frame.height;
    EXPECT_EQ(bloomPyramidBytes(row.frame.width, row.frame.height, row.levels), row.bytes);
  }
}

TEST(PostProcessPushBlock, CarriesThePolicyAndTheFrame) {
  RenderQualityPolicy policy;
  policy.exposure = 1.08f;
  policy.toneParameters[0] = 0.92f;
  policy.toneParameters[1] = 0.20f;
  policy.toneParameters[2] = 0.72f;
  policy.postQuality = 2;
  policy.sceneScale = 0.75f;
  const auto block = postProcessPushBlock(policy, {800, 400}, post_bloom_value::kPyramid, 4);
  EXPECT_EQ(f32_at(block, 0), 1.08f);
  EXPECT_EQ(f32_at(block, 4), 0.92f);
  EXPECT_EQ(f32_at(block, 8), 0.20f);
  EXPECT_EQ(f32_at(block, 12), 2.0f);
  // The extent travels as reciprocals. Exact equality holds only while the block is filled by the
  // same single-precision division.
  EXPECT_EQ(f32_at(block, 16), 1.0f / 800.0f);
  EXPECT_EQ(f32_at(block, 20), 1.0f / 400.0f);
  EXPECT_EQ(f32_at(block, 24), 4.0f);
  EXPECT_EQ(f32_at(block, 28), 2.0f);
  EXPECT_EQ(f32_at(block, 32), 0.75f);
}

TEST(PostProcessPushBlock, TheBloomModeOfThePostDraw) {
  struct Row {
    std::uint32_t policyBloom;
    bool pyramidDrawn;
    float value;
  };
  // Off in the policy wins over a drawn pyramid. A pyramid that was asked for but not drawn gets
  // the 9-tap value 1, so the draw is not told to read levels nobody filled.
  const Row rows[] = {
      {render_bloom::kPyramid, true, 2.0f},
      {render_bloom::kThreshold9Tap, false, 1.0f},
      {render_bloom::kPyramid, false, 1.0f},  // a generation whose pyramid could not be built
      {render_bloom::kOff, false, 0.0f},
      {render_bloom::kOff, true, 0.0f},
  };
  for (const Row& row : rows) {
    RenderQualityPolicy policy;
    policy.bloomMode = row.policyBloom;
    const float mode = postProcessDrawBloomMode(row.pyramidDrawn, policy);
    EXPECT_EQ(mode, row.value) << row.policyBloom << " " << row.pyramidDrawn;
    EXPECT_EQ(f32_at(postProcessPushBlock(policy, {64, 64}, mode, 0), 12), row.value);
  }
}

TEST(PostProcessContext, RefusalsChangeNothing) {
  EXPECT_EQ(createPostProcessContext(PostProcessCreateInfo{}), nullptr);
  EXPECT_EQ(createPostProcessGenerationCandidate(nullptr, nullptr), nullptr);
  EXPECT_EQ(postProcessGenerationCandidateId(nullptr), 0u);
  EXPECT_FALSE(postProcessGenerationCandidateCanCommit(nullptr, nullptr));
  EXPECT_FALSE(commitPostProcessGenerationCandidate(nullptr, nullptr));
  RenderQualityPolicy policy;
  EXPECT_FALSE(recordPostProcessCommandBuffer(nullptr, 0, {64, 64}, &policy, nullptr));
  EXPECT_EQ(postProcessSceneColorView(nullptr), VK_NULL_HANDLE);
  EXPECT_EQ(postProcessCommandBuffer(nullptr, 0), VK_NULL_HANDLE);
  destroyPostProcessGenerationCandidate(nullptr, nullptr);
  destroyPostProcessContext(nullptr);
}

}  // namespace

}  // namespace post_process_test
