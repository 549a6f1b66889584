// present-script SCRIPT.json [--frames N] [-- GAME-OPTIONS]
// A product of its own in the desktop host (Game's entry, with GAME-OPTIONS
// as Game's command line): a presenter over the presentation store whose
// frames come from a script file and reach the renderer through the
// product's presentation callbacks, the presentation bridge and its scene.
// Script frame k is published at host frame k; after the script's last
// frame that frame repeats. The product asks the host to exit after N host
// frames (default: the script's frames). Runs in build/, whose assets/ is
// the runtime asset root.
//
// After each host frame's capture it prints (meshes and terrain together):
//   [present-script] frame=<k> entities=<entity view count> created=<new entities> reused=<kept> destroyed=<destroyed at commit>
// The exit status is the host run's; a script that cannot be read exits 2,
// one that is refused 1. See docs/present-script.md for the format.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_records.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_json/json.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/presentation_bridge.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_tool/tool_io.h"
#include "sky_member.h"

namespace {

namespace qp = qorv_presentation;
namespace r = qorv_entry_abi::records;
namespace cap = qorv_host_api::capability;

constexpr std::string_view kTool = "present-script";
constexpr std::string_view kSynopsis = "present-script SCRIPT.json [--frames N] [-- GAME-OPTIONS]";
// The largest script file accepted, 1,048,576 bytes.
constexpr std::size_t kScriptLimit = 1 << 20;
// Bounds both the script's frames array and the value of --frames. The refusal text in read_script
// spells the number out, so the two must change together.
constexpr std::uint64_t kMostFrames = 100'000;
constexpr std::uint32_t kCanvasWidth = 1280;
constexpr std::uint32_t kCanvasHeight = 720;

// ---- The script ----------------------------------------------------------------------------

struct ScriptFrame {
  // Empty when the frame has no camera member; update then sets no camera on the draft, and the
  // previous frame's camera is not repeated.
  std::optional<qp::Camera> camera;
  std::vector<qp::MeshInstance> meshes;
  std::vector<qp::SceneLight> lights;
  std::vector<qp::BakedTerrainInstance> terrain;
  // An empty list differs from no list: the first publishes zero lights, the second falls back to
  // the store's lights.
  std::optional<std::vector<r::LightRecord>> rawLights;  // written into the lights list as given
  float opacity = 1.0f;                                  // the scene's fade, as the store is asked to publish it
  std::optional<qp::DirectionalShadowFocus> shadowFocus;
  std::optional<qp::MeshInstance> sky;                  // the celestial sky, centred on the eye
};

struct Script {
  std::vector<ScriptFrame> frames;
  // Set by run once the script is read. It may be smaller or larger than the number of script
  // frames.
  std::uint64_t hostFrames = 0;
};

// Filled completely before the host starts. The presenter keeps a pointer into `frames`, so the
// vector must not be changed while the product runs.
Script g_script;

using Failure = std::string;

std::optional<float> number(const qorv_json::Value& value) { return value.finite_f32(); }

// Reads the number from its source text, which keeps all 64 bits exact where a double would lose
// digits above 2^53. The whole text must be consumed: "1.0" stops at the point, "-1" has no
// unsigned reading, and a value above 2^64 - 1 is out of range, so all three are refused.
std::optional<std::uint64_t> whole(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  std::uint64_t out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// An absent member counts as success and leaves `out` untouched, so the caller's initial values
// act as defaults. On failure some leading elements may already be overwritten, so callers must
// give up on the object when this returns false.
bool numbers(const qorv_json::Value& object, std::string_view key, float* out, std::size_t count) {
  const auto member = object.find(key);
  if (!member) return true;
  if (!member->is_array() || member->items().size() != count) return false;
  std::size_t i = 0;
  for (const auto item : member->items()) {
    const auto n = number(item);
    if (!n) return false;
    out[i++] = *n;
  }
  return true;
}

// Follows the contract of `numbers` for a single value: absent keeps the default, and a wrong type
// is refused.
bool scalar(const qorv_json::Value& object, std::string_view key, float* out) {
  const auto member = object.find(key);
  if (!member) return true;
  const auto n = number(*member);
  if (!n) return false;
  *out = *n;
  return true;
}

// A missing id and a malformed one both come back empty, which makes the id mandatory for meshes,
// lights and terrain.
std::optional<std::uint64_t> identity(const qorv_json::Value& object) {
  const auto member = object.find("id");
  return member ? whole(*member) : std::nullopt;
}

// Accepts true and false as well as 0 and 1. An absent member keeps the caller's value.
bool flag(const qorv_json::Value& object, std::string_view key, std::uint8_t* out) {
  const auto member = object.find(key);
  if (!member) return true;
  if (member->is_bool()) {
    *out = member->boolean() ? 1 : 0;
    return true;
  }
  const auto value = whole(*member);
  // A non-number is empty here and 2 is out of range, so both are refused.
  if (!value || *value > 1) return false;
  *out = static_cast<std::uint8_t>(*value);
  return true;
}

// Empty means malformed, not absent: without the member the result is 0xFFFFFFFF, opaque white.
std::optional<std::uint32_t> colour(const qorv_json::Value& object) {
  const auto member = object.find("colour");
  if (!member) return 0xFFFFFFFFu;
  if (!member->is_string()) return std::nullopt;
  const std::string_view text = member->text();
  // Exactly "0x" and eight digits, so the value always fits 32 bits. "0xFF000080" becomes red FF,
  // green 00, blue 00 and alpha 80.
  if (text.size() != 10 || text.substr(0, 2) != "0x") return std::nullopt;
  std::uint32_t out = 0;
  const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), out, 16);
  // Parsing stops at the first character that is not a hex digit, so "0x12G45678" ends early and
  // is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Updates `camera` in place, so members the script leaves out keep the values passed in. On
// failure it may be partly updated, and the whole script is refused then.
Failure read_camera(const qorv_json::Value& c, qp::Camera* camera) {
  if (!c.is_object()) return "a camera is not an object";
  // Working arrays seeded with the current values, so that an absent eye or target is written back
  // unchanged.
  float eye[3] = {camera->eye[0], camera->eye[1], camera->eye[2]};
  float target[3] = {camera->target[0], camera->target[1], camera->target[2]};
  if (!numbers(c, "eye", eye, 3) || !numbers(c, "target", target, 3) ||
      !scalar(c, "fov", &camera->vertical_fov_degrees) || !scalar(c, "near", &camera->near) ||
      !scalar(c, "far", &camera->far)) {
    return "a camera's eye, target, fov, near and far are numbers";
  }
  camera->eye = {eye[0], eye[1], eye[2]};
  camera->target = {target[0], target[1], target[2]};
  // Presence is tested first because `numbers` also succeeds for an absent member, and the zero
  // vector would then replace the current up.
  if (c.find("up")) {
    float up[3] = {};
    if (!numbers(c, "up", up, 3)) return "a camera's up is three numbers";
    camera->up = qp::Vec3{up[0], up[1], up[2]};
  }
  return {};
}

// Needs an id and an asset that forms a valid locator. The other members are optional: position,
// scale and visible keep the defaults of MeshInstance.
Failure read_mesh(const qorv_json::Value& m, qp::MeshInstance* mesh) {
  if (!m.is_object()) return "a mesh is not an object";
  const auto id = identity(m);
  if (!id) return "a mesh's id is not a whole number";
  mesh->id = *id;
  const auto asset = m.find("asset");
  if (!asset || !asset->is_string()) return "a mesh has no asset";
  const auto locator = qp::AssetLocator::try_new(asset->text());
  if (!locator) return "a mesh's asset is not a locator";
  mesh->locator = *locator;
  mesh->resources.render_component_mask = ~std::uint64_t{0};  // every component of the model
  // The rotation used when the script gives none. Four given numbers are passed on in the order
  // written.
  float rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  if (!numbers(m, "position", mesh->position.data(), 3) || !numbers(m, "rotation", rotation, 4) ||
      !numbers(m, "scale", mesh->scale.data(), 3)) {
    return "a mesh's position, rotation and scale are numbers";
  }
  mesh->rotation = {rotation[0], rotation[1], rotation[2], rotation[3]};
  if (!flag(m, "visible", &mesh->visible)) return "a mesh's visible is a flag";
  const auto c = colour(m);
  if (!c) return "a mesh's colour is not \"0xRRGGBBAA\"";
  mesh->colour = *c;
  return {};
}

// Serves both "lights" and "rawLights", so the two members have the same syntax. Entries of
// "lights" go on through scene_light, while raw ones are stored as they are.
Failure read_light(const qorv_json::Value& l, r::LightRecord* out) {
  if (!l.is_object()) return "a light is not an object";
  const auto id = identity(l);
  if (!id) return "a light's id is not a whole number";
  out->identity = *id;
  const auto kind = l.find("kind");
  // A missing or non-string kind becomes an empty name and ends in the same refusal as an unknown
  // one.
  const std::string_view name = kind && kind->is_string() ? kind->text() : std::string_view();
  if (name == "point") {
    out->kind = r::light_kind::kPoint;
  } else if (name == "spot") {
    out->kind = r::light_kind::kSpot;
  } else if (name == "directional") {
    out->kind = r::light_kind::kDirectional;
  } else {
    return "a light's kind is not point, spot or directional";
  }
  // White at intensity 1 unless the script says otherwise, so these must be set before the
  // optional members are read.
  out->colour[0] = out->colour[1] = out->colour[2] = 1.0f;
  out->intensity = 1.0f;
  if (!numbers(l, "position", out->position, 3) || !numbers(l, "direction", out->direction, 3) ||
      !numbers(l, "colour", out->colour, 3) || !scalar(l, "intensity", &out->intensity) ||
      !scalar(l, "range", &out->range) || !scalar(l, "cone", &out->cone)) {
    return "a light's position, direction, colour, intensity, range and cone are numbers";
  }
  return {};
}

qp::SceneLight scene_light(const r::LightRecord& l) {
  qp::SceneLight light;
  light.id = l.identity;
  // Whatever is neither point nor spot maps to directional. That is exact here, as read_light
  // yields just these three kinds.
  light.kind = static_cast<std::uint8_t>(l.kind == r::light_kind::kPoint         ? qp::LightKind::Point
                                         : l.kind == r::light_kind::kSpot        ? qp::LightKind::Spot
                                                                                 : qp::LightKind::Directional);
  light.colour = {l.colour[0], l.colour[1], l.colour[2]};
  light.position = {l.position[0], l.position[1], l.position[2]};
  light.direction = {l.direction[0], l.direction[1], l.direction[2]};
  light.intensity = l.intensity;
  light.range = l.range;
  light.cone = l.cone;
  return light;
}

// Baked terrain files, read once each.
std::map<std::string, std::shared_ptr<const qp::BakedTerrainGeometry>> g_terrain;

// Besides the message, sets `unreadable` when the file could not be read, because run picks a
// different exit status for that than for refused content.
Failure read_terrain(const qorv_json::Value& t, qp::BakedTerrainInstance* out, bool* unreadable) {
  if (!t.is_object()) return "a terrain is not an object";
  const auto id = identity(t);
  if (!id) return "a terrain's id is not a whole number";
  out->id = *id;
  if (!flag(t, "visible", &out->visible)) return "a terrain's visible is a flag";
  const auto file = t.find("qvbt");
  if (!file || !file->is_string()) return "a terrain has no qvbt file";
  const std::string path(file->text());
  // Creates an empty slot on first use, which the code below fills. The key is the path as
  // written, so two spellings of one file are loaded separately.
  auto& geometry = g_terrain[path];
  if (!geometry) {
    const auto bytes = qorv_tool::read_bounded(path, qp::kMaxTerrainBytes);
    if (!bytes) {
      *unreadable = true;
      return path + ": cannot be read";
    }
    auto read = qp::BakedTerrainGeometry::from_residency_bytes_cancellable(*bytes, {});
    if (!read) return path + ": " + std::string(qp::message(read.error()));
    geometry = std::make_shared<const qp::BakedTerrainGeometry>(std::move(*read));
  }
  // Shares ownership with the cache, so a terrain repeated over many frames holds one copy of the
  // geometry.
  out->geometry = geometry;
  return {};
}

// "shadowFocus": {"centre": [x, y, z], "radius": r}, published as given so
// that the store and the bridge judge it.
Failure read_shadow_focus(const qorv_json::Value& f, qp::DirectionalShadowFocus* out) {
  // Both members must be looked up here, since the readers below treat an absent member as
  // success.
  if (!f.is_object() || !f.find("centre") || !f.find("radius")) return "a shadowFocus has a centre and a radius";
  float centre[3] = {};
  if (!numbers(f, "centre", centre, 3) || !scalar(f, "radius", &out->radius)) {
    return "a shadowFocus's centre and radius are numbers";
  }
  out->centre = qp::Vec3{centre[0], centre[1], centre[2]};
  return {};
}

// Runs `read` over the array `key` and stops at the first failure. An absent array counts as
// empty, and an empty string means success.
template <typename F>
Failure each(const qorv_json::Value& frame, std::string_view key, F read) {
  const auto list = frame.find(key);
  if (!list) return {};
  if (!list->is_array()) return std::string(key) + " is not an array";
  for (const auto item : list->items()) {
    Failure failure = read(item);
    if (!failure.empty()) return failure;
  }
  return {};
}

// Builds the frames in order and appends them to g_script. A refusal in a later frame leaves the
// earlier ones there, so the caller must not go on after a failure.
Failure read_script(const std::string& text, bool* unreadable) {
  const auto document = qorv_json::parse(text);
  if (!document) return "the script is not JSON";
  const qorv_json::Value root = document->root();
  const auto frames = root.is_object() ? root.find("frames") : std::nullopt;
  // Requiring at least one frame matters later: update computes the last index as size() - 1,
  // which would wrap around for an empty script.
  if (!frames || !frames->is_array() || frames->items().size() == 0 || frames->items().size() > kMostFrames) {
    return "the script needs a frames array of 1 to 100000 frames";
  }
  // Lives outside the loop so that cameras build on each other. If frame 0 sets eye and fov 60,
  // frame 1 has no camera and frame 2 gives just a new eye, then frame 2 still has fov 60, while
  // frame 1 publishes no camera.
  qp::Camera camera;
  for (const auto item : frames->items()) {
    if (!item.is_object()) return "a frame is not an object";
    ScriptFrame frame;
    if (!scalar(item, "opacity", &frame.opacity)) return "a frame's opacity is a number";
    if (const auto c = item.find("camera")) {
      Failure failure = read_camera(*c, &camera);
      if (!failure.empty()) return failure;
      frame.camera = camera;
    }
    Failure failure = each(item, "meshes", [&](const qorv_json::Value& m) {
      qp::MeshInstance mesh;
      Failure f = read_mesh(m, &mesh);
      if (f.empty()) frame.meshes.push_back(mesh);
      return f;
    });
    // Each later section is read only while nothing has failed, so the first failure is the one
    // reported.
    if (failure.empty()) {
      failure = each(item, "lights", [&](const qorv_json::Value& l) {
        r::LightRecord light;
        Failure f = read_light(l, &light);
        if (f.empty()) frame.lights.push_back(scene_light(light));
        return f;
      });
    }
    if (failure.empty()) {
      failure = each(item, "terrain", [&](const qorv_json::Value& t) {
        qp::BakedTerrainInstance terrain;
        Failure f = read_terrain(t, &terrain, unreadable);
        if (f.empty()) frame.terrain.push_back(std::move(terrain));
        return f;
      });
    }
    if (failure.empty() && item.find("rawLights")) {
      // Done before reading, so that "rawLights": [] still counts as given and replaces the
      // store's lights with none.
      frame.rawLights.emplace();
      failure = each(item, "rawLights", [&](const qorv_json::Value& l) {
        r::LightRecord light;
        Failure f = read_light(l, &light);
        if (f.empty()) frame.rawLights->push_back(light);
        return f;
      });
    }
    if (failure.empty() && item.find("shadowFocus")) {
      frame.shadowFocus.emplace();
      failure = read_shadow_focus(*item.find("shadowFocus"), &*frame.shadowFocus);
    }
    if (failure.empty()) {
      // Read after the camera because the sky is centred on its eye. A frame without a camera uses
      // a default Vec3, not the eye of an earlier frame.
      failure = present_script::read_sky(item, frame.camera ? frame.camera->eye : qp::Vec3{}, &frame.sky);
    }
    if (!failure.empty()) return failure;
    g_script.frames.push_back(std::move(frame));
  }
  return {};
}

// ---- The product ---------------------------------------------------------------------------

class ScriptPresenter final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override { return {}; }

