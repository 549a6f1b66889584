// The desktop residency in a whole host run (Game's entry in this process,
// Mesa's software device under the test's virtual X server, 320 x 180, low
// tier): the entry's residency functions are the test's own, so it holds
// the lent descriptor the way the logic would. A device marked lost in the
// middle of the run ends it through the exit line and the normal teardown;
// a promotion device the logic never lets go keeps the residency alive and
// the run fails at teardown. Runs in build/, the runtime asset root's parent.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <string>
#include <utility>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/model_promotion.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_testing/environment.h"
#include "support/host_run.h"
#include "support/idle_product.h"

namespace desktop_residency_run_gpu_test {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace cap = qorv_host_api::capability;

constexpr int kFrames = desktop_tests::kIdleFrames;

enum class Holder { LosesTheDeviceAtFrame3, KeepsTheDevice };

struct Seen {
  Holder holder = Holder::LosesTheDeviceAtFrame3;
  qorv_native::ModelPromotionDevice* device = nullptr;
  int advances = 0;
};
Seen g_seen;

std::uint32_t install(void*, const void* descriptor) noexcept {
  void* d = const_cast<void*>(descriptor);
  g_seen.device = static_cast<qorv_native::ModelPromotionDevice*>(b::load_pointer(d, 24));
  // Taking the device as the logic does: the host no longer releases it.
  b::store_pointer(d, 24, nullptr);
  return 0;
}

std::uint32_t advance(void*, std::uint64_t, std::uint64_t) noexcept {
  // A promotion retired in this frame's advance, whose material set the pass
  // refuses to take back.
  if (++g_seen.advances == 3 && g_seen.holder == Holder::LosesTheDeviceAtFrame3) {
    g_seen.device->releaseMaterial(g_seen.device->owner, nullptr);
    // The logic lets its device go with the promotion.
    qorv_native::modelPromotionReleaseDevice(std::exchange(g_seen.device, nullptr));
  }
  return 0;
}

using desktop_tests::HostRun;

HostRun run_host(Holder holder) {
  qorv_testing::ScopedEnvironment environment;
  environment.set("QORV_RENDER_QUALITY", "low");
  environment.set("QORV_WINDOW_WIDTH", "320");
  environment.set("QORV_WINDOW_HEIGHT", "180");
  g_seen = Seen{holder};
  qorv_entry_abi::EntryConstructor constructor;
  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<desktop_tests::IdleProduct>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  auto functions = qorv_entry_abi::product_entry_functions<desktop_tests::IdleProduct>(&constructor, presentation.data());
  functions.install_residency = &install;
  functions.advance_residency = &advance;
  const qorv_entry_abi::ApplicationDescriptor descriptor{
      "qorv-residency-run", "Vortanis Residency Run", cap::kInputSnapshot | cap::kExitRequest | cap::kResourceReads,
      qorv_entry_abi::kKindWindowedClient};
  return desktop_tests::run_desktop_host(descriptor, functions);
}

TEST(ResidencyRun, ALostDeviceEndsTheRunThroughItsExitLine) {
  const HostRun r = run_host(Holder::LosesTheDeviceAtFrame3);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("[residency] material descriptor retirement failed\n"), std::string::npos) << r.err;
  EXPECT_EQ(g_seen.advances, 3) << "the frame that marked the device lost was the last";
  EXPECT_NE(r.out.find("[runtime-exit] reason=native-failure "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" applicationStatus=1 frames=3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[runtime] shutdown complete\n"), std::string::npos) << "the normal teardown ran\n" << r.out;
  EXPECT_EQ(r.err.find("live owners remain"), std::string::npos) << r.err;
}

TEST(ResidencyRun, APromotionDeviceStillHeldAtTeardownFailsTheRun) {
  // The host abandons the residency, and with it the device and the
  // application context, on purpose: freeing what a live holder still
  // refers to would be worse. The leak checker is told so for this run only.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
  const HostRun r = run_host(Holder::KeepsTheDevice);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[runtime-exit] reason=product-exit-request "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[residency] live owners remain after frame/application/presentation teardown\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("[runtime] shutdown complete"), std::string::npos)
      << "the application context stays for the device that refers to it\n" << r.out;
  // The process ends with the device alive; release it so the validation
  // layer sees nothing left behind by the test itself.
  qorv_native::modelPromotionReleaseDevice(g_seen.device);
}

}  // namespace

}  // namespace desktop_residency_run_gpu_test
