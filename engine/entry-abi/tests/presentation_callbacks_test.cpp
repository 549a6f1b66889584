// The product's presentation and audio callbacks: a frame holding one item of
// every kind against its golden bytes, the grow-and-retry protocol, the
// record header rules and the audio record callbacks.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_entry_abi/presentation_callbacks.h"
#include "qorv_entry_abi/presentation_records.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_host_api/presentation_limits.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/hex.h"

namespace presentation_callbacks_test {
namespace {

namespace pc = qorv_entry_abi::presentation_callbacks;
namespace r = qorv_entry_abi::records;
namespace qp = qorv_presentation;
namespace qa = qorv_presentation::audio;

// Stands in for the product: it hands out whatever the test last placed in its fields and performs
// no checks of its own, so a refusal seen in a test comes from the callback. A test can change a
// field between two calls to steer the next answer.
struct Presenter final : qorv_entry_abi::ProductPresentation {
  // Borrowed, as is the audio frame below: the test keeps the frame alive for as long as callbacks
  // may run. Null means that nothing is published.
  const qp::PresentationFrame* frame = nullptr;
  const qa::AudioFrame* audio = nullptr;
  // Pairs of source id and product state, in call order. The second value is already translated:
  // host event 3 for source 10 is stored as {10, 1}.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> played;
  std::optional<qorv_entry_abi::AudioProfile> profile;
  qorv_entry_abi::AudioResidency residency;
  const qp::PresentationFrame* published_presentation() const override { return frame; }
  const qa::AudioFrame* published_audio() const override { return audio; }
  // The locator is ignored, so the same profile comes back whatever was asked for.
  std::optional<qorv_entry_abi::AudioProfile> audio_profile(std::string_view) override { return profile; }
  void audio_playback(const qa::AudioSource& source, std::uint32_t event) override {
    played.emplace_back(source.id, event);
  }
  qorv_entry_abi::AudioResidency audio_residency(const qa::AudioSource&) override { return residency; }
};

// The result is dereferenced unchecked, so the text must be one that try_new accepts.
qp::AssetLocator locator(std::string_view text) { return *qp::AssetLocator::try_new(text); }

// Moves the items into an immutable shared vector, the form in which the terrain descriptor holds
// its arrays. T has to be named by the caller, because it cannot be deduced from a braced list.
template <typename T>
std::shared_ptr<const std::vector<T>> shared(std::vector<T> items) {
  return std::make_shared<const std::vector<T>>(std::move(items));
}

// A 2 x 2 terrain with per-vertex material and a 2 x 2 detail layer.
std::shared_ptr<const qp::BakedTerrainGeometry> detailed_terrain() {
  qp::BakedTerrainDescriptor d;
  const std::string digest(64, 'a');
  // Copies exactly 64 characters and no terminator.
  std::memcpy(d.digest.data(), digest.data(), 64);
  // One height for each of the 2 x 2 vertices. The smallest and largest, 0 and 30, must agree with
  // min_height and max_height below.
  d.heights = shared<std::int32_t>({0, 10, 20, 30});
  d.normal_x = shared<std::int16_t>({0, 0, 0, 0});
  // With x and z at 0 and y at the largest 16-bit value, every normal points straight up.
  d.normal_y = shared<std::int16_t>({32767, 32767, 32767, 32767});
  d.normal_z = shared<std::int16_t>({0, 0, 0, 0});
  // Two triangles, 0-2-1 and 1-2-3, share the edge between vertices 1 and 2 and cover the single
  // cell of the grid.
  d.indices = shared<std::uint32_t>({0, 2, 1, 1, 2, 3});
  d.origin = {1000, -2000};
  d.cell_spacing = 1000;
  d.columns = 2;
  d.rows = 2;
  d.min_height = 0;
  d.max_height = 30;
  d.material.kind = qp::BakedTerrainMaterialKind::Textured;
  // Sixteen bytes for four vertices, so four bytes each.
  d.material.weights = shared<std::uint8_t>(std::vector<std::uint8_t>(16, 7));
  d.material.texel_pitch = 1000;
  d.material.texture_width = 2;
  d.material.texture_height = 2;
  // Three bytes for each texel: 2 x 2 x 3 = 12. A change to the texture's width or height needs a
  // matching change here.
  d.material.texture = shared<std::uint8_t>({1, 2, 200, 3, 4, 200, 5, 6, 200, 7, 8, 200});
  auto geometry = qp::BakedTerrainGeometry::try_new(std::move(d));
  // An ASSERT would not compile in a function that returns a value, so a refused descriptor is
  // recorded here and the next line still runs.
  EXPECT_TRUE(geometry.has_value());
  return std::make_shared<const qp::BakedTerrainGeometry>(std::move(*geometry));
}

// Gives each text command the same fully filled style, so that every style field has a chosen
// value in the golden bytes. Only the family varies by caller.
qp::UiTextStyle style(std::string_view family) {
  qp::UiTextStyle s = *qp::UiTextStyle::with_family(family);
  s.font_size = 18.0f;
  s.line_height = 22.0f;
  s.letter_spacing = 0.5f;
  s.weight = 600;
  s.max_lines = 2;
  s.alignment = 1;
  s.overflow = 1;
  s.italic = 1;
  return s;
}

// The key and x come from the caller so that the commands can be told apart in the golden bytes.
// The clip is the whole 640 x 360 viewport that EveryKind sets.
qp::UiPaintGeometry geometry(std::uint64_t key, std::int32_t x) {
  qp::UiPaintGeometry g;
  g.key = key;
  g.bounds = {x, 20, 30, 40};
  g.clip = {0, 0, 640, 360};
  g.colour = 0x11223344u;
  g.opacity = 0.5f;
  return g;
}

// One frame holding an item of every kind.
struct EveryKind {
  // The constructor expects each of its pushes to succeed, so these capacities have to hold
  // everything it adds. Raise them when adding items beyond them.
  qp::PresentationFrame frame{qp::PresentationCapacity{8, 8, 4, 4}, 2, true};
  qa::AudioFrame audio{4};