  // Publishes one script frame per host frame through a draft of the store. Any refused part
  // returns before publish, so neither the generation nor the frame counter advances.
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    // Must come first: the line due belongs to the previous frame, and publishing below overwrites
    // its generation and number.
    report();
    // Stays on the last script frame once the script runs out: with 3 frames, host frame 5 gives
    // min(5, 2) = 2.
    const std::size_t k = std::min<std::size_t>(hostFrame_, g_script.frames.size() - 1);
    current_ = &g_script.frames[k];
    auto draft = store_.begin(kCanvasWidth, kCanvasHeight, current_->opacity);
    if (!draft) {
      // A bad opacity comes from the script and is named on stderr. Other begin errors just return
      // status 1.
      if (draft.error() == qp::PresentationBeginError::InvalidSceneOpacity) return refuse("opacity");
      return std::unexpected(1u);
    }
    if (current_->camera && !draft->set_camera(*current_->camera)) return refuse("camera");
    if (current_->shadowFocus && !draft->set_shadow_focus(*current_->shadowFocus)) return refuse("shadowFocus");
    for (const qp::MeshInstance& mesh : current_->meshes) {
      if (!draft->push_mesh(mesh)) return refuse("mesh " + std::to_string(mesh.id));
    }
    // The sky travels as an ordinary mesh under kSkyIdentity, which is 2^63, so script mesh ids
    // below that cannot coincide with it.
    if (current_->sky && !draft->push_mesh(*current_->sky)) return refuse("sky");
    for (const qp::SceneLight& light : current_->lights) {
      if (!draft->push_light(light)) return refuse("light " + std::to_string(light.id));
    }
    for (const qp::BakedTerrainInstance& terrain : current_->terrain) {
      if (!draft->push_baked_terrain(terrain)) return refuse("terrain " + std::to_string(terrain.id));
    }
    draft->publish();
    // Read after publish, so it is the new frame's generation. It marks a report line as due until
    // the bridge shows counts for the same generation.
    published_ = store_.frame().generation;
    publishedFrame_ = hostFrame_;
    ++hostFrame_;
    // The counter is already advanced, so with hostFrames 3 the exit is requested during the
    // update of host frame 2, the third one.
    if (hostFrame_ >= g_script.hostFrames) host.request_exit();
    return {};
  }

  // No further update follows the last frame, so its line is printed here.
  void shutdown(qorv_host_api::ProductHost&) override { report(); }

  const qp::PresentationFrame* published_presentation() const override { return &store_.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

  // The lights of the current frame: the script's raw records when it gives
  // them, else the store's.
  std::uint32_t lights(void* buffer) const {
    // Also covers a call before the first update, when there is no current frame.
    if (current_ == nullptr || !current_->rawLights) return qorv_entry_abi::presentation_callbacks::lights(this, buffer);
    auto* list = static_cast<r::PresentationListV1*>(buffer);
    // Version and size are checked before the other fields are used, since a different record
    // layout would put them elsewhere.
    if (list == nullptr || list->version != r::kVersion || list->size != sizeof(r::PresentationListV1)) return 1;
    const std::vector<r::LightRecord>& raw = *current_->rawLights;
    list->generation = store_.frame().generation;
    // Set even when the records do not fit, so the caller learns the capacity it needs. With 20
    // records and a capacity of 16, required is 20, count is 0, nothing is copied and the result
    // is 6.
    list->required = static_cast<std::uint32_t>(raw.size());
    if (raw.size() > list->capacity) {
      list->count = 0;
      return 6;
    }
    std::copy(raw.begin(), raw.end(), static_cast<r::LightRecord*>(list->data));
    list->count = list->required;
    return 0;
  }

 private:
  // Names the host frame, which exceeds the script frame once the last one repeats. The error it
  // returns is handed straight back by update.
  std::expected<void, std::uint32_t> refuse(const std::string& what) {
    std::fprintf(stderr, "[present-script] frame=%llu refused %s\n", static_cast<unsigned long long>(hostFrame_),
                 what.c_str());
    return std::unexpected(1u);
  }

  // The line of the last published frame, once the bridge captured it.
  void report() {
    // Zero stands for no line due, which holds before the first publish and after a line was
    // printed.
    if (published_ == 0) return;
    const qorv_native::PresentationSceneCounts counts = qorv_native::qorvApplicationPresentationLastSceneCounts();
    // Counts from another generation would describe a different frame, so nothing is printed for
    // them.
    if (counts.generation != published_) return;
    std::printf("[present-script] frame=%llu entities=%u created=%u reused=%u destroyed=%u\n",
                static_cast<unsigned long long>(publishedFrame_), counts.entities, counts.created, counts.reused,
                counts.destroyed);
    // Makes each line visible at once even when stdout is a pipe or a file.
    std::fflush(stdout);
    // Keeps a later call, such as the one in shutdown, from printing the same line twice.
    published_ = 0;
  }

  // Owned by the presenter, which hands out pointers to the store's frame, so those are valid no
  // longer than the presenter itself.
  qp::PresentationStore store_ =
      qp::PresentationStore::new_with_particle_emitters(qp::PresentationCapacity{1024, 64, 16, 16}, 0);
  const ScriptFrame* current_ = nullptr;
  // The index of the next frame to publish, advanced only after a successful publish.
  std::uint64_t hostFrame_ = 0;
  std::uint64_t publishedFrame_ = 0;
  std::uint64_t published_ = 0;  // the generation whose line is due
};

