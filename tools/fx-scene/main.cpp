// fx-scene SCENE.json [-- GAME-OPTIONS]
// A product of its own in the desktop host (Game's entry, with GAME-OPTIONS
// as Game's command line) that publishes, every frame, the camera, the
// effect entities and the particle emitters of a scene file: weapon effects
// (kinds 1 to 8) and explosions (kinds 9 to 12) as meshes without a model
// whose effect block carries the kind, glTF models for them to light, and
// emitters of a named program set.
// The product asks the host to exit after the scene's frames. Runs in
// build/, whose assets/ is the runtime asset root. At exit it prints:
//   [fx-scene] weapon-fx used=<n> peak=<n> capacity=256 rejected=<n>
//   [fx-scene] explosion-fx live=<n> peak=<n> capacity=64 submitted=<n> expired=<n> rejected=<n>
//   [fx-scene] particles lane=<name> emitterCandidates=<n> capacity=<n> live=<n> submitted=<n> compactionEmitters=<n> directDraws=<n> indirectDraws=<n> barrierCommands=<n> barrierBufferEntries=<n> valid=<0|1>
//   [fx-scene] pfx-cache pipelines=<n> materials=<n> capacityRejects=<n>
// (the particle line of the last frame). A scene that cannot be read exits
// 2, one that is refused 1; otherwise the host run's status. See
// docs/fx-scene.md for the format and its defaults.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_json/json.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/particle_pass.h"
#include "qorv_native/pfx_compute_pipeline_config.h"
#include "qorv_native/pfx_graphics_cache.h"
#include "qorv_native/weapon_fx_renderer.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_tool/tool_io.h"

