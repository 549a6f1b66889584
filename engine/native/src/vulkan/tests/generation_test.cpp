// Swapchain generations, the generation-bound pass owners and the renderer
// generation transaction over hand-built passes and candidates: every rule
// that is decided before the device is asked.
#include <gtest/gtest.h>

#include "fake_handles.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/renderer_generation_transaction.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"

namespace generation_test {
namespace {

using qorv_native_test::fake_handle;
using namespace qorv_native;

// Follows the pair (committed, staged), where 0 means none: staging 1 gives (0, 1), committing
// gives (1, 0), staging 3 gives (1, 3), and abandoning returns to (1, 0). Generations may skip
// numbers, as 2 is skipped here, but must rise.
TEST(GenerationState, StageCommitAndAbandonRules) {
  GenerationState state;
  EXPECT_FALSE(generationStateStage(&state, 0));
  ASSERT_TRUE(generationStateStage(&state, 1));
  EXPECT_FALSE(generationStateStage(&state, 2)) << "something is staged";
  // The number passed to a commit has to be the staged one; asking about 2 while 1 is staged is
  // refused.
  EXPECT_FALSE(generationStateCanCommit(&state, 2));
  ASSERT_TRUE(generationStateCommit(&state, 1));
  EXPECT_EQ(state.committed, 1u);
  EXPECT_EQ(state.staged, 0u);
  EXPECT_FALSE(generationStateStage(&state, 1)) << "not above the committed one";
  ASSERT_TRUE(generationStateStage(&state, 3));
  // Abandoning also names its generation, so a caller holding an outdated number cannot clear what
  // another one staged.
  EXPECT_FALSE(generationStateAbandon(&state, 2));
  EXPECT_TRUE(generationStateAbandon(&state, 3));
  EXPECT_FALSE(generationStateCommit(&state, 3)) << "abandoned";
  // Nothing is staged, so staged equals 0 at this point. A plain comparison would accept the call,
  // and 0 has to be ruled out on its own.
  EXPECT_FALSE(generationStateAbandon(&state, 0));
  EXPECT_EQ(state.committed, 1u);
}

// A swapchain of two images of 640 x 360 and its description.
struct FakeSwapchain {
  // The context keeps pointers to these arrays, so a copy of this object would still refer to the
  // arrays of the first. The tests use it in place.
  VkImage images[2] = {fake_handle<VkImage>(0x40), fake_handle<VkImage>(0x41)};
  VkImageView views[2] = {fake_handle<VkImageView>(0x50), fake_handle<VkImageView>(0x51)};
  SwapchainContext context;

  FakeSwapchain() {
    context.width = 640;
    context.height = 360;
    context.swapchain = fake_handle<VkSwapchainKHR>(0x60);
    context.images = images;
    context.imageViews = views;
    context.imageCount = 2;
    context.colorFormat = VK_FORMAT_B8G8R8A8_UNORM;
    context.transferSourceEnabled = 1;
  }
  // Keep the fake arrays from being freed by anyone.
  ~FakeSwapchain() {
    context.images = nullptr;
    context.imageViews = nullptr;
  }

