// The desktop host's audio steps in whole host runs (Mesa's software device
// under the test's virtual X server, 320 x 180, low tier, OpenAL Soft's null
// back end): the audio context's lines, a logic whose audio frame fails on
// every frame (the run goes on, the failure printed at the 1st, 2nd, 4th and
// 8th frame), and the sound counters of the final resource line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_native/audio_frame_records.h"
#include "qorv_native/desktop_host.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_testing/environment.h"
#include "support/host_run.h"
#include "support/idle_product.h"

namespace desktop_audio_run_gpu_test {
namespace {

namespace cap = qorv_host_api::capability;

constexpr int kFrames = desktop_tests::kIdleFrames;

int g_frames = 0;

// A logic whose audio frame is refused every time.
std::uint32_t failing_frame(void*, void*) {
  ++g_frames;
  return 1;
}

using desktop_tests::HostRun;

HostRun run_host(std::vector<std::pair<const char*, const char*>> variables) {
  qorv_testing::ScopedEnvironment environment;
  environment.set("QORV_RENDER_QUALITY", "low");
  environment.set("QORV_WINDOW_WIDTH", "320");
  environment.set("QORV_WINDOW_HEIGHT", "180");
  environment.set("ALSOFT_DRIVERS", "null");
  for (const auto& [name, value] : variables) environment.set(name, value);
  g_frames = 0;
  qorv_entry_abi::EntryConstructor constructor;
  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<desktop_tests::IdleProduct>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  auto functions = qorv_entry_abi::product_entry_functions<desktop_tests::IdleProduct>(&constructor, presentation.data());
  alignas(8) static const qorv_native::AudioCallbackTable audio{1, 40, &failing_frame, nullptr, nullptr, nullptr};
  functions.audio = &audio;
  const qorv_entry_abi::ApplicationDescriptor descriptor{
      "qorv-audio-run", "Vortanis Audio Run",
      cap::kInputSnapshot | cap::kExitRequest | cap::kResourceReads | cap::kAudioCallbacks,
      qorv_entry_abi::kKindWindowedClient};
  return desktop_tests::run_desktop_host(descriptor, functions);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(AudioRun, AFailingAudioFrameDoesNotEndTheRun) {
  const HostRun r = run_host({});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(g_frames, kFrames) << "every frame captured audio";
  EXPECT_TRUE(has(r.out, "[runtime-exit] reason=product-exit-request ")) << r.out;
  // Eight failed frames: printed at the 1st, 2nd, 4th and 8th.
  const std::string line = "[application-error] phase=audio-capture application=qorv-audio-run\n";
  std::size_t printed = 0;
  for (std::size_t at = r.err.find(line); at != std::string::npos; at = r.err.find(line, at + 1)) ++printed;
  EXPECT_EQ(printed, 4u) << r.err;
  EXPECT_TRUE(has(r.out, "[audio-environment] arenaReverb=enabled profile=metallic-arena-v1 worldSources=wet "
                         "relativeSources=dry effects=1 slots=1\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "[audio-environment] engineBassTrim=enabled profile=engine-low-shelf-v1 gain=1.00 "
                         "gainLF=0.50 gainHF=1.00 filters=1\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, " sounds=0 soundsPeak=0 soundSources=0 soundSourcesPeak=0 soundSourceLimit=256 "
                         "silentSounds=0 silentSoundsPeak=0 silentSoundFallbacks=0 soundResources=0\n"))
      << r.out;
}

TEST(AudioRun, EnvironmentSwitches) {
  const HostRun disabled = run_host({{"QORV_AUDIO_DISABLED", "1"}, {"QORV_AUDIO_MAX_SOURCES", "12"}});
  EXPECT_EQ(disabled.status, 0) << disabled.err;
  EXPECT_FALSE(has(disabled.out, "[audio-environment]")) << "no audio context is made\n" << disabled.out;
  EXPECT_TRUE(has(disabled.out, " soundSourceLimit=12 ")) << disabled.out;

  const HostRun dry = run_host({{"QORV_ARENA_REVERB_DISABLED", "1"}});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(has(dry.out, "[audio-environment] arenaReverb=disabled profile=metallic-arena-v1 worldSources=dry "
                           "relativeSources=dry effects=0 slots=0\n"))
      << dry.out;
  EXPECT_TRUE(has(dry.out, "[audio-environment] engineBassTrim=enabled ")) << dry.out;
}

}  // namespace

}  // namespace desktop_audio_run_gpu_test
