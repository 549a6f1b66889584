// The presentation bridge's capture of a steady frame on the CPU: the
// product's callbacks encode 1,000 meshes (every entity reused), 8 lights
// and 200 interface commands, and the bridge validates, reconciles and
// translates them.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/presentation_callbacks.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/presentation_bridge.h"
#include "qorv_presentation/presentation_store.h"

namespace {

using namespace qorv_native;
namespace pc = qorv_entry_abi::presentation_callbacks;
namespace pt = qorv_entry_abi::presentation_table;
namespace b = qorv_entry_abi::bytes;
namespace qp = qorv_presentation;

// Times how the bridge captures an already published frame through the table of callbacks. Product
// owns the store; the benchmark fills it once and publishes, and the callbacks then read that
// frame through published_presentation. The host record links the product with an entry table,
// which in turn points to the presentation table, so all of them must stay alive while the bridge
// captures. A first capture runs before the timed loop, so that the iterations measure the steady
// state.
struct Product final : qorv_entry_abi::ProductPresentation {
  qp::PresentationStore store = qp::PresentationStore::new_with_particle_emitters({1024, 256, 128, 16}, 0);
  const qp::PresentationFrame* published_presentation() const override { return &store.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }
};

// Adapts a callback that takes a ProductPresentation to the untyped handle of the table. F is a
// template argument, so each callback gets a plain function of its own whose address can be
// stored. The handle must point to a Product, as host.application does below; the cast does not
// check it.
template <std::uint32_t (*F)(const qorv_entry_abi::ProductPresentation*, void*)>
std::uint32_t slot(void* handle, void* record) {
  return F(static_cast<Product*>(handle), record);
}

void BM_CaptureSteadyFrame(benchmark::State& state) {
  Product product;
  // The tables are byte arrays that hold pointers, hence the alignment of 8.
  alignas(8) std::array<std::uint8_t, pt::kSize> table{};
  alignas(8) std::array<std::uint8_t, qorv_entry_abi::entry_table::kSize> entry{};
  std::uint8_t* t = table.data();
  b::store_u32(t, 0, 1);
  b::store_u32(t, 4, pt::kSize);
  b::store_function(t, pt::kFrame, &slot<&pc::frame>);
  b::store_function(t, pt::kCameraClip, &slot<&pc::camera_clip>);
  b::store_function(t, pt::kCameraProjection, &slot<&pc::camera_projection>);
  b::store_function(t, pt::kCameraUp, &slot<&pc::camera_up>);
  b::store_function(t, pt::kWorldUi, &slot<&pc::world_ui>);
  b::store_function(t, pt::kShadowFocus, &slot<&pc::shadow_focus>);
  b::store_function(t, pt::kLights, &slot<&pc::lights>);
  b::store_function(t, pt::kMaterials, &slot<&pc::materials>);
  b::store_function(t, pt::kResources, &slot<&pc::resources>);
  b::store_function(t, pt::kParticles, &slot<&pc::particles>);
  b::store_function(t, pt::kTerrain, &slot<&pc::terrain>);
  b::store_function(t, pt::kMeshResidency, &slot<&pc::mesh_residency>);
  b::store_function(t, pt::kMeshLodDither, &slot<&pc::mesh_lod_dither>);
  b::store_function(t, pt::kMeshMorph, &slot<&pc::mesh_morph>);
  b::store_u32(entry.data(), 0, 1);
  b::store_u32(entry.data(), 4, qorv_entry_abi::entry_table::kSize);
  b::store_pointer(entry.data(), qorv_entry_abi::entry_table::kPresentation, table.data());
  {
    auto d = *product.store.begin(1280, 720, 1.0f);
    for (std::uint64_t i = 1; i <= 1000; ++i) {
      qp::MeshInstance m;
      m.id = i;
      // Ten locators serve the 1,000 meshes, so 100 meshes share each model.
      m.locator = *qp::AssetLocator::try_new("models/bench-" + std::to_string(i % 10) + ".glb");
      m.position = {static_cast<float>(i % 40), 0.0f, static_cast<float>(i / 40)};
      (void)d.push_mesh(m);
    }
    for (std::uint64_t i = 1; i <= 8; ++i) {
      qp::SceneLight l;
      l.id = i;
      l.range = 5.0f;
      (void)d.push_light(l);
    }
    const qp::UiTextStyle style = *qp::UiTextStyle::with_family("Inter");
    for (std::uint64_t k = 1; k <= 100; ++k) {
      qp::UiPaintGeometry g;
      g.key = k;
      g.bounds = {static_cast<std::int32_t>(k), 10, 100, 20};
      g.clip = {0, 0, 1280, 720};
      (void)d.push_ui_rectangle(g, 2.0f, 0.0f);
      // The rectangles use keys 1 to 100 and the texts 1001 to 1100, so no two of the 200 commands
      // share a key.
      g.key = 1000 + k;
      (void)d.ui().push_ui_text(g, "Hull 100%", style);
    }
    // Publishing makes the draft the frame that the callbacks read. It happens once, so each
    // capture sees the same content.
    d.publish();
  }
  PresentationBridge* bridge = qorvApplicationPresentationInitialize(nullptr);
  ApplicationFrame frame;
  applicationFrameInitialize(&frame, nullptr);
  PresentationApplicationHost host;
  host.application = &product;
  host.entry = entry.data();
  std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // the missing models' warnings
  (void)quiet;
  // This capture meets the meshes for the first time and does the work of creating them; left to
  // the loop, that cost would fall into the first iteration. A refusal is reported here, before
  // any timing.
  applicationFrameCapture(&frame);
  if (!qorvApplicationPresentationCapture(bridge, &host, &frame, 1280, 720)) state.SkipWithError("capture refused");
  for (auto _ : state) {
    // The application frame is captured anew before each bridge capture, in the same order as in
    // the warm-up.
    applicationFrameCapture(&frame);
    benchmark::DoNotOptimize(qorvApplicationPresentationCapture(bridge, &host, &frame, 1280, 720));
  }
  qorvApplicationPresentationDestroy(bridge);
  applicationFrameDestroy(&frame);
}
BENCHMARK(BM_CaptureSteadyFrame);

}  // namespace
