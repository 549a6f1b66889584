// The presentation bridge over a real presentation store, encoded by the
// product's own callbacks, on the CPU (no device): the capture's verdicts
// and lines, the scene's reuse of entities, baked terrain, the interface
// translation, and the per-record rules against what the store accepts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/presentation_callbacks.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/baked_terrain.h"
#include "qorv_native/camera.h"
#include "qorv_native/emitter.h"
#include "qorv_native/entity.h"
#include "qorv_native/presentation_bridge.h"
#include "qorv_native/presentation_rules.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/weapon_fx_renderer.h"
#include "qorv_native/world_ui_panel.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/environment.h"

namespace presentation_bridge_test {
namespace {

using namespace qorv_native;
namespace pc = qorv_entry_abi::presentation_callbacks;
namespace pt = qorv_entry_abi::presentation_table;
namespace r = qorv_entry_abi::records;
namespace b = qorv_entry_abi::bytes;
namespace qp = qorv_presentation;
namespace pr = presentation_rules;

// ---- A product over a presentation store ----------------------------------------------

struct Product final : qorv_entry_abi::ProductPresentation {
  // These capacities suit the small scenes of most tests. The test of the largest interface
  // replaces the store with a bigger one before it begins a frame.
  qp::PresentationStore store =
      qp::PresentationStore::new_with_world_ui(qp::PresentationCapacity{64, 64, 32, 16}, 8);
  qorv_presentation::audio::AudioFrame audio{1};
  // Zero means no override, so the product's own status is passed through.
  std::uint32_t frameStatusOverride = 0;
  const qp::PresentationFrame* published_presentation() const override { return &store.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return &audio; }
};

// The table needs plain functions taking void*, while the product's callbacks take a typed
// product. Giving the callback as a template argument makes one adapter per callback with no state
// of its own.
template <std::uint32_t (*F)(const qorv_entry_abi::ProductPresentation*, void*)>
std::uint32_t slot(void* handle, void* record) {
  // The handle is the address the harness stored as the host's application, which is a Product. It
  // must be cast back to that exact type first; the conversion to the base class then happens in
  // the call.
  return F(static_cast<Product*>(handle), record);
}

std::uint32_t frame_slot(void* handle, void* record) {
  auto* product = static_cast<Product*>(handle);
  // The real callback runs even when its status will be replaced, so the record is still filled
  // in.
  const std::uint32_t status = pc::frame(product, record);
  return product->frameStatusOverride != 0 ? product->frameStatusOverride : status;
}

std::uint32_t no_composition(void*) { return 0; }

// The product's presentation table (of `size` bytes) and entry table.
struct Tables {
  // Pointers are stored in these bytes, so they need 8-byte alignment, which an array of bytes
  // doesn't have by itself. The entry table also holds the address of the presentation array, so a
  // Tables must stay where it was built.
  alignas(8) std::array<std::uint8_t, pt::kSize> presentation{};
  alignas(8) std::array<std::uint8_t, qorv_entry_abi::entry_table::kSize> entry{};

  explicit Tables(std::uint32_t size = pt::kSize) {
    std::uint8_t* t = presentation.data();
    b::store_u32(t, 0, 1);
    // The bridge learns from this stated size which slots it may read. The array behind it is
    // always full size, so a smaller number imitates a product with a shorter table.
    b::store_u32(t, 4, size);
    b::store_function(t, pt::kComposition, &no_composition);
    b::store_function(t, pt::kFrame, &frame_slot);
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
    // The last three slots are written when the stated size covers them: 112 bytes offer none of
    // them, 120 add residency, 128 add level dithering and 136 add morphs.
    if (size >= 120) b::store_function(t, pt::kMeshResidency, &slot<&pc::mesh_residency>);
    if (size >= 128) b::store_function(t, pt::kMeshLodDither, &slot<&pc::mesh_lod_dither>);
    if (size >= 136) b::store_function(t, pt::kMeshMorph, &slot<&pc::mesh_morph>);
    b::store_u32(entry.data(), 0, 1);
    b::store_u32(entry.data(), 4, qorv_entry_abi::entry_table::kSize);
    b::store_pointer(entry.data(), qorv_entry_abi::entry_table::kPresentation, presentation.data());
  }
};

// A bridge, an application frame and a product, captured frame by frame.
struct Harness {
  // The host below takes the addresses of the product and the entry table, so a harness can't be
  // moved once it is built.
  Product product;
  Tables tables;
  PresentationApplicationHost host;
  ApplicationFrame frame;
  PresentationBridge* bridge = nullptr;

  explicit Harness(std::uint32_t tableSize = pt::kSize) : tables(tableSize) {
    host.application = &product;
    host.entry = tables.entry.data();
    bridge = qorvApplicationPresentationInitialize(nullptr);
    EXPECT_NE(bridge, nullptr);
    EXPECT_TRUE(applicationFrameInitialize(&frame, nullptr));
  }
  ~Harness() {
    qorvApplicationPresentationDestroy(bridge);
    applicationFrameDestroy(&frame);
  }

  // The default canvas has the size of the default capture target, so interface coordinates pass
  // through unscaled unless a test asks for something else.
  qp::PresentationDraft begin(std::uint32_t width = 640, std::uint32_t height = 360) {
    return *product.store.begin(width, height, 1.0f);
  }
  bool capture(std::uint32_t width = 640, std::uint32_t height = 360) {
    // A capture has three steps in a fixed order: the application frame is opened, the bridge
    // fills it from the product's callbacks, and the views are synchronised last. A failure ends
    // the capture at that step, and the tests read the views after a full one.
    if (!applicationFrameCapture(&frame)) return false;
    return qorvApplicationPresentationCapture(bridge, &host, &frame, width, height) &&
           applicationFrameSynchronizeViews(&frame);
  }
  std::vector<Entity*> entities() const {
    // Returns a copy of the pointers, so that a later capture can be compared with an earlier one
    // after the view has been rewritten.
    return {frame.entities.data, frame.entities.data + frame.entities.count};
  }
  PresentationSceneCounts counts() const { return qorvApplicationPresentationSceneCounts(bridge); }
};

qp::AssetLocator locator(std::string_view text) { return *qp::AssetLocator::try_new(text); }

// No test creates the default asset, yet a mesh that names it still gets an entity. That is enough
// for tests about identity and lifetime, which need no model data.
qp::MeshInstance mesh(std::uint64_t id, std::string_view asset = "models/missing.glb") {
  qp::MeshInstance m;
  m.id = id;
  m.locator = locator(asset);
  return m;
}

std::string capture_stderr(Harness& h, bool* result, std::uint32_t width = 640, std::uint32_t height = 360) {
  // GoogleTest allows one capture of stderr at a time, so this can't be called while another is
  // open. The verdict comes back through the pointer because the return value is the text.
  testing::internal::CaptureStderr();
  *result = h.capture(width, height);
  return testing::internal::GetCapturedStderr();
}

// Declared here because the test of the steady frame uses both helpers before their definitions.
// The default kind can be given once only, so the definition further down leaves it out.
qp::SceneLight light(std::uint64_t id, qp::LightKind kind = qp::LightKind::Point);
qp::UiPaintGeometry rect(std::uint64_t key, qp::PixelRect bounds);

// ---- Scene reconciliation ------------------------------------------------------------------

TEST(PresentationScene, EntitiesLiveWhileTheirCreationInputsStay) {
  // The locator belongs to what an entity is made from, whereas pose, material, colour and
  // visibility are written to the entity that already exists. Five frames are captured through one
  // harness to follow the same entities.
  Harness h;
  {
    auto d = h.begin();
    ASSERT_TRUE(d.push_mesh(mesh(1)));
    ASSERT_TRUE(d.push_mesh(mesh(2)));
    d.publish();
  }
  bool ok = false;
  capture_stderr(h, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(h.counts().created, 2u);
  const std::vector<Entity*> first = h.entities();
  ASSERT_EQ(first.size(), 2u);

  // A new pose, material and colour keep the entity; a new locator replaces it.
  {
    auto d = h.begin();
    qp::MeshInstance moved = mesh(1);
    moved.position = {4.0f, 5.0f, 6.0f};
    moved.colour = 0x00FF00FFu;
    moved.material.debug_colour = std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f};
    ASSERT_TRUE(d.push_mesh(moved));
    ASSERT_TRUE(d.push_mesh(mesh(2, "models/other.glb")));
    d.publish();
  }
  capture_stderr(h, &ok);
  ASSERT_TRUE(ok);
  // The counts describe the last capture, not a running total. Mesh 1 kept its locator and is
  // reused, while mesh 2 changed from missing.glb to other.glb, which makes one new entity and
  // destroys one old.
  EXPECT_EQ(h.counts().created, 1u);
  EXPECT_EQ(h.counts().reused, 1u);
  EXPECT_EQ(h.counts().destroyed, 1u);
  const std::vector<Entity*> second = h.entities();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[0]->position[0], 4.0f);
  EXPECT_NE(second[1], first[1]);