  // The numbers chosen here are repeated as expectations in the tests below (generation 41, mesh
  // ids 100 to 102, four lights, source ids 5 and 10) and are baked into the golden file. Changing
  // one means updating both.
  EveryKind() {
    frame.generation = 41;
    frame.viewport_width = 640;
    frame.viewport_height = 360;
    frame.scene_opacity = 0.75f;
    qp::Camera camera;
    camera.eye = {1.0f, 2.0f, 3.0f};
    camera.target = {0.0f, 0.0f, 0.0f};
    camera.up = qp::Vec3{0.0f, 1.0f, 0.0f};
    camera.near = 0.5f;
    camera.far = 500.0f;
    camera.projection_offset = 0.25f;
    frame.camera = camera;
    frame.shadow_focus = qp::DirectionalShadowFocus{{4.0f, 5.0f, 6.0f}, 12.0f};

    // Carries every optional material part except effect blocks 2 and 3, which the next two meshes
    // hold. Together the three meshes reach all the material flag bits that the tests check.
    qp::MeshInstance a;
    a.id = 100;
    a.locator = locator("models/ship.glb");
    a.position = {1.0f, 2.0f, 3.0f};
    a.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
    a.scale = {2.0f, 2.0f, 2.0f};
    a.velocity = {0.0f, 0.0f, -1.0f};
    a.colour = 0xFF8040C0u;
    a.opacity = 0.9f;
    // The weight 0.375 and the dither threshold 0.625 are exact in binary, so the tests can
    // compare them with plain equality.
    a.morph = 3;
    a.morph_weight = 0.375f;
    a.material.surface_treatment = qp::SurfaceTreatment{1.5f, {0.1f, 0.2f, 0.3f, 0.4f}, 0.7f, 1.0f};
    a.material.procedural_material = std::array<float, 4>{1.0f, 2.0f, 1.0f, 1.0f};
    a.material.procedural_terrain = std::array<float, 4>{0.5f, 1.0f, 0.25f, 3.0f};
    a.material.debug_colour = std::array<float, 4>{0.1f, 0.2f, 0.3f, 1.0f};
    a.material.effect_block_1 = qp::EffectBlock1{9, {1.0f, 0.5f, 0.25f, 12.0f, 34.0f, 0.0f}};
    // Mode 0 is a real dither and not its absence: the record for this mesh is expected to carry
    // state 1.
    a.material.dither_mode = 0;
    a.material.dither_threshold = 0.625f;
    a.material.lod_class = 4;
    a.resources.fallback = locator("models/fallback.glb");
    a.resources.fallback_scale = qp::Vec3{3.0f, 3.0f, 3.0f};
    a.resources.reduced = locator("models/ship-reduced.glb");
    a.resources.coarse = locator("models/ship-coarse.glb");
    // Eight different bytes, so a swapped or truncated word would show in the golden bytes.
    a.resources.render_component_mask = 0x0102030405060708ull;
    EXPECT_TRUE(frame.meshes.push(a));

    qp::MeshInstance attached;
    attached.id = 101;
    attached.locator = locator("models/turret.glb");
    attached.material.effect_block_2 = qp::EffectBlock2{{65280.0f, 255.0f, 0.25f, 0.5f, 7.0f, 1.0f}};
    // The 100 is the id of the mesh pushed just before.
    attached.resources.attachment = qp::RenderAttachment{{1.0f, 0.0f, 0.0f, 0.0f}, 100, 2, {0.0f, 1.0f, 0.0f}};
    EXPECT_TRUE(frame.meshes.push(attached));

    qp::MeshInstance resident;
    resident.id = 102;
    resident.locator = locator("models/resident.glb");
    // A hidden mesh still gets its record: the tests expect three mesh records, the last with
    // identity 102.
    resident.visible = 0;
    resident.material.effect_block_3 = qp::EffectBlock3{{0.0f, 1.0f, 0.0f, -5.0f, 2.0f, 4.0f}};
    // Returned as the full handle {77, 3, 9} in the third residency record.
    resident.resources.resident = {77, 3, 9};
    EXPECT_TRUE(frame.meshes.push(resident));

    const qp::LightKind kinds[] = {qp::LightKind::Point, qp::LightKind::Spot, qp::LightKind::Directional,
                                   qp::LightKind::Fourth};
    for (std::uint8_t k = 0; k < 4; ++k) {
      qp::SceneLight light;
      // The ids start above 32 bits. Cut to 32 bits, 0x100000000 + k would become just 0 to 3, and
      // the golden bytes would differ.
      light.id = 0x1'0000'0000ull + k;
      light.kind = static_cast<std::uint8_t>(kinds[k]);
      light.colour = {1.0f, 0.5f, 0.25f};
      light.position = {1.0f, 2.0f, 3.0f};
      light.intensity = 2.0f;
      // Only the point and spot lights get a range and a variant word, and only the spot light
      // gets a cone. The directional and fourth kinds keep zeros there.
      light.range = k < 2 ? 10.0f : 0.0f;
      light.cone = k == 1 ? 0.5f : 0.0f;
      light.variant_word = k < 2 ? 5u : 0u;
      EXPECT_TRUE(frame.lights.push(light));
    }

    // The frame's text list needs two records, one for "Hull" and one for the prewarmed "Warm".
    // The panel text "Relay" goes to a separate paint list and does not count here.
    qp::UiPaintList& ui = frame.ui;
    EXPECT_TRUE(ui.push_ui_rectangle(geometry(1, 10), 4.0f, 1.0f));
    EXPECT_TRUE(ui.push_ui_text(geometry(2, 20), "Hull", style("Inter")));
    EXPECT_TRUE(ui.push_ui_text_prewarm(3, 64, 32, "Warm", style("Inter")));
    const qp::UiImageContent image{locator("ui/badge.png")};
    EXPECT_TRUE(ui.push_ui_image_rounded(geometry(4, 30), image, {0.0f, 0.25f, 0.5f, 1.0f}, 6.0f));
    EXPECT_TRUE(ui.push_ui_image_prewarm(5, image));
    EXPECT_TRUE(ui.push_ui_line(geometry(6, 40), 2.0f));

    qp::BakedTerrainInstance terrain{detailed_terrain(), 200, 1};
    EXPECT_TRUE(frame.baked_terrain.push(std::move(terrain)));

    qp::ParticleEmitter emitter;
    emitter.id = 300;
    emitter.config.compute_shader = locator("shaders/thrust.comp.spv");
    emitter.config.vertex_shader = locator("shaders/thrust.vert.spv");
    emitter.config.fragment_shader = locator("shaders/thrust.frag.spv");
    emitter.config.texture = locator("textures/spark.png");
    // Split into two 32-bit words in the record: the low word gives styles[0] = 0 and the high
    // word gives styles[1] = 1.
    emitter.config.style_flags = 0x0000'0001'0000'0000ull;
    emitter.config.count_limit = 256;
    emitter.config.count = 128;
    emitter.config.lifetime = 1.5f;
    emitter.config.spawn_rate = 30.0f;
    emitter.config.acceleration = {0.0f, -9.0f, 0.0f};
    emitter.config.spawn_min = {-1.0f, -1.0f, -1.0f};
    emitter.config.spawn_max = {1.0f, 1.0f, 1.0f};
    emitter.config.velocity_min = {0.0f, 1.0f, 0.0f};
    emitter.config.velocity_max = {0.0f, 2.0f, 0.0f};
    emitter.position = {5.0f, 6.0f, 7.0f};
    emitter.intensity = 2.0f;
    emitter.opacity = 0.5f;
    emitter.states = {1, 2};
    emitter.control_mask = 0xF0;
    // Fills the program to its limit. Frame k gets control bits k + 1 and second value 100 + k, so
    // the last of the 16 frames holds 16 and 115, which the tests look for.
    for (std::uint32_t k = 0; k < qp::kMaxProgramFrames; ++k) {
      qp::ParticleProgramFrame f;
      f.origin = {static_cast<float>(k), 0.0f, 0.0f};
      f.duration = 0.25f;
      f.control_bits = k + 1;
      f.second_value = 100 + k;
      EXPECT_TRUE(emitter.program.push_back(f));
    }
    EXPECT_TRUE(frame.particle_emitters.push(std::move(emitter)));

    qp::WorldUiPanel panel;
    panel.id = 400;
    panel.position = {1.0f, 2.0f, 3.0f};
    panel.canvas_width = 128;
    panel.canvas_height = 64;
    panel.world_width = 2.0f;
    panel.world_height = 1.0f;
    // The range refers to the panel's own paint list. Command 0 is the text pushed after the
    // panel, so the range is complete only once both pushes are done.
    panel.first_command = 0;
    panel.command_count = 1;
    EXPECT_TRUE(frame.world_ui->push_panel(panel));
    EXPECT_TRUE(frame.world_ui->ui.push_ui_text(geometry(7, 0), "Relay", style("Inter")));

    // Source 10 is set before source 5, so the order of insertion differs from the order by
    // identifier that the audio list must have.
    qa::AudioSource positioned;
    positioned.id = 10;
    positioned.asset = *qa::AudioAssetLocator::try_new("audio/engine.wav");
    positioned.generation = 3;
    positioned.gain = 0.5f;
    positioned.pitch = 1.25f;
    positioned.looping = 1;
    positioned.position = std::array<float, 3>{1.0f, 2.0f, 3.0f};
    positioned.attenuation = qa::AudioAttenuation{2.0f, 50.0f, 1.5f};
    EXPECT_TRUE(audio.set_source(positioned));
    // Left without a position or attenuation, to show how absent optional parts are written.
    qa::AudioSource ambient;
    ambient.id = 5;
    ambient.asset = *qa::AudioAssetLocator::try_new("audio/wind.mp3");
    ambient.relative = 1;
    ambient.state_flag = 1;
    EXPECT_TRUE(audio.set_source(ambient));
    // The first publication gives audio generation 1. Playback and residency records in the tests
    // must name that generation to be accepted.
    audio.publish();
  }
};

// Encodes the bytes of an object as they lie in memory, padding included. The output is repeatable
// only if the callbacks also write the padding and no pointer is left in the data.
std::string hex(const void* data, std::size_t size) {
  return veva_varu::hex::encode(std::span(static_cast<const std::uint8_t*>(data), size));
}

// Owns the storage for one list call together with the header that describes it. The header points
// into the vector, so don't resize the items or copy a List: a copy's header would still point at
// the original's storage.
template <typename R>
struct List {
  std::vector<R> items;
  r::PresentationListV1 record;
  explicit List(std::uint32_t capacity, std::uint32_t version = r::kVersion) : items(capacity) {
    // The fill makes untouched memory visible: a field that a callback skips reads as 0xEE bytes
    // and not as a plausible zero.
    if (!items.empty()) std::memset(static_cast<void*>(items.data()), 0xEE, items.size() * sizeof(R));
    record.version = version;
    // Capacity 0 goes with a null pointer, the first step of the grow-and-retry protocol.
    record.data = capacity == 0 ? nullptr : items.data();
    record.capacity = capacity;
    // An arbitrary mark, which the callbacks must hand back as they found it.
    record.reserved = 0xABCD;
  }
};

template <typename R>
std::string list_hex(const List<R>& list) {
  // Stops at the count that the callback reported, so the 0xEE fill in unused slots stays out of
  // the golden bytes.
  return hex(list.items.data(), list.record.count * sizeof(R));
}

// Every record the callbacks write for the frame, as labelled hex lines.
std::string encode_every_kind(const EveryKind& every) {
  Presenter presenter;
  presenter.frame = &every.frame;
  presenter.audio = &every.audio;
  std::ostringstream out;
  // One line per record group: a name, a space and the hex. The order of these calls is the order
  // of the golden file, so moving one changes the comparison.
  const auto line = [&](std::string_view name, const std::string& bytes) { out << name << ' ' << bytes << '\n'; };

  // The buffers have room to spare. Only the reported counts decide how much of each is encoded.
  std::vector<r::MeshRecord> meshes(4);
  std::vector<r::PaintCommandRecord> paints(8);
  std::vector<r::TextRecord> texts(4);
  std::vector<r::InlineLabelRecord> labels(4);
  r::PresentationFrameRecordV1 frame;
  frame.meshes = {meshes.data(), 4};
  frame.paints = {paints.data(), 8};
  frame.texts = {texts.data(), 4};
  frame.images = {labels.data(), 4};
  EXPECT_EQ(pc::frame(&presenter, &frame), 0u);
  r::PresentationFrameRecordV1 header = frame;
  // Addresses differ from run to run. They are cleared in a copy, so that frame itself keeps its
  // pointers and counts.
  header.meshes.data = header.paints.data = header.texts.data = header.images.data = nullptr;
  line("frame", hex(&header, sizeof header));
  line("meshes", hex(meshes.data(), frame.meshes.count * sizeof(r::MeshRecord)));
  line("paints", hex(paints.data(), frame.paints.count * sizeof(r::PaintCommandRecord)));
  line("texts", hex(texts.data(), frame.texts.count * sizeof(r::TextRecord)));
  line("labels", hex(labels.data(), frame.images.count * sizeof(r::InlineLabelRecord)));

  r::CameraClipRecordV1 clip;
  r::CameraProjectionRecordV1 projection;
  r::CameraUpRecordV1 up;
  r::ShadowFocusRecordV1 focus;
  EXPECT_EQ(pc::camera_clip(&presenter, &clip), 0u);
  EXPECT_EQ(pc::camera_projection(&presenter, &projection), 0u);
  EXPECT_EQ(pc::camera_up(&presenter, &up), 0u);
  EXPECT_EQ(pc::shadow_focus(&presenter, &focus), 0u);
  line("clip", hex(&clip, sizeof clip));
  line("projection", hex(&projection, sizeof projection));
  line("up", hex(&up, sizeof up));
  line("focus", hex(&focus, sizeof focus));

  std::vector<r::WorldUiPanelRecord> panels(4);
  std::vector<r::PaintCommandRecord> panelPaints(4);
  std::vector<r::TextRecord> panelTexts(4);
  r::WorldUiRecordV1 world;
  world.panels = {panels.data(), 4};
  world.paints = {panelPaints.data(), 4};
  world.texts = {panelTexts.data(), 4};
  EXPECT_EQ(pc::world_ui(&presenter, &world), 0u);
  line("panels", hex(panels.data(), world.panels.count * sizeof(r::WorldUiPanelRecord)));
  line("panel-paints", hex(panelPaints.data(), world.paints.count * sizeof(r::PaintCommandRecord)));
  line("panel-texts", hex(panelTexts.data(), world.texts.count * sizeof(r::TextRecord)));

  List<r::LightRecord> lights(8);
  List<r::MaterialRecord> materials(4);
  List<r::MeshResourceRecord> resources(4);
  // This list has its own version number; the default version that the other lists use would be
  // refused.
  List<r::MeshResidencyRecord> residency(4, r::kMeshResidencyVersion);
  List<r::LodDitherRecord> dither(4);
  List<r::MeshMorphRecord> morph(4);
  List<r::ParticleEmitterRecord> particles(2);
  List<r::BakedTerrainRecord> terrain(2);
  List<r::AudioSourceRecord> audio(4);
  EXPECT_EQ(pc::lights(&presenter, &lights.record), 0u);
  EXPECT_EQ(pc::materials(&presenter, &materials.record), 0u);
  EXPECT_EQ(pc::resources(&presenter, &resources.record), 0u);
  EXPECT_EQ(pc::mesh_residency(&presenter, &residency.record), 0u);
  EXPECT_EQ(pc::mesh_lod_dither(&presenter, &dither.record), 0u);
  EXPECT_EQ(pc::mesh_morph(&presenter, &morph.record), 0u);
  EXPECT_EQ(pc::particles(&presenter, &particles.record), 0u);
  EXPECT_EQ(pc::terrain(&presenter, &terrain.record), 0u);
  EXPECT_EQ(pc::audio(&presenter, &audio.record), 0u);
  // The terrain's pointers address the application's geometry: checked here,
  // zeroed for the golden bytes.
  r::BakedTerrainRecord& t = terrain.items[0];
  const qp::BakedTerrainDescriptor& d = every.frame.baked_terrain[0].geometry->descriptor();
  // Equal addresses mean that the arrays are not copied: the record can be read only while the
  // frame's geometry is alive.
  EXPECT_EQ(t.heights, d.heights->data());
  EXPECT_EQ(t.normalX, d.normal_x->data());
  EXPECT_EQ(t.normalY, d.normal_y->data());
  EXPECT_EQ(t.normalZ, d.normal_z->data());
  EXPECT_EQ(t.indices, d.indices->data());
  // For textured terrain, source is the per-vertex weights and detail is the texture.
  EXPECT_EQ(t.source, d.material.weights->data());
  EXPECT_EQ(t.detail, d.material.texture->data());
  t.heights = nullptr;
  t.normalX = t.normalY = t.normalZ = nullptr;
  t.indices = nullptr;
  t.source = t.detail = nullptr;
  line("lights", list_hex(lights));
  line("materials", list_hex(materials));
  line("resources", list_hex(resources));
  line("residency", list_hex(residency));
  line("dither", list_hex(dither));
  line("morph", list_hex(morph));
  line("particles", list_hex(particles));
  line("terrain", list_hex(terrain));
  line("audio", list_hex(audio));
  return out.str();
}

TEST(PresentationCallbacks, AFrameOfEveryKindMatchesItsGoldenBytes) {
  EveryKind every;
  const std::string actual = encode_every_kind(every);
  const std::string path = std::string(QORV_TEST_DATA_DIR) + "/presentation-frame.hex";
  // The variable's presence is what counts, even with an empty value. The temporary stream is
  // closed at the end of this statement, so the read below sees the full text. In such a run the
  // comparison matches what was just written, so check the file's changes by eye.
  if (std::getenv("QORV_REWRITE_GOLDENS") != nullptr) std::ofstream(path) << actual;
  std::ifstream in(path);
  std::stringstream golden;
  // If the file cannot be opened, nothing is copied and the comparison fails against an empty
  // string.
  golden << in.rdbuf();
  EXPECT_EQ(actual, golden.str());
}

// Checks chosen fields by name, where the golden test can only say that some byte differs. The
// lists start as 0xEE bytes, so each expected zero has to be written by the callback.
TEST(PresentationCallbacks, RecordsCarryTheirValuesAndZeroPadding) {
  EveryKind every;
  Presenter presenter;
  presenter.frame = &every.frame;
  List<r::ParticleEmitterRecord> particles(1);
  ASSERT_EQ(pc::particles(&presenter, &particles.record), 0u);
  const r::ParticleEmitterRecord& e = particles.items[0];
  EXPECT_EQ(e.thrusterFrameCount, 16u) << "a full program: the host reads all 16 frames";
  EXPECT_EQ(e.frames[15].controlBits, 16u);
  EXPECT_EQ(e.frames[15].secondValue, 115u);
  EXPECT_EQ(e.styles[0], 0u);
  EXPECT_EQ(e.styles[1], 1u);
  EXPECT_EQ(e.padding, 0u);

  List<r::BakedTerrainRecord> terrain(1);
  ASSERT_EQ(pc::terrain(&presenter, &terrain.record), 0u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&terrain.items[0]);
  // Seven bytes fill the gap up to offset 88, a multiple of 8.
  for (std::size_t i = 81; i < 88; ++i) EXPECT_EQ(bytes[i], 0u) << "padding byte " << i;
  EXPECT_EQ(terrain.items[0].sourceKind, 2u);
  EXPECT_EQ(terrain.items[0].detailSpacing, 1000u);
  EXPECT_EQ(terrain.items[0].vertexCount, 4u);
  EXPECT_EQ(terrain.items[0].indexCount, 6u);

  List<r::MaterialRecord> materials(4);
  ASSERT_EQ(pc::materials(&presenter, &materials.record), 0u);
  for (const r::MaterialRecord& m : std::span(materials.items.data(), 3)) EXPECT_EQ(m.padding, 0u);
  // The first mesh has all nine low bits except those of effect blocks 2 and 3: 0x1FF - 0x20 -
  // 0x40 = 0x19F. The other two meshes have just the one bit of their own block.
  EXPECT_EQ(materials.items[0].flags, 0x1FFu - 0x20u - 0x40u);
  EXPECT_EQ(materials.items[1].flags, 0x20u);
  EXPECT_EQ(materials.items[2].flags, 0x40u);

  // A cross-fade reaches the renderer: the dither's threshold as its fade,
  // the morph's progress as its weight; meshes without either carry zeros.
  List<r::LodDitherRecord> dither(4);
  List<r::MeshMorphRecord> morph(4);
  ASSERT_EQ(pc::mesh_lod_dither(&presenter, &dither.record), 0u);
  ASSERT_EQ(pc::mesh_morph(&presenter, &morph.record), 0u);
  EXPECT_EQ(dither.items[0].state, 1u);
  EXPECT_EQ(dither.items[0].fade, 0.625f);
  EXPECT_EQ(morph.items[0].target, 3u);
  EXPECT_EQ(morph.items[0].weight, 0.375f);
  // Starts at 1 because the first mesh has both a dither and a morph.
  for (std::uint32_t i = 1; i < dither.record.count; ++i) {
    if (dither.items[i].state == 0) {
      EXPECT_EQ(dither.items[i].fade, 0.0f) << "mesh " << i;
    }
    if (morph.items[i].target == 0) {
      EXPECT_EQ(morph.items[i].weight, 0.0f) << "mesh " << i;
    }
  }

  List<r::AudioSourceRecord> audio(2);
  // The copy keeps the published sources and their generation, so the callback answers from it
  // just as from the original.
  qa::AudioFrame frame = every.audio;
  presenter.audio = &frame;
  ASSERT_EQ(pc::audio(&presenter, &audio.record), 0u);
  EXPECT_EQ(audio.record.generation, 1u);
  EXPECT_EQ(audio.items[0].identifier, 5u) << "sorted by identifier";
  EXPECT_EQ(audio.items[0].positionPresent, 0u);
  // An absent position is written as zeros beside its cleared flag, not left as the fill.
  EXPECT_EQ(audio.items[0].position[0], 0.0f);
  EXPECT_EQ(audio.items[1].positionPresent, 1u);
  EXPECT_EQ(audio.items[1].rangePresent, 1u);
  EXPECT_EQ(audio.items[1].position[2], 3.0f);
}

// The grow-and-retry protocol of a list: capacity 0, one short, exact.
TEST(PresentationCallbacks, ListsReportWhatTheyNeedAndWriteNothingUntilItFits) {
  EveryKind every;
  Presenter presenter;
  presenter.frame = &every.frame;
  struct Row {
    std::uint32_t capacity;
    std::uint32_t status;
    std::uint32_t count;
  };
  // Status 6 means that the list is too small. Capacity 3 is refused for four lights with count 0,
  // not filled with the first three; capacity 4 is an exact fit.
  for (const Row row : {Row{0, 6, 0}, Row{3, 6, 0}, Row{4, 0, 4}}) {
    List<r::LightRecord> lights(row.capacity);
    ASSERT_EQ(pc::lights(&presenter, &lights.record), row.status) << row.capacity;
    EXPECT_EQ(lights.record.count, row.count);
    // The needed size and the generation are reported on refusal as well as on success, so the
    // caller can allocate and try again.
    EXPECT_EQ(lights.record.required, 4u);
    EXPECT_EQ(lights.record.generation, 41u);
    EXPECT_EQ(lights.record.reserved, 0xABCDu) << "returned unchanged";
    if (row.status == 6 && row.capacity > 0) {
      // The identity still holds the fill, so the refused call wrote no record.
      EXPECT_EQ(lights.items[0].identity, 0xEEEEEEEEEEEEEEEEull);
    }
  }
  // Without lights, capacity 0 is enough.
  qp::PresentationFrame empty(qp::PresentationCapacity{1, 1, 1, 1}, 0, false);
  presenter.frame = &empty;
  List<r::LightRecord> none(0);
  EXPECT_EQ(pc::lights(&presenter, &none.record), 0u);
  EXPECT_EQ(none.record.required, 0u);

  // A frame whose text list is one short writes no mesh either.
  presenter.frame = &every.frame;
  std::vector<r::MeshRecord> meshes(8);
  std::vector<r::PaintCommandRecord> paints(8);
  // One slot for two texts, while the other three lists have enough room. The frame must check all
  // its lists before it fills the first.
  std::vector<r::TextRecord> texts(1);
  std::vector<r::InlineLabelRecord> labels(4);
  r::PresentationFrameRecordV1 frame;
  frame.meshes = {meshes.data(), 8};
  frame.paints = {paints.data(), 8};
  frame.texts = {texts.data(), 1};
  frame.images = {labels.data(), 4};
  EXPECT_EQ(pc::frame(&presenter, &frame), 6u);
  EXPECT_EQ(frame.texts.required, 2u);
  EXPECT_EQ(frame.meshes.count, 0u);
  EXPECT_EQ(frame.meshes.required, 3u);
  // This vector starts as zeros, and the first mesh's id is 100, so a zero shows that the slot was
  // not written.
  EXPECT_EQ(meshes[0].identity, 0u);
  frame.texts = {texts.data(), 1};
  texts.resize(2);
  // The resize may have moved the storage, so the pointer has to be taken again after it.
  frame.texts = {texts.data(), 2};
  EXPECT_EQ(pc::frame(&presenter, &frame), 0u) << "the retry writes the same frame";
  EXPECT_EQ(frame.meshes.count, 3u);
  EXPECT_EQ(meshes[2].identity, 102u);
}

// Status 1 means that the call was refused, unlike status 6, where a larger buffer helps.
TEST(PresentationCallbacks, RecordHeadersMustMatchTheirVersionAndSize) {
  EveryKind every;
  Presenter presenter;
  presenter.frame = &every.frame;
  List<r::MeshResidencyRecord> residency1(4, 1);
  EXPECT_EQ(pc::mesh_residency(&presenter, &residency1.record), 1u) << "the residency list is version 2";
  List<r::MeshResidencyRecord> residency2(4, 2);
  EXPECT_EQ(pc::mesh_residency(&presenter, &residency2.record), 0u);
  // The index follows the order in which the meshes were pushed; the third is the resident one.
  EXPECT_EQ(residency2.items[2].full, (r::ResidentHandle{77, 3, 9}));
  List<r::LightRecord> lights2(4, 2);
  EXPECT_EQ(pc::lights(&presenter, &lights2.record), 1u) << "other lists refuse version 2";
  List<r::LightRecord> lights(4);
  lights.record.size = 48;
  EXPECT_EQ(pc::lights(&presenter, &lights.record), 1u);
  EXPECT_EQ(pc::lights(nullptr, &lights.record), 1u) << "no application";
  EXPECT_EQ(pc::lights(&presenter, nullptr), 1u);
  r::CameraUpRecordV1 up;
  up.size = 24;
  EXPECT_EQ(pc::camera_up(&presenter, &up), 1u);
  // The array is aligned to 8, so four bytes further on is never a multiple of 8.
  alignas(8) std::uint8_t misaligned[48] = {};
  EXPECT_EQ(pc::camera_up(&presenter, misaligned + 4), 1u);

  // A camera without an explicit up vector: flag 0 and zeros.
  every.frame.camera->up.reset();
  r::CameraUpRecordV1 none;
  // A leftover value, which the callback must clear when there is no up vector.
  none.up[0] = 9.0f;
  EXPECT_EQ(pc::camera_up(&presenter, &none), 0u);
  EXPECT_EQ(none.present, 0u);
  EXPECT_EQ(none.up[0], 0.0f);
}

TEST(PresentationCallbacks, PlaybackAndResidencyAnswerOnlyForTheCurrentSources) {
  EveryKind every;
  Presenter presenter;
  presenter.audio = &every.audio;
  // Builds a record for source 10 as the host would send it. The instance 3 is the source's own
  // generation, while the generation argument is that of the whole audio frame.
  const auto playback = [&](std::uint32_t event, std::uint64_t generation, std::string_view locator) {
    r::AudioPlaybackRecord record;
    record.generation = generation;
    record.identifier = 10;
    record.instance = 3;
    record.locatorLength = static_cast<std::uint32_t>(locator.size());
    // Copied without a terminator; locatorLength alone tells where the text ends.
    std::memcpy(record.locator, locator.data(), locator.size());
    record.event = event;
    return pc::audio_playback(&presenter, &record);
  };
  // Events 4 and 0 lie on either side of the known range 1 to 3. The generation and locator are
  // right, so the event alone causes the refusal.
  EXPECT_EQ(playback(4, 1, "audio/engine.wav"), 1u);
  EXPECT_EQ(playback(0, 1, "audio/engine.wav"), 1u);
  EXPECT_EQ(playback(1, 0, "audio/engine.wav"), 1u) << "an earlier audio frame";
  EXPECT_EQ(playback(1, 1, "audio/engine.mp3"), 1u) << "another locator";
  // None of the four refused events may have reached the product.
  EXPECT_TRUE(presenter.played.empty());
  // The host's waiting (1), no sound (2) and loaded (3) reach the product as
  // waiting 0, failed 2 and loaded 1.
  EXPECT_EQ(playback(1, 1, "audio/engine.wav"), 0u);
  EXPECT_EQ(playback(3, 1, "audio/engine.wav"), 0u);
  EXPECT_EQ(playback(2, 1, "audio/engine.wav"), 0u);
  EXPECT_EQ(presenter.played, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{10, 0}, {10, 1}, {10, 2}}));