  // Reads the context as it stands at the call. A test that sets the height to 361 between two
  // calls gets two descriptions that differ in height and can share a generation.
  SwapchainGeneration describe(std::uint32_t generation) {
    SwapchainGeneration d;
    EXPECT_TRUE(rendererSwapchainGenerationDescribe(&d, &context, generation, VK_FORMAT_D32_SFLOAT,
                                                    fake_handle<VkImage>(0x70), fake_handle<VkImageView>(0x71)));
    return d;
  }
};

TEST(SwapchainGeneration, DescriptionsAreValidOnlyWhenComplete) {
  FakeSwapchain swapchain;
  const SwapchainGeneration d = swapchain.describe(4);
  EXPECT_EQ(d.generation, 4u);
  EXPECT_EQ(d.width, 640u);
  EXPECT_EQ(d.imageCount, 2u);
  EXPECT_EQ(d.transferSourceEnabled, 1u);
  EXPECT_TRUE(rendererSwapchainGenerationContainsImage(&d, 1));
  // The images are 0 and 1, so an index equal to the count is already outside.
  EXPECT_FALSE(rendererSwapchainGenerationContainsImage(&d, 2));

  SwapchainGeneration out;
  // In these three calls a single argument is bad: generation 0, then an undefined depth format,
  // then a missing depth view.
  EXPECT_FALSE(rendererSwapchainGenerationDescribe(&out, &swapchain.context, 0, VK_FORMAT_D32_SFLOAT,
                                                   fake_handle<VkImage>(0x70), fake_handle<VkImageView>(0x71)));
  EXPECT_EQ(out.swapchain, VK_NULL_HANDLE) << "an invalid description is cleared";
  EXPECT_FALSE(rendererSwapchainGenerationDescribe(&out, &swapchain.context, 1, VK_FORMAT_UNDEFINED,
                                                   fake_handle<VkImage>(0x70), fake_handle<VkImageView>(0x71)));
  EXPECT_FALSE(rendererSwapchainGenerationDescribe(&out, &swapchain.context, 1, VK_FORMAT_D32_SFLOAT,
                                                   fake_handle<VkImage>(0x70), VK_NULL_HANDLE));
  // A retired swapchain no longer describes a generation.
  swapchain.context.retired = 1;
  EXPECT_FALSE(rendererSwapchainGenerationDescribe(&out, &swapchain.context, 1, VK_FORMAT_D32_SFLOAT,
                                                   fake_handle<VkImage>(0x70), fake_handle<VkImageView>(0x71)));

  for (const auto& broken :
       {+[](SwapchainGeneration& g) { g.width = 0; }, +[](SwapchainGeneration& g) { g.imageCount = 0; },
        +[](SwapchainGeneration& g) { g.images = nullptr; },
        +[](SwapchainGeneration& g) { g.depthImage = VK_NULL_HANDLE; }}) {
    // Each breaker works on its own copy of the valid description, so one field is wrong at a
    // time. The unary plus turns the lambdas into plain function pointers, giving the braced list
    // a single element type.
    SwapchainGeneration copy = d;
    broken(copy);
    EXPECT_FALSE(rendererSwapchainGenerationIsValid(&copy));
  }
}

// Passes and candidates as their creation would leave them, without
// framebuffers or command buffers (so nothing reaches a device).
struct Owners {
  // Both passes start with generation 1 committed and nothing staged, so any number above 1 can be
  // staged. Candidates point back at these members, so the Owners object must outlive them.
  PrimaryPass primary;
  DisplayPass display;
  Owners() {
    primary.imageCount = 2;
    primary.extent = {640, 360};
    primary.sceneScale = 1.0f;
    primary.generationState = {1, 0};
    display.imageCount = 2;
    display.extent = {640, 360};
    display.generationState = {1, 0};
  }

