// A world-space interface panel in whole desktop host runs (Mesa's software
// device under the test's virtual X server, 320 x 180, low tier, the
// validation layer on, frames exported): the logic publishes a green panel
// facing its camera and the exported picture shows it over the scene; from
// behind, the panel is culled and the scene shows where it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_native/desktop_host.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "support/host_run.h"

namespace world_panel_run_gpu_test {
namespace {

namespace cap = qorv_host_api::capability;
namespace qp = qorv_presentation;

constexpr int kFrames = 6;
constexpr std::uint32_t kPanelColour = 0x20e040ffu;

// Where the camera looks at the panel from (the origin is its centre).
qp::Vec3 g_eye{0.0f, 0.0f, 5.0f};

// A product that publishes, each frame: the camera at g_eye looking at the
// origin and a 4 x 2 unit panel at the origin facing +z whose one rectangle
// fills its canvas. The scene has nothing else: the clear colour.
class PanelProduct final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override { return {}; }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    if (++updates_ == kFrames) host.request_exit();
    auto draft = store_.begin(320, 180, 1.0f);
    if (!draft) return std::unexpected(1u);
    qp::Camera camera;
    camera.eye = g_eye;
    camera.target = {0.0f, 0.0f, 0.0f};
    if (!draft->set_camera(camera)) return std::unexpected(2u);

    qp::WorldUiPanel panel;
    panel.id = 7;
    panel.canvas_width = 200;
    panel.canvas_height = 100;
    panel.world_width = 4.0f;
    panel.world_height = 2.0f;
    panel.command_count = 1;
    if (!draft->world_ui()->push_panel(panel)) return std::unexpected(4u);
    qp::UiPaintGeometry fill;
    fill.key = 1;
    fill.bounds = {0, 0, 200, 100};
    fill.clip = {0, 0, 200, 100};
    fill.colour = kPanelColour;
    if (!draft->world_ui()->ui.push_ui_rectangle(fill, 0.0f, 0.0f)) return std::unexpected(5u);
    draft->publish();
    return {};
  }
  void shutdown(qorv_host_api::ProductHost&) override {}
  const qp::PresentationFrame* published_presentation() const override { return &store_.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  qp::PresentationStore store_ = qp::PresentationStore::new_with_world_ui(qp::PresentationCapacity{4, 4, 4, 4}, 0);
  int updates_ = 0;
};

struct PanelRun : desktop_tests::HostRun {
  std::optional<qorv_testing::RgbaImage> frame;
};

PanelRun run_host(qp::Vec3 eye) {
  g_eye = eye;
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScopedEnvironment environment;
  environment.set_home(home.path());
  environment.set("QORV_RENDER_QUALITY", "low");
  environment.set("QORV_WINDOW_WIDTH", "320");
  environment.set("QORV_WINDOW_HEIGHT", "180");
  environment.set("QORV_AUDIO_DISABLED", "1");
  environment.set("TESSIVAR_FRAME_EXPORT", "1");
  const std::string framePath = home / "frame.bmp";
  environment.set("TESSIVAR_CAPTURE_PATH", framePath.c_str());
  environment.set("TESSIVAR_CAPTURE_STATUS_PATH", (home / "capture.txt").c_str());
  qorv_entry_abi::EntryConstructor constructor;
  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<PanelProduct>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  auto functions = qorv_entry_abi::product_entry_functions<PanelProduct>(&constructor, presentation.data());
  const qorv_entry_abi::ApplicationDescriptor descriptor{"qorv-world-panel-run", "Vortanis World Panel Run",
                                                         cap::kInputSnapshot | cap::kExitRequest | cap::kResourceReads,
                                                         qorv_entry_abi::kKindWindowedClient};
  PanelRun r;
  static_cast<desktop_tests::HostRun&>(r) = desktop_tests::run_desktop_host(descriptor, functions);
  r.frame = qorv_testing::read_bmp(framePath);
  return r;
}

void expect_clean(const PanelRun& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[presentation]"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[ui-renderer]"), std::string::npos) << r.err;
}

bool is_panel(const std::array<std::uint8_t, 4>& p) { return p[1] > 150 && p[0] < 90 && p[2] < 120; }

std::string describe(const std::array<std::uint8_t, 4>& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

bool is_scene(const std::array<std::uint8_t, 4>& p) { return p[0] + p[1] + p[2] < 10; }

TEST(WorldPanelRun, APanelFacingTheCameraIsDrawnInFrontOfTheSceneAndCulledFromBehind) {
  // From 5 units in front the panel covers about 124 x 62 pixels around the
  // centre of the picture.
  const PanelRun front = run_host({0.0f, 0.0f, 5.0f});
  expect_clean(front);
  ASSERT_TRUE(front.frame.has_value()) << front.out << front.err;
  for (const auto& [x, y] : {std::pair{160u, 90u}, std::pair{110u, 65u}, std::pair{210u, 115u}}) {
    const auto p = qorv_testing::probe_pixel(*front.frame, x, y);
    EXPECT_TRUE(is_panel(p)) << x << "," << y << ": " << describe(p);
  }
  for (const auto& [x, y] : {std::pair{20u, 20u}, std::pair{160u, 20u}, std::pair{300u, 170u}}) {
    const auto p = qorv_testing::probe_pixel(*front.frame, x, y);
    EXPECT_TRUE(is_scene(p)) << x << "," << y << ": " << describe(p);
  }

  // From 1 unit behind it the panel would fill the picture, but it faces
  // away: it is culled and the scene shows everywhere.
  const PanelRun back = run_host({0.0f, 0.0f, -1.0f});
  expect_clean(back);
  ASSERT_TRUE(back.frame.has_value()) << back.out << back.err;
  for (const auto& [x, y] : {std::pair{160u, 90u}, std::pair{20u, 20u}, std::pair{300u, 170u}}) {
    const auto p = qorv_testing::probe_pixel(*back.frame, x, y);
    EXPECT_TRUE(is_scene(p)) << x << "," << y << ": " << describe(p);
  }
}

}  // namespace

}  // namespace world_panel_run_gpu_test