  r::AudioResidencyRecord residency;
  residency.generation = 1;
  residency.identifier = 5;
  residency.locatorLength = 14;
  std::memcpy(residency.locator, "audio/wind.mp3", 14);
  int table = 0;
  // Starts as a non-null pointer, so that the null expected below proves that the callback cleared
  // it.
  void* out = &table;
  alignas(8) std::uint64_t tableWords[5] = {};
  EXPECT_EQ(pc::audio_residency(&presenter, nullptr, &residency, tableWords, nullptr), 1u)
      << "a table needs an out-pointer";
  EXPECT_EQ(pc::audio_residency(&presenter, nullptr, &residency, tableWords, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(residency.state, 1u) << "pending";
  // Without a table or an out-pointer the call is a pure probe of the state.
  EXPECT_EQ(pc::audio_residency(&presenter, nullptr, &residency, nullptr, nullptr), 0u);
  residency.identifier = 99;
  EXPECT_EQ(pc::audio_residency(&presenter, nullptr, &residency, nullptr, nullptr), 1u) << "another source";
}

TEST(PresentationCallbacks, AResidentSoundIsProbedWithItsLeaseAndTakenOnlyThroughTheHost) {
  EveryKind every;
  Presenter presenter;
  presenter.audio = &every.audio;
  r::AudioResidencyRecord residency;
  residency.generation = 1;
  residency.identifier = 5;
  residency.locatorLength = 14;
  std::memcpy(residency.locator, "audio/wind.mp3", 14);
  struct Case {
    qorv_entry_abi::AudioResidency answer;
    std::uint32_t state;
  };
  // A loaded answer counts only with a nonzero value and a nonzero generation; slot 0 is valid, as
  // {3, 7, 0, 2} shows. A missing part, or an unknown state such as 9 or 0, is reported as 2.
  for (const Case c : {Case{{3, 7, 0, 2}, 3}, Case{{2, 0, 0, 0}, 2}, Case{{1, 0, 0, 0}, 1},
                       Case{{3, 0, 4, 2}, 2}, Case{{3, 7, 4, 0}, 2}, Case{{9, 7, 4, 2}, 2}, Case{{0, 0, 0, 0}, 2}}) {
    // The same record serves all cases. The loaded case comes first, so each later one also proves
    // that the old value 7 and generation 2 are cleared.
    presenter.residency = c.answer;
    ASSERT_EQ(pc::audio_residency(&presenter, nullptr, &residency, nullptr, nullptr), 0u);
    EXPECT_EQ(residency.state, c.state) << c.answer.state;
    if (c.state == 3) {
      EXPECT_EQ(residency.residentValue, 7u);
      EXPECT_EQ(residency.residentWords[0], 0u) << "slot";
      EXPECT_EQ(residency.residentWords[1], 2u) << "generation";
    } else {
      EXPECT_EQ(residency.residentValue, 0u);
      EXPECT_EQ(residency.residentWords[1], 0u);
    }
  }
  // Taking the sound needs the host and its resident-audio table: without
  // them the source has no sound to give.
  presenter.residency = {3, 7, 0, 2};
  alignas(8) std::uint64_t tableWords[5] = {};
  void* out = nullptr;
  // The answer that gave state 3 as a probe gives 2 once a table is asked for and there is no
  // host. The call itself still succeeds: the failure is told by the state, not by the status.
  ASSERT_EQ(pc::audio_residency(&presenter, nullptr, &residency, tableWords, &out), 0u);
  EXPECT_EQ(residency.state, 2u);
  EXPECT_EQ(out, nullptr);
}

TEST(PresentationCallbacks, HostPlaybackEventsMapOntoTheProductStates) {
  struct Case {
    std::uint32_t host;
    std::optional<std::uint32_t> state;
  };
  // Events outside 1 to 3 have no product state, which agrees with the refusal of playback events
  // 0 and 4 above.
  for (const Case c : {Case{1, 0}, Case{3, 1}, Case{2, 2}, Case{0, std::nullopt}, Case{4, std::nullopt}}) {
    EXPECT_EQ(qorv_entry_abi::playback_state(c.host), c.state) << c.host;
  }
}

TEST(PresentationCallbacks, AProfileIsAskedForValidLocatorsOnly) {
  Presenter presenter;
  presenter.profile = qorv_entry_abi::AudioProfile{{1, 0, 1}, 2.5f, {}};  // the tag left unset
  r::AudioProfileRecord record;
  // Filled beforehand, so that the zero in the last tag byte must come from the callback.
  std::memset(record.tag, 0xEE, sizeof record.tag);
  record.locatorLength = 10;
  std::memcpy(record.locator, "audio/a.wav", 11);
  EXPECT_EQ(pc::audio_profile(&presenter, &record), 0u);
  EXPECT_EQ(record.flags[2], 1u);
  EXPECT_EQ(record.level, 2.5f);
  EXPECT_EQ(record.tagLength, 0u);
  EXPECT_EQ(record.tag[63], 0) << "no tag: 64 zero bytes";
  // The rest of the record is as it was in the accepted call, so the length alone is refused.
  record.locatorLength = 257;
  EXPECT_EQ(pc::audio_profile(&presenter, &record), 1u);
  record.locatorLength = 10;
  // The product's own answer is checked too: a level of 2.5 passes and 10.5 is refused, though the
  // request is valid again.
  presenter.profile->level = 10.5f;
  EXPECT_EQ(pc::audio_profile(&presenter, &record), 1u);
  presenter.profile.reset();
  presenter.profile = std::nullopt;
  // When the product has no profile the callback returns 1, the same status as for a bad request.
  EXPECT_EQ(pc::audio_profile(&presenter, &record), 1u);
}

}  // namespace

}  // namespace presentation_callbacks_test