  // Does by hand what ties a candidate to its pass: the generation is staged and the pass points
  // at the candidate. Both must be set, since destroying or committing the candidate undoes both.
  // The caller destroys it unless a transaction takes it over.
  PrimaryPassGenerationCandidate* primary_candidate(std::uint32_t generation, VkExtent2D extent, float scale) {
    auto* c = new PrimaryPassGenerationCandidate{&primary, generation, extent, scale, nullptr, nullptr, 0};
    EXPECT_TRUE(generationStateStage(&primary.generationState, generation));
    primary.candidate = c;
    return c;
  }
  // The display counterpart, with the same ties and the same ownership but no scale.
  DisplayPassGenerationCandidate* display_candidate(std::uint32_t generation, VkExtent2D extent) {
    auto* c = new DisplayPassGenerationCandidate{&display, generation, extent, nullptr, nullptr, 0};
    EXPECT_TRUE(generationStateStage(&display.generationState, generation));
    display.candidate = c;
    return c;
  }
};

// The result belongs to the caller, to be given to tessivarCaptureDestroy or handed to a
// transaction.
TessivarCapture* capture_of(std::uint32_t generation) { return new TessivarCapture{generation, false}; }

// A transaction to generation 2 at 800 x 450 over fresh candidates, replacing
// `*slot`.
RendererGenerationTransaction* transaction_to_generation_2(Owners& owners, TessivarCapture** slot, float scale) {
  // The two nulls leave post-processing out, which is accepted as long as both are absent. Once
  // created, the transaction owns the two candidates and the new export, while the slot keeps the
  // old export until the commit.
  return createRendererGenerationTransaction(
      RendererGenerationTransaction{&owners.primary, owners.primary_candidate(2, {800, 450}, scale), nullptr, nullptr,
                                    &owners.display, owners.display_candidate(2, {800, 450}), slot, capture_of(2)});
}

TEST(GenerationTransaction, RefusesMismatchedGenerationsAndChangesNothing) {
  Owners owners;
  TessivarCapture* current = capture_of(1);
  auto* primary = owners.primary_candidate(2, {800, 450}, 1.0f);
  auto* display = owners.display_candidate(3, {800, 450});  // another generation
  TessivarCapture* wrongExport = capture_of(2);
  RendererGenerationTransaction members{&owners.primary, primary, nullptr,  nullptr,
                                        &owners.display, display, &current, wrongExport};
  // A refused creation takes nothing over: the candidates and exports are still the caller's, so
  // they are used in the next attempts and destroyed at the end.
  EXPECT_EQ(createRendererGenerationTransaction(members), nullptr);

  // The display pass can have one generation staged at a time, so 3 has to go before 2 can be
  // staged.
  destroyDisplayPassGenerationCandidate(display);
  EXPECT_EQ(owners.display.generationState.staged, 0u) << "destroying abandons the staged generation";
  display = owners.display_candidate(2, {800, 450});
  members.displayCandidate = display;
  TessivarCapture* otherExport = capture_of(3);
  // Both candidates are now at 2, which leaves the export at 3 as the only mismatch.
  members.newExport = otherExport;
  EXPECT_EQ(createRendererGenerationTransaction(members), nullptr) << "an export of another generation";
  members.newExport = wrongExport;
  // The pointer is made up and must not be followed; the missing context has to be enough to
  // refuse.
  members.postProcessCandidate = fake_handle<PostProcessGenerationCandidate*>(0x99);
  EXPECT_EQ(createRendererGenerationTransaction(members), nullptr) << "a post-process candidate without its context";
  members.postProcessCandidate = nullptr;
  // The other members are consistent again, so the refusal can only come from the missing slot.
  members.exportSlot = nullptr;
  EXPECT_EQ(createRendererGenerationTransaction(members), nullptr);

  // Nothing in use changed.
  EXPECT_EQ(owners.primary.extent.width, 640u);
  EXPECT_EQ(owners.primary.generationState.committed, 1u);
  EXPECT_EQ(owners.display.generationState.committed, 1u);
  EXPECT_EQ(current->generation, 1u);
  destroyPrimaryPassGenerationCandidate(primary);
  destroyDisplayPassGenerationCandidate(display);
  tessivarCaptureDestroy(otherExport);
  tessivarCaptureDestroy(wrongExport);
  tessivarCaptureDestroy(current);
}

TEST(GenerationTransaction, CommitsEveryOwnerAndReplacesTheExport) {
  Owners owners;
  TessivarCapture* current = capture_of(1);
  // The slot is the address of `current`, so the commit replaces the variable itself and the
  // checks below read the new export through it.
  RendererGenerationTransaction* t = transaction_to_generation_2(owners, &current, 0.5f);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->generation, 2u);
  ASSERT_TRUE(rendererGenerationTransactionIsReady(t));
  ASSERT_TRUE(commitRendererGenerationTransaction(t));
  EXPECT_FALSE(rendererGenerationTransactionIsReady(t)) << "committed once";
  EXPECT_FALSE(commitRendererGenerationTransaction(t));
  // A committed transaction still has to be destroyed. That does not take the new export with it,
  // which now belongs to the slot and is used below.
  destroyRendererGenerationTransaction(t);