// A plain function for the callback table that finds the presenter through its entry handle. Being
// noexcept, it must turn exceptions into status 5, because one that escaped would end the process.
std::uint32_t script_lights(void* handle, void* buffer) noexcept {
  try {
    if (handle == nullptr) return 1;
    return qorv_entry_abi::ProductEntry<ScriptPresenter>::block(handle)->application().lights(buffer);
  } catch (...) {
    return 5;
  }
}

constexpr qorv_entry_abi::ApplicationDescriptor kDescriptor{
    "qorv-present-script", "Vortanis Present Script", cap::kInputSnapshot | cap::kExitRequest,
    qorv_entry_abi::kKindWindowedClient};

// Checks the arguments and reads the entire script before the host starts, so a bad script never
// opens the product.
int run(int argc, char** argv) {
  // The host's command line begins with a program name, just as argv does.
  std::vector<std::string> game{"Game"};
  std::optional<std::string> scriptPath;
  std::uint64_t frames = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      // Everything after "--" is copied unread: "s.json --frames 5 -- -a 1" gives Game, -a and 1.
      game.insert(game.end(), argv + i + 1, argv + argc);
      break;
    }
    if (option == "--frames") {
      if (i + 1 >= argc) return qorv_tool::usage(kSynopsis);
      const std::string_view text = argv[++i];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frames);
      // Zero is refused as input because it means "not given" when hostFrames is chosen below.
      if (error != std::errc() || end != text.data() + text.size() || frames == 0 || frames > kMostFrames) {
        return qorv_tool::usage(kSynopsis);
      }
      continue;
    }
    // Refuses a second script path as well as unknown options. A script whose name starts with a
    // dash has to be given as ./-name.
    if (scriptPath || option.starts_with("-")) return qorv_tool::usage(kSynopsis);
    scriptPath = std::string(option);
  }
  if (!scriptPath) return qorv_tool::usage(kSynopsis);
  const auto text = qorv_tool::read_bounded_text(*scriptPath, kScriptLimit);
  if (!text) return qorv_tool::report(kTool, text.error());
  bool unreadable = false;
  const Failure refused = read_script(*text, &unreadable);
  if (!refused.empty()) {
    return qorv_tool::fail(kTool, *scriptPath + ": " + refused,
                           unreadable ? qorv_tool::kExitUnreadable : qorv_tool::kExitRefused);
  }
  // Needs the finished script, as its length is the default.
  g_script.hostFrames = frames != 0 ? frames : g_script.frames.size();
  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<ScriptPresenter>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  // Swaps just the lights entry, and must happen before the table's data is passed to the entry
  // below.
  presentation.replace(qorv_entry_abi::presentation_table::kLights, &script_lights);
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<ScriptPresenter>(game, kDescriptor, constructor, presentation.data(),
                                                             nullptr, &qorvRunGameDesktopV1);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