  // Hidden: out of the view, entity kept; shown again: the same entity.
  {
    auto d = h.begin();
    qp::MeshInstance hidden = mesh(1);
    hidden.visible = 0;
    ASSERT_TRUE(d.push_mesh(hidden));
    ASSERT_TRUE(d.push_mesh(mesh(2, "models/other.glb")));
    d.publish();
  }
  capture_stderr(h, &ok);
  ASSERT_TRUE(ok);
  // Only mesh 2 is in the view, but nothing was destroyed. This is what lets the next frame show
  // mesh 1 again without creating anything.
  EXPECT_EQ(h.entities(), std::vector<Entity*>{second[1]});
  EXPECT_EQ(h.counts().destroyed, 0u);
  {
    auto d = h.begin();
    ASSERT_TRUE(d.push_mesh(mesh(1)));
    ASSERT_TRUE(d.push_mesh(mesh(2, "models/other.glb")));
    d.publish();
  }
  capture_stderr(h, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(h.counts().created, 0u);
  EXPECT_EQ(h.counts().reused, 2u);
  // The same pointers in the same order as before mesh 1 was hidden.
  EXPECT_EQ(h.entities(), second);

  // A mesh that leaves the frame is destroyed at commit.
  {
    auto d = h.begin();
    ASSERT_TRUE(d.push_mesh(mesh(2, "models/other.glb")));
    d.publish();
  }
  capture_stderr(h, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(h.counts().destroyed, 1u);
  // Unlike the other counts, this one is the number of entities that still live.
  EXPECT_EQ(h.counts().entities, 1u);
}

TEST(PresentationScene, ASteadyFrameAllocatesNothing) {
  Harness h;
  {
    auto d = h.begin();
    for (std::uint64_t i = 1; i <= 50; ++i) ASSERT_TRUE(d.push_mesh(mesh(i)));
    for (std::uint64_t i = 1; i <= 4; ++i) ASSERT_TRUE(d.push_light(light(i)));
    const qp::UiTextStyle style = *qp::UiTextStyle::with_family("Inter");
    ASSERT_TRUE(d.ui().push_ui_text(rect(1, {0, 0, 100, 20}), "Hull", style));
    ASSERT_TRUE(d.push_ui_rectangle(rect(2, {0, 0, 100, 20}), 2.0f, 1.0f));
    d.publish();
  }
  bool ok = false;
  capture_stderr(h, &ok);  // the first capture makes the entities
  ASSERT_TRUE(ok);
  // Nothing is published between the two captures, so the second one sees the very same frame. It
  // goes through capture() directly, since collecting stderr would add allocations of its own to
  // the count.
  const std::uint64_t before = qorv_testing::allocation_count();
  ASSERT_TRUE(h.capture());
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(h.counts().reused, 50u);
}

// A shield effect's values (the mesh's velocity) and its opacity cross the
// boundary every frame and reach the vertices the shield shader reads:
// kind 5, the half size, the depleted flag and the shimmer phase.
TEST(PresentationScene, ShieldEffectValuesReachTheEffectVertices) {
  // The camera looks at the origin from 30 units away, where the shield is drawn, so the quad is
  // in view and the vertex count below can be exact. The aspect ratio is that of the 640 x 360
  // viewport passed to the builder, and the changes are applied after the last setter.
  NativeCamera* camera = createDefaultCamera();
  positionCamera(camera, 0.0f, 0.0f, 30.0f);
  setCameraLookAt(camera, 0.0f, 0.0f, 0.0f);
  setCameraAspectRatio(camera, 640.0f / 360.0f);
  setCameraClipPlanes(camera, 0.1f, 500.0f);
  applyCameraChanges(camera);
  std::vector<WeaponFxVertex> vertices(kWeaponFxVertexCapacity);

  struct Case {
    const char* name;
    qp::Vec3 values;  // radius, depleted, phase
    float opacity;
  };
  // Radius, depleted flag and phase travel in the three components of the mesh's velocity. Both
  // cases use radius 12, which is why the expected half size can be written as a constant.
  const Case cases[] = {{"depleted", {12.0f, 1.0f, 4.25f}, 0.62f}, {"shielded", {12.0f, 0.0f, 5.95f}, 1.0f}};
  Harness h;
  Entity* first = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto d = h.begin();
      qp::MeshInstance shield = mesh(7);
      shield.resources.render_component_mask = 0;
      shield.material.debug_colour = std::array<float, 4>{0.08f, 0.68f, 1.0f, 1.0f};
      shield.material.effect_block_1 = qp::EffectBlock1{5, {0.08f, 0.68f, 1.0f, 2.8f, 24.0f, 24.0f}};
      shield.material.lod_class = 8;
      shield.velocity = c.values;
      shield.opacity = c.opacity;
      ASSERT_TRUE(d.push_mesh(shield));
      d.publish();
    }
    bool ok = false;
    capture_stderr(h, &ok);
    ASSERT_TRUE(ok);
    const std::vector<Entity*> entities = h.entities();
    ASSERT_EQ(entities.size(), 1u);
    if (first == nullptr) first = entities[0];
    EXPECT_EQ(entities[0], first) << "new effect values keep the entity";

    // A new stream for each case starts counting vertices from zero again, although the vertex
    // storage is shared.
    WeaponFxStream stream;
    stream.vertices = vertices.data();
    const EntityView view{entities.data(), 1};
    weaponFxBuildFrame(&stream, &view, {640, 360}, camera);
    ASSERT_EQ(stream.vertexCount, kWeaponFxVerticesPerQuad);
    for (std::uint32_t i = 0; i < stream.vertexCount; ++i) {
      const WeaponFxVertex& v = vertices[i];
      // The extra parentheses keep the commas inside the braces from being read as separate macro
      // arguments.
      EXPECT_EQ((std::array{v.parameters[0], v.parameters[1], v.parameters[2], v.parameters[3]}),
                (std::array{5.0f, 12.0f, c.values[1], c.values[2]}));
      EXPECT_EQ(v.colour[3], c.opacity);
    }
  }
  destroyCamera(camera);
}

TEST(PresentationScene, AnAttachmentFollowsItsParentsVisibility) {
  Harness h;
  {
    auto d = h.begin();
    qp::MeshInstance parent = mesh(1);
    parent.visible = 0;
    ASSERT_TRUE(d.push_mesh(parent));
    // The record of the child itself isn't marked hidden. It is the parent above that is, and the
    // child must stay out of the view along with it.
    qp::MeshInstance child = mesh(2);
    child.resources.attachment = qp::RenderAttachment{{1.0f, 0.0f, 0.0f, 0.0f}, 1, 0, {0.0f, 1.0f, 0.0f}};
    ASSERT_TRUE(d.push_mesh(child));
    d.publish();
  }
  bool ok = false;
  capture_stderr(h, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(h.entities().empty()) << "attachments are drawn through their parent, and this one is hidden";
}

TEST(PresentationScene, AFrameThatDoesNotFitKeepsThePreviousScene) {
  Harness h;
  {
    auto d = h.begin();
    ASSERT_TRUE(d.push_mesh(mesh(1)));
    d.publish();
  }
  ASSERT_TRUE(h.capture());
  // Remembered to prove later that the refused frame left this entity alone.
  Entity* kept = h.entities().at(0);
  {
    auto d = h.begin();
    ASSERT_TRUE(d.push_mesh(mesh(1, "models/replaced.glb")));
    d.publish();
  }
  // The new locator needs a replacement entity, but the view has no room for even one.
  h.frame.entities.capacity = 0;  // a host whose entity view holds nothing
  bool ok = true;
  testing::internal::CaptureStderr();
  // The bridge is called on its own, without the two steps that capture() runs around it.
  ok = qorvApplicationPresentationCapture(h.bridge, &h.host, &h.frame, 640, 360);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[presentation] scene reconciliation failed\n"),
            std::string::npos);
  EXPECT_FALSE(ok);
  // The refusal still reports how many entities the frame needed.
  EXPECT_EQ(h.frame.entities.required, 1);
  // Without restoring the capacity, the next capture would be refused as well.
  h.frame.entities.capacity = static_cast<std::int32_t>(kApplicationFrameEntityCapacity);
  {
    auto d = h.begin();
    ASSERT_TRUE(d.push_mesh(mesh(1)));
    d.publish();
  }
  ASSERT_TRUE(h.capture());
  // A frame is staged first and takes effect only if all of it fits. The replacement for
  // replaced.glb was dropped with the frame, so when the first locator is published again it
  // matches the old entity, which counts as reused.
  EXPECT_EQ(h.entities().at(0), kept) << "the refused frame destroyed its staged entity and kept the old one";
  EXPECT_EQ(h.counts().reused, 1u);
}

// Locators resolve into a scratch directory where only some files exist.
int scratch_resolver(void* context, const char* locator, char* out, std::uint64_t capacity) {
  const auto* root = static_cast<const std::filesystem::path*>(context);
  const std::string path = (*root / locator).string();
  // The terminating zero counts towards the capacity. A path that doesn't fit gives -1 and nothing
  // is written.
  if (path.size() + 1 > capacity) return -1;
  std::memcpy(out, path.c_str(), path.size() + 1);
  // The path is handed out without checking that the file exists, so finding out that it is
  // missing is left to the bridge.
  return 1;
}

TEST(PresentationScene, MissingAssetsFallBackWithTheirLines) {
  qorv_testing::ScratchDirectory dir;
  std::filesystem::create_directories(dir.path() / "models");
  std::ofstream(dir.path() / "models" / "fallback.glb") << "not a model";
  // These two files exist but hold plain text, so they are found and then fail to parse.
  // primary.glb, coarse.glb and gone.glb are never created.
  std::ofstream(dir.path() / "models" / "reduced.glb") << "not a model";
  const std::filesystem::path root = dir.path();
  struct Row {
    const char* name;
    bool fallback;
    const char* fallbackAsset;
    bool levels;
    std::string line;
  };
  // In the last row the reduced level exists and the coarse one doesn't. One missing level is
  // enough for the whole set to give way to the fallback.
  const Row rows[] = {
      {"missing without a fallback", false, "", false,
       "[asset-warning] phase=mesh-missing id=1 asset=models/primary.glb\n"},
      {"fallback present", true, "models/fallback.glb", false,
       "[asset-warning] phase=mesh-fallback id=1 primary=models/primary.glb fallback=models/fallback.glb\n"},
      {"fallback missing", true, "models/gone.glb", false,
       "[asset-error] phase=mesh-fallback-missing id=1 primary=models/primary.glb fallback=models/gone.glb\n"},
      {"coarse level missing", true, "models/fallback.glb", true,
       "[asset-warning] phase=lod-fallback id=1 full=models/primary.glb reduced=models/reduced.glb "
       "coarse=models/coarse.glb\n"},
  };
  for (const Row& row : rows) {
    Harness h;
    // The context is a plain void*, so const has to be cast away here. The resolver reads the path
    // as const again.
    h.host.resolverContext = const_cast<std::filesystem::path*>(&root);
    h.host.resolveAsset = &scratch_resolver;
    {
      auto d = h.begin();
      qp::MeshInstance m = mesh(1, "models/primary.glb");
      // The entity keeps the treatment mode plus one: mode 4 becomes 5, and the mode 1 that a
      // fallback forces becomes 2. Starting from 4 makes the two outcomes easy to tell apart.
      m.material.surface_treatment = qp::SurfaceTreatment{1.0f, {0.5f, 0.5f, 0.5f, 0.5f}, 0.0f, 4.0f};
      if (row.fallback) {
        m.resources.fallback = locator(row.fallbackAsset);
        m.resources.fallback_scale = qp::Vec3{3.0f, 3.0f, 3.0f};
      }
      if (row.levels) {
        m.resources.reduced = locator("models/reduced.glb");
        m.resources.coarse = locator("models/coarse.glb");
      }
      ASSERT_TRUE(d.push_mesh(m));
      d.publish();
    }
    bool ok = false;
    const std::string err = capture_stderr(h, &ok);
    ASSERT_TRUE(ok) << row.name << "\n" << err;
    // The line is searched for anywhere in the output, because reading a file that is not a model
    // can write lines as well.
    EXPECT_NE(err.find(row.line), std::string::npos) << row.name << "\n" << err;
    const Entity* e = h.entities().at(0);
    // A fallback brings its own scale of 3. The row without one keeps the mesh's scale of 1.
    EXPECT_EQ(e->scale[0], row.fallback ? 3.0f : 1.0f) << row.name;
    EXPECT_EQ(e->treatmentKind, row.fallback ? 2.0f : 5.0f) << row.name << ": the fallback forces mode 1";
    // The reduced level stays empty in every row, also in the one where its file exists.
    EXPECT_EQ(e->resources[1], nullptr) << row.name;
  }
}

// Baked terrain and compiled models are prepared through residency only:
// one that is not resident yet is never handed to the glTF reader, even
// when a file of its name exists; it draws its fallback, or nothing.
TEST(PresentationScene, ResidencyOnlyModelsAreNeverReadFromFiles) {
  qorv_testing::ScratchDirectory dir;
  std::filesystem::create_directories(dir.path() / "terrain");
  std::filesystem::create_directories(dir.path() / "models");
  // Both files are really there, so their absence can't be the reason why they aren't read.
  std::ofstream(dir.path() / "terrain" / "ridge.qvbterrain") << "QVBT0001 baked terrain bytes";
  std::ofstream(dir.path() / "models" / "hull.qvmt") << "QVMT0001 compiled model bytes";
  std::ofstream(dir.path() / "models" / "fallback.glb") << "not a model";
  const std::filesystem::path root = dir.path();
  struct Row {
    const char* asset;
    bool fallback;
    std::string line;
  };
  const Row rows[] = {
      {"terrain/ridge.qvbterrain", false, "[asset-warning] phase=mesh-not-resident id=1 asset=terrain/ridge.qvbterrain\n"},
      {"models/hull.qvmt", false, "[asset-warning] phase=mesh-not-resident id=1 asset=models/hull.qvmt\n"},
      {"models/hull.qvmt", true,
       "[asset-warning] phase=mesh-fallback id=1 primary=models/hull.qvmt fallback=models/fallback.glb\n"},
  };
  for (const Row& row : rows) {
    Harness h;
    h.host.resolverContext = const_cast<std::filesystem::path*>(&root);
    h.host.resolveAsset = &scratch_resolver;
    {
      auto d = h.begin();
      qp::MeshInstance m = mesh(1, row.asset);
      m.resources.render_component_mask = ~std::uint64_t{0};
      if (row.fallback) {
        m.resources.fallback = locator("models/fallback.glb");
        m.resources.fallback_scale = qp::Vec3{3.0f, 3.0f, 3.0f};
      }
      ASSERT_TRUE(d.push_mesh(m));
      d.publish();
    }
    bool ok = false;
    const std::string err = capture_stderr(h, &ok);
    ASSERT_TRUE(ok) << row.asset << "\n" << err;
    // The expected line must come first in the output. A parse error for the primary model would
    // stand before it and fail this check, while one for the fallback may follow.
    EXPECT_EQ(err.find(row.line), 0u) << row.asset << "\n" << err;
    // The glTF reader saw only the fallback.
    EXPECT_EQ(err.find("Failed to parse GLTF file: " + (root / row.asset).string()), std::string::npos) << err;
    const Entity* e = h.entities().at(0);
    // Null in all the rows: the primary model is not resident, and the fallback's file holds text
    // that can't be parsed.
    EXPECT_EQ(e->resources[0], nullptr) << row.asset;
    EXPECT_EQ(e->scale[0], row.fallback ? 3.0f : 1.0f) << row.asset;
  }
}

// The residency query an application answers: 0 only for handle 77.
std::uint32_t g_queries = 0;
std::uint32_t query_residency(void*, std::uint64_t identity, std::uint32_t, std::uint32_t, const void* table,
                              void** out) {
  // Counts queries and resolutions alike. Each test step sets it back to 0 before it captures.
  ++g_queries;
  // The same function serves two purposes. With both pointers null it only asks whether the handle
  // is valid; with either one set it asks for the resource, which this application declines with
  // 3.
  if (table != nullptr || out != nullptr) return 3;  // this application makes no resources
  return identity == 77 ? 0 : 2;
}

TEST(PresentationScene, ResidentMeshesAreAskedAboutTheirHandles) {
  // Without the function in the entry table the bridge has nobody to ask, and a resident mesh must
  // fail the frame just as it does when the answer is no.
  for (const bool offered : {false, true}) {
    Harness h;
    if (offered) {
      b::store_function(h.tables.entry.data(), qorv_entry_abi::entry_table::kResolveResidency, &query_residency);
    }
    {
      auto d = h.begin();
      qp::MeshInstance resident = mesh(1);
      resident.resources.resident = {78, 1, 1};
      ASSERT_TRUE(d.push_mesh(resident));
      d.publish();
    }
    g_queries = 0;
    bool ok = true;
    const std::string line = capture_stderr(h, &ok);
    EXPECT_FALSE(ok) << "no application offers handle 78";
    EXPECT_EQ(line, "[presentation] scene reconciliation failed\n");
    // Handle 78 is turned down by the query, so no resolution follows and the count stays at 1.
    EXPECT_EQ(g_queries, offered ? 1u : 0u);
    if (!offered) continue;
    {
      auto d = h.begin();
      qp::MeshInstance resident = mesh(1);
      // Handle 77 passes the query with 0, so the bridge goes on to the resolution, which answers
      // 3. The frame fails at the second call instead of the first.
      resident.resources.resident = {77, 1, 1};
      ASSERT_TRUE(d.push_mesh(resident));
      d.publish();
    }
    g_queries = 0;
    capture_stderr(h, &ok);
    EXPECT_FALSE(ok) << "the handle is valid but the application makes no resources for it";
    EXPECT_EQ(g_queries, 2u) << "the query, then the resolution";
  }
}

// ---- Capture verdicts -------------------------------------------------------------------------

qp::SceneLight light(std::uint64_t id, qp::LightKind kind) {
  qp::SceneLight l;
  l.id = id;
  l.kind = static_cast<std::uint8_t>(kind);
  // A light must carry the values its kind uses and no others: a range for point and spot lights,
  // and a cone for spots alone. A point light with a cone is refused further down.
  l.range = kind == qp::LightKind::Point || kind == qp::LightKind::Spot ? 10.0f : 0.0f;
  if (kind == qp::LightKind::Spot) l.cone = 0.5f;
  return l;
}

TEST(PresentationCapture, LightsKeepTheirFullIdentity) {
  Harness h;
  {
    auto d = h.begin();
    // The two identities differ in their upper 32 bits alone, and the lower half is 7 in both.
    // Comparing the low words would take them for the same light.
    ASSERT_TRUE(d.push_light(light(0x1'0000'0007ull)));
    ASSERT_TRUE(d.push_light(light(0x2'0000'0007ull, qp::LightKind::Spot)));
    d.publish();
  }
  ASSERT_TRUE(h.capture());
  ASSERT_EQ(h.frame.lights.count, 2);
  const auto* first = static_cast<const NativeLight*>(h.frame.lights.data[0]);
  const auto* second = static_cast<const NativeLight*>(h.frame.lights.data[1]);
  EXPECT_EQ(first->identity, 0x1'0000'0007ull);
  EXPECT_EQ(second->identity, 0x2'0000'0007ull);
  EXPECT_EQ(second->record.identityLow, 7u);
  EXPECT_EQ(second->record.kind, native_light_kind::kSpot);

  // 133 distinct lights pass.
  {
    auto d = h.begin();
    for (std::uint64_t i = 1; i <= 133; ++i) ASSERT_TRUE(d.push_light(light(i)));
    d.publish();
  }
  ASSERT_TRUE(h.capture());
  EXPECT_EQ(h.frame.lights.count, 133);
}

TEST(PresentationCapture, RefusedLightsAndFramesSayWhy) {
  struct Row {
    const char* name;
    r::LightRecord light;
    bool valid;
  };
  // The valid spot is the starting point, and the other records each break one rule. A cone of
  // exactly 1 is already too wide, a point light may have no cone, a directional light may not set
  // the word after its kind, and an identity may not be 0.
  r::LightRecord spot{7, r::light_kind::kSpot, 0, {1, 1, 1}, 1, {0, 0, 0}, 5, {0, -1, 0}, 0.5f};
  r::LightRecord wideSpot = spot;
  wideSpot.cone = 1.0f;
  r::LightRecord pointWithCone{7, r::light_kind::kPoint, 0, {1, 1, 1}, 1, {0, 0, 0}, 5, {0, -1, 0}, 0.5f};
  r::LightRecord directionalWord{7, r::light_kind::kDirectional, 3, {1, 1, 1}, 1, {}, 0, {0, -1, 0}, 0};
  r::LightRecord noIdentity = spot;
  noIdentity.identity = 0;
  for (const Row& row : {Row{"spot", spot, true}, Row{"spot with cone 1", wideSpot, false},
                         Row{"point with a cone", pointWithCone, false},
                         Row{"directional with a word", directionalWord, false}, Row{"identity 0", noIdentity, false}}) {
    NativeLight out;
    EXPECT_EQ(pr::translateLight(&out, row.light), row.valid) << row.name;
  }

  // A frame callback that answers 6 is named in the line.
  Harness h;
  // The frame itself is empty and valid, so the status is the single reason for the refusal.
  h.product.frameStatusOverride = 6;
  {
    auto d = h.begin();
    d.publish();
  }
  bool ok = true;
  const std::string line = capture_stderr(h, &ok);
  EXPECT_FALSE(ok);
  // The whole line is compared, so adding, renaming or reordering a field of it means changing
  // this text as well.
  EXPECT_EQ(line,
            "[presentation] invalid or over-capacity frame status=6 residency=1 lodDither=1 meshMorph=1 cameraClip=0 "
            "cameraProjection=0 cameraUp=0 worldUi=0 shadowFocus=0 light=0 material=0 resource=0 particle=0 "
            "terrain=0\n");
}

TEST(PresentationCapture, AShortTableFillsTheMissingMeshLists) {
  // None of these sizes reaches the morph list, which takes 136 bytes, and 112 offers none of the
  // three lists. A plain mesh must still pass, with the bridge supplying what the lists would have
  // said.
  for (const std::uint32_t size : {112u, 120u, 128u}) {
    Harness h(size);
    {
      auto d = h.begin();
      ASSERT_TRUE(d.push_mesh(mesh(1)));
      d.publish();
    }
    EXPECT_TRUE(h.capture()) << size;
    if (size == 128) continue;  // the dither list is offered from 128 bytes on
    // A mesh asking for dithered level changes needs the dither list.
    {
      auto d = h.begin();
      qp::MeshInstance dithered = mesh(1);
      // Mode 0 asks for dithering, which the mesh's default does not. A list that is absent can be
      // filled in for a mesh that doesn't need it, but not for one that does.
      dithered.material.dither_mode = 0;
      ASSERT_TRUE(d.push_mesh(dithered));
      d.publish();
    }
    bool ok = true;
    const std::string line = capture_stderr(h, &ok);
    EXPECT_FALSE(ok) << size;
    EXPECT_NE(line.find("lodDither=0"), std::string::npos) << line;
  }
}

TEST(PresentationCapture, AMorphNeedsTheCapability) {
  // The table has its full size here, so the morph slot is offered. The request in the mesh is
  // what fails the frame, and the line names it with meshMorph=0.
  Harness h;
  {
    auto d = h.begin();
    qp::MeshInstance morphing = mesh(1);
    morphing.morph = 1;
    ASSERT_TRUE(d.push_mesh(morphing));
    d.publish();
  }
  bool ok = true;
  const std::string line = capture_stderr(h, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(line.find("meshMorph=0"), std::string::npos) << line;
}

// A frame with a camera and one panel of 200 x 100 pixels holding a
// rectangle whose clip spills past the canvas and a text.
void publish_panel_frame(Harness& h, bool camera, std::uint64_t panelIdentity = 9,
                         qp::PixelRect fillClip = {-20, 90, 300, 40}) {
  // The ASSERT macros need a function that returns void, and a failure leaves this helper before
  // the frame is published.
  auto d = h.begin();
  if (camera) {
    qp::Camera c;
    c.eye = {0.0f, 0.0f, 5.0f};
    c.target = {0.0f, 0.0f, 0.0f};
    ASSERT_TRUE(d.set_camera(c));
  }
  qp::WorldUiPanel panel;
  panel.id = panelIdentity;
  // 200 x 100 pixels on a panel of 2 x 1 world units keep the same proportions, at 100 pixels to
  // the unit.
  panel.canvas_width = 200;
  panel.canvas_height = 100;
  panel.world_width = 2.0f;
  panel.world_height = 1.0f;
  // Must equal the number of commands pushed for the panel, here the rectangle and the text.
  panel.command_count = 2;
  ASSERT_TRUE(d.world_ui()->push_panel(panel));
  qp::UiPaintGeometry fill;
  fill.key = 1;
  fill.bounds = {10, 10, 50, 20};
  fill.clip = fillClip;
  fill.colour = 0xff8000ffu;
  ASSERT_TRUE(d.world_ui()->ui.push_ui_rectangle(fill, 0.0f, 0.0f));
  qp::UiPaintGeometry label;
  label.key = 2;
  label.bounds = {0, 40, 200, 30};
  label.clip = {0, 0, 200, 100};
  ASSERT_TRUE(d.world_ui()->ui.push_ui_text(label, "Relay", *qp::UiTextStyle::with_family("Inter")));
  d.publish();
}

TEST(PresentationCapture, WorldPanelsAreStagedForTheRenderer) {
  Harness h;
  publish_panel_frame(h, true);
  ASSERT_TRUE(h.capture());
  const auto* batch = static_cast<const WorldUiBatch*>(h.frame.worldUiBatch);
  ASSERT_NE(batch, nullptr);
  EXPECT_TRUE(worldUiBatchValid(batch));
  // The batch carries the generation of the frame it was staged for, so one left over from another
  // frame can be told apart.
  EXPECT_EQ(batch->generation, h.frame.generation);
  ASSERT_EQ(batch->panelCount, 1u);
  EXPECT_EQ(batch->panels[0].identity, 9u);
  ASSERT_EQ(batch->snapshot.uiCommands.count, 2);
  // The rectangle in canvas pixels, unscaled, its clip cut to the canvas.
  const UiCommand& fill = batch->commands[0];
  EXPECT_EQ(fill.kind, 1u);
  EXPECT_EQ(fill.x, 10);
  EXPECT_EQ(fill.width, 50);
  // The clip runs from -20 to 280 across and from 90 to 130 down. Cut to the 200 x 100 canvas this
  // leaves 0 to 200 and 90 to 100, so the width is 200 and the height 10.
  EXPECT_EQ(fill.clipX, 0);
  EXPECT_EQ(fill.clipWidth, 200);
  EXPECT_EQ(fill.clipY, 90);
  EXPECT_EQ(fill.clipHeight, 10);
  const UiCommand& text = batch->commands[1];
  EXPECT_EQ(text.kind, 2u);
  // Texts and family names share one block of characters and are found by offset and length, so
  // they must not be read as zero-terminated strings.
  EXPECT_EQ(std::string(batch->text + text.textOffset, text.textLength), "Relay");
  EXPECT_EQ(std::string(batch->text + text.fontFamilyOffset, text.fontFamilyLength), "Inter");
  EXPECT_EQ(h.frame.uiCommands.count, 0) << "the screen layer is not touched";

  // The next frame is staged into the other batch; the one the renderer
  // may still be reading keeps its panel.
  publish_panel_frame(h, true, 10);
  ASSERT_TRUE(h.capture());
  const auto* next = static_cast<const WorldUiBatch*>(h.frame.worldUiBatch);
  // Two batches take turns. Panel 9 goes into the first, panel 10 into the second and panel 11
  // into the first again, so a batch stays unchanged during the one capture that follows its own.
  ASSERT_NE(next, batch);
  EXPECT_EQ(next->panels[0].identity, 10u);
  EXPECT_EQ(batch->panels[0].identity, 9u);
  publish_panel_frame(h, true, 11);
  ASSERT_TRUE(h.capture());
  EXPECT_EQ(h.frame.worldUiBatch, batch);
}

// Clips are cut to the canvas in 64 bits: one that ends past the largest
// 32-bit coordinate is cut to nothing rather than wrapping around.
TEST(PresentationCapture, APanelClipFarOffTheCanvasIsCutToNothing) {
  struct Case {
    qp::PixelRect clip;
    std::int32_t x, y, width, height;
  };
  // In the first case the right edge is 2,147,483,000 + 1,000, which is past 2,147,483,647 and
  // would turn negative in 32 bits. The start is held at the canvas edge, 200, and the width
  // becomes 0. In the third case the clip ends at 647, so it covers the full width, and vertically
  // -20 to 30 becomes 0 to 30.
  const Case cases[] = {
      {{2'147'483'000, 0, 1'000, 100}, 200, 0, 0, 100},
      {{0, 2'147'483'600, 50, 2'000}, 0, 100, 50, 0},
      {{-2'147'483'000, -20, 2'147'483'647, 50}, 0, 0, 200, 30},
  };
  for (const Case& c : cases) {
    Harness h;
    publish_panel_frame(h, true, 9, c.clip);
    // An empty clip is no reason to refuse the frame; the command stays in the batch.
    ASSERT_TRUE(h.capture()) << c.clip.x << "," << c.clip.y;
    const auto* batch = static_cast<const WorldUiBatch*>(h.frame.worldUiBatch);
    const UiCommand& fill = batch->commands[0];
    EXPECT_EQ(fill.clipX, c.x);
    EXPECT_EQ(fill.clipY, c.y);
    EXPECT_EQ(fill.clipWidth, c.width);
    EXPECT_EQ(fill.clipHeight, c.height);
  }
}

TEST(PresentationCapture, WorldPanelsWithoutACameraFailTheFrame) {
  Harness h;
  // A panel stands in the world, so a frame that has panels but no camera is refused as a whole.
  publish_panel_frame(h, false);
  bool ok = true;
  EXPECT_EQ(capture_stderr(h, &ok), "[presentation] invalid world UI supplement\n");
  EXPECT_FALSE(ok);
  {
    // The same harness goes on to capture an empty frame, which shows that the refusal has no
    // effect on later frames. The batch is there but holds nothing.
    auto d = h.begin();
    d.publish();
  }
  ASSERT_TRUE(h.capture()) << "a supplement without panels passes";
  const auto* batch = static_cast<const WorldUiBatch*>(h.frame.worldUiBatch);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->panelCount, 0u);
  EXPECT_EQ(batch->snapshot.uiCommands.count, 0);
}

// ---- Interface translation ---------------------------------------------------------------------

qp::UiPaintGeometry rect(std::uint64_t key, qp::PixelRect bounds) {
  qp::UiPaintGeometry g;
  g.key = key;
  g.bounds = bounds;
  // The clip is always 1920 x 1080, whatever canvas the test uses. Tests with a larger canvas have
  // to set their own.
  g.clip = {0, 0, 1920, 1080};
  return g;
}

TEST(PresentationInterface, TheCanvasIsFittedAndCentredInTheTarget) {
  // The smaller of the two ratios wins, so that the whole canvas fits: 2560 / 1920 is 1.3333 and
  // 1600 / 1080 is 1.4815. The canvas becomes 2560 x 1440, and half of the 160 rows left over
  // gives the offset of 80.
  const pr::CanvasFit fit = pr::fitCanvas(1920, 1080, 2560, 1600);
  EXPECT_NEAR(fit.scale, 1.3333, 1e-4);
  EXPECT_EQ(fit.offsetX, 0.0);
  EXPECT_EQ(fit.offsetY, 80.0);

  Harness h;
  {
    auto d = h.begin(1920, 1080);
    // A rectangle of width 0 on the right edge is still valid. Scaled by 1.3333, x goes from 1920
    // to 2560, the height from 10 to 13 after rounding, and the radius from 3 to 4.
    ASSERT_TRUE(d.push_ui_rectangle(rect(1, {1920, 0, 0, 10}), 3.0f, 0.0f));
    d.publish();
  }
  ASSERT_TRUE(h.capture(2560, 1600));
  ASSERT_EQ(h.frame.uiCommands.count, 1);
  const UiCommand& c = h.frame.uiCommands.data[0];
  EXPECT_EQ(c.x, 2560);
  EXPECT_EQ(c.y, 80);
  EXPECT_EQ(c.height, 13);
  EXPECT_EQ(c.clipHeight, 1440);
  EXPECT_NEAR(c.radius, 4.0f, 1e-5f);
}

// Screens laid out on the fixed 2048 x 1152 canvas: the whole canvas fills
// a 16:9 window of any size, is centred in one of another shape, and the
// system menu's panel (764, 373, 520, 406) lands inside the window, centred.
TEST(PresentationInterface, TheFixedCanvasFillsTheWindowAndItsPanelsStayInside) {
  // In the last case the height decides: 1080 / 1152 is 0.9375, which makes the canvas 1920 wide
  // and leaves 320 on either side. The panel's x is 320 + 764 * 0.9375 = 1036.25, so 1036, and its
  // width is 487.5, so 488. Results are rounded to the nearest pixel, not cut off.
  const struct {
    std::uint32_t width, height;
    std::array<std::int32_t, 4> canvas, panel;
  } cases[] = {
      {1280, 720, {0, 0, 1280, 720}, {478, 233, 325, 254}},
      {1024, 576, {0, 0, 1024, 576}, {382, 187, 260, 203}},
      {640, 360, {0, 0, 640, 360}, {239, 117, 163, 127}},
      {1024, 768, {0, 96, 1024, 576}, {382, 283, 260, 203}},
      {2560, 1080, {320, 0, 1920, 1080}, {1036, 350, 488, 381}},
  };
  for (const auto& c : cases) {
    Harness h;
    {
      auto d = h.begin(2048, 1152);
      qp::UiPaintGeometry overlay = rect(1, {0, 0, 2048, 1152});
      // Replaces the clip from rect(), which is smaller than this canvas.
      overlay.clip = {0, 0, 2048, 1152};
      qp::UiPaintGeometry panel = rect(2, {764, 373, 520, 406});
      panel.clip = {0, 0, 2048, 1152};
      ASSERT_TRUE(d.push_ui_rectangle(overlay, 0.0f, 0.0f));
      ASSERT_TRUE(d.push_ui_rectangle(panel, 6.0f, 0.0f));
      d.publish();
    }
    ASSERT_TRUE(h.capture(c.width, c.height)) << c.width << "x" << c.height;
    ASSERT_EQ(h.frame.uiCommands.count, 2);
    for (int i = 0; i < 2; ++i) {
      const UiCommand& k = h.frame.uiCommands.data[i];
      const std::array<std::int32_t, 4> placed{k.x, k.y, k.width, k.height};
      EXPECT_EQ(placed, i == 0 ? c.canvas : c.panel) << c.width << "x" << c.height << " command " << i;
      EXPECT_GE(k.x, 0);
      EXPECT_GE(k.y, 0);
      // Position and size are rounded, so the far edge is checked too: it must not end up a pixel
      // outside the window.
      EXPECT_LE(k.x + k.width, static_cast<std::int32_t>(c.width));
      EXPECT_LE(k.y + k.height, static_cast<std::int32_t>(c.height));
    }
  }
}

TEST(PresentationInterface, ARunOfTextsStoresItsFamilyOnce) {
  Harness h;
  qp::UiTextStyle style = *qp::UiTextStyle::with_family("Inter");
  {
    auto d = h.begin();
    for (std::uint64_t k = 1; k <= 5; ++k) ASSERT_TRUE(d.ui().push_ui_text(rect(k, {0, 0, 100, 20}), "abc", style));
    d.publish();
  }
  ASSERT_TRUE(h.capture());
  // Five texts of 3 bytes and the 5 bytes of "Inter" once make 20. The family is written right
  // after the first text, at offset 3, and the other four commands point back to it.
  EXPECT_EQ(h.frame.uiText.count, 5 * 3 + 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(h.frame.uiCommands.data[k].fontFamilyOffset, 3u);
  EXPECT_EQ(std::string(h.frame.uiText.data + 3, 5), "Inter");
}

TEST(PresentationInterface, CommandsScaledBeyondTheRendererAreDroppedNotTheFrame) {
  Harness h;
  {
    // A canvas of 100 shown on a target of 400 scales by 4. The rectangle's x of 2,000,000,000 is
    // fine for the store but becomes 8,000,000,000, which no 32-bit coordinate can hold. The line
    // merely grows from 10 to 40 and is kept.
    auto d = h.begin(100, 100);
    ASSERT_TRUE(d.push_ui_rectangle(rect(1, {2'000'000'000, 0, 10, 10}), 0.0f, 0.0f));
    ASSERT_TRUE(d.push_ui_line(rect(2, {0, 0, 10, 10}), 2.0f));
    d.publish();
  }
  bool ok = false;
  const std::string line = capture_stderr(h, &ok, 400, 400);
  ASSERT_TRUE(ok);
  // The dropped command is reported with a count, and the capture still succeeds.
  EXPECT_EQ(line, "[presentation] dropped paint commands outside the renderer's bounds count=1\n");
  ASSERT_EQ(h.frame.uiCommands.count, 1);
  EXPECT_EQ(h.frame.uiCommands.data[0].kind, 4u);
  EXPECT_EQ(h.frame.uiCommands.data[0].width, 40);
  EXPECT_EQ(h.counts().droppedPaints, 1u);
}

// Every value the store accepts at its bounds passes every per-record check.
TEST(PresentationInterface, WhatTheStoreAcceptsTheBridgeAccepts) {
  Harness h;
  auto d = h.begin();
  // Longest family name, lightest weight and largest sizes in one style; the second style takes
  // the opposite ends of weight and letter spacing.
  qp::UiTextStyle thin = *qp::UiTextStyle::with_family(std::string(64, 'f'));
  thin.weight = 1;
  thin.font_size = 1024.0f;
  thin.line_height = 4096.0f;
  thin.letter_spacing = -1024.0f;
  thin.alignment = 2;
  thin.overflow = 2;
  qp::UiTextStyle heavy = *qp::UiTextStyle::with_family("g");
  heavy.weight = 1000;
  heavy.letter_spacing = 1024.0f;
  ASSERT_TRUE(d.ui().push_ui_text(rect(1, {0, 0, 10, 10}), std::string(512, 't'), thin));
  // An empty text is accepted as well.
  ASSERT_TRUE(d.ui().push_ui_text(rect(2, {0, 0, 10, 10}), "", heavy));
  ASSERT_TRUE(d.ui().push_ui_text_prewarm(3, 1, 1, "p", heavy));
  const qp::UiImageContent image{locator(std::string(240, 'i'))};
  ASSERT_TRUE(d.ui().push_ui_image_rounded(rect(4, {0, 0, 10, 10}), image, {0.0f, 0.0f, 1.0f, 1.0f}, 0.0f));
  ASSERT_TRUE(d.ui().push_ui_image_prewarm(5, image));
  ASSERT_TRUE(d.push_ui_line(rect(6, {0, 0, 10, 10}), 1024.0f));
  ASSERT_TRUE(d.push_ui_rectangle(rect(7, {0, 0, 0, 0}), 0.0f, 0.0f));

  qp::SceneLight narrow = light(1, qp::LightKind::Spot);
  // The cone must lie strictly between 0 and 1. This value is so small that a float holds it only
  // in its reduced-precision range next to zero, and 0.99999994 below is the largest float under
  // 1.
  narrow.cone = 1e-38f;
  ASSERT_TRUE(d.push_light(narrow));
  qp::SceneLight wide = light(2, qp::LightKind::Spot);
  wide.cone = 0.99999994f;
  ASSERT_TRUE(d.push_light(wide));

  // The effect blocks are spread over three materials so that each can take values at its own
  // limits. They are pushed below on one mesh apiece.
  std::vector<qp::MeshMaterialChannels> materials;
  qp::MeshMaterialChannels top;
  top.lod_class = 10;
  top.surface_treatment = qp::SurfaceTreatment{0.0f, {0.0f, 1.0f, 0.0f, 1.0f}, -5.0f, 3.5f};
  top.procedural_terrain = std::array<float, 4>{1.0f, -7.0f, 0.0f, 9.0f};
  top.debug_colour = std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f};
  top.effect_block_2 = qp::EffectBlock2{{16777215.0f, 0.0f, 0.5f, 0.5f, 65535.0f, 1.0f}};
  materials.push_back(top);
  qp::MeshMaterialChannels explosion;
  explosion.effect_block_1 = qp::EffectBlock1{12, {0.0f, 0.0f, 0.0f, 65535.0f, 0.0f, -3.0f}};
  materials.push_back(explosion);
  qp::MeshMaterialChannels direction;
  direction.effect_block_3 = qp::EffectBlock3{{0.0f, 0.0f, 1.0009f, -1000000.0f, 0.001f, 8.0f}};
  direction.surface_treatment = qp::SurfaceTreatment{1.0f, {}, 0.0f, 2.5f};
  materials.push_back(direction);
  std::uint64_t id = 10;
  for (const qp::MeshMaterialChannels& material : materials) {
    qp::MeshInstance m = mesh(id++, std::string(240, 'm'));
    m.material = material;
    m.scale = {-1e-30f, 1e30f, 1.0f};
    // Squared, this would be 1e-60, which a float rounds to 0. A rule that measures the length of
    // a rotation in single precision would wrongly see a zero rotation here.
    m.rotation = {0.0f, 0.0f, 0.0f, 1e-30f};
    ASSERT_TRUE(d.push_mesh(m));
  }
  qp::ParticleEmitter emitter;
  emitter.id = 1;
  emitter.config.compute_shader = locator("a.spv");
  emitter.config.vertex_shader = locator("b.spv");
  emitter.config.fragment_shader = locator("c.spv");
  emitter.config.count_limit = 65536;
  emitter.config.count = 65536;
  emitter.config.lifetime = 1e-30f;
  // Sets a flag above the lowest 32 bits as well, so the value has to be carried in full width.
  emitter.config.style_flags = 0x1'0000'0001ull;
  ASSERT_TRUE(d.push_particle_emitter(std::move(emitter)));
  qp::Camera camera;
  camera.eye = {0.0f, 0.0f, 0.0f};
  camera.target = {0.0f, 0.0f, 1.0f};
  camera.up = qp::Vec3{0.0f, 1.0f, 0.0f};
  camera.projection_offset = -0.95f;
  ASSERT_TRUE(d.set_camera(camera));
  // 1100 is the largest radius the rule for the shadow focus allows.
  ASSERT_TRUE(d.set_shadow_focus(qp::DirectionalShadowFocus{{1000000.0f, 0.0f, -1000000.0f}, 1100.0f}));
  d.publish();
  bool ok = false;
  const std::string line = capture_stderr(h, &ok);
  EXPECT_TRUE(ok) << line;
  // Two texts, two images or lines more and the prewarms: the seven interface pushes above each
  // become a command, including the two prewarms, which draw nothing themselves.
  EXPECT_EQ(h.frame.uiCommands.count, 7);
}

// The largest interface the store accepts fits the bridge: 2,048 texts
// filling the store's text bytes and 512 image locators of 240 bytes.
TEST(PresentationInterface, TheStoresLargestInterfaceFits) {
  Harness h;
  // The harness's own store is too small for this, so it is replaced before the first frame
  // begins.
  h.product.store = qp::PresentationStore::new_with_particle_emitters(qp::PresentationCapacity{1, 8192, 2048, 512}, 0);
  {
    auto d = *h.product.store.begin(640, 360, 1.0f);
    const qp::UiTextStyle style = *qp::UiTextStyle::with_family("F");
    for (std::uint64_t k = 0; k < 2048; ++k) {
      // The store counts the family with every text, so each text takes 127 + 1 = 128 bytes and
      // 2,048 of them come to exactly 262,144.
      ASSERT_TRUE(d.ui().push_ui_text(rect(k + 1, {0, 0, 10, 10}), std::string(127, 'x'), style)) << k;
    }
    for (std::uint64_t k = 0; k < 512; ++k) {
      // The number in front makes every locator different, so none can share its bytes with
      // another.
      std::string name = std::to_string(k);
      const qp::UiImageContent image{locator(name + std::string(240 - name.size(), 'i'))};
      ASSERT_TRUE(d.ui().push_ui_image_prewarm(10'000 + k, image)) << k;
    }
    EXPECT_EQ(d.ui().text_bytes(), 262'144u);
    d.publish();
  }
  bool ok = false;
  const std::string line = capture_stderr(h, &ok);
  ASSERT_TRUE(ok) << line;
  EXPECT_EQ(h.frame.uiCommands.count, 2048 + 512);
  // The bridge keeps the one-byte family once for the whole run: 260,096 bytes of text, 1 of
  // family and 122,880 of locators make 382,977.
  EXPECT_EQ(h.frame.uiText.count, 2048 * 127 + 1 + 512 * 240);
}

// ---- Rules ---------------------------------------------------------------------------------------

TEST(PresentationRules, LocatorsAndShaders) {
  struct Row {
    std::string locator;
    bool asset;
    bool shader;
  };
  // A locator has 1 to 240 bytes and is relative, without empty, "." or ".." parts, backslashes or
  // control bytes. A shader must also end in ".spv" with something in front of it, so ".spv" alone
  // is a valid asset but not a shader.
  const Row rows[] = {{"a.spv", true, true},         {".spv", true, false},
                      {"shaders/x.frag", true, false}, {"shaders/x.spv", true, true},
                      {"/x.spv", false, false},      {"x.spv/", false, false},
                      {"a//b.spv", false, false},    {"a/./b.spv", false, false},
                      {"a/../b.spv", false, false},  {"a\\b.spv", false, false},
                      {"a\x7f.spv", false, false},   {"a\tb.spv", false, false},
                      {std::string(240, 'x'), true, false}, {std::string(241, 'x'), false, false},
                      {"", false, false}};
  for (const Row& row : rows) {
    const auto length = static_cast<std::uint32_t>(row.locator.size());
    EXPECT_EQ(pr::validAssetBytes(row.locator.data(), length), row.asset) << row.locator;
    EXPECT_EQ(pr::validShaderBytes(row.locator.data(), length), row.shader) << row.locator;
  }
}

TEST(PresentationRules, OnlyGltfModelsAreReadFromFiles) {
  // The ending must be exactly .glb or .gltf in lower case, and the locator must be valid as well.
  // That is why the last row is refused in spite of its ending.
  const std::pair<std::string, bool> rows[] = {
      {"models/cube.glb", true},
      {"models/scene.gltf", true},
      {"terrain/0123abcd.qvbterrain", false},
      {"models/generated/celestial-body-v1/ab/body-512.qvmt", false},
      {"models/cube.glb.bak", false},
      {"models/cube.GLB", false},
      {"/models/cube.glb", false},
  };
  for (const auto& [text, readable] : rows) {
    EXPECT_EQ(pr::fileModelLocator(text.data(), static_cast<std::uint32_t>(text.size())), readable) << text;
  }
}

TEST(PresentationRules, ShadowFocusAndUpVector) {
  struct Focus {
    float radius;
    bool camera;
    bool valid;
  };
  // Both ends of the range from 1 to 1100 are included. The last row has a good radius but no
  // camera, which is refused.
  for (const Focus row : {Focus{1.0f, true, true}, Focus{1100.0f, true, true}, Focus{0.999f, true, false},
                          Focus{1100.1f, true, false}, Focus{10.0f, false, false}}) {
    r::ShadowFocusRecordV1 focus;
    focus.present = 1;
    focus.radius = row.radius;
    EXPECT_EQ(pr::shadowFocusValid(focus, row.camera), row.valid) << row.radius;
  }
  r::PresentationFrameRecordV1 frame;
  frame.generation = 4;
  frame.cameraPresent = 1;
  // The camera looks along +z from the origin, so the up vector (0, 0, 1) in the rows below lies
  // on the line of sight and gives no direction for up.
  frame.target[2] = 10.0f;
  struct Up {
    const char* name;
    float up[3];
    std::uint32_t present;
    bool valid;
  };
  // The length may differ slightly from 1: 1.00005 passes and 1.0001 doesn't. The flag must be 0
  // or 1, and with 0 the vector isn't judged, so all zeros are fine.
  const Up rows[] = {{"absent", {0, 0, 0}, 0, true},
                     {"unit", {0, 1, 0}, 1, true},
                     {"length 1.00005", {0, 1.00005f, 0}, 1, true},
                     {"length 1.0001", {0, 1.0001f, 0}, 1, false},
                     {"parallel", {0, 0, 1}, 1, false},
                     {"flag 2", {0, 1, 0}, 2, false}};
  for (const Up& row : rows) {
    r::CameraUpRecordV1 up;
    up.generation = 4;
    up.present = row.present;
    std::copy(row.up, row.up + 3, up.up);
    EXPECT_EQ(pr::cameraUpValid(up, frame), row.valid) << row.name;
  }
  // A record from generation 3 doesn't belong to frame 4 and is refused even though it asks for
  // nothing unusual.
  r::CameraUpRecordV1 stale;
  stale.generation = 3;
  EXPECT_FALSE(pr::cameraUpValid(stale, frame));
}

TEST(PresentationRules, TheTimingLineNeedsFourMilliseconds) {
  std::array<pr::TimingMark, pr::kTimingMarks> marks{};
  // Wall time advances by 0.2 ms from mark to mark and thread time by 0.5 ms. Mark 17 is the last,
  // so the thread total is 17 * 0.5 = 8.5 ms, while its wall time is overwritten below to set the
  // total.
  for (std::uint32_t i = 0; i < pr::kTimingMarks; ++i) marks[i] = {1'000'000 + 200'000ll * i, 500'000ll * i};
  marks[17].wallNanoseconds = 1'000'000 + 3'900'000;
  EXPECT_EQ(pr::presentationTimingLine(marks, {9, 1, 0, 2, 3}), "");
  // Exactly 4 ms is enough for a line, where 3.9 gave none. Mark 16 stands at 3.2 ms, so the final
  // step takes 4.0 - 3.2 = 0.8 ms.
  marks[17].wallNanoseconds = 1'000'000 + 4'000'000;
  const std::string line = pr::presentationTimingLine(marks, {9, 1, 0, 2, 3});
  EXPECT_EQ(line.rfind("[presentation-bridge-anomaly] schema=presentation-bridge-anomaly-v1 generation=9 "
                       "totalWallMs=4.000000 totalThreadCpuMs=8.500000 frameMs=0.200000 ",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find("finalizeMs=0.800000 meshes=1 emitters=0 lights=2 uiPaints=3\n"), std::string::npos) << line;
  // Without this rule, a failed reading at the start of a step would make that step look as long
  // as the clock value itself.
  marks[16].wallNanoseconds = -1;  // a failed reading counts as 0
  EXPECT_NE(pr::presentationTimingLine(marks, {}).find("finalizeMs=0.000000"), std::string::npos);

  // An empty value counts as off, the same as "0".
  for (const auto& [value, on] : {std::pair{"0", false}, std::pair{"", false}, std::pair{"1", true}}) {
    qorv_testing::ScopedEnvironment env;
    env.set("QORV_PERF_LOG", value);
    EXPECT_EQ(pr::presentationTimingEnabled(), on) << value;
  }
}

// ---- Baked terrain -----------------------------------------------------------------------------

struct Grid {
  // The info record below points into this string and the vectors, so a copied grid would still
  // point at the original's data.
  std::string digest = std::string(64, 'c');
  std::vector<std::int32_t> heights;
  std::vector<std::int16_t> nx, ny, nz;
  std::vector<std::uint32_t> indices;
  std::vector<std::uint8_t> material;
  std::vector<std::uint8_t> detail;
  BakedTerrainInfo info;

  Grid(std::uint32_t columns, std::uint32_t rows, std::int64_t cell = 1000) {
    const std::size_t vertices = std::size_t{columns} * rows;
    heights.assign(vertices, 0);
    // One raised corner makes the range of heights real, because the stated minimum and maximum
    // are compared with the data.
    heights[vertices - 1] = 500;
    nx.assign(vertices, 0);
    ny.assign(vertices, 32767);
    nz.assign(vertices, 0);
    for (std::uint32_t r = 0; r + 1 < rows; ++r) {
      for (std::uint32_t c = 0; c + 1 < columns; ++c) {
        const std::uint32_t i = r * columns + c;
        // Two triangles per cell in a fixed order. For a 2 x 2 grid this gives 0, 2, 1 and 1, 2,
        // 3.
        for (const std::uint32_t e : {i, i + columns, i + 1, i + 1, i + columns, i + columns + 1}) indices.push_back(e);
      }
    }
    info.digest = digest.c_str();
    info.cellSize = cell;
    info.columns = columns;
    info.rows = rows;
    info.minimumHeight = 0;
    info.maximumHeight = 500;
    refresh();
    info.vertexCount = static_cast<std::uint32_t>(vertices);
    info.indexCount = indices.size();
  }
  // Must run again after a vector has been refilled, since that may move its data. The counts are
  // not touched here.
  void refresh() {
    info.heights = heights.data();
    info.normalX = nx.data();
    info.normalY = ny.data();
    info.normalZ = nz.data();
    info.indices = indices.data();
  }
  // Adds 4 material bytes per vertex and a detail grid of two rows with 3 bytes per point. Lengths
  // are taken from the vectors, so a wrong column count is judged against the terrain's extent and
  // not against a length that doesn't fit.
  void with_detail(std::uint32_t gridColumns) {
    material.assign(std::size_t{info.vertexCount} * 4, 9);
    detail.assign(std::size_t{gridColumns} * 2 * 3, 200);
    info.materialMode = 2;
    info.materialData = material.data();
    info.materialDataLength = static_cast<std::uint32_t>(material.size());
    info.gridSpacing = 1000;
    info.gridColumns = gridColumns;
    info.gridRows = 2;
    info.gridData = detail.data();
    info.gridDataLength = static_cast<std::uint32_t>(detail.size());
  }
  bool valid() {
    BakedTerrainSummary summary;
    return validateBakedTerrainInfo(&info, &summary);
  }
};

TEST(BakedTerrain, ValidationRules) {
  {
    Grid g(2, 2);
    EXPECT_TRUE(g.valid());
    // The order of the indices is part of the format: the same triangle wound the other way is
    // refused.
    std::swap(g.indices[1], g.indices[2]);
    EXPECT_FALSE(g.valid()) << "swapped indices";
  }
  {
    // 512 * 512 is 262,144, the largest vertex count that passes; one more column is already too
    // much.
    Grid g(512, 512);
    EXPECT_TRUE(g.valid()) << "262,144 vertices";
    Grid big(513, 512);
    EXPECT_FALSE(big.valid()) << "262,656 vertices";
  }
  {
    Grid g(2, 2);
    g.info.maximumHeight = 501;
    EXPECT_FALSE(g.valid()) << "a stated maximum above the real one";
  }
  {
    Grid g(2, 2);
    // Changed in place, so the pointer in the info record still leads to the string and sees the
    // new character.
    g.digest[5] = 'C';
    EXPECT_FALSE(g.valid()) << "an upper-case digest";
  }
  {
    Grid g(2, 2);
    g.ny[2] = 0;
    EXPECT_FALSE(g.valid()) << "a zero normal";
    // The lowest 16-bit value, the one with no positive counterpart, is refused as well.
    g.ny[2] = -32768;
    EXPECT_FALSE(g.valid());
  }
  // Cells of 500 mm over 9 columns span 4000 mm: five detail columns.
  for (const auto& [columns, valid] : {std::pair{5u, true}, std::pair{4u, false}, std::pair{6u, false}}) {
    // Nine columns have eight cells, and 8 * 500 mm is 4,000 mm. At a spacing of 1,000 mm that
    // takes four steps and so five detail columns, no more and no fewer.
    Grid g(9, 3, 500);
    g.heights.assign(27, 0);
    g.heights[26] = 500;
    g.refresh();
    g.with_detail(columns);
    g.info.gridRows = 2;  // (3 - 1) x 500 = 1000 mm: two detail rows
    EXPECT_EQ(g.valid(), valid) << columns;
  }
}

TEST(BakedTerrain, VerticesAreCentredInMetres) {
  Grid g(2, 2);
  // Origins and cells are in millimetres, results in metres. The centre in x is 1.0 + 0.5 = 1.5,
  // in z -3.0 + 0.5 = -2.5, and the height is halfway between 0 and 0.5, which is 0.25.
  g.info.originX = 1000;
  g.info.originZ = -3000;
  BakedTerrainSummary summary;
  ASSERT_TRUE(validateBakedTerrainInfo(&g.info, &summary));
  EXPECT_EQ(summary.centreMetres[0], 1.5f);
  EXPECT_EQ(summary.centreMetres[1], 0.25f);
  EXPECT_EQ(summary.centreMetres[2], -2.5f);
  std::vector<float> vertices(4 * 16);
  ASSERT_TRUE(writeBakedTerrainVertices(&g.info, &summary, vertices.data()));
  // Positions are relative to that centre, so the first vertex lies half a cell back on both axes
  // and 0.25 below. The raised last vertex lies 0.25 above.
  EXPECT_EQ(vertices[0], -0.5f);
  EXPECT_EQ(vertices[1], -0.25f);
  EXPECT_EQ(vertices[2], -0.5f);
  EXPECT_EQ(vertices[3 * 16 + 1], 0.25f);
  // Float 4 of a vertex is the normal's y, where the stored 32767 becomes 1.0.
  EXPECT_EQ(vertices[3 * 16 + 4], 1.0f);
  EXPECT_EQ(vertices[3 * 16 + 6], 1.0f) << "u of the last column without material";
}

std::shared_ptr<const qp::BakedTerrainGeometry> terrain_geometry(char digit) {
  qp::BakedTerrainDescriptor d;
  // The digest is one digit repeated 64 times, so two calls with the same digit agree in it
  // although each builds a separate geometry object.
  std::memset(d.digest.data(), digit, 64);
  d.heights = std::make_shared<const std::vector<std::int32_t>>(std::vector<std::int32_t>{0, 0, 0, 100});
  d.normal_x = std::make_shared<const std::vector<std::int16_t>>(4, 0);
  d.normal_y = std::make_shared<const std::vector<std::int16_t>>(4, 32767);
  d.normal_z = std::make_shared<const std::vector<std::int16_t>>(4, 0);
  d.indices = std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3});
  d.cell_spacing = 1000;
  d.columns = 2;
  d.rows = 2;
  d.max_height = 100;
  return std::make_shared<const qp::BakedTerrainGeometry>(*qp::BakedTerrainGeometry::try_new(std::move(d)));
}

TEST(BakedTerrain, TerrainIsReusedWhileItsDigestStays) {
  Harness h;
  // Every call makes new geometry, so reuse can't rest on the address of the object. The terrain's
  // identity stays 9 and only the digest or the visibility changes.
  const auto publish = [&](char digit, std::uint8_t visible) {
    auto d = h.begin();
    ASSERT_TRUE(d.push_baked_terrain(qp::BakedTerrainInstance{terrain_geometry(digit), 9, visible}));
    ASSERT_TRUE(d.push_mesh(mesh(1)));
    d.publish();
  };
  publish('a', 1);
  ASSERT_TRUE(h.capture());
  const std::vector<Entity*> first = h.entities();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0]->resources[0], nullptr) << "terrain precedes the meshes";
  EXPECT_EQ(first[0]->lodClass, 2u);
  // Heights run from 0 to 100 mm, so the terrain is placed at their middle, 0.05 m.
  EXPECT_EQ(first[0]->position[1], 0.05f);
  publish('a', 0);
  ASSERT_TRUE(h.capture());
  EXPECT_EQ(h.entities().size(), 1u) << "hidden terrain keeps its entity out of the view";
  EXPECT_EQ(h.counts().created, 0u);
  // Same identity with another digest: the old entity is replaced rather than updated.
  publish('b', 1);
  ASSERT_TRUE(h.capture());
  EXPECT_EQ(h.counts().created, 1u);
  EXPECT_EQ(h.counts().destroyed, 1u);
  EXPECT_NE(h.entities()[0], first[0]);

  r::BakedTerrainRecord record;
  record.identity = 1;
  std::memset(record.digest, 'a', 64);
  EXPECT_TRUE(pr::terrainRecordValid(record));
  // Hexadecimal digits must be lower case here too, as in the validation of the full terrain.
  record.digest[0] = 'A';
  EXPECT_FALSE(pr::terrainRecordValid(record));
}

}  // namespace

namespace {

// The limit of 64 becomes the emitter's capacity and the count of 32 its spawn count, which the
// test below reads back.
qp::ParticleEmitter particle_emitter(std::uint64_t id) {
  qp::ParticleEmitter e;
  e.id = id;
  e.config.compute_shader = locator("shaders/particle.comp.spv");
  e.config.vertex_shader = locator("shaders/particle.vert.spv");
  e.config.fragment_shader = locator("shaders/particle.frag.spv");
  e.config.count_limit = 64;
  e.config.count = 32;
  e.config.lifetime = 2.0f;
  e.config.spawn_rate = 10.0f;
  return e;
}

// Emitters are reconciled by identity: values that only move an emitter keep
// it, a change of what it was made from replaces it, and an emitter that
// vanished is destroyed.
TEST(PresentationEmitters, ReuseByIdentityAndCreationInputs) {
  Harness h;
  const auto publish = [&](const std::vector<qp::ParticleEmitter>& emitters) {
    auto d = h.begin();
    for (const qp::ParticleEmitter& e : emitters) EXPECT_TRUE(d.push_particle_emitter(e));
    d.publish();
  };
  const auto view = [&] {
    return std::vector<void*>(h.frame.emitters.data, h.frame.emitters.data + h.frame.emitters.count);
  };
  publish({particle_emitter(1), particle_emitter(2)});
  ASSERT_TRUE(h.capture());
  const std::vector<void*> first = view();
  ASSERT_EQ(first.size(), 2u);
  // This pointer is good while the emitter is reused. It is read again after the second capture,
  // but not after the loop below has replaced the emitter.
  const auto* one = static_cast<const Emitter*>(first[0]);
  EXPECT_EQ(one->capacity, 64u);
  EXPECT_EQ(one->spawnCount, 32u);
  EXPECT_EQ(one->resetState, emitter_reset::kFull);  // reset after creation
  EXPECT_EQ(one->visibilityKind, emitter_visibility::kStandard);  // resolved under assets/

  // Position, rate, spawn bounds and the control mask keep the emitters.
  qp::ParticleEmitter moved = particle_emitter(1);
  moved.position = {5.0f, 0.0f, 0.0f};
  moved.config.spawn_rate = 99.0f;
  moved.config.spawn_min = {-1.0f, 0.0f, 0.0f};
  moved.control_mask = 3;
  publish({moved, particle_emitter(2)});
  ASSERT_TRUE(h.capture());
  // The same pointers prove the reuse, and the new position, rate and mask then show that the kept
  // emitter was updated.
  EXPECT_EQ(view(), first);
  EXPECT_EQ(one->position[0], 5.0f);
  EXPECT_EQ(one->spawnRate, 99.0f);
  EXPECT_EQ(one->controlMask, 3u);

  // Capacity, lifetime and acceleration each make a new emitter.
  for (int change = 0; change < 3; ++change) {
    const std::vector<void*> before = view();
    qp::ParticleEmitter changed = moved;
    if (change == 0) changed.config.count_limit = 128;
    if (change == 1) changed.config.lifetime = 3.0f;
    if (change == 2) changed.config.acceleration = {0.0f, -9.8f, 0.0f};
    // Changes build up from round to round, so each frame differs from the one before it in a
    // single creation input. Starting over from the first values would change two at once.
    moved = changed;
    publish({changed, particle_emitter(2)});
    ASSERT_TRUE(h.capture());
    const std::vector<void*> after = view();
    EXPECT_NE(after[0], before[0]) << change;
    // The second emitter is published unchanged each time and must survive the replacement of its
    // neighbour.
    EXPECT_EQ(after[1], before[1]) << change;
  }

  // An emitter that vanished is destroyed at commit; the other stays.
  const std::vector<void*> kept = view();
  publish({particle_emitter(2)});
  ASSERT_TRUE(h.capture());
  ASSERT_EQ(view().size(), 1u);
  EXPECT_EQ(view()[0], kept[1]);
}

}  // namespace

}  // namespace presentation_bridge_test