  EXPECT_EQ(owners.primary.generationState.committed, 2u);
  EXPECT_EQ(owners.primary.extent.width, 800u);
  // 0.5 is exact in binary floating point, so comparing with plain equality holds.
  EXPECT_EQ(owners.primary.sceneScale, 0.5f);
  EXPECT_EQ(owners.primary.candidate, nullptr);
  EXPECT_EQ(owners.display.generationState.committed, 2u);
  EXPECT_EQ(owners.display.extent.height, 450u);
  EXPECT_EQ(owners.display.candidate, nullptr);
  EXPECT_TRUE(tessivarCaptureMatchesGeneration(current, 2));
  tessivarCaptureDestroy(current);
}

TEST(GenerationTransaction, AnExportThatNoLongerMatchesIsNotReady) {
  Owners owners;
  TessivarCapture* current = capture_of(1);
  RendererGenerationTransaction* t = transaction_to_generation_2(owners, &current, 1.0f);
  ASSERT_NE(t, nullptr);
  // Changed after creation has already accepted it. Readiness is worked out again at each call, so
  // the mismatch is noticed just before the commit.
  t->newExport->generation = 5;
  EXPECT_FALSE(rendererGenerationTransactionIsReady(t));
  EXPECT_FALSE(commitRendererGenerationTransaction(t));
  destroyRendererGenerationTransaction(t);  // owns and frees the candidates and the new export
  // Nothing was committed, and destroying the candidates abandoned the staged 2, so both states
  // are back at (1, 0).
  EXPECT_EQ(owners.primary.generationState, (GenerationState{1, 0}));
  EXPECT_EQ(owners.display.generationState, (GenerationState{1, 0}));
  EXPECT_EQ(owners.primary.candidate, nullptr);
  EXPECT_TRUE(tessivarCaptureMatchesGeneration(current, 1));
  tessivarCaptureDestroy(current);
}

TEST(CaptureExport, BoundToItsGeneration) {
  FakeSwapchain swapchain;
  const SwapchainGeneration d = swapchain.describe(3);
  // A made-up pointer is enough because creation does not read through it; only its being null is
  // refused, further down.
  RendererDeviceServices* services = fake_handle<RendererDeviceServices*>(0x1);
  TessivarCapture* capture = tessivarCaptureCreate(TessivarCaptureCreateInfo{services, &d});
  ASSERT_NE(capture, nullptr);
  EXPECT_TRUE(tessivarCaptureMatchesGeneration(capture, 3));
  EXPECT_FALSE(tessivarCaptureMatchesGeneration(capture, 2));
  // 0 stands for no generation and matches no capture here.
  EXPECT_FALSE(tessivarCaptureMatchesGeneration(capture, 0));
  EXPECT_FALSE(tessivarCaptureMatchesGeneration(nullptr, 3));
  EXPECT_FALSE(capture->exportEnabled);
  tessivarCaptureDestroy(capture);
  EXPECT_EQ(tessivarCaptureCreate(TessivarCaptureCreateInfo{nullptr, &d}), nullptr);
  SwapchainGeneration invalid = d;
  invalid.generation = 0;
  EXPECT_EQ(tessivarCaptureCreate(TessivarCaptureCreateInfo{services, &invalid}), nullptr);
}

// Half of 1279 x 719 is 639.5 x 359.5, rounded up to 640 x 360. A scale of 1.5 is held to full
// size, 0 and negative scales also give full size, and 1 x 1 at 0.01 is kept at one pixel instead
// of none.
TEST(PrimaryPass, SceneExtentScalesAndRounds) {
  struct Row {
    std::uint32_t width, height;
    float scale;
    std::uint32_t sceneWidth, sceneHeight;
  };
  const Row rows[] = {
      {1279, 719, 0.5f, 640, 360},  {1280, 720, 1.5f, 1280, 720}, {1280, 720, -1.0f, 1280, 720},
      {1280, 720, 0.0f, 1280, 720}, {1, 1, 0.01f, 1, 1},          {2304, 1296, 1.0f, 2304, 1296},
  };
  for (const Row& r : rows) {
    PrimaryPass pass;
    pass.extent = {r.width, r.height};
    pass.sceneScale = r.scale;
    const VkExtent2D scene = primaryPassSceneExtent(&pass);
    EXPECT_EQ(scene.width, r.sceneWidth) << r.width << "x" << r.height << " at " << r.scale;
    EXPECT_EQ(scene.height, r.sceneHeight);
  }
  EXPECT_EQ(primaryPassSceneExtent(nullptr).width, 0u);
}

TEST(PrimaryPass, RefusalsBeforeTheDevice) {
  FakeSwapchain swapchain;
  Owners owners;
  GpuFrameTimer timer;
  PrimaryPass& pass = owners.primary;
  // Taken before the height is changed below, so it keeps 360 and matches the pass in both
  // generation and extent.
  const SwapchainGeneration d1 = swapchain.describe(1);

  // Another extent of the committed generation refuses to begin.
  swapchain.context.height = 361;
  const SwapchainGeneration taller = swapchain.describe(1);
  PrimaryPassResult result;
  EXPECT_FALSE(beginPrimaryPass(&result, &pass, &taller, 0, VK_NULL_HANDLE, nullptr, &timer, nullptr));
  EXPECT_TRUE(result.failed);
  const SwapchainGeneration d2 = swapchain.describe(2);
  EXPECT_FALSE(beginPrimaryPass(&result, &pass, &d2, 0, VK_NULL_HANDLE, nullptr, &timer, nullptr))
      << "not the committed generation";
  EXPECT_FALSE(beginPrimaryPass(&result, &pass, &d1, 0, VK_NULL_HANDLE, nullptr, nullptr, nullptr)) << "no timer";
  EXPECT_FALSE(beginPrimaryPass(&result, &pass, &d1, 2, VK_NULL_HANDLE, nullptr, &timer, nullptr)) << "index = count";
  // A refused begin must leave no recording open, or the pass would refuse work that needs it
  // idle.
  EXPECT_EQ(pass.recording.phase, primary_phase::kIdle);

  // End-world with another image's command buffer keeps the phase.
  VkCommandBuffer buffers[2] = {fake_handle<VkCommandBuffer>(0x80), fake_handle<VkCommandBuffer>(0x81)};
  pass.commandBuffers = buffers;
  // Opens a recording on image 0 by hand. Only buffers[0] may end the world phase, and completion
  // has to wait until that phase has ended.
  pass.recording = PrimaryPassRecording{primary_phase::kWorld, 1, 0};
  EXPECT_FALSE(primaryPassEndWorld(&pass, buffers[1], &timer));
  EXPECT_EQ(pass.recording.phase, primary_phase::kWorld);
  EXPECT_FALSE(completePrimaryPass(&pass, buffers[0])) << "still in the world phase";
  EXPECT_TRUE(primaryPassEndWorld(&pass, buffers[0], &timer));
  EXPECT_EQ(pass.recording.phase, primary_phase::kAfterWorld);

  // No candidate while a recording is open, with a scale of 0, or twice.
  EXPECT_EQ(createPrimaryPassGenerationCandidate(&pass, &d2, VK_NULL_HANDLE, 1.0f), nullptr) << "recording";
  // Closes the open recording, so the refusals below come from their own arguments. The pass then
  // lets go of the local buffer array.
  cancelPrimaryPassFrame(&pass);
  pass.commandBuffers = nullptr;
  EXPECT_EQ(createPrimaryPassGenerationCandidate(&pass, &d2, VK_NULL_HANDLE, 0.0f), nullptr) << "scale 0";
  // A candidate's scale must be above 0 and at most 1. This is stricter than the scene extent,
  // which tolerates 1.5 and 0 by using full size.
  EXPECT_EQ(createPrimaryPassGenerationCandidate(&pass, &d2, VK_NULL_HANDLE, 1.25f), nullptr) << "scale above 1";
  EXPECT_EQ(createPrimaryPassGenerationCandidate(&pass, &d1, VK_NULL_HANDLE, 1.0f), nullptr) << "not above 1";
  auto* outstanding = owners.primary_candidate(2, {640, 360}, 1.0f);
  const SwapchainGeneration d3 = swapchain.describe(3);
  EXPECT_EQ(createPrimaryPassGenerationCandidate(&pass, &d3, VK_NULL_HANDLE, 1.0f), nullptr) << "a second candidate";
  // The refused request must not displace the candidate that is already attached.
  EXPECT_EQ(pass.candidate, outstanding);
  destroyPrimaryPassGenerationCandidate(outstanding);
  EXPECT_EQ(pass.candidate, nullptr);
}

TEST(DisplayPass, RefusalsBeforeTheDeviceAndACommitAdoptsTheExtent) {
  FakeSwapchain swapchain;
  Owners owners;
  GpuFrameTimer timer;
  DisplayPass& pass = owners.display;
  DisplayPassResult result;
  // Generation, width and image count still match the pass, so one extra row is the only
  // difference.
  swapchain.context.height = 361;
  const SwapchainGeneration taller = swapchain.describe(1);
  EXPECT_FALSE(recordDisplayPass(&result, &pass, &taller, 0, nullptr, &timer)) << "height only differs";
  swapchain.context.height = 360;
  const SwapchainGeneration d1 = swapchain.describe(1);
  EXPECT_FALSE(recordDisplayPass(&result, &pass, &d1, 2, nullptr, &timer)) << "index = image count";
  EXPECT_FALSE(recordDisplayPass(&result, &pass, &d1, 0, nullptr, nullptr)) << "no timer";
  EXPECT_TRUE(result.failed);

  auto* candidate = owners.display_candidate(2, {1024, 576});
  // The pass has two images. Giving the candidate three shows that the commit takes over the image
  // count along with the extent.
  candidate->imageCount = 3;
  // Asking changes nothing, so the commit that follows still finds the candidate staged.
  ASSERT_TRUE(displayPassGenerationCandidateCanCommit(candidate));
  ASSERT_TRUE(commitDisplayPassGenerationCandidate(candidate));
  EXPECT_EQ(pass.extent.width, 1024u);
  EXPECT_EQ(pass.extent.height, 576u);
  EXPECT_EQ(pass.imageCount, 3u);
  EXPECT_EQ(pass.generationState.committed, 2u);
  EXPECT_EQ(pass.candidate, nullptr);
  EXPECT_EQ(displayPassExtent(&pass).width, 1024u);
  EXPECT_EQ(displayPassPipelineLayout(&pass), VK_NULL_HANDLE);
  // The pass now counts three images with no framebuffers or command buffers behind them, so the
  // count is cleared before the pass goes away.
  pass.imageCount = 0;
}

}  // namespace

}  // namespace generation_test