namespace {

namespace qp = qorv_presentation;
namespace cap = qorv_host_api::capability;

constexpr std::string_view kTool = "fx-scene";
constexpr std::string_view kSynopsis = "fx-scene SCENE.json [-- GAME-OPTIONS]";
// One mebibyte, 1048576 bytes, is the limit passed on when the scene file is read.
constexpr std::size_t kSceneLimit = 1 << 20;
// The refusal messages in the readers below spell these limits out as plain numbers, so a change
// here needs the same change there. The entity and emitter limits also size the presentation store
// in FxScene.
constexpr std::uint64_t kMostFrames = 100'000;
constexpr std::uint64_t kMostEntities = 1024;
constexpr std::uint64_t kMostEmitters = 512;
constexpr std::uint32_t kCanvasWidth = 1280;
constexpr std::uint32_t kCanvasHeight = 720;

// One mesh to publish. An entity in the file with a count above 1 becomes that many of these, so
// nothing has to be expanded while frames run.
struct SceneEntity {
  qp::MeshInstance mesh;
  std::uint64_t from = 0;  // the first frame it is published
};

// Everything the product shows. It is filled once by read_scene and then only read, once per
// frame, by FxScene::update.
struct Scene {
  std::uint64_t frames = 60;
  qp::Camera camera;
  std::vector<SceneEntity> entities;
  std::vector<qp::ParticleEmitter> emitters;
};

// Global because run_product_entry is given FxScene as a type and not as an object, so run() has
// no constructor call through which to hand over the scene. It has to be filled before the entry
// is called.
Scene g_scene;

using Failure = std::string;

std::optional<float> number(const qorv_json::Value& value) { return value.finite_f32(); }

// Parses the number's text directly as an unsigned integer, so large ids do not lose digits by
// passing through a float. The whole text must be used up: 1.0 and 1e3 leave characters over and
// are refused, and so is a minus sign.
std::optional<std::uint64_t> whole(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  std::uint64_t out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// A missing key counts as success and leaves *out alone, which is how the callers' defaults work;
// false means the key is there but is not three finite numbers. The parts are gathered first, so a
// bad third number does not leave *out half changed. scalar() and count() treat a missing key the
// same way.
bool vector3(const qorv_json::Value& object, std::string_view key, qp::Vec3* out) {
  const auto member = object.find(key);
  if (!member) return true;
  if (!member->is_array() || member->items().size() != 3) return false;
  float values[3];
  std::size_t i = 0;
  for (const auto item : member->items()) {
    const auto n = number(item);
    if (!n) return false;
    values[i++] = *n;
  }
  *out = qp::Vec3{values[0], values[1], values[2]};
  return true;
}

// For one finite number. The caller must have put the default in *out beforehand.
bool scalar(const qorv_json::Value& object, std::string_view key, float* out) {
  const auto member = object.find(key);
  if (!member) return true;
  const auto n = number(*member);
  if (!n) return false;
  *out = *n;
  return true;
}

// For one whole number. Limits such as "at least 1" are left to the caller, which also applies
// them to its own default.
bool count(const qorv_json::Value& object, std::string_view key, std::uint64_t* out) {
  const auto member = object.find(key);
  if (!member) return true;
  const auto n = whole(*member);
  if (!n) return false;
  *out = *n;
  return true;
}

// Checks one entity from the file and appends its copies to g_scene. An empty result means
// success, any other text is the reason for refusal. All fields are read and checked before the
// first copy is added.
Failure read_entities(const qorv_json::Value& e) {
  if (!e.is_object()) return "an entity is not an object";
  std::uint64_t id = 0;
  std::uint64_t kind = 3;
  std::uint64_t lod = 0;
  std::uint64_t copies = 1;
  std::uint64_t from = 0;
  qp::Vec3 position{0.0f, 0.0f, 0.0f};
  qp::Vec3 velocity{0.0f, 0.0f, 0.0f};
  qp::Vec3 scale{1.0f, 1.0f, 1.0f};
  qp::Vec3 colour{1.0f, 1.0f, 1.0f};
  qp::Vec3 step{1.0f, 0.0f, 0.0f};
  float alpha = 1.0f;
  float intensity = 1.0f;
  float size = 0.5f;
  float length = 2.0f;
  if (!e.find("id") || !count(e, "id", &id) || id == 0) return "an entity's id is a whole number above 0";
  // A model entity draws a glTF model under assets/, lit like the world's
  // meshes; every other entity is an effect without a model.
  std::optional<qp::AssetLocator> model;
  if (const auto path = e.find("model")) {
    // A kind next to a model is refused rather than ignored, so one entity cannot ask for both.
    if (!path->is_string() || e.find("kind")) return "an entity's model is a locator, and a model entity has no kind";
    const auto locator = qp::AssetLocator::try_new(path->text());
    if (!locator) return "an entity's model is a locator, and a model entity has no kind";
    model = *locator;
  }
  // A model entity has no kind of its own and passes this test with the default 3, which is not
  // used for it afterwards.
  if (!count(e, "kind", &kind) || kind < 1 || kind > 12) return "an entity's kind is 1 to 12";
  if (!count(e, "lod", &lod) || !count(e, "count", &copies) || !count(e, "from", &from) || copies == 0) {
    return "an entity's lod, count and from are whole numbers (count at least 1)";
  }
  if (!vector3(e, "position", &position) || !vector3(e, "velocity", &velocity) || !vector3(e, "scale", &scale) ||
      !vector3(e, "colour", &colour) || !vector3(e, "step", &step)) {
    return "an entity's position, velocity, scale, colour and step are three numbers";
  }
  if (!scalar(e, "alpha", &alpha) || !scalar(e, "intensity", &intensity) || !scalar(e, "size", &size) ||
      !scalar(e, "length", &length)) {
    return "an entity's alpha, intensity, size and length are numbers";
  }
  if (g_scene.entities.size() + copies > kMostEntities) return "a scene holds at most 1024 entities";
  const auto locator = qp::AssetLocator::try_new("fx-scene/effect");
  for (std::uint64_t k = 0; k < copies; ++k) {
    SceneEntity entity;
    qp::MeshInstance& m = entity.mesh;
    // Copies take consecutive ids: id 5 with count 3 uses 5, 6 and 7. Another entity in the scene
    // has to start outside that range to keep its ids distinct.
    m.id = id + k;
    const float at = static_cast<float>(k);
    // The first copy stands at the position itself and each later one a further step away. With
    // the default step, the third copy from the origin is at (2, 0, 0).
    m.position = qp::Vec3{position[0] + step[0] * at, position[1] + step[1] * at, position[2] + step[2] * at};
    m.velocity = velocity;
    m.scale = scale;
    m.opacity = alpha;
    entity.from = from;
    // A model entity is finished here. Colour, intensity, size, length and lod go only into the
    // effect fields below, so they are checked for a model but have no influence on it.
    if (model) {
      m.locator = *model;
      m.resources.render_component_mask = ~std::uint64_t{0};  // every node of the model
      g_scene.entities.push_back(entity);
      continue;
    }
    m.locator = *locator;
    m.resources.render_component_mask = 0;  // no model: only the effect is drawn
    qp::EffectBlock1 block;
    // The kind is 1 to 12 by now, so the cast keeps its value. For explosions, intensity and size
    // are replaced by 0, otherwise their defaults of 1 and 0.5 would be passed on as the seed. The
    // colour member then serves as the direction, and length is passed on for every kind.
    block.kind = static_cast<std::int32_t>(kind);
    // Explosions (9 to 12) read the first three values as their direction
    // and the fourth and fifth as the halves of their seed.
    block.values = {colour[0], colour[1], colour[2], kind >= 9 ? 0.0f : intensity, kind >= 9 ? 0.0f : size, length};
    m.material.effect_block_1 = block;
    m.material.lod_class = static_cast<std::uint32_t>(lod);
    g_scene.entities.push_back(entity);
  }
  return {};
}

// Checks one emitter and appends it to g_scene, with the same convention as read_entities: an
// empty result is success. The emitter is built locally and added as the last step, so a refused
// one leaves nothing behind.
Failure read_emitter(const qorv_json::Value& e) {
  if (!e.is_object()) return "an emitter is not an object";
  qp::ParticleEmitter emitter;
  std::uint64_t id = 0;
  if (!e.find("id") || !count(e, "id", &id) || id == 0) return "an emitter's id is a whole number above 0";
  emitter.id = id;
  // One name stands for three programs. The default gives shaders/particle.comp.spv,
  // shaders/particle.vert.spv and shaders/particle.frag.spv, and a scene cannot mix stages from
  // different sets.
  std::string set = "particle";
  if (const auto shaders = e.find("shaders")) {
    if (!shaders->is_string()) return "an emitter's shaders name a program set";
    set = std::string(shaders->text());
  }
  const auto compute = qp::AssetLocator::try_new("shaders/" + set + ".comp.spv");
  const auto vertex = qp::AssetLocator::try_new("shaders/" + set + ".vert.spv");
  const auto fragment = qp::AssetLocator::try_new("shaders/" + set + ".frag.spv");
  if (!compute || !vertex || !fragment) return "an emitter's shaders name a program set";
  emitter.config.compute_shader = *compute;
  emitter.config.vertex_shader = *vertex;
  emitter.config.fragment_shader = *fragment;
  std::string texture = "textures/particle.png";
  if (const auto t = e.find("texture")) {
    if (!t->is_string()) return "an emitter's texture is a locator";
    texture = std::string(t->text());
  }
  // A scene may give an empty texture name, which leaves the texture in the config as it was
  // constructed instead of using the default picture.
  if (!texture.empty()) {
    const auto locator = qp::AssetLocator::try_new(texture);
    if (!locator) return "an emitter's texture is a locator";
    emitter.config.texture = *locator;
  }
  std::uint64_t capacity = 256;
  if (!count(e, "capacity", &capacity) || capacity < 1 || capacity > 65536) return "an emitter's capacity is 1 to 65536";
  // The count defaults to the capacity, so the capacity has to be read first: a capacity of 100
  // with no count gives 100 for both. Neither can exceed 65536, so both fit the signed 32-bit
  // fields.
  std::uint64_t spawned = capacity;
  if (!count(e, "count", &spawned) || spawned < 1 || spawned > capacity) return "an emitter's count is 1 to its capacity";
  emitter.config.count_limit = static_cast<std::int32_t>(capacity);
  emitter.config.count = static_cast<std::int32_t>(spawned);
  // These are the defaults. They are set before the reads below, which change them only when the
  // scene has the key.
  emitter.config.lifetime = 2.0f;
  emitter.config.spawn_rate = 64.0f;
  if (!scalar(e, "lifetime", &emitter.config.lifetime) || !scalar(e, "rate", &emitter.config.spawn_rate)) {
    return "an emitter's lifetime and rate are numbers";
  }
  if (!vector3(e, "position", &emitter.position) || !vector3(e, "spawnMin", &emitter.config.spawn_min) ||
      !vector3(e, "spawnMax", &emitter.config.spawn_max) || !vector3(e, "velocityMin", &emitter.config.velocity_min) ||
      !vector3(e, "velocityMax", &emitter.config.velocity_max)) {
    return "an emitter's position, spawn and velocity bounds are three numbers";
  }
  // The checks so far look at one field at a time and mostly at its form. This one asks the
  // finished config and emitter whether they are valid as a whole, so it has to come after every
  // field is set.
  if (!emitter.config.is_valid() || !emitter.is_valid()) return "an emitter is not valid";
  // Tested before the push, so the 512th emitter is accepted and the next one refused.
  if (g_scene.emitters.size() >= kMostEmitters) return "a scene holds at most 512 emitters";
  g_scene.emitters.push_back(std::move(emitter));
  return {};
}

// Turns the scene text into g_scene and returns an empty string, or the reason for the first
// problem met. It writes into g_scene as it goes, so after a refusal part of the scene may already
// be there and must not be run.
Failure read_scene(const std::string& text) {
  const auto document = qorv_json::parse(text);
  if (!document) return "the scene is not JSON";
  const qorv_json::Value root = document->root();
  if (!root.is_object()) return "the scene is not an object";
  if (!count(root, "frames", &g_scene.frames) || g_scene.frames == 0 || g_scene.frames > kMostFrames) {
    return "frames is a whole number from 1 to 100000";
  }
  // The default view is from 10 units along z towards the origin. It is set before the camera is
  // read, so a camera that gives only an eye keeps this target.
  g_scene.camera.eye = {0.0f, 0.0f, 10.0f};
  g_scene.camera.target = {0.0f, 0.0f, 0.0f};
  if (const auto c = root.find("camera")) {
    if (!c->is_object() || !vector3(*c, "eye", &g_scene.camera.eye) || !vector3(*c, "target", &g_scene.camera.target)) {
      return "a camera's eye and target are three numbers";
    }
  }
  // Entities are read before emitters whatever their order in the file, so a problem in an entity
  // is the one named when both lists have one. Either list may be missing, and a scene with
  // neither is accepted.
  for (const char* key : {"entities", "emitters"}) {
    const auto list = root.find(key);
    if (!list) continue;
    if (!list->is_array()) return std::string(key) + " is not an array";
    for (const auto item : list->items()) {
      const Failure failure = std::string_view(key) == "entities" ? read_entities(item) : read_emitter(item);
      if (!failure.empty()) return failure;
    }
  }
  return {};
}

// Prints the closing figures in a fixed order, one line per subsystem. The values come from the
// renderers' own "last" records and not from g_scene, so they show what the renderers counted and
// not what the scene asked for. The casts match each argument to its %llu whatever the width of
// the field.
void report() {
  const qorv_native::WeaponFxTelemetry w = qorv_native::getLastWeaponFxTelemetry();
  std::printf("[fx-scene] weapon-fx used=%llu peak=%llu capacity=%u rejected=%llu\n",
              static_cast<unsigned long long>(w.used), static_cast<unsigned long long>(w.peak),
              qorv_native::kWeaponFxQuadCapacity, static_cast<unsigned long long>(w.rejected));
  const qorv_native::ExplosionFxTelemetry x = qorv_native::getLastExplosionFxTelemetry();
  std::printf("[fx-scene] explosion-fx live=%llu peak=%llu capacity=%u submitted=%llu expired=%llu rejected=%llu\n",
              static_cast<unsigned long long>(x.live), static_cast<unsigned long long>(x.peak),
              qorv_native::kExplosionFxCapacity, static_cast<unsigned long long>(x.submitted),
              static_cast<unsigned long long>(x.expired), static_cast<unsigned long long>(x.rejected));
  const qorv_native::ParticleSubmissionStats p = qorv_native::getLastParticleSubmissionStats();
  std::printf(
      "[fx-scene] particles lane=%s emitterCandidates=%llu capacity=%llu live=%llu submitted=%llu "
      "compactionEmitters=%llu directDraws=%llu indirectDraws=%llu barrierCommands=%llu barrierBufferEntries=%llu "
      "valid=%d\n",
      qorv_native::particleSubmissionLaneName(static_cast<std::uint32_t>(p.lane)),
      static_cast<unsigned long long>(p.emitterCandidates), static_cast<unsigned long long>(p.capacity),
      static_cast<unsigned long long>(p.live), static_cast<unsigned long long>(p.submitted),
      static_cast<unsigned long long>(p.compactionEmitters), static_cast<unsigned long long>(p.directDraws),
      static_cast<unsigned long long>(p.indirectDraws), static_cast<unsigned long long>(p.barrierCommands),
      static_cast<unsigned long long>(p.barrierBufferEntries),
      qorv_native::particleSubmissionStatsAreValid(&p) ? 1 : 0);
  const qorv_native::PfxGraphicsCacheStats c = qorv_native::getLastPfxGraphicsCacheStats();
  std::printf("[fx-scene] pfx-cache pipelines=%llu materials=%llu capacityRejects=%llu\n",
              static_cast<unsigned long long>(c.livePipelines), static_cast<unsigned long long>(c.liveMaterials),
              static_cast<unsigned long long>(c.capacityRejects));
  // Output to a pipe or a file is held in a buffer, so it is pushed out here rather than left to
  // the end of the process.
  std::fflush(stdout);
}

// Plays both the application and the source of what is drawn. The two roles meet in store_:
// update() fills and publishes a frame there, and published_presentation() hands out the store's
// frame.
class FxScene final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  // Nothing is left to prepare, because run() has read and checked the scene before the product
  // starts.
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override { return {}; }
  // Publishes the whole scene again on every call. The time arguments are ignored, so which
  // entities appear depends only on the number of frames published and not on the speed of the
  // machine.
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    auto draft = store_.begin(kCanvasWidth, kCanvasHeight, 1.0f);
    if (!draft) return std::unexpected(1u);
    if (!draft->set_camera(g_scene.camera)) return refuse("camera");
    for (const SceneEntity& entity : g_scene.entities) {
      // An entity with from 5 is skipped while frame_ is 0 to 4 and published from the sixth frame
      // on. Nothing takes it away again later.
      if (entity.from > frame_) continue;
      if (!draft->push_mesh(entity.mesh)) return refuse("entity " + std::to_string(entity.mesh.id));
    }
    for (const qp::ParticleEmitter& emitter : g_scene.emitters) {
      if (!draft->push_particle_emitter(emitter)) return refuse("emitter " + std::to_string(emitter.id));
    }
    // Reached only when the store has accepted the camera and every entity and emitter due this
    // frame; each refusal above returns first.
    draft->publish();
    ++frame_;
    // frame_ has just been raised, so with 60 frames the request comes at the end of the 60th
    // update. Should the host call again before it stops, the scene is still published and the
    // request repeated.
    if (frame_ >= g_scene.frames) host.request_exit();
    return {};
  }
  void shutdown(qorv_host_api::ProductHost&) override { report(); }
  // Points into store_, so the pointer must not be used after this object is gone.
  const qp::PresentationFrame* published_presentation() const override { return &store_.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  // Names what was refused on standard error and gives update() its error value. Frames count from
  // zero here, so a refusal in the first update says frame=0.
  std::expected<void, std::uint32_t> refuse(const std::string& what) {
    std::fprintf(stderr, "[fx-scene] frame=%llu refused %s\n", static_cast<unsigned long long>(frame_), what.c_str());
    return std::unexpected(1u);
  }
  qp::PresentationStore store_ =
      qp::PresentationStore::new_with_particle_emitters(qp::PresentationCapacity{kMostEntities, 64, 16, 16},
                                                        kMostEmitters);
  // The number of frames published so far, which during an update is also the index of the frame
  // being made.
  std::uint64_t frame_ = 0;
};

// The capabilities asked for include the exit request, which update() uses to end the run.
constexpr qorv_entry_abi::ApplicationDescriptor kDescriptor{
    "qorv-fx-scene", "Vortanis Fx Scene", cap::kInputSnapshot | cap::kExitRequest,
    qorv_entry_abi::kKindWindowedClient};

// Reads the command line, loads the scene and hands control to the desktop entry. The order
// matters: a bad command line, an unreadable file or a refused scene returns before the host is
// started.
int run(int argc, char** argv) {
  // Stands in the place of a program name at the front of the game's own command line.
  std::vector<std::string> game{"Game"};
  std::optional<std::string> scenePath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      // Everything after "--" is passed on unread, so "a.json -- --x" gives the game "Game" and
      // "--x".
      game.insert(game.end(), argv + i + 1, argv + argc);
      break;
    }
    // Before "--" a single path is allowed. A second path, or anything that starts with a dash,
    // shows the usage.
    if (scenePath || option.starts_with("-")) return qorv_tool::usage(kSynopsis);
    scenePath = std::string(option);
  }
  if (!scenePath) return qorv_tool::usage(kSynopsis);
  const auto text = qorv_tool::read_bounded_text(*scenePath, kSceneLimit);
  if (!text) return qorv_tool::report(kTool, text.error());
  const Failure refused = read_scene(*text);
  if (!refused.empty()) return qorv_tool::fail(kTool, *scenePath + ": " + refused, qorv_tool::kExitRefused);
  // The callbacks are built for the same FxScene type as the entry call below. They are kept in a
  // local variable because that call takes a pointer to their data.
  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<FxScene>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<FxScene>(game, kDescriptor, constructor, presentation.data(), nullptr,
                                                     &qorvRunGameDesktopV1);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
