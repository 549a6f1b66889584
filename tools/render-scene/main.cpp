// render-scene SCENE.json [--frames N]
// The desktop host's frame loop with a scene file in place of a logic
// product: models under assets/ become entities, the file's camera and
// lights light them, and the renderer draws N frames (default 3) on the
// real window and Vulkan device, with the harness frame export when
// TESSIVAR_FRAME_EXPORT asks for it. Runs in build/, the runtime asset
// root's parent. SIGINT or SIGTERM ends the run after the current frame.
//
// Output, after the last frame (its recording statistics):
//   [render-scene] frames=<n> candidates=<c> instances=<i> draws=<d> triangles=<t>
// and after the renderer is torn down:
//   [render-scene] teardown renderResources=<cache entries> sceneAllocations=<live scene-class allocations>
// A scene file that cannot be read exits 2, one that is refused 1, a renderer
// failure 1; see docs/render-scene.md for the format.
#include <signal.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_json/json.h"
#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/entity.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/frame_driver.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_composition.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/numeric.h"

namespace {

using namespace qorv_native;

constexpr std::string_view kTool = "render-scene";
constexpr std::string_view kSynopsis = "render-scene SCENE.json [--frames N]";
// Cap in bytes (1,048,576) on the scene text, handed to the reader in main() before any parsing
// starts.
constexpr std::size_t kSceneLimit = 1 << 20;
constexpr std::uint32_t kMostFrames = 1'000'000;
// Bounds the entities array in read_scene() and also sizes the visibility list in run(), so an
// accepted scene has no more entities than that list was made for. The refusal message spells out
// 8192, so change both together.
constexpr std::size_t kMostEntities = 8192;
// The refusal message in read_scene() spells out 128, so the two must change together.
constexpr std::size_t kMostLights = 128;
constexpr std::uint64_t kNoTimeout = std::numeric_limits<std::uint64_t>::max();

// The standard lets a signal handler write an object of this type. The handler does nothing else:
// the loop in run() reads the flag between frames, and all teardown stays in normal code.
volatile std::sig_atomic_t stopRequested = 0;
void request_stop(int) { stopRequested = 1; }

// ---- The scene file ---------------------------------------------------------------

struct SceneEntity {
  std::string model;  // below assets/
  float position[3] = {};
  // A quaternion with its scalar part first, so the default is no rotation. For example 0.9238795,
  // 0, 0.3826834, 0 holds the cosine and sine of 22.5 degrees and turns the model 45 degrees about
  // y.
  float rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float alpha = 1.0f;
  std::int32_t skin = 0;
};

struct Scene {
  float eye[3] = {};
  float target[3] = {};
  float fov = 45.0f;
  float nearPlane = 0.1f;
  float farPlane = 100.0f;
  // Tells a missing lights member from an empty array: missing gives the default application
  // lights, while an empty array gives a scene with no lights.
  bool lightsGiven = false;
  // run() keeps pointers to these elements, so the vector must not grow or move once the run has
  // begun.
  std::vector<NativeLight> lights;
  std::vector<SceneEntity> entities;
};

std::optional<float> number(const qorv_json::Value& value) { return value.finite_f32(); }

// The length is checked before anything is written, so out never receives more than count values.
// A bad element stops the copy midway: [1, 2, "x"] leaves the first two in out and returns false,
// so a caller must drop the target on failure.
bool numbers(const qorv_json::Value& value, float* out, std::size_t count) {
  if (!value.is_array() || value.items().size() != count) return false;
  std::size_t i = 0;
  for (const auto item : value.items()) {
    const auto n = number(item);
    if (!n) return false;
    out[i++] = *n;
  }
  return true;
}

// An absent member counts as success and leaves out untouched, which is how the defaults in Scene
// and SceneEntity survive. Only a member that is present and malformed returns false.
bool optional_numbers(const qorv_json::Value& object, std::string_view key, float* out, std::size_t count) {
  const auto member = object.find(key);
  return !member || numbers(*member, out, count);
}

bool optional_number(const qorv_json::Value& object, std::string_view key, float* out) {
  const auto member = object.find(key);
  if (!member) return true;
  const auto n = number(*member);
  if (!n) return false;
  *out = *n;
  return true;
}

// Parses the number's text as an integer instead of going through a float, so large identities
// keep every digit.
std::optional<std::uint64_t> whole(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  std::uint64_t out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed: 1.5 and 1e3 stop after the 1 and are refused. A minus sign or
  // a value beyond 64 bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Returns an empty string on success and the reason for refusal otherwise. A refused light may be
// partly filled in, and read_scene() then gives up without storing it.
std::string read_light(const qorv_json::Value& item, std::size_t index, NativeLight* light) {
  if (!item.is_object()) return "a light is not an object";
  const auto kind = item.find("kind");
  // A missing kind, or one that is not a string, becomes an empty name and so ends in the same
  // refusal as an unknown kind.
  const std::string_view name = kind && kind->is_string() ? kind->text() : std::string_view();
  NativeLightRecord& r = light->record;
  if (name == "point") {
    r.kind = native_light_kind::kPoint;
  } else if (name == "spot") {
    r.kind = native_light_kind::kSpot;
  } else if (name == "directional") {
    r.kind = native_light_kind::kDirectional;
  } else if (name == "ambient") {
    // The scene format's "ambient" is the kind that the record's enumeration calls kFourth.
    r.kind = native_light_kind::kFourth;
  } else {
    return "a light's kind is not point, spot, directional or ambient";
  }
  // Set before the optional members are read, so a light that names neither colour nor intensity
  // is white at intensity 1.
  r.intensity = 1.0f;
  r.color[0] = r.color[1] = r.color[2] = 1.0f;
  if (!optional_numbers(item, "color", r.color, 3) || !optional_number(item, "intensity", &r.intensity) ||
      !optional_numbers(item, "position", r.position, 3) || !optional_numbers(item, "direction", r.direction, 3) ||
      !optional_number(item, "range", &r.range) || !optional_number(item, "cone", &r.cone)) {
    return "a light member is not a finite number or array of them";
  }
  // Counts from 1, so the default is never 0, the value an explicit identity may not have either.
  // The third light in the file gets 3 unless it names its own.
  light->identity = index + 1;
  if (const auto identity = item.find("identity")) {
    const auto value = whole(*identity);
    if (!value || *value == 0) return "a light's identity is not a positive whole number";
    light->identity = *value;
  }
  if (const auto auxiliary = item.find("auxiliary")) {
    const auto value = whole(*auxiliary);
    // Compared while still 64 bits wide: after the cast 4294967296 would have turned into 0 and
    // passed.
    if (!value || *value > 0xFFFF'FFFFull) return "a light's auxiliary word is not a 32-bit whole number";
    r.auxiliary = static_cast<std::uint32_t>(*value);
  }
  // Must follow the explicit identity above, or the record would keep the low half of the default
  // one. An identity of 4294967297 gives 1 here.
  r.identityLow = static_cast<std::uint32_t>(light->identity & 0xFFFF'FFFFull);
  return {};
}

// Returns an empty string on success, otherwise the first reason found. The scene is filled as
// reading goes on, so after a refusal it is incomplete and main() does not use it.
std::string read_scene(const std::string& text, Scene* scene) {
  const auto document = qorv_json::parse(text);
  if (!document) return "the scene is not JSON";
  const qorv_json::Value root = document->root();
  if (!root.is_object()) return "the scene is not an object";
  const auto camera = root.find("camera");
  if (!camera || !camera->is_object()) return "the scene has no camera object";
  const auto eye = camera->find("eye");
  const auto target = camera->find("target");
  if (!eye || !numbers(*eye, scene->eye, 3) || !target || !numbers(*target, scene->target, 3)) {
    return "the camera needs an eye and a target of three numbers";
  }
  if (!optional_number(*camera, "fov", &scene->fov) || !optional_number(*camera, "near", &scene->nearPlane) ||
      !optional_number(*camera, "far", &scene->farPlane)) {
    return "the camera's fov, near and far are numbers";
  }
  if (const auto lights = root.find("lights")) {
    if (!lights->is_array() || lights->items().size() > kMostLights) return "lights is not an array of at most 128";
    scene->lightsGiven = true;
    for (const auto item : lights->items()) {
      NativeLight light;
      // The size before the push is this light's index in the file, from which read_light()
      // derives its default identity.
      const std::string failure = read_light(item, scene->lights.size(), &light);
      if (!failure.empty()) return failure;
      scene->lights.push_back(light);
    }
  }
  const auto entities = root.find("entities");
  if (!entities || !entities->is_array() || entities->items().size() > kMostEntities) {
    return "the scene needs an entities array of at most 8192";
  }
  for (const auto item : entities->items()) {
    const qorv_json::Value e = item;
    SceneEntity entity;
    // An item that is not an object takes the nullopt branch, so it is refused with the same
    // message as a missing model and find() is not called on it.
    const auto model = e.is_object() ? e.find("model") : std::nullopt;
    if (!model || !model->is_string() || model->text().empty()) return "an entity has no model path";
    // text() gives a view, so the path is copied into the entity, which outlives the parsed
    // document.
    entity.model = std::string(model->text());
    // Two dots are refused anywhere in the path, even inside a name such as a..b.glb. Calling
    // front() relies on the empty path having been refused just above.
    if (entity.model.find("..") != std::string::npos || entity.model.front() == '/') {
      return "an entity's model path leaves assets/";
    }
    if (!optional_numbers(e, "position", entity.position, 3) || !optional_numbers(e, "rotation", entity.rotation, 4) ||
        !optional_numbers(e, "scale", entity.scale, 3) || !optional_number(e, "alpha", &entity.alpha)) {
      return "an entity's position, rotation, scale and alpha are numbers";
    }
    if (const auto skin = e.find("skin")) {
      const auto value = whole(*skin);
      if (!value || *value > 4) return "an entity's skin is a whole number from 0 to 4";
      entity.skin = static_cast<std::int32_t>(*value);
    }
    scene->entities.push_back(entity);
  }
  return {};
}

// ---- The frame loop ------------------------------------------------------------------

struct Run {
  // run() creates these and tears them down by hand, as Run has no destructor. The null defaults
  // and visibleMade let the teardown tell what a failed start never made.
  ApplicationContext* app = nullptr;
  FrameContext* frame = nullptr;
  TessivarCapture* capture = nullptr;
  NativeCamera* camera = nullptr;
  // Filled at startup and passed again to each swapchain recreation. Its width and height set the
  // camera's aspect ratio in synchronize().
  SwapchainGeneration description;
  VisibleEntityList visible;
  bool visibleMade = false;
  std::vector<Entity*> entities;
  // Borrowed pointers, into either the scene's lights or the defaults member below, so that
  // storage must stay in place for the whole loop.
  std::vector<const NativeLight*> lights;
  DefaultApplicationLights defaults;
  // Carried from one frame to the next, since the local lighting build works from the previous
  // selection. It is reset only when a build reports an invalid result.
  LocalLightingSelection selection;
  alignas(16) std::uint8_t lighting[kLightingBlockBytes] = {};
  alignas(16) std::uint8_t localLighting[kLocalLightingBlockBytes] = {};
  BasicRecordStats stats;
  bool localLogged = false;

  // Steps 22 and 23 of the host's frame: the lighting blocks and the
  // primary pass's sync.
  std::string synchronize(double now) {
    // Entity and camera changes are applied first because the visibility list and both lighting
    // blocks below are built from them.
    for (Entity* entity : entities) applyEntityChanges(entity);
    // Set on each frame so that a recreated swapchain's size takes effect: 320 x 180 gives about
    // 1.778, a window resized to 240 x 136 about 1.765. It has to come before
    // applyCameraChanges().
    setCameraAspectRatio(camera, veva_varu::numeric::u32_to_f32(description.width) /
                                       veva_varu::numeric::u32_to_f32(description.height));
    applyCameraChanges(camera);
    const EntityView view{entities.data(), static_cast<std::int32_t>(entities.size())};
    if (!renderVisibleEntityListBuild(&visible, &view, camera)) return "Failed to build the renderer visibility list";
    const auto count = static_cast<std::int32_t>(lights.size());
    buildLightingUBO(lighting, camera, lights.data(), count, app, nullptr, false, 1.0f, now);
    LocalLightingTelemetry t;
    const bool valid = buildTransitionedLocalLightingUBO(localLighting, &t, &selection, camera, lights.data(), count,
                                                         app->quality.tier);
    if (!valid) {
      // An invalid build leaves no partial data behind: the block is zeroed, so the sync below
      // still has defined bytes, and the next frame selects its lights afresh.
      std::memset(localLighting, 0, sizeof localLighting);
      resetLocalLightingSelection(&selection);
    }
    // Printed at most once in a run, on the first frame with a counted source light, even if that
    // build was invalid; the valid field then shows 0.
    if (t.sourceCount != 0 && !localLogged) {
      localLogged = true;
      std::printf(
          "[local-lighting] mode=world-clustered-v1 tier=%s source=%u selected=%u sourceBudget=%u perCluster=%u "
          "populatedClusters=%u references=%u overflow=%u hysteresis=%u fadeOut=%u fadeIn=%u bytes=%u "
          "cellSize=%.3f valid=%d\n",
          renderQualityTierName(app->quality.tier), t.sourceCount, t.selectedCount, t.sourceBudget, t.perCluster,
          t.populatedClusters, t.references, t.overflow, t.hysteresis, t.fadeOut, t.fadeIn, t.bytes,
          static_cast<double>(t.cellSize), valid ? 1 : 0);
      std::fflush(stdout);
    }
    if (!syncPrimaryPass(app->primaryPass, &visible, camera, lighting, localLighting)) {
      return "Failed to synchronize the basic instance renderer";
    }
    return {};
  }
};

int run(const Scene& scene, std::uint32_t frames) {
  Run r;
  uiTextInitializePackaged();  // the interface renderer needs its fonts
  r.app = createApplication(builtInRenderComposition(), false, "Vortanis Render Scene");
  if (r.app == nullptr) return qorv_tool::fail(kTool, "Failed to create the application context", 1);
  // Empty means no failure so far. Each later stage checks it, so the first failure skips the
  // remaining work but still passes through the one teardown at the end.
  std::string failure;
  if (!applicationDescribeSwapchainGeneration(r.app, &r.description)) {
    failure = "Failed to describe the initial renderer generation";
  } else {
    r.capture = tessivarCaptureCreate(TessivarCaptureCreateInfo{r.app->services, &r.description});
    r.frame = frameContextCreate(r.app->services, 0);
    r.camera = createDefaultCamera();
    r.visibleMade = renderVisibleEntityListInitialize(
        &r.visible, kMostEntities, renderMeshCullingEnabledForMode(std::getenv("QORV_RENDER_MESH_CULLING")));
    if (r.capture == nullptr || r.frame == nullptr || r.camera == nullptr || !r.visibleMade) {
      failure = "Failed to create the frame context";
    }
  }
  if (failure.empty()) {
    r.app->camera = r.camera;
    positionCamera(r.camera, scene.eye[0], scene.eye[1], scene.eye[2]);
    setLookAtTarget(r.camera, scene.target);
    setCameraFieldOfView(r.camera, scene.fov);
    setCameraClipPlanes(r.camera, scene.nearPlane, scene.farPlane);
    if (scene.lightsGiven) {
      for (const NativeLight& light : scene.lights) r.lights.push_back(&light);
    } else {
      r.defaults = defaultApplicationLights();
      // The defaults are stored as raw words and viewed in place as lights, so r.defaults must be
      // assigned before this loop and not replaced afterwards.
      for (const auto& words : r.defaults.words) r.lights.push_back(reinterpret_cast<const NativeLight*>(words));
    }
    for (const SceneEntity& e : scene.entities) {
      const std::string path = "assets/" + e.model;
      EntityCreateInfo info;
      // Points into the local path string, which lasts only until the end of this iteration.
      info.modelPaths[0] = path.c_str();
      std::copy(e.position, e.position + 3, info.position);
      std::copy(e.rotation, e.rotation + 4, info.rotation);
      std::copy(e.scale, e.scale + 3, info.scale);
      info.skinIndex = e.skin;
      Entity* entity = createEntity(r.app, &info);
      // Entities made before the failure are already in r.entities, so the teardown destroys them.
      // An unreadable model does not end up here: its entity stays empty and the frames go on.
      if (entity == nullptr) {
        failure = "Failed to create an entity";
        break;
      }
      setEntityAlpha(entity, e.alpha);
      r.entities.push_back(entity);
    }
  }

  std::uint32_t drawn = 0;
  std::uint64_t attempts = 0;
  // Room for passes that present nothing: 3 frames allow 76 attempts, 1,000,000 allow 4,000,064.
  // Without a limit, a swapchain that is out of date on every pass would keep the loop going for
  // ever.
  const std::uint64_t mostAttempts = std::uint64_t{frames} * 4 + 64;
  while (failure.empty() && drawn < frames && stopRequested == 0) {
    if (++attempts > mostAttempts) {
      failure = "the swapchain kept going out of date";
      break;
    }
    pollWindowEvents();
    if (r.app->swapchainRecreationRequested != 0) {
      // Takes the addresses of the capture and the description, so both may be different
      // afterwards; read them from r each time instead of keeping copies.
      if (!recreateRuntimeSwapchain(r.app, &r.capture, r.frame, &r.description)) {
        failure = "Failed to recreate Vulkan swapchain";
        break;
      }
      // Goes back to the top without drawing, so a stop signal or another recreation request is
      // noticed first. The pass counts as an attempt but not as a frame.
      continue;
    }
    failure = r.synchronize(windowSystemTime());
    if (!failure.empty()) break;
    bool presented = false;
    failure = driveFrame(r.app, r.frame, r.description, r.capture, &r.stats, &presented);
    // A frame that neither failed nor was presented is not counted, and the loop tries again.
    if (presented) ++drawn;
  }
  // Also reached after a stop signal, when drawn may be lower than the number asked for, even 0.
  if (failure.empty()) {
    std::printf("[render-scene] frames=%u candidates=%llu instances=%llu draws=%llu triangles=%llu\n", drawn,
                static_cast<unsigned long long>(r.stats.instanceCandidates),
                static_cast<unsigned long long>(r.stats.instances),
                static_cast<unsigned long long>(r.stats.drawCalls),
                static_cast<unsigned long long>(r.stats.triangles));
    std::fflush(stdout);
  }

  // The device may still be using the last submitted frame's resources, so this wait comes before
  // anything is destroyed.
  if (r.frame != nullptr) frameContextWaitForCompletion(r.frame, kNoTimeout);
  for (Entity* entity : r.entities) destroyEntity(r.app, entity);
  if (r.visibleMade) renderVisibleEntityListDestroy(&r.visible);
  frameContextDestroy(r.frame);
  tessivarCaptureDestroy(r.capture);
  // The application only borrows the camera; the pointer is cleared first so that
  // destroyApplication() does not find a destroyed one.
  r.app->camera = nullptr;
  destroyCamera(r.camera);
  destroyApplication(r.app);
  terminateWindowSystem();
  VulkanMemoryTelemetry telemetry;
  // Read after the application is gone, so the counts are what outlived it; the tests expect 0 for
  // both. The line is printed after a failed run too, before the failure is reported.
  getVulkanMemoryTelemetry(&telemetry);
  std::printf("[render-scene] teardown renderResources=%zu sceneAllocations=%llu\n", getRenderResourceEntryCount(),
              static_cast<unsigned long long>(telemetry.liveAllocationsByLifetime[memory_lifetime::kScene]));
  std::fflush(stdout);
  if (!failure.empty()) return qorv_tool::fail(kTool, failure, 1);
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() != 1 && arguments.size() != 3) return qorv_tool::usage(kSynopsis);
    std::uint32_t frames = 3;
    if (arguments.size() == 3) {
      const std::string_view text = arguments[2];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frames);
      // An overflowing count arrives as an error, and trailing characters as an early end: 10x
      // stops at the x and prints the usage.
      if (arguments[1] != "--frames" || error != std::errc() || end != text.data() + text.size() || frames == 0 ||
          frames > kMostFrames) {
        return qorv_tool::usage(kSynopsis);
      }
    }
    const auto bytes = qorv_tool::read_bounded_text(std::string(arguments[0]), kSceneLimit);
    if (!bytes) return qorv_tool::report(kTool, bytes.error());
    Scene scene;
    // The whole scene is checked before run() creates the application, so a refused file opens no
    // window and prints nothing on standard output.
    const std::string refused = read_scene(*bytes, &scene);
    if (!refused.empty()) return qorv_tool::fail(kTool, std::string(arguments[0]) + ": " + refused, 1);
    // Installed only once the scene is accepted. Until then a signal has its usual effect; from
    // here on it sets the flag and lets run() finish its teardown.
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    return run(scene, frames);
  });
}
