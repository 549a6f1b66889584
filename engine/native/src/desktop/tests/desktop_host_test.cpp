// The host run's rules without a window: the render composition the logic
// supplies, the default lights, the frame limit, the exit reasons and
// statuses, the signal handler, and the presentation surface it hands the
// logic.
#include "qorv_native/desktop_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/document_functions.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_native/application_context.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/application_host.h"
#include "qorv_native/camera.h"
#include "qorv_native/documents.h"
#include "qorv_native/graphics_preferences.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/shutdown_signals.h"
#include "qorv_native/storage_group_functions.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_testing/environment.h"

namespace desktop_host_test {
namespace {

namespace rc = qorv_entry_abi::render_composition;
namespace b = qorv_entry_abi::bytes;
using qorv_native::RenderComposition;

using Record = std::array<std::uint8_t, rc::kSize>;

// Builds the byte record that the decoder reads, with the version at 0 and the size at 4 ahead of
// the composition. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
Record record_of(const rc::Composition& composition) {
  alignas(8) Record record{};
  b::store_u32(record.data(), 0, rc::kVersion);
  b::store_u32(record.data(), 4, rc::kSize);
  EXPECT_EQ(rc::write(record.data(), composition), 0u);
  return record;
}

// Keeps the programs of the game composition and replaces only its stages. Entries past the new
// count are zeroed, so none of the old ones remain. The list must fit the stages array, as the
// loop does not check.
rc::Composition with_stages(std::initializer_list<std::uint32_t> stages) {
  rc::Composition c = rc::game_composition();
  c.stage_count = static_cast<std::uint32_t>(stages.size());
  c.stages = {};
  std::size_t i = 0;
  for (const std::uint32_t s : stages) c.stages[i++] = s;
  return c;
}

TEST(RenderCompositionRules, TheHostsStageAndLocatorRules) {
  RenderComposition decoded;
  ASSERT_TRUE(qorv_native::renderCompositionFromRecord(record_of(rc::game_composition()).data(), &decoded));
  EXPECT_EQ(decoded.stageCount, 7u);
  // The string is built from the pointer and its length, so the check does not rely on a
  // terminator.
  EXPECT_EQ(std::string(decoded.programs[qorv_native::render_program::kDisplay].fragment,
                        decoded.programs[qorv_native::render_program::kDisplay].fragmentLength),
            "shaders/sprite.frag.spv");
  // Stages may be left out: 2, 6 and 7 are enough. The rows below vary this list, so a refusal
  // comes from the variation.
  ASSERT_TRUE(qorv_native::renderCompositionFromRecord(record_of(with_stages({2, 6, 7})).data(), &decoded));

  struct Row {
    const char* name;
    rc::Composition composition;
  };
  rc::Composition shadowWithoutFragment = rc::game_composition();
  shadowWithoutFragment.programs[0].fragment = "";
  RenderComposition accepted;
  EXPECT_TRUE(qorv_native::renderCompositionFromRecord(record_of(shadowWithoutFragment).data(), &accepted))
      << "the shadow program may have no fragment stage";
  rc::Composition primaryWithoutFragment = rc::game_composition();
  primaryWithoutFragment.programs[1].fragment = "";
  // Changes one program's vertex locator and leaves the rest valid, so that locator alone decides
  // the result.
  const auto locator = [](std::string_view text) {
    rc::Composition c = rc::game_composition();
    c.programs[1].vertex = text;
    return c;
  };
  const std::string longest = "a/" + std::string(234, 'b') + ".spv";  // 240 bytes
  EXPECT_TRUE(qorv_native::renderCompositionFromRecord(record_of(locator(longest)).data(), &accepted));
  // One character before the extension is enough, while the bare ".spv" among the rows below is
  // refused.
  EXPECT_TRUE(qorv_native::renderCompositionFromRecord(record_of(locator("x.spv")).data(), &accepted));
  // Stages must rise strictly within 1 to 7, which rules out 0, 8, repeats and a 7 before a 6. A
  // locator must be a plain relative path with forward slashes, without empty or dot segments,
  // that ends in .spv.
  const Row rows[] = {
      {"no post-process", with_stages({2, 7})},
      {"no display", with_stages({1, 2, 6})},
      {"out of order", with_stages({2, 7, 6})},
      {"repeated", with_stages({2, 2, 6, 7})},
      {"stage 8", with_stages({2, 6, 7, 8})},
      {"stage 0", with_stages({0, 2, 6, 7})},
      {"no stages", with_stages({})},
      {"primary without a fragment", primaryWithoutFragment},
      {"a .. segment", locator("shaders/../basic.vert.spv")},
      {"a . segment", locator("shaders/./basic.vert.spv")},
      {"an empty segment", locator("shaders//basic.vert.spv")},
      {"absolute", locator("/shaders/basic.vert.spv")},
      {"a trailing slash", locator("shaders/basic.spv/")},
      {"not .spv", locator("shaders/basic.vert")},
      {"four bytes", locator(".spv")},
      {"a colon", locator("c:/basic.vert.spv")},
      {"a backslash", locator("shaders\\basic.vert.spv")},
      {"a control byte", locator("shaders/\tbasic.vert.spv")},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(qorv_native::renderCompositionFromRecord(record_of(row.composition).data(), &decoded)) << row.name;
  }
  alignas(8) Record wrongSize = record_of(rc::game_composition());
  // Only the size word at offset 4 changes, so the decoder has to refuse the record on its header,
  // whatever the contents.
  b::store_u32(wrongSize.data(), 4, 2000);
  EXPECT_FALSE(qorv_native::renderCompositionFromRecord(wrongSize.data(), &decoded));
}

TEST(DefaultLights, PublishedOnlyWhenTheLogicPublishedNone) {
  const qorv_native::DefaultApplicationLights lights = qorv_native::defaultApplicationLights();
  // The lights are 32-bit words, and some carry the bits of a float. A bit cast recovers the
  // value; converting the number instead would turn 3.2 into 1078774989.
  EXPECT_EQ(std::bit_cast<float>(lights.words[0][13]), 3.2f);
  EXPECT_EQ(lights.words[0][12], 2u);
  EXPECT_EQ(std::bit_cast<float>(lights.words[1][8]), -0.7f);
  EXPECT_EQ(lights.words[2][12], 3u);
  EXPECT_EQ(lights.words[2][0], 0u);

  const void* slots[3] = {};
  qorv_native::ApplicationFrame frame;
  // Three slots are offered and both counters are 0, which is how a logic that published no lights
  // looks.
  frame.lights = {slots, 3, 0, 0};
  ASSERT_TRUE(qorv_native::publishDefaultApplicationLights(&frame, &lights));
  EXPECT_EQ(frame.lights.count, 3);
  EXPECT_EQ(frame.lights.required, 3);
  // The slot points at the words inside lights and nothing is copied, so lights must outlive every
  // use of the frame.
  EXPECT_EQ(slots[1], lights.words[1]);
  // Lights the logic published stay; they must fit and agree.
  EXPECT_TRUE(qorv_native::publishDefaultApplicationLights(&frame, &lights));
  // The two counters differ, so the published lights do not agree with each other.
  frame.lights = {slots, 3, 2, 5};
  EXPECT_FALSE(qorv_native::publishDefaultApplicationLights(&frame, &lights));
  // Here the counters agree, but four lights do not fit three slots.
  frame.lights = {slots, 3, 4, 4};
  EXPECT_FALSE(qorv_native::publishDefaultApplicationLights(&frame, &lights));
  // Too small a bridge: the three are required and the run cannot go on.
  frame.lights = {slots, 2, 0, 0};
  EXPECT_FALSE(qorv_native::publishDefaultApplicationLights(&frame, &lights));
  // The number needed is reported even on failure, so a caller can tell how many slots were
  // missing.
  EXPECT_EQ(frame.lights.required, 3);
  frame.lights = {slots, 3, -1, 0};
  EXPECT_FALSE(qorv_native::publishDefaultApplicationLights(&frame, &lights));
  frame.lights = {nullptr, 3, 0, 0};
  EXPECT_FALSE(qorv_native::publishDefaultApplicationLights(&frame, &lights));
}

TEST(DesktopRunRules, FrameLimitExitReasonsAndStatuses) {
  qorv_testing::ScopedEnvironment environment;
  struct Limit {
    const char* text;
    std::uint64_t frames;
  };
  // The whole text must be a positive decimal number that fits 64 bits. A trailing letter, a sign
  // or an overflow gives 0 and not a partial or clamped value; the last row is far above the
  // largest value, about 1.8e19.
  for (const Limit& row : {Limit{"3", 3}, Limit{"", 0}, Limit{"3x", 0}, Limit{"-3", 0}, Limit{"0", 0},
                           Limit{"99999999999999999999999", 0}}) {
    environment.set("QORV_MAX_FRAMES", row.text);
    EXPECT_EQ(qorv_native::environmentPositiveInteger("QORV_MAX_FRAMES"), row.frames) << row.text;
  }
  environment.unset("QORV_MAX_FRAMES");
  EXPECT_EQ(qorv_native::environmentPositiveInteger("QORV_MAX_FRAMES"), 0u);

  // The arguments are tried in order and the first true one names the reason, so a signal wins
  // over a closed window, and that over a native failure.
  EXPECT_STREQ(qorv_native::desktopStoppedExitReason(true, true, true), "signal");
  EXPECT_STREQ(qorv_native::desktopStoppedExitReason(false, true, true), "window-close");
  EXPECT_STREQ(qorv_native::desktopStoppedExitReason(false, false, true), "native-failure");
  EXPECT_STREQ(qorv_native::desktopStoppedExitReason(false, false, false), "loop-ended");
  // A clean exit needs both an accepted reason and status 0. The checks below break one of the two
  // at a time.
  EXPECT_TRUE(qorv_native::desktopExitIsClean("maximum-frame-count", 0));
  EXPECT_TRUE(qorv_native::desktopExitIsClean("signal", 0));
  EXPECT_FALSE(qorv_native::desktopExitIsClean("product-exit-request", 1)) << "applicationStatus=1 exits 1";
  EXPECT_FALSE(qorv_native::desktopExitIsClean("application-default-light-capacity", 0));
  EXPECT_FALSE(qorv_native::desktopExitIsClean("native-failure", 0));
}

TEST(GraphicsPreferences, PathAndRequest) {
  qorv_testing::ScopedEnvironment environment;
  // A value inherited from the shell would take precedence over the defaults checked next.
  environment.unset("QORV_RENDER_QUALITY");
  EXPECT_TRUE(qorv_native::graphicsPreferencesConfigure(nullptr));
  EXPECT_STREQ(qorv_native::graphicsPreferencesRequestSource(), "isolated-adaptive");
  // 1023 characters and a terminator make 1024 bytes, the most that is accepted; one character
  // more is refused below.
  EXPECT_TRUE(qorv_native::graphicsPreferencesConfigure(std::string(1023, 'p').c_str()));
  EXPECT_EQ(std::string(qorv_native::graphicsPreferencesPath()).size(), 1023u);
  EXPECT_STREQ(qorv_native::graphicsPreferencesRequestedQuality(), "auto");
  EXPECT_FALSE(qorv_native::graphicsPreferencesConfigure(std::string(1024, 'p').c_str()));
  EXPECT_STREQ(qorv_native::graphicsPreferencesPath(), "") << "a path too long leaves none";
  // The variable is set after the configuration and still takes effect, so it is read at each
  // request and not stored.
  environment.set("QORV_RENDER_QUALITY", "ultra");
  EXPECT_STREQ(qorv_native::graphicsPreferencesRequestedQuality(), "ultra");
  EXPECT_STREQ(qorv_native::graphicsPreferencesRequestSource(), "environment");
  // The path is process-wide state, so it is cleared for the tests that follow.
  qorv_native::graphicsPreferencesConfigure(nullptr);
}

TEST(ShutdownSignals, AnInterruptRecordsItsSender) {
  qorv_native::shutdownStateClear();
  qorv_native::SavedShutdownActions saved;
  // This must succeed before the signal is sent, because the default action of SIGINT would end
  // the test process.
  ASSERT_TRUE(qorv_native::installShutdownSignalHandlers(&saved));
  char path[qorv_native::kSenderPathCapacity];
  qorv_native::resolveShutdownSignalSenderPath(path);
  EXPECT_STREQ(path, "unavailable");
  // A signal that a process sends itself is delivered before kill returns, as long as this thread
  // does not block it and no other thread can take it. The checks can therefore follow without a
  // wait.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_TRUE(qorv_native::shutdownRequested());
  EXPECT_EQ(qorv_native::shutdownSignalNumber(), SIGINT);
  EXPECT_EQ(qorv_native::shutdownSenderPid(), ::getpid());
  EXPECT_EQ(qorv_native::shutdownSenderUid(), static_cast<std::int32_t>(::getuid()));
  qorv_native::resolveShutdownSignalSenderPath(path);
  char self[qorv_native::kSenderPathCapacity] = {};
  // The buffer starts zeroed and its last byte is never offered to readlink, so the result is
  // terminated.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_STREQ(path, self);
  // Other signals are not the handler's.
  qorv_native::shutdownStateClear();
  // Calling the handler directly lets the test pass a null information pointer, which the kernel
  // would not do.
  handleShutdownSignalWithInfo(SIGUSR1, nullptr, nullptr);
  EXPECT_FALSE(qorv_native::shutdownRequested());
  // Without information the handler leaves the sender untouched. The 0 expected below comes from
  // the clearing above, which removed the pid of the first signal.
  handleShutdownSignalWithInfo(SIGTERM, nullptr, nullptr);
  EXPECT_TRUE(qorv_native::shutdownRequested());
  EXPECT_EQ(qorv_native::shutdownSenderPid(), 0) << "no information, no sender";
  qorv_native::restoreShutdownSignalHandlers(&saved);
  qorv_native::shutdownStateClear();
}

// The desktop's documents group opens no panel on Linux: a select reads as
// a panel the user closed, where a host without a dialog says it cannot.
TEST(DesktopDocumentPanels, ASelectIsCancelledAsAClosedPanel) {
  namespace d = qorv_entry_abi::documents;
  auto host = std::make_unique<qorv_native::ApplicationHostContext>();
  qorvApplicationHostReset(host.get());
  std::array<char, 64> path{};
  std::uint64_t length = 7;
  const auto select = [&](std::uint32_t mode) {
    // The 9 is the length of "Open Ship", passed without its terminator.
    return qorvApplicationHostSelectDocumentV1(host.get(), mode, 2, "Open Ship", 9, nullptr, 0, path.data(),
                                               path.size(), &length);
  };
  EXPECT_EQ(select(d::kModeOpen), d::kUnsupported) << "no dialog installed";
  qorv_native::installDesktopDocumentPanels(host.get());
  for (const std::uint32_t mode : {d::kModeOpen, d::kModeSave}) {
    // A starting value other than 0 shows that the cancelled call itself wrote the length.
    length = 7;
    EXPECT_EQ(select(mode), d::kCancelled) << mode;
    EXPECT_EQ(length, 0u);
  }
  // A null host has to be accepted without a crash.
  qorv_native::installDesktopDocumentPanels(nullptr);
}

TEST(PresentationSurface, CapturedWithASwapchainAndACamera) {
  auto host = std::make_unique<qorv_native::ApplicationHostContext>();
  qorvApplicationHostReset(host.get());
  // A missing host is the one case here that returns 0. The calls below return 1 even when they
  // capture no surface, so the captured flag has to be read as well.
  EXPECT_EQ(qorvApplicationHostCapturePresentationSurfaceV1(nullptr, nullptr), 0u);
  qorv_native::VulkanDeviceContext device;  // no window: its size reads 0
  qorv_native::SwapchainContext swapchain;
  swapchain.width = 640;
  swapchain.height = 360;
  qorv_native::NativeCamera camera;
  // Each camera field gets a value of its own, so a field stored at the wrong offset shows up
  // below.
  camera.eye[0] = 1.5f;
  camera.yaw = 45.0f;
  camera.forward[2] = -1.0f;
  camera.view[0] = 1.0f;
  camera.projection[15] = 2.0f;
  qorv_native::ApplicationContext application;
  application.deviceContext = &device;
  application.swapchain = &swapchain;
  application.quality.tier = 2;
  application.quality.fallback = 0x5;

  EXPECT_EQ(qorvApplicationHostCapturePresentationSurfaceV1(host.get(), &application), 1u);
  EXPECT_EQ(host->presentation_surface_captured, 0u) << "no camera";
  EXPECT_EQ(host->display_metrics_valid, 0u) << "the window size is unknown";
  application.camera = &camera;
  EXPECT_EQ(qorvApplicationHostCapturePresentationSurfaceV1(host.get(), &application), 1u);
  ASSERT_EQ(host->presentation_surface_captured, 1u);
  const std::uint8_t* surface = host->presentation_surface.data();
  EXPECT_EQ(b::load_u32(surface, 0), 640u);
  EXPECT_EQ(b::load_u32(surface, 4), 360u);
  EXPECT_EQ(b::load_f32(surface, 8), 1.5f);
  // The eye takes bytes 8 to 19 and forward starts at 20, which puts its third float at 20 + 2 * 4
  // = 28.
  EXPECT_EQ(b::load_f32(surface, 28), -1.0f) << "forward z";
  EXPECT_EQ(b::load_f32(surface, 32), 45.0f);
  EXPECT_EQ(b::load_f32(surface, 36), 1.0f) << "view[0]";
  // The view's 16 floats fill bytes 36 to 99, so the projection starts at 100 and its last float
  // lies at 100 + 15 * 4 = 160.
  EXPECT_EQ(b::load_f32(surface, 160), 2.0f) << "projection[15]";
  EXPECT_EQ(host->graphics_active_tier, 2u);
  EXPECT_EQ(host->graphics_fallback_mask, 5u);
  // The camera is still set, so the zero width alone makes the surface unusable. The flag left at
  // 1 by the previous capture must not survive.
  swapchain.width = 0;
  EXPECT_EQ(qorvApplicationHostCapturePresentationSurfaceV1(host.get(), &application), 1u);
  EXPECT_EQ(host->presentation_surface_captured, 0u) << "cleared at each capture";
  application.camera = nullptr;
}

}  // namespace

}  // namespace desktop_host_test
