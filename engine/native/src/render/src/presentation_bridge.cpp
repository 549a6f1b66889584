/*
 * Once per capture, turns the records an application publishes through its entry table into a
 * renderer frame, keeping entities, terrain and emitters alive between captures. Callbacks fill
 * the bridge's storage in place; the results are checked against each other, world panels are
 * staged, the scene is reconciled, and interface commands and lights are written last. Reconciling
 * matches records to the committed scene by identity, reuses objects whose inputs are unchanged
 * and destroys replaced ones only after its checks pass. The bridge owns lights and panel batches
 * that the frame points to, so it must outlive that frame's use.
 */
#include "qorv_native/presentation_bridge.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/entry_status.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/presentation_records.h"
#include "qorv_host_api/presentation_limits.h"
#include "qorv_native/application_context.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/baked_terrain.h"
#include "qorv_native/camera.h"
#include "qorv_native/emitter.h"
#include "qorv_native/entity.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/presentation_rules.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/world_ui_panel.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace r = qorv_entry_abi::records;
namespace pr = presentation_rules;
namespace b = qorv_entry_abi::bytes;
namespace pt = qorv_entry_abi::presentation_table;
namespace limits = qorv_host_api::presentation_limits;

// These limits size the bridge's allocations and are also written as the capacity of each list
// handed to a callback. The capture compares the returned capacities with the same constants, so
// allocation, reset and check have to keep using one value.
constexpr std::uint32_t kMeshes = limits::kMeshes;
constexpr std::uint32_t kPaints = limits::kPaintCommands;
constexpr std::uint32_t kTexts = limits::kTexts;
constexpr std::uint32_t kImages = limits::kImages;
constexpr std::uint32_t kLights = limits::kLights;
constexpr std::uint32_t kEmitters = limits::kParticleEmitters;
constexpr std::uint32_t kTerrain = limits::kTerrain;
constexpr std::uint32_t kPanels = limits::kWorldPanels;
constexpr std::uint32_t kPanelPaints = limits::kWorldPanelCommands;
constexpr std::uint32_t kPanelTexts = limits::kWorldPanelTexts;
// Bit in the host's capabilities that must be set before a mesh may name a nonzero morph target;
// without it the capture is refused as soon as one does.
constexpr std::uint32_t kMorphCapability = 0x400000;
// Largest value of the frame's signed 32-bit counts. Capacity checks subtract a base from it
// rather than adding to the base, so the check itself cannot overflow.
constexpr std::int32_t kMostCount = 2'147'483'647;
// The resolvers are told this size, so a buffer passed to resolve_asset as its output must be at
// least this long.
constexpr std::size_t kPathBytes = 4096;

using RecordCallback = std::uint32_t (*)(void* application, void* record);
using ResolveResidency = std::uint32_t (*)(void* application, std::uint64_t identity, std::uint32_t slot,
                                           std::uint32_t generation, const void* table, void** out);

// What is remembered of one mesh between captures. The copied locator, resource and residency are
// the inputs its entity was built from; same_inputs compares them with the next capture's records
// to decide between reuse and rebuilding. The entity is null for a mesh that was hidden when its
// slot was made, or whose building was put off.
struct MeshSlot {
  std::uint64_t identity = 0;
  std::uint32_t locatorLength = 0;
  // The extra byte leaves room for a terminating zero after a locator of full length.
  char locator[r::kLocatorBytes + 1] = {};
  r::MeshResourceRecord resource;
  r::MeshResidencyRecord residency;
  // Set to 1 when the entity was built from the fallback model. It then takes the fallback's
  // scale, and a morph target on it is refused.
  std::uint8_t fallbackInUse = 0;
  Entity* entity = nullptr;
};

// One terrain piece of the scene. Identity and digest together decide reuse, so a piece whose
// digest changes under the same identity gets a new entity.
struct TerrainSlot {
  std::uint64_t identity = 0;
  char digest[65] = {};
  Entity* entity = nullptr;
};

// An emitter and the record last applied to it. A null emitter marks one left to a later capture
// by the build budget.
struct EmitterSlot {
  std::uint64_t identity = 0;
  r::ParticleEmitterRecord record;
  Emitter* emitter = nullptr;
};

// Entry of an index sorted by identity. The slot is a position in the mesh arrays, which
// themselves keep the application's order.
struct IndexEntry {
  std::uint64_t identity = 0;
  std::uint32_t slot = 0;
};

// The scene kept between captures, held twice: the committed arrays describe what exists now, the
// staged ones what the running capture wants. The stagedNew arrays hold only objects this capture
// created, so undoing it never destroys an object shared with the committed side. The kept flags
// are indexed by committed slot, while stagedNew and deferred are indexed by staged slot.
struct Scene {
  MeshSlot* committed = nullptr;
  MeshSlot* staged = nullptr;
  Entity** stagedNew = nullptr;
  std::uint8_t* kept = nullptr;
  // 1 for a visible mesh whose entity waits for a later capture's budget.
  std::uint8_t* deferred = nullptr;
  // Index over the committed meshes. The capture sorts its own meshes into currentIndex, and a
  // commit swaps the two pointers instead of copying.
  IndexEntry* committedIndex = nullptr;
  IndexEntry* currentIndex = nullptr;
  std::uint32_t committedCount = 0;
  TerrainSlot committedTerrain[kTerrain];
  TerrainSlot stagedTerrain[kTerrain];
  Entity* stagedNewTerrain[kTerrain] = {};
  std::uint8_t terrainKept[kTerrain] = {};
  std::uint32_t terrainCount = 0;
  EmitterSlot* committedEmitters = nullptr;
  EmitterSlot* stagedEmitters = nullptr;
  Emitter** stagedNewEmitters = nullptr;
  std::uint8_t* emitterKept = nullptr;
  std::uint32_t emitterCount = 0;
};

// Returns zero-filled memory, or null on failure. Constructors do not run, so a member default
// other than zero would not take effect here. The memory must go back through free, not delete.
template <typename T>
T* allocate(std::size_t count) {
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

}  // namespace

// State of one application's presentation. The storage arrays are allocated once and lent to the
// callbacks at each capture, while the list headers are rebuilt each time because a callback may
// overwrite them.
struct PresentationBridge {
  ApplicationContext* context = nullptr;
  // Emitters of a bridge without a renderer are made without GPU objects.
  ApplicationContext headless;
  r::PresentationFrameRecordV1 frame;
  r::CameraClipRecordV1 clip;
  r::CameraProjectionRecordV1 projection;
  r::CameraUpRecordV1 up;
  r::ShadowFocusRecordV1 focus;
  r::WorldUiRecordV1 worldUi;
  // Headers of the lists that travel on their own, outside the frame record. Each one carries its
  // own generation, which is compared with the frame's.
  r::PresentationListV1 lights, materials, resources, residency, dither, morph, particles, terrain;
  r::MeshRecord* meshStorage = nullptr;
  r::PaintCommandRecord* paintStorage = nullptr;
  r::TextRecord* textStorage = nullptr;
  r::InlineLabelRecord* labelStorage = nullptr;
  r::LightRecord* lightStorage = nullptr;
  r::MaterialRecord* materialStorage = nullptr;
  r::MeshResourceRecord* resourceStorage = nullptr;
  r::MeshResidencyRecord* residencyStorage = nullptr;
  r::LodDitherRecord* ditherStorage = nullptr;
  r::MeshMorphRecord* morphStorage = nullptr;
  r::ParticleEmitterRecord* emitterStorage = nullptr;
  r::BakedTerrainRecord* terrainStorage = nullptr;
  r::WorldUiPanelRecord* panelStorage = nullptr;
  r::PaintCommandRecord* panelPaintStorage = nullptr;
  r::TextRecord* panelTextStorage = nullptr;
  // The world panels staged for the renderer: the current batch stays
  // readable while the other one is staged.
  WorldUiBatch* worldUiBatches = nullptr;  // 2
  std::uint32_t currentWorldUiBatch = 0;
  // The translated lights live here and the frame receives pointers to them, so those pointers
  // show this bridge's latest translation and die with the bridge.
  NativeLight nativeLights[kLights];
  Scene* scene = nullptr;
  // Result of the last capture that succeeded. A running capture counts in pending, which is
  // copied here only at its end, so a refused capture leaves these numbers alone.
  PresentationSceneCounts counts;
  PresentationSceneCounts pending;
  std::uint64_t buildBudgetNanoseconds = kPresentationBuildBudgetNanoseconds;
};

namespace {

// Counts of the latest successful capture by whichever bridge made it; shared by the whole
// process.
PresentationSceneCounts g_last_counts;

// Rebuilds a list header around existing storage. The elements are not cleared, so whatever an
// earlier capture left there stays until a callback or the capture's own fill writes over it; only
// the count says how much is valid.
template <typename T>
void reset_list(r::PresentationListV1& list, T* storage, std::uint32_t capacity, std::uint32_t version = r::kVersion) {
  list = r::PresentationListV1{};
  list.version = version;
  list.data = storage;
  list.capacity = capacity;
}

template <typename T>
void reset_embedded(r::EmbeddedList& list, T* storage, std::uint32_t capacity) {
  list = r::EmbeddedList{};
  list.data = storage;
  list.capacity = capacity;
}

// Must run before the callbacks: it drops the previous capture's counts and generations and gives
// each list its storage and capacity again. The ownership check after the calls relies on exactly
// these pointers and limits.
void reset_records(PresentationBridge& bridge) {
  bridge.frame = r::PresentationFrameRecordV1{};
  reset_embedded(bridge.frame.meshes, bridge.meshStorage, kMeshes);
  reset_embedded(bridge.frame.paints, bridge.paintStorage, kPaints);
  reset_embedded(bridge.frame.texts, bridge.textStorage, kTexts);
  reset_embedded(bridge.frame.images, bridge.labelStorage, kImages);
  bridge.clip = r::CameraClipRecordV1{};
  bridge.projection = r::CameraProjectionRecordV1{};
  bridge.up = r::CameraUpRecordV1{};
  bridge.focus = r::ShadowFocusRecordV1{};
  bridge.worldUi = r::WorldUiRecordV1{};
  reset_embedded(bridge.worldUi.panels, bridge.panelStorage, kPanels);
  reset_embedded(bridge.worldUi.paints, bridge.panelPaintStorage, kPanelPaints);
  reset_embedded(bridge.worldUi.texts, bridge.panelTextStorage, kPanelTexts);
  reset_list(bridge.lights, bridge.lightStorage, kLights);
  reset_list(bridge.materials, bridge.materialStorage, kMeshes);
  reset_list(bridge.resources, bridge.resourceStorage, kMeshes);
  // Residency has a record version of its own, and residency_valid expects that one rather than
  // the common version.
  reset_list(bridge.residency, bridge.residencyStorage, kMeshes, r::kMeshResidencyVersion);
  reset_list(bridge.dither, bridge.ditherStorage, kMeshes);
  reset_list(bridge.morph, bridge.morphStorage, kMeshes);
  reset_list(bridge.particles, bridge.emitterStorage, kEmitters);
  reset_list(bridge.terrain, bridge.terrainStorage, kTerrain);
}

// Frees the arrays only. Entities and emitters still referenced from the slots are not destroyed,
// so a scene that may hold some must go through destroy_scene. It also accepts a half-built scene,
// since free ignores null.
void free_scene(Scene* scene) {
  if (scene == nullptr) return;
  std::free(scene->committed);
  std::free(scene->staged);
  std::free(scene->stagedNew);
  std::free(scene->kept);
  std::free(scene->deferred);
  std::free(scene->committedIndex);
  std::free(scene->currentIndex);
  std::free(scene->committedEmitters);
  std::free(scene->stagedEmitters);
  std::free(scene->stagedNewEmitters);
  std::free(scene->emitterKept);
  delete scene;
}

// Returns a complete scene or null. When a single array cannot be allocated, the others are
// released, so callers never see a partly usable scene.
Scene* create_scene() {
  auto* scene = new (std::nothrow) Scene{};
  if (scene == nullptr) return nullptr;
  scene->committed = allocate<MeshSlot>(kMeshes);
  scene->staged = allocate<MeshSlot>(kMeshes);
  scene->stagedNew = allocate<Entity*>(kMeshes);
  scene->kept = allocate<std::uint8_t>(kMeshes);
  scene->deferred = allocate<std::uint8_t>(kMeshes);
  scene->committedIndex = allocate<IndexEntry>(kMeshes);
  scene->currentIndex = allocate<IndexEntry>(kMeshes);
  scene->committedEmitters = allocate<EmitterSlot>(kEmitters);
  scene->stagedEmitters = allocate<EmitterSlot>(kEmitters);
  scene->stagedNewEmitters = allocate<Emitter*>(kEmitters);
  scene->emitterKept = allocate<std::uint8_t>(kEmitters);
  if (scene->committed == nullptr || scene->staged == nullptr || scene->stagedNew == nullptr ||
      scene->kept == nullptr || scene->deferred == nullptr || scene->committedIndex == nullptr || scene->currentIndex == nullptr ||
      scene->committedEmitters == nullptr || scene->stagedEmitters == nullptr || scene->stagedNewEmitters == nullptr ||
      scene->emitterKept == nullptr) {
    free_scene(scene);
    return nullptr;
  }
  return scene;
}

// Destroys the committed objects and then the arrays. Only the committed side is walked, because
// staged objects are either committed or destroyed before a reconcile ends. Emitters take their
// own context, as a bridge without a renderer made them with its headless one.
void destroy_scene(Scene* scene, ApplicationContext* context, ApplicationContext* emitterContext) {
  if (scene == nullptr) return;
  for (std::uint32_t i = 0; i < scene->committedCount; ++i) destroyEntity(context, scene->committed[i].entity);
  for (std::uint32_t i = 0; i < scene->terrainCount; ++i) destroyEntity(context, scene->committedTerrain[i].entity);
  for (std::uint32_t i = 0; i < scene->emitterCount; ++i) destroyEmitter(emitterContext, scene->committedEmitters[i].emitter);
  free_scene(scene);
}

// Accepts regular files only, so a directory of that name counts as missing. A symbolic link is
// followed and judged by its target.
bool file_exists(const char* path) {
  struct stat s;
  return ::stat(path, &s) == 0 && S_ISREG(s.st_mode);
}

// Resolves a locator into a path of at most 4096 bytes.
bool resolve_asset(const PresentationApplicationHost& host, const char* locator, std::uint32_t length, char* out) {
  // Returns true when a path was written, which does not mean the file exists; callers that care
  // test that with file_exists.
  if (!pr::validAssetBytes(locator, length)) return false;
  char text[r::kLocatorBytes + 1] = {};
  // The locator comes with a length, while the resolvers are given only a pointer to text, so it
  // is copied into a zero-filled buffer to get its terminator.
  std::memcpy(text, locator, length);
  constexpr char kGenerated[] = "generated/";
  // Locators under generated/ go to the artifact resolver alone. Without that resolver, or when it
  // returns 0 or less, they fail and never fall through to the asset lookup below.
  if (length >= sizeof kGenerated - 1 && std::memcmp(text, kGenerated, sizeof kGenerated - 1) == 0) {
    return host.resolveArtifact != nullptr && host.resolveArtifact(host.resolverContext, text, out, kPathBytes) > 0;
  }
  // Three outcomes: a positive result means the path was written, a negative one refuses the
  // locator, and 0, which also stands for a host without a resolver, falls back to the assets
  // directory.
  const int resolved = host.resolveAsset == nullptr ? 0 : host.resolveAsset(host.resolverContext, text, out, kPathBytes);
  if (resolved > 0) return true;
  if (resolved < 0) return false;
  // A locator that already starts with assets/ is not prefixed a second time but fails. In the
  // fallback, models/rock.glb becomes assets/models/rock.glb, while assets/rock.glb is refused.
  if (length >= 7 && std::memcmp(text, "assets/", 7) == 0) return false;
  std::snprintf(out, kPathBytes, "assets/%s", text);
  return true;
}

// Calls the table entry at a byte offset. An empty entry yields the unsupported status instead of
// a jump through null; callers accept only a status of 0.
std::uint32_t call(const void* table, std::size_t slot, void* application, void* record) {
  const auto function = b::load_function<RecordCallback>(table, slot);
  if (function == nullptr) return qorv_entry_abi::status::kUnsupported;
  return function(application, record);
}

// The table's own size is tested before the slot is read, so a shorter table is never read past
// its end. A pointer takes 8 bytes: a slot at offset 120 needs a table of at least 128 bytes.
bool optional_slot(const void* table, std::uint32_t tableSize, std::size_t slot) {
  return tableSize >= slot + 8 && b::load_pointer(table, slot) != nullptr;
}

// Verdicts of the per-mesh lists against the frame's meshes.
bool mesh_list_header(const r::PresentationListV1& list, std::uint32_t version, const PresentationBridge& bridge,
                      const void* storage) {
  // The callback had write access to this header, so version, size, pointer and capacity are
  // compared again with what the reset wrote. The list must have one entry per mesh and belong to
  // the frame's generation. The validators need this to hold before they index the storage.
  const std::uint32_t meshes = bridge.frame.meshes.count;
  return list.version == version && list.size == sizeof(r::PresentationListV1) &&
         list.generation == bridge.frame.generation && list.count == meshes && list.required == meshes &&
         list.data == storage && list.capacity == kMeshes;
}

// Checks that residency, resource and mesh records agree entry by entry: position i must name the
// same mesh in all three lists.
bool residency_valid(const PresentationBridge& bridge) {
  if (!mesh_list_header(bridge.residency, r::kMeshResidencyVersion, bridge, bridge.residencyStorage)) return false;
  if (bridge.resources.generation != bridge.frame.generation || bridge.resources.count != bridge.frame.meshes.count ||
      bridge.resources.required != bridge.frame.meshes.count) {
    return false;
  }
  for (std::uint32_t i = 0; i < bridge.frame.meshes.count; ++i) {
    const r::MeshResidencyRecord& e = bridge.residencyStorage[i];
    const r::MeshResourceRecord& s = bridge.resourceStorage[i];
    if (e.identity != bridge.meshStorage[i].identity || e.identity != s.identity) return false;
    // A slot number of 0 can belong to a real handle, so a handle counts as given when any of its
    // three parts is set, but needs a nonzero identity and generation to be accepted.
    const bool reduced = e.reduced.identity != 0 || e.reduced.slot != 0 || e.reduced.generation != 0;
    // The reduced and coarse levels come as a pair. Giving one without the other is refused, so
    // later code may test the reduced handle alone to know about both.
    if (reduced) {
      if (e.reduced.identity == 0 || e.reduced.generation == 0 || e.coarse.identity == 0 || e.coarse.generation == 0) {
        return false;
      }
    } else if (e.coarse.identity != 0 || e.coarse.slot != 0 || e.coarse.generation != 0) {
      return false;
    }
    // A resident mesh needs a full handle and may not also ask for a fallback or for level files;
    // those belong to the path that reads models from disk. A mesh that is not resident must leave
    // its handles empty.
    if (s.flags & r::resource_flag::kResident) {
      if (e.full.identity == 0 || e.full.generation == 0 ||
          (s.flags & (r::resource_flag::kFallback | r::resource_flag::kLevels)) != 0) {
        return false;
      }
    } else if (e.full != r::ResidentHandle{} || reduced) {
      return false;
    }
  }
  return true;
}

// Keeps the dither list in step with the materials: a nonzero state and the material's dither flag
// must appear together. For an application without the dither slot the capture fills in default
// entries, and they pass through this same check.
bool dither_valid(const PresentationBridge& bridge) {
  if (!mesh_list_header(bridge.dither, r::kVersion, bridge, bridge.ditherStorage)) return false;
  if (bridge.materials.generation != bridge.frame.generation || bridge.materials.count != bridge.frame.meshes.count) {
    return false;
  }
  for (std::uint32_t i = 0; i < bridge.frame.meshes.count; ++i) {
    const r::LodDitherRecord& d = bridge.ditherStorage[i];
    const r::MaterialRecord& m = bridge.materialStorage[i];
    if (d.identity == 0 || d.identity != bridge.meshStorage[i].identity || d.identity != m.identity) return false;
    // The negated isfinite test is needed, as a NaN fade would pass both range comparisons.
    if (d.state > 2 || !std::isfinite(d.fade) || d.fade < 0.0f || d.fade > 1.0f) return false;
    if ((d.state != 0) != ((m.flags & r::material_flag::kDither) != 0)) return false;
    if (d.state == 0 && d.fade != 0.0f) return false;
  }
  return true;
}

// Ties each morph record to its mesh, material and resource. This looks at the records alone;
// whether the model really has the requested target is tested by morph_check, once the entities
// exist.
bool morph_valid(const PresentationBridge& bridge) {
  if (!mesh_list_header(bridge.morph, r::kVersion, bridge, bridge.morphStorage)) return false;
  const std::uint32_t meshes = bridge.frame.meshes.count;
  if (bridge.materials.generation != bridge.frame.generation || bridge.materials.count != meshes ||
      bridge.resources.generation != bridge.frame.generation || bridge.resources.count != meshes ||
      bridge.resources.required != meshes) {
    return false;
  }
  for (std::uint32_t i = 0; i < meshes; ++i) {
    const r::MeshMorphRecord& m = bridge.morphStorage[i];
    const std::uint64_t id = bridge.meshStorage[i].identity;
    if (m.identity == 0 || m.identity != id || m.identity != bridge.materialStorage[i].identity ||
        m.identity != bridge.resourceStorage[i].identity) {
      return false;
    }
    // Target 0 means no morph, and then both the material flag and the weight must be off as well.
    // A nonzero target needs the flag and is refused on an attachment.
    if (m.target > 65536 || !std::isfinite(m.weight) || m.weight < 0.0f || m.weight > 1.0f) return false;
    const bool flagged = (bridge.materialStorage[i].flags & r::material_flag::kMorph) != 0;
    if (m.target != 0) {
      if (!flagged || (bridge.resourceStorage[i].flags & r::resource_flag::kAttachment) != 0) return false;
    } else if (flagged || m.weight != 0.0f) {
      return false;
    }
  }
  return true;
}

// ---- Mesh staging and commit ------------------------------------------------------

struct Reconcile {
  // One object serves one capture. Its run() validates, stages meshes, terrain and emitters, tests
  // that the result fits the frame, and only then commits. A stage that fails undoes its own new
  // objects, and run() undoes those of the stages before it.
  PresentationBridge& bridge;
  const PresentationApplicationHost& host;
  ApplicationFrame& frame;
  bool append;
  Scene& scene;
  ApplicationContext* context;
  std::uint32_t meshCount = 0;
  // Number of meshes that will be listed in the frame on their own. Attachments are left out,
  // being drawn through their parent, and so are hidden and deferred meshes.
  std::uint32_t stagedMeshEntities = 0;
  std::uint32_t stagedTerrainVisible = 0;
  // Path buffers shared by all meshes, one for each level of detail. The model paths in a create
  // info point into them, so they hold good only until the next mesh is staged.
  char path[kEntityLevels][kPathBytes] = {};
  char emitterPaths[4][kPathBytes] = {};  // compute, vertex, fragment, texture
  // When this capture began its costly building (none yet: negative).
  std::int64_t buildStart = -1;

  // Whether this capture may build one more costly renderer object: a model
  // read from its file and uploaded, or an emitter. Each waits on the device
  // on this thread, and a new arena brings dozens at once, which a starved
  // device once took many seconds to build in a single capture. The first
  // is always built, so that every capture makes progress; the others only
  // while the capture's building has taken less than the bridge's budget.
  // What is left is built by the captures that follow.
  bool may_build() {
    // If the clock cannot be read, the budget does not apply and building goes on.
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return true;
    const std::int64_t ns = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    // The first call starts the clock and always allows the build. Meshes are staged before
    // emitters and share this start, so a capture that spent its budget on models leaves new
    // emitters for later. With a budget of 0 exactly one costly object is built for each capture.
    if (buildStart < 0) {
      buildStart = ns;
      return true;
    }
    return static_cast<std::uint64_t>(std::max<std::int64_t>(ns - buildStart, 0)) < bridge.buildBudgetNanoseconds;
  }

  // Whether each of the entity's model files is already loaded.
  static bool models_loaded(const EntityCreateInfo& info) {
    // Null paths are skipped, so an entity without any model counts as loaded and is not held back
    // by the budget.
    for (const char* model : info.modelPaths) {
      if (model != nullptr && getRenderResources(model) == nullptr) return false;
    }
    return true;
  }

  // Returns null when the application's entry table is too small to contain the resolve slot. The
  // size is read from byte 4 of the table before the slot itself is touched.
  ResolveResidency resolver() const {
    if (b::load_u32(host.entry, 4) < qorv_entry_abi::entry_table::kSize) return nullptr;
    return b::load_function<ResolveResidency>(host.entry, qorv_entry_abi::entry_table::kResolveResidency);
  }

  // Binary search, which is only correct while the index is sorted by identity; stage_meshes sorts
  // it and refuses duplicates, so there is at most one match.
  const IndexEntry* find(const IndexEntry* index, std::uint32_t count, std::uint64_t identity) const {
    const IndexEntry* end = index + count;
    const IndexEntry* at = std::lower_bound(index, end, identity,
                                            [](const IndexEntry& e, std::uint64_t id) { return e.identity < id; });
    return at != end && at->identity == identity ? at : nullptr;
  }

  // Undoes the first count staged meshes. Slots that reuse a committed entity have null in
  // stagedNew, so only their staged copy of the pointer is cleared and the committed scene keeps
  // the entity.
  void destroy_staged(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      destroyEntity(context, scene.stagedNew[i]);
      scene.stagedNew[i] = nullptr;
      scene.staged[i].entity = nullptr;
    }
  }

  void destroy_staged_terrain(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      destroyEntity(context, scene.stagedNewTerrain[i]);
      scene.stagedNewTerrain[i] = nullptr;
      scene.stagedTerrain[i].entity = nullptr;
    }
  }

  // The render resources an earlier entity holds for `handle`, or null.
  RenderResources* find_adapter(const r::ResidentHandle& handle, std::uint32_t before) const {
    // Looks first among the meshes already staged by this capture and then among the committed
    // ones. Sharing what an entity already holds spares a second adapter for the same handle.
    if (handle.identity == 0 || handle.generation == 0) return nullptr;
    const auto search = [&](const MeshSlot& slot) -> RenderResources* {
      if (slot.entity == nullptr) return nullptr;
      const r::ResidentHandle* levels[3] = {&slot.residency.full, &slot.residency.reduced, &slot.residency.coarse};
      for (std::uint32_t l = 0; l < kEntityLevels; ++l) {
        // A match needs both an equal handle and a loaded resource at the same level, because the
        // slot records handles separately from what its entity holds.
        if (*levels[l] == handle && slot.entity->resources[l] != nullptr) return slot.entity->resources[l];
      }
      return nullptr;
    };
    for (std::uint32_t i = 0; i < before; ++i) {
      if (RenderResources* found = search(scene.staged[i])) return found;
    }
    for (std::uint32_t i = 0; i < scene.committedCount; ++i) {
      if (RenderResources* found = search(scene.committed[i])) return found;
    }
    return nullptr;
  }

  // Returns resources for the handle with a reference for the caller. Resources already held by an
  // entity are retained once more; otherwise the application is asked to produce them through the
  // resident render interface.
  RenderResources* resident_adapter(const r::ResidentHandle& handle, std::uint32_t before) const {
    if (RenderResources* found = find_adapter(handle, before)) {
      return retainResidentRenderResources(found) ? found : nullptr;
    }
    const ResolveResidency resolve = resolver();
    if (resolve == nullptr) return nullptr;
    void* out = nullptr;
    // A status of 0 with nothing written to out is treated as a failure too.
    if (resolve(host.application, handle.identity, handle.slot, handle.generation, qorvResidentRenderApiV1(), &out) !=
            0 ||
        out == nullptr) {
      return nullptr;
    }
    return static_cast<RenderResources*>(out);
  }

  // The mesh's entity, or null: refused, or (`waits` set) a model to read
  // from its file that this capture's budget leaves to a later one.
  Entity* create_mesh_entity(std::uint32_t i, MeshSlot& slot, bool& waits) {
    const r::MeshRecord& m = bridge.meshStorage[i];
    const r::MaterialRecord& material = bridge.materialStorage[i];
    const r::MeshResourceRecord& s = bridge.resourceStorage[i];
    const r::MeshResidencyRecord& residency = bridge.residencyStorage[i];
    // Position, rotation, scale, class and effect go in before creation so that the new entity
    // starts with them. The later per-frame pass writes them again from the same records.
    EntityCreateInfo info;
    std::copy(m.position, m.position + 3, info.position);
    std::copy(m.rotation, m.rotation + 4, info.rotation);
    std::copy(m.scale, m.scale + 3, info.scale);
    info.lodClass = material.lodClass;
    if (material.flags & r::material_flag::kEffectBlock1) {
      info.effect.kind = material.effectKind;
      std::copy(material.effect, material.effect + 4, info.effect.color);
      info.effect.size = material.effect[4];
      info.effect.length = material.effect[5];
    }
    slot.fallbackInUse = 0;
    // A mesh with an empty component mask and effect block 1 is pure effect. It needs no model
    // file, so path lookup is skipped and it may have no resources.
    const bool modelless = s.componentMask == 0 && (material.flags & r::material_flag::kEffectBlock1) != 0;
    if (s.flags & r::resource_flag::kResident) {
      RenderResources* levels[kEntityLevels] = {};
      levels[0] = resident_adapter(residency.full, i);
      if (levels[0] == nullptr) return nullptr;
      bool ok = true;
      if (residency.reduced.identity != 0) {
        // Handles can coincide between levels, and each level's pointer is counted separately. If
        // reduced equals full, for example, the same resources are retained a second time instead
        // of being resolved again.
        levels[1] = residency.reduced == residency.full ? levels[0] : nullptr;
        if (levels[1] != nullptr) {
          ok = retainResidentRenderResources(levels[1]);
        } else {
          levels[1] = resident_adapter(residency.reduced, i);
        }
        // The coarse level is compared with both finer ones before it is looked up. If it matches
        // neither, resident_adapter supplies it along with its reference.
        if (residency.coarse == residency.full) {
          levels[2] = levels[0];
        } else if (residency.coarse == residency.reduced) {
          levels[2] = levels[1];
        }
        if (levels[2] != nullptr) {
          ok = ok && retainResidentRenderResources(levels[2]);
        } else {
          levels[2] = resident_adapter(residency.coarse, i);
        }
        ok = ok && levels[1] != nullptr && levels[2] != nullptr;
      }
      Entity* entity = ok ? createEntity(context, &info) : nullptr;
      if (entity == nullptr) {
        for (RenderResources* level : levels) {
          if (level != nullptr) releaseResidentRenderResources(level);
        }
        return nullptr;
      }
      // From here on the entity carries the level pointers, and find_adapter can hand them to
      // later meshes that name the same handles.
      std::copy(levels, levels + kEntityLevels, entity->resources);
      const RenderResources* full = levels[0];
      // The entity gets its own copy of the bounds instead of pointing into shared resources. If
      // that allocation fails, the entity is still returned, without copied bounds.
      if (full->bounds != nullptr && full->boundsCount > 0) {
        entity->bounds = new (std::nothrow) RenderBoundsRecord[full->boundsCount];
        if (entity->bounds != nullptr) {
          std::copy(full->bounds, full->bounds + full->boundsCount, entity->bounds);
          entity->boundsCount = static_cast<std::int32_t>(std::min<std::uint32_t>(full->boundsCount, 0x7FFF'FFFF));
        }
      }
      setEntityRenderComponentMask(entity, s.componentMask);
      return entity;
    }
    if (!modelless) {
      // Only glTF models are read from files here; baked terrain and compiled
      // models reach the renderer through residency alone. Such a mesh that is
      // not resident yet draws its fallback, or nothing until its lease comes.
      const bool readable = pr::fileModelLocator(m.locator, m.locatorLength);
      // A locator that cannot be turned into a path refuses the mesh, and with it the capture. A
      // resolved path whose file is missing is handled more gently below.
      if (readable && !resolve_asset(host, m.locator, m.locatorLength, path[0])) {
        std::fprintf(stderr, "[asset-error] phase=mesh-resolve id=%llu asset=%.*s\n",
                     static_cast<unsigned long long>(m.identity), static_cast<int>(m.locatorLength), m.locator);
        return nullptr;
      }
      const char* full = path[0];
      // Both an unreadable kind of locator and a missing file end up here. With a fallback, its
      // model is used; without one, a missing file keeps its path, while a locator of another kind
      // leaves the path null so that nothing is read.
      if (!readable || !file_exists(path[0])) {
        if ((s.flags & r::resource_flag::kFallback) == 0) {
          std::fprintf(stderr,
                       readable ? "[asset-warning] phase=mesh-missing id=%llu asset=%.*s\n"
                                : "[asset-warning] phase=mesh-not-resident id=%llu asset=%.*s\n",
                       static_cast<unsigned long long>(m.identity), static_cast<int>(m.locatorLength), m.locator);
          if (!readable) full = nullptr;
        } else {
          // This writes into the same buffer that full already points to, so full names the
          // fallback from here on without being assigned again.
          if (!resolve_asset(host, s.fallback, s.fallbackLength, path[0])) {
            std::fprintf(stderr, "[asset-error] phase=mesh-fallback-resolve id=%llu primary=%.*s fallback=%.*s\n",
                         static_cast<unsigned long long>(m.identity), static_cast<int>(m.locatorLength), m.locator,
                         static_cast<int>(s.fallbackLength), s.fallback);
            return nullptr;
          }
          std::fprintf(stderr,
                       file_exists(path[0]) ? "[asset-warning] phase=mesh-fallback id=%llu primary=%.*s fallback=%.*s\n"
                                            : "[asset-error] phase=mesh-fallback-missing id=%llu primary=%.*s "
                                              "fallback=%.*s\n",
                       static_cast<unsigned long long>(m.identity), static_cast<int>(m.locatorLength), m.locator,
                       static_cast<int>(s.fallbackLength), s.fallback);
          // The fallback model has its own scale, which replaces the mesh's. The flag set next
          // makes apply_mesh repeat that choice in the captures that follow.
          std::copy(s.fallbackScale, s.fallbackScale + 3, info.scale);
          slot.fallbackInUse = 1;
        }
      }
      info.modelPaths[0] = full;
      if (full != nullptr && (s.flags & r::resource_flag::kLevels)) {
        // The two coarser levels are used together or not at all. If one has the wrong kind of
        // locator, cannot be resolved or is missing on disk, the mesh still draws, with the full
        // model alone.
        const bool levels = pr::fileModelLocator(s.reduced, s.reducedLength) &&
                            pr::fileModelLocator(s.coarse, s.coarseLength) &&
                            resolve_asset(host, s.reduced, s.reducedLength, path[1]) &&
                            resolve_asset(host, s.coarse, s.coarseLength, path[2]) && file_exists(path[1]) &&
                            file_exists(path[2]);
        if (levels) {
          info.modelPaths[1] = path[1];
          info.modelPaths[2] = path[2];
        } else {
          std::fprintf(stderr, "[asset-warning] phase=lod-fallback id=%llu full=%.*s reduced=%.*s coarse=%.*s\n",
                       static_cast<unsigned long long>(m.identity), static_cast<int>(m.locatorLength), m.locator,
                       static_cast<int>(s.reducedLength), s.reduced, static_cast<int>(s.coarseLength), s.coarse);
        }
      }
    }
    // The budget is asked only when a model still has to be read. The order of the test matters,
    // since the first call to may_build starts the clock; loaded models and pure effects must not
    // start it. Resident meshes returned earlier and are never put off.
    if (!models_loaded(info) && !may_build()) {
      waits = true;
      return nullptr;
    }
    Entity* entity = createEntity(context, &info);
    if (entity == nullptr) return nullptr;
    // Reached only for a newly created entity, so an explosion event goes out once, not again in
    // each capture that reuses the entity. A file model that produced no resources submits
    // nothing.
    if (entity->resources[0] != nullptr || modelless) {
      setEntityRenderComponentMask(entity, s.componentMask);
      submit_explosion(m, material);
    }
    return entity;
  }

  // A new entity of effect kinds 9 to 12 is an explosion event of profile
  // kind - 9: the mesh's position, velocity and x scale (the radius), the
  // block's first three values (the direction) and its fourth and fifth as
  // the two halves of the seed.
  void submit_explosion(const r::MeshRecord& m, const r::MaterialRecord& material) {
    // A bridge without a renderer, or a context without an explosion renderer, skips the event
    // quietly.
    if ((material.flags & r::material_flag::kEffectBlock1) == 0 || material.effectKind < 9 ||
        material.effectKind > 12 || context == nullptr || context->explosionRenderer == nullptr) {
      return;
    }
    ExplosionFxEvent event;
    std::copy(m.position, m.position + 3, event.position);
    std::copy(m.velocity, m.velocity + 3, event.velocity);
    std::copy(material.effect, material.effect + 3, event.direction);
    event.radius = m.scale[0];
    // Each half keeps its low 16 bits. Values 4660.0 and 1.0 give 0x1234 and 0x0001, which join to
    // the seed 0x00011234. Kind 11 would be submitted with profile 2.
    const std::uint32_t low = veva_varu::numeric::f32_to_u32_saturating(material.effect[3]) & 0xFFFFu;
    const std::uint32_t high = veva_varu::numeric::f32_to_u32_saturating(material.effect[4]) & 0xFFFFu;
    event.seed = low | (high << 16);
    submitExplosionFxEvent(context->explosionRenderer, static_cast<std::uint32_t>(material.effectKind - 9), &event);
  }

  // Tells whether a committed entity can stand for the new records. Transform, visibility,
  // material and an attachment's offset are left out on purpose of the test's use: they are
  // applied at each commit and need no new entity. A changed parent or attachment slot does
  // rebuild it.
  static bool same_inputs(const MeshSlot& slot, const r::MeshRecord& m, const r::MeshResourceRecord& s,
                          const r::MeshResidencyRecord& residency) {
    const r::MeshResourceRecord& c = slot.resource;
    return slot.residency.full == residency.full && slot.residency.reduced == residency.reduced &&
           slot.residency.coarse == residency.coarse && slot.locatorLength == m.locatorLength &&
           std::memcmp(slot.locator, m.locator, m.locatorLength) == 0 && c.flags == s.flags &&
           c.componentMask == s.componentMask && c.parent == s.parent && c.slot == s.slot &&
           std::memcmp(c.fallbackScale, s.fallbackScale, sizeof c.fallbackScale) == 0 &&
           c.fallbackLength == s.fallbackLength && c.reducedLength == s.reducedLength &&
           c.coarseLength == s.coarseLength && std::memcmp(c.fallback, s.fallback, r::kLocatorBytes) == 0 &&
           std::memcmp(c.reduced, s.reduced, r::kLocatorBytes) == 0 &&
           std::memcmp(c.coarse, s.coarse, r::kLocatorBytes) == 0;
  }

  bool stage_meshes() {
    // The flags are cleared over the full capacity, not just the current count, because kept is
    // indexed by committed slots and the previous scene may have been larger than this one.
    std::memset(scene.kept, 0, kMeshes);
    std::memset(scene.deferred, 0, kMeshes);
    std::fill(scene.stagedNew, scene.stagedNew + kMeshes, nullptr);
    stagedMeshEntities = 0;
    // The index has to be complete before any mesh is staged, since an attachment may come before
    // its parent in the application's order.
    for (std::uint32_t i = 0; i < meshCount; ++i) scene.currentIndex[i] = {bridge.meshStorage[i].identity, i};
    std::sort(scene.currentIndex, scene.currentIndex + meshCount,
              [](const IndexEntry& a, const IndexEntry& c) { return a.identity < c.identity; });
    // After sorting, equal identities lie side by side, so comparing neighbours finds all
    // duplicates. With two meshes of one identity, matching against the committed scene would be
    // ambiguous.
    for (std::uint32_t i = 1; i < meshCount; ++i) {
      if (scene.currentIndex[i].identity == scene.currentIndex[i - 1].identity) return false;
    }
    for (std::uint32_t i = 0; i < meshCount; ++i) {
      if (!stage_mesh(i)) {
        // Meshes before i are undone here. Mesh i itself left nothing in stagedNew, because it is
        // recorded there only after its creation succeeded.
        destroy_staged(i);
        return false;
      }
    }
    return true;
  }

  bool stage_mesh(std::uint32_t i) {
    const r::MeshRecord& m = bridge.meshStorage[i];
    const r::MaterialRecord& material = bridge.materialStorage[i];
    const r::MeshResourceRecord& s = bridge.resourceStorage[i];
    const r::MeshResidencyRecord& residency = bridge.residencyStorage[i];
    // With a null table and output, only the status of resolve is used. The test runs for reused
    // and hidden meshes as well, so a handle that no longer resolves refuses the capture even if
    // its entity already exists.
    if (s.flags & r::resource_flag::kResident) {
      const ResolveResidency resolve = resolver();
      if (resolve == nullptr) return false;
      if (resolve(host.application, residency.full.identity, residency.full.slot, residency.full.generation, nullptr,
                  nullptr) != 0) {
        return false;
      }
      if (residency.reduced.identity != 0) {
        for (const r::ResidentHandle* h : {&residency.reduced, &residency.coarse}) {
          if (resolve(host.application, h->identity, h->slot, h->generation, nullptr, nullptr) != 0) return false;
        }
      }
    }
    // The records are checked before locatorLength serves as a length for comparing and copying
    // below.
    if (!pr::meshRecordValid(m) || material.identity != m.identity || !pr::materialRecordValid(material) ||
        !pr::resourceRecordValid(s, m.identity)) {
      return false;
    }
    bool visible = m.visible == 1;
    const bool attachment = (s.flags & r::resource_flag::kAttachment) != 0;
    if (attachment) {
      // An attachment needs a parent within this capture, and the parent may not be an attachment
      // itself, so nesting is one level deep. That also rules out a mesh being its own parent.
      const IndexEntry* parent = find(scene.currentIndex, meshCount, s.parent);
      if (parent == nullptr ||
          (bridge.resourceStorage[parent->slot].flags & r::resource_flag::kAttachment) != 0) {
        return false;
      }
      visible = visible && bridge.meshStorage[parent->slot].visible == 1;
    }
    MeshSlot& slot = scene.staged[i];
    const IndexEntry* committed = find(scene.committedIndex, scene.committedCount, m.identity);
    if (committed != nullptr) {
      const MeshSlot& old = scene.committed[committed->slot];
      // A hidden mesh with unchanged inputs keeps its entity, so showing it again costs nothing. A
      // visible mesh whose old slot has no entity, because it was hidden or deferred until now,
      // does not match and goes on to creation.
      if ((m.visible == 0 || old.entity != nullptr) && same_inputs(old, m, s, residency)) {
        slot = old;
        // This mark keeps commit_meshes from destroying the entity that the staged slot now
        // shares.
        scene.kept[committed->slot] = 1;
        if (slot.entity != nullptr) ++bridge.pending.reused;
        if (visible && !attachment) ++stagedMeshEntities;
        return true;
      }
    }
    // The slot still holds data from an earlier capture and is cleared first, so neither an old
    // entity pointer nor the end of a longer locator survives.
    slot = MeshSlot{};
    slot.identity = m.identity;
    slot.locatorLength = m.locatorLength;
    std::memcpy(slot.locator, m.locator, m.locatorLength);
    slot.resource = s;
    slot.residency = residency;
    if (m.visible == 1) {
      bool waits = false;
      slot.entity = create_mesh_entity(i, slot, waits);
      // Waiting counts as success. The slot is committed without an entity, so the next capture
      // finds nothing to reuse and tries to build it again. It is not added to stagedMeshEntities,
      // since it will not appear in the frame.
      if (waits) {
        // Drawn from a later capture on; nothing of it in this one's view.
        scene.deferred[i] = 1;
        ++bridge.pending.deferred;
        return true;
      }
      if (slot.entity == nullptr) return false;
      // Only now is the entity registered for undoing, and commit_meshes later uses the same entry
      // to tell new attachments from old ones.
      scene.stagedNew[i] = slot.entity;
      ++bridge.pending.created;
    }
    if (visible && !attachment) ++stagedMeshEntities;
    return true;
  }

  // Needs the staged entities, because the number of active morph targets is known only from
  // loaded resources. Deferred meshes are passed over, having nothing to ask yet.
  bool morph_check() {
    for (std::uint32_t i = 0; i < meshCount; ++i) {
      const std::uint32_t target = bridge.morphStorage[i].target;
      if (target == 0 || scene.deferred[i] != 0) continue;
      const MeshSlot& slot = scene.staged[i];
      if (slot.entity == nullptr || slot.fallbackInUse != 0 || slot.entity->resources[0] == nullptr) return false;
      const std::uint32_t available = slot.entity->resources[0]->activeMorphCount;
      // Targets count from 1: target 3 needs at least three active targets in the full model. A
      // fallback model never satisfies a morph request.
      if (available < target || available > 65536) return false;
    }
    return true;
  }

  // Copies pointers, not the arrays behind them. The info is therefore usable only while the
  // application's terrain data stays in place, and is consumed right after being built.
  static BakedTerrainInfo terrain_info(const r::BakedTerrainRecord& t) {
    BakedTerrainInfo info;
    info.digest = t.digest;
    info.originX = t.origin[0];
    info.originZ = t.origin[1];
    info.cellSize = t.cellSpacing;
    info.columns = t.columns;
    info.rows = t.rows;
    info.minimumHeight = t.minHeight;
    info.maximumHeight = t.maxHeight;
    info.heights = t.heights;
    info.normalX = t.normalX;
    info.normalY = t.normalY;
    info.normalZ = t.normalZ;
    info.indices = t.indices;
    info.materialMode = t.sourceKind;
    info.materialData = t.source;
    info.materialDataLength = t.sourceLength;
    info.gridSpacing = t.detailSpacing;
    info.gridColumns = t.detailDimensions[0];
    info.gridRows = t.detailDimensions[1];
    info.gridData = t.detail;
    info.gridDataLength = t.detailLength;
    info.vertexCount = t.vertexCount;
    info.indexCount = t.indexCount;
    return info;
  }

  bool stage_terrain() {
    std::memset(scene.terrainKept, 0, sizeof scene.terrainKept);
    std::fill(scene.stagedNewTerrain, scene.stagedNewTerrain + kTerrain, nullptr);
    stagedTerrainVisible = 0;
    const std::uint32_t count = bridge.terrain.count;
    for (std::uint32_t j = 0; j < count; ++j) {
      const r::BakedTerrainRecord& t = bridge.terrainStorage[j];
      bool ok = pr::terrainRecordValid(t);
      // Compares with each earlier record, which is cheap for the small terrain list and keeps
      // identities unique within a capture.
      for (std::uint32_t k = 0; ok && k < j; ++k) ok = bridge.terrainStorage[k].identity != t.identity;
      if (!ok) {
        destroy_staged_terrain(j);
        return false;
      }
      TerrainSlot& slot = scene.stagedTerrain[j];
      // The value kTerrain lies one past the last slot and stands for no match.
      std::uint32_t reused = kTerrain;
      for (std::uint32_t k = 0; k < scene.terrainCount; ++k) {
        const TerrainSlot& old = scene.committedTerrain[k];
        // The digest stands in for comparing heights, normals and indices: equal identity and
        // digest reuse the entity without looking at the arrays. All 65 bytes are compared, just
        // as many as are stored.
        if (old.identity == t.identity && std::memcmp(old.digest, t.digest, 65) == 0) reused = k;
      }
      if (reused != kTerrain) {
        slot = scene.committedTerrain[reused];
        scene.terrainKept[reused] = 1;
        ++bridge.pending.reused;
      } else {
        EntityCreateInfo info;
        info.lodClass = 2;
        Entity* entity = createEntity(context, &info);
        const BakedTerrainInfo terrain = terrain_info(t);
        // On failure the entity made for this piece is destroyed directly, as it is not yet in
        // stagedNewTerrain; the pieces before it are undone by the helper.
        if (entity == nullptr || !configureEntityBakedTerrainPresentation(context, entity, &terrain)) {
          destroyEntity(context, entity);
          destroy_staged_terrain(j);
          return false;
        }
        scene.stagedNewTerrain[j] = entity;
        slot = TerrainSlot{};
        slot.identity = t.identity;
        std::memcpy(slot.digest, t.digest, 65);
        slot.entity = entity;
        ++bridge.pending.created;
      }
      // Hidden terrain keeps its entity and slot but takes no place in the frame.
      if (t.visible == 1) ++stagedTerrainVisible;
    }
    return true;
  }

  void destroy_staged_emitters(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      destroyEmitter(emitter_context(), scene.stagedNewEmitters[i]);
      scene.stagedNewEmitters[i] = nullptr;
      scene.stagedEmitters[i].emitter = nullptr;
    }
  }

  // Whether a committed emitter can stand for the record: the same
  // programs, texture, counts, styles, thruster frames, lifetime,
  // acceleration and velocity range.
  static bool same_creation(const r::ParticleEmitterRecord& a, const r::ParticleEmitterRecord& b) {
    const auto same_text = [](std::uint32_t n, const char* x, std::uint32_t m, const char* y) {
      return n == m && std::memcmp(x, y, n) == 0;
    };
    // Lists what is fixed when an emitter is made. Position, rotation, scale, spawn rate and
    // bounds, state words and control mask are missing because they are updated on the living
    // emitter at each commit; a change in them must not restart it.
    return same_text(a.computeLength, a.compute, b.computeLength, b.compute) &&
           same_text(a.vertexLength, a.vertex, b.vertexLength, b.vertex) &&
           same_text(a.fragmentLength, a.fragment, b.fragmentLength, b.fragment) &&
           same_text(a.textureLength, a.texture, b.textureLength, b.texture) && a.capacity == b.capacity &&
           a.secondCount == b.secondCount && a.styles[0] == b.styles[0] && a.styles[1] == b.styles[1] &&
           a.thrusterFrameCount == b.thrusterFrameCount &&
           std::memcmp(a.frames, b.frames, sizeof(r::ThrusterFrameRecord) * a.thrusterFrameCount) == 0 &&
           std::memcmp(&a.lifetime, &b.lifetime, sizeof a.lifetime) == 0 &&
           std::memcmp(a.acceleration, b.acceleration, sizeof a.acceleration) == 0 &&
           std::memcmp(a.velocityMin, b.velocityMin, sizeof a.velocityMin) == 0 &&
           std::memcmp(a.velocityMax, b.velocityMax, sizeof a.velocityMax) == 0;
  }

  // Creation and destruction must both go through this, so that an emitter is destroyed with the
  // context it was made with.
  ApplicationContext* emitter_context() { return context != nullptr ? context : &bridge.headless; }

  Emitter* create_emitter(const r::ParticleEmitterRecord& e) {
    // The three programs are required, whereas an empty texture locator means an emitter without a
    // texture. A failed lookup refuses the emitter and with it the capture.
    if (!resolve_asset(host, e.compute, e.computeLength, emitterPaths[0]) ||
        !resolve_asset(host, e.vertex, e.vertexLength, emitterPaths[1]) ||
        !resolve_asset(host, e.fragment, e.fragmentLength, emitterPaths[2]) ||
        (e.textureLength != 0 && !resolve_asset(host, e.texture, e.textureLength, emitterPaths[3]))) {
      return nullptr;
    }
    EmitterCreateInfo info;
    info.texturePath = e.textureLength != 0 ? emitterPaths[3] : nullptr;
    for (int k = 0; k < 3; ++k) {
      info.position[k] = e.position[k];
      info.scale[k] = e.scale[k];
      info.acceleration[k] = e.acceleration[k];
      info.spawnMin[k] = e.spawnMin[k];
      info.spawnMax[k] = e.spawnMax[k];
      info.velocityMin[k] = e.velocityMin[k];
      info.velocityMax[k] = e.velocityMax[k];
    }
    info.capacity = e.capacity;
    info.spawnCount = e.secondCount;
    info.lifetime = e.lifetime;
    info.spawnRate = e.spawnRate;
    info.computeShaderPath = emitterPaths[0];
    info.vertexShaderPath = emitterPaths[1];
    info.fragmentShaderPath = emitterPaths[2];
    info.graphicsStyle[0] = e.styles[0];
    info.graphicsStyle[1] = e.styles[1];
    Emitter* emitter = createEmitter(emitter_context(), &info);
    if (emitter == nullptr) return nullptr;
    // The state that the create info does not carry is set afterwards, and the reset comes last,
    // when orientation, state and thruster frames are in place.
    setEmitterOrientation(emitter, e.rotation[0], e.rotation[1], e.rotation[2], e.rotation[3]);
    setEmitterPresentationState(emitter, e.stateWords[0], e.stateWords[1], e.stateValues[0], e.stateValues[1]);
    for (std::uint32_t f = 0; f < e.thrusterFrameCount; ++f) {
      const r::ThrusterFrameRecord& t = e.frames[f];
      configureEmitterThrusterFrame(emitter, f, t.controlBits, t.secondValue, t.origin[0], t.origin[1], t.origin[2],
                                    t.direction[0], t.direction[1], t.direction[2], t.plumeExtent);
    }
    setEmitterThrusterControlMask(emitter, e.controlMask);
    resetEmitter(emitter);
    return emitter;
  }

  bool stage_emitters() {
    const std::uint32_t count = bridge.particles.count;
    // Clears the whole capacity, because the committed scene may have held more emitters than this
    // capture brings.
    std::fill(scene.emitterKept, scene.emitterKept + kEmitters, std::uint8_t{0});
    std::fill(scene.stagedNewEmitters, scene.stagedNewEmitters + kEmitters, nullptr);
    for (std::uint32_t i = 0; i < count; ++i) {
      const r::ParticleEmitterRecord& e = bridge.emitterStorage[i];
      bool fresh = pr::emitterRecordValid(e);
      for (std::uint32_t k = 0; k < i && fresh; ++k) fresh = bridge.emitterStorage[k].identity != e.identity;
      if (!fresh) {
        destroy_staged_emitters(i);
        return false;
      }
      EmitterSlot& slot = scene.stagedEmitters[i];
      bool reused = false;
      for (std::uint32_t k = 0; k < scene.emitterCount; ++k) {
        EmitterSlot& committed = scene.committedEmitters[k];
        // An emitter that was deferred earlier has no object and is skipped, so the code below
        // gets another chance to build it.
        if (scene.emitterKept[k] != 0 || committed.identity != e.identity || committed.emitter == nullptr ||
            !same_creation(committed.record, e)) {
          continue;
        }
        slot = committed;
        // The reused slot takes the new record while keeping the old emitter. The commit applies
        // the moving values from this record.
        slot.record = e;
        scene.emitterKept[k] = 1;
        reused = true;
        break;
      }
      if (reused) continue;
      if (!may_build()) {
        // Made by a later capture; until then it is not in the frame.
        slot = EmitterSlot{e.identity, e, nullptr};
        ++bridge.pending.deferred;
        continue;
      }
      Emitter* emitter = create_emitter(e);
      if (emitter == nullptr) {
        destroy_staged_emitters(i);
        return false;
      }
      scene.stagedNewEmitters[i] = emitter;
      slot.identity = e.identity;
      slot.record = e;
      slot.emitter = emitter;
      ++bridge.pending.created;
    }
    return true;
  }

  // Reached only after the fit test passed. Emitters that no record claimed are destroyed before
  // the committed array is overwritten, since their pointers would be lost afterwards.
  void commit_emitters() {
    for (std::uint32_t k = 0; k < scene.emitterCount; ++k) {
      if (scene.emitterKept[k] == 0 && scene.committedEmitters[k].emitter != nullptr) {
        destroyEmitter(emitter_context(), scene.committedEmitters[k].emitter);
        ++bridge.pending.destroyed;
      }
    }
    const std::uint32_t count = bridge.particles.count;
    std::copy(scene.stagedEmitters, scene.stagedEmitters + count, scene.committedEmitters);
    scene.emitterCount = count;
    // An emitter still to be made is not in the frame.
    const auto made = static_cast<std::int32_t>(
        std::count_if(scene.committedEmitters, scene.committedEmitters + count,
                      [](const EmitterSlot& slot) { return slot.emitter != nullptr; }));
    // A fresh frame starts its emitter list at 0, while an appended scene adds behind what is
    // there. The required number counts only emitters that exist, so it can be lower than the
    // number of records.
    if (!append) {
      frame.emitters.count = 0;
      frame.emitters.required = made;
    } else {
      frame.emitters.required += made;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const r::ParticleEmitterRecord& e = scene.committedEmitters[i].record;
      Emitter* emitter = scene.committedEmitters[i].emitter;
      if (emitter == nullptr) continue;
      // Written for new and reused emitters alike; for a reused one this is where its movement and
      // changed rate take effect.
      setEmitterPosition(emitter, e.position[0], e.position[1], e.position[2]);
      setEmitterOrientation(emitter, e.rotation[0], e.rotation[1], e.rotation[2], e.rotation[3]);
      setEmitterScale(emitter, e.scale[0], e.scale[1], e.scale[2]);
      setEmitterSpawnRate(emitter, e.spawnRate);
      setEmitterSpawnBounds(emitter, e.spawnMin, e.spawnMax);
      setEmitterPresentationState(emitter, e.stateWords[0], e.stateWords[1], e.stateValues[0], e.stateValues[1]);
      setEmitterThrusterControlMask(emitter, e.controlMask);
      frame.emitters.data[frame.emitters.count++] = emitter;
    }
  }

  // Must run before commit_meshes: for a fresh frame this resets the entity list, and the meshes
  // then only add to it. The entity list therefore has terrain in front and meshes behind.
  void commit_terrain() {
    for (std::uint32_t k = 0; k < scene.terrainCount; ++k) {
      if (scene.terrainKept[k] == 0 && scene.committedTerrain[k].entity != nullptr) {
        destroyEntity(context, scene.committedTerrain[k].entity);
        ++bridge.pending.destroyed;
      }
    }
    const std::uint32_t count = bridge.terrain.count;
    std::copy(scene.stagedTerrain, scene.stagedTerrain + count, scene.committedTerrain);
    scene.terrainCount = count;
    if (!append) {
      frame.entities.count = 0;
      frame.entities.required = static_cast<std::int32_t>(stagedTerrainVisible);
    } else {
      frame.entities.required += static_cast<std::int32_t>(stagedTerrainVisible);
    }
    for (std::uint32_t j = 0; j < count; ++j) {
      if (bridge.terrainStorage[j].visible == 1) frame.entities.data[frame.entities.count++] = scene.committedTerrain[j].entity;
    }
  }

  // Writes everything that may change without a new entity. Each optional block has a branch that
  // resets it, because a reused entity would otherwise keep values from a capture in which the
  // flag was set.
  void apply_mesh(std::uint32_t i, Entity* e, const MeshSlot& slot) {
    const r::MeshRecord& m = bridge.meshStorage[i];
    const r::MaterialRecord& mat = bridge.materialStorage[i];
    const r::MeshResourceRecord& s = bridge.resourceStorage[i];
    namespace mf = r::material_flag;
    setEntityPosition(e, m.position[0], m.position[1], m.position[2]);
    setEntityRotation(e, m.rotation[0], m.rotation[1], m.rotation[2], m.rotation[3]);
    setEntityVelocity(e, m.velocity[0], m.velocity[1], m.velocity[2]);
    // Must follow the same choice as at creation, or a fallback model would change size on its
    // first commit.
    const float* scale = slot.fallbackInUse != 0 ? s.fallbackScale : m.scale;
    setEntityScale(e, scale[0], scale[1], scale[2]);
    setEntityRenderComponentMask(e, s.componentMask);
    // A new class invalidates the level chosen under the old one, so the committed level is reset
    // along with it.
    if (e->lodClass != mat.lodClass) {
      e->lodClass = mat.lodClass;
      e->lodCommitted = 0;
    }
    if (mat.flags & mf::kSurfaceTreatment) {
      const float* t = mat.surfaceTreatment;
      setEntitySurfaceTreatment(e, t[0], t[1], t[2], t[3], t[4], t[5], slot.fallbackInUse != 0 ? 1.0f : t[6]);
    } else {
      setEntitySurfaceTreatment(e, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    if (mat.flags & mf::kProceduralMaterial) {
      const float* p = mat.proceduralMaterial;
      setEntityProceduralMaterial(e, p[0], p[1], p[2], p[3]);
    } else {
      resetEntityProceduralMaterial(e);
    }
    if (mat.flags & mf::kProceduralTerrain) {
      const float* p = mat.proceduralTerrain;
      setEntityProceduralTerrain(e, p[0], p[1], p[2], p[3]);
    } else {
      resetEntityProceduralTerrain(e);
    }
    if (mat.flags & mf::kDebugColour) {
      const float* c = mat.debugColour;
      setEntityDebugColor(e, c[0], c[1], c[2], c[3]);
    } else {
      // The mesh colour is packed as red, green, blue and alpha from the top byte down. For
      // 0xFF8000FF the result is red 1.0, green about 0.502 and blue 0.0, so the tint is on; for
      // white it is off. The low byte goes into the alpha below, not into the tint.
      const float red = veva_varu::numeric::u32_to_f32((m.colour >> 24) & 0xFFu) / 255.0f;
      const float green = veva_varu::numeric::u32_to_f32((m.colour >> 16) & 0xFFu) / 255.0f;
      const float blue = veva_varu::numeric::u32_to_f32((m.colour >> 8) & 0xFFu) / 255.0f;
      const bool tinted = red < 1.0f || green < 1.0f || blue < 1.0f;
      setEntityDebugColor(e, red, green, blue, tinted ? 1.0f : 0.0f);
    }
    // The three effect forms read the same six values of the material and differ in how they
    // interpret them. Each is cleared first, so dropping a flag removes that effect.
    e->effect = EntityEffect{};
    if (mat.flags & mf::kEffectBlock1) {
      e->effect.kind = mat.effectKind;
      std::copy(mat.effect, mat.effect + 4, e->effect.color);
      e->effect.size = mat.effect[4];
      e->effect.length = mat.effect[5];
    }
    e->effectCounted = EntityEffectCounted{};
    if (mat.flags & mf::kEffectBlock2) {
      e->effectCounted.present = 1;
      std::copy(mat.effect, mat.effect + 4, e->effectCounted.parameters);
      e->effectCounted.count = static_cast<std::uint16_t>(veva_varu::numeric::f32_to_u32_saturating(mat.effect[4]));
      e->effectCounted.value = mat.effect[5];
    }
    e->effectPair = EntityEffectPair{};
    if (mat.flags & mf::kEffectBlock3) {
      e->effectPair.present = 1;
      std::copy(mat.effect, mat.effect + 4, e->effectPair.parameters);
      e->effectPair.values[0] = mat.effect[4];
      e->effectPair.values[1] = mat.effect[5];
    }
    // The opacity is multiplied with the colour's alpha byte: opacity 0.5 with alpha 0x80 gives
    // about 0.251.
    const float alphaByte = veva_varu::numeric::u32_to_f32(m.colour & 0xFFu) / 255.0f;
    setEntityAlpha(e, mat.opacity * alphaByte);
    const r::LodDitherRecord& d = bridge.ditherStorage[i];
    // Packs state and fade into one signed number. The added 1 keeps a fade of 0 apart from no
    // dither, and the sign tells the two states apart: fade 0.25 becomes 1.25 in state 1, -1.25 in
    // state 2, and state 0 gives 0.
    e->lodDither = d.state == 1 ? d.fade + 1.0f : d.state == 2 ? -(d.fade + 1.0f) : 0.0f;
    e->morphTarget = bridge.morphStorage[i].target;
    e->morphWeight = bridge.morphStorage[i].weight;
  }

  // Old entities go first, then the staged slots become the committed ones at the same positions.
  // Attachments are wired only after apply_mesh has run over all meshes, since a child may come
  // before its parent.
  void commit_meshes() {
    for (std::uint32_t k = 0; k < scene.committedCount; ++k) {
      if (scene.kept[k] == 0 && scene.committed[k].entity != nullptr) {
        destroyEntity(context, scene.committed[k].entity);
        ++bridge.pending.destroyed;
      }
    }
    std::copy(scene.staged, scene.staged + meshCount, scene.committed);
    scene.committedCount = meshCount;
    // Adds to the value commit_terrain has just set or extended; it does not start a count of its
    // own.
    frame.entities.required += static_cast<std::int32_t>(stagedMeshEntities);
    for (std::uint32_t i = 0; i < meshCount; ++i) {
      if (scene.committed[i].entity != nullptr) apply_mesh(i, scene.committed[i].entity, scene.committed[i]);
    }
    // Attachments: the slots each parent filled this frame.
    std::uint8_t* filled = scene.kept;  // reused as per-slot attachment sets
    // The kept flags have done their work once the old entities are gone, so the array is cleared
    // and reused with a different index: filled[i] belongs to the new mesh at position i.
    std::memset(filled, 0, kMeshes);
    for (std::uint32_t i = 0; i < meshCount; ++i) {
      const r::MeshResourceRecord& s = bridge.resourceStorage[i];
      if ((s.flags & r::resource_flag::kAttachment) == 0) continue;
      const IndexEntry* parent = find(scene.currentIndex, meshCount, s.parent);
      if (parent == nullptr) continue;
      Entity* parentEntity = scene.committed[parent->slot].entity;
      Entity* own = scene.committed[i].entity;
      // A hidden or deferred child, or one with such a parent, is passed over. Its bit stays
      // unset, so the pass below clears the slot if an earlier capture had filled it.
      if (parentEntity == nullptr || own == nullptr || own->resources[0] == nullptr ||
          bridge.meshStorage[i].visible != 1 || bridge.meshStorage[parent->slot].visible != 1) {
        continue;
      }
      // Attachment slot 2 is bit 0x04, for example.
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << s.slot);
      // A full configuration is needed when the parent's slot is empty, as after the parent was
      // rebuilt, or when the child is new and brings other resources. Otherwise the slot already
      // has the right model and only its offset is updated.
      const bool fresh = parentEntity->attachments[s.slot].active == 0 || scene.stagedNew[i] == own;
      bool ok = false;
      if (fresh) {
        // A resident child passes its resources directly, while a child read from a file is named
        // by its resource key.
        ok = (s.flags & r::resource_flag::kResident)
                 ? configureEntityResidentRenderAttachmentQuaternion(
                       parentEntity, s.slot, own->resources[0], s.translation[0], s.translation[1], s.translation[2],
                       s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3])
                 : configureEntityRenderAttachmentQuaternion(parentEntity, s.slot, own->resources[0]->key,
                                                             s.translation[0], s.translation[1], s.translation[2],
                                                             s.rotation[0], s.rotation[1], s.rotation[2],
                                                             s.rotation[3]);
      } else {
        ok = setEntityRenderAttachmentFrameQuaternion(parentEntity, s.slot, s.translation[0], s.translation[1],
                                                      s.translation[2], s.rotation[0], s.rotation[1], s.rotation[2],
                                                      s.rotation[3]);
      }
      // A slot that could not be set gets no bit and is cleared below if it is still active.
      if (ok) filled[parent->slot] |= bit;
    }
    for (std::uint32_t i = 0; i < meshCount; ++i) {
      Entity* entity = scene.committed[i].entity;
      if (entity == nullptr || (bridge.resourceStorage[i].flags & r::resource_flag::kAttachment) != 0) continue;
      for (std::uint32_t a = 0; a < kEntityAttachmentSlots; ++a) {
        // Removes attachments that this capture did not renew, so a child that was removed, hidden
        // or moved elsewhere vanishes from its old parent.
        if (entity->attachments[a].active != 0 && (filled[i] & (1u << a)) == 0) clearEntityRenderAttachment(entity, a);
      }
      if (bridge.meshStorage[i].visible == 1) frame.entities.data[frame.entities.count++] = entity;
    }
    // Valid because the staged slots were copied without reordering, so the positions in the
    // capture's index are now positions in the committed array. The old index becomes scratch
    // space for the next sort.
    std::swap(scene.committedIndex, scene.currentIndex);
  }

  bool run() {
    // Up to the commit calls, a refusal leaves the committed scene untouched, and the one frame
    // field it may write is the required entity count. New tests belong before the commits, for
    // there is no way back after them.
    meshCount = bridge.frame.meshes.count;
    if (meshCount > kMeshes || meshCount != bridge.frame.meshes.required || frame.entities.data == nullptr ||
        frame.entities.capacity < 0) {
      return false;
    }
    FrameCamera camera;
    camera.present = bridge.frame.cameraPresent;
    std::copy(bridge.frame.eye, bridge.frame.eye + 3, camera.eye);
    std::copy(bridge.frame.target, bridge.frame.target + 3, camera.target);
    camera.fieldOfView = bridge.frame.verticalFovDegrees;
    if (!validCamera(&camera)) return false;
    const r::CameraClipRecordV1& clip = bridge.clip;
    if (clip.present > 1 || clip.present != camera.present) return false;
    // Written as negated comparisons so that NaN planes are refused too. The near plane must be
    // above 0 and the far plane strictly beyond it.
    if (clip.present == 1 && (!(clip.nearPlane > 0.0f) || !std::isfinite(clip.nearPlane) ||
                              !std::isfinite(clip.farPlane) || !(clip.farPlane > clip.nearPlane))) {
      return false;
    }
    if (!pr::cameraUpValid(bridge.up, bridge.frame)) return false;
    const r::CameraProjectionRecordV1& projection = bridge.projection;
    if (projection.present > 1 || projection.present != camera.present) return false;
    if (projection.present == 1 &&
        (!std::isfinite(projection.offset) || projection.offset < -0.95f || projection.offset > 0.95f)) {
      return false;
    }
    if (bridge.materials.count != meshCount || bridge.resources.count != meshCount) return false;
    if (bridge.particles.count > kEmitters || bridge.particles.count != bridge.particles.required ||
        bridge.particles.generation != bridge.frame.generation || frame.emitters.capacity < 0) {
      return false;
    }
    if (bridge.terrain.count > kTerrain || bridge.terrain.count != bridge.terrain.required ||
        bridge.terrain.generation != bridge.frame.generation) {
      return false;
    }
    // With a renderer but no camera object there is nowhere to apply the projection. A bridge
    // without a renderer skips this.
    if (projection.present == 1 && context != nullptr && context->camera == nullptr) return false;
    if (!residency_valid(bridge) || !dither_valid(bridge) || !morph_valid(bridge)) return false;
    if (!stage_meshes()) return false;
    // Waits until all meshes are staged, as it reads the loaded models. From here on, each failing
    // stage has to undo the stages before it.
    if (!morph_check()) {
      destroy_staged(meshCount);
      return false;
    }
    if (!stage_terrain()) {
      destroy_staged(meshCount);
      return false;
    }
    if (!stage_emitters()) {
      destroy_staged(meshCount);
      destroy_staged_terrain(bridge.terrain.count);
      return false;
    }
    // Added in 64 bits so that neither the sum nor the base added later can wrap.
    const std::int64_t needed = std::int64_t{stagedMeshEntities} + stagedTerrainVisible;
    const std::int32_t base = append ? frame.entities.count : 0;
    // Appending needs a frame whose entity list is complete, with count equal to required; a list
    // already cut short is not extended. With capacity 100 and 40 entities present, 60 more fit
    // and 61 do not.
    const bool entitiesFit = (!append || (frame.entities.count >= 0 && frame.entities.count == frame.entities.required)) &&
                             std::int64_t{frame.entities.capacity} - base >= needed;
    const std::int32_t emitterBase = append ? frame.emitters.count : 0;
    const bool emittersFit = emitterBase >= 0 &&
                             std::int64_t{frame.emitters.capacity} - emitterBase >= bridge.particles.count;
    if (!entitiesFit || !emittersFit) {
      destroy_staged(meshCount);
      destroy_staged_terrain(bridge.terrain.count);
      destroy_staged_emitters(bridge.particles.count);
      if (!entitiesFit) {
        // Tells the caller how large the entity list would have to be: 40 present and 61 needed
        // report 101. The value is capped at the largest count the field can hold.
        frame.entities.required = static_cast<std::int32_t>(std::min<std::int64_t>(base + needed, kMostCount));
      }
      return false;
    }
    // The camera is applied only after the fit test, so a refused capture leaves the view as it
    // was.
    if (context != nullptr && camera.present == 1) {
      CameraClipRecord c{clip.present, clip.nearPlane, clip.farPlane};
      CameraProjectionRecord p{projection.present, projection.offset};
      CameraUpRecord u{bridge.up.present, {bridge.up.up[0], bridge.up.up[1], bridge.up.up[2]}};
      applyCamera(context, &camera, &c, &p, &u);
    }
    // Terrain, then meshes, then emitters: the first call resets the entity list that the second
    // extends.
    commit_terrain();
    commit_meshes();
    commit_emitters();
    return true;
  }
};

// ---- World-space panels ----------------------------------------------------------

// Translates the checked world interface record into the batch that is not
// current: each panel's paint becomes native commands on its own canvas,
// clipped to it. True when the staged batch passes its own check.
bool stage_world_ui(PresentationBridge& bridge, bool camera) {
  // Works on the idle batch, so a failure at any point leaves the batch that the renderer may
  // still be reading as it was. The capture flips the batches once everything else has succeeded.
  const r::WorldUiRecordV1& w = bridge.worldUi;
  const std::uint64_t generation = bridge.frame.generation;
  if (!worldUiFrameValid(&w, generation, camera)) return false;
  WorldUiBatch& batch = bridge.worldUiBatches[1 - bridge.currentWorldUiBatch];
  batch.generation = generation;
  batch.panelCount = w.panels.count;
  ApplicationFrame& snapshot = batch.snapshot;
  snapshot = ApplicationFrame{};
  // The command list starts at 0 and grows with each translated paint, while required is the full
  // paint count from the start.
  snapshot.uiCommands = {batch.commands, static_cast<std::int32_t>(kWorldUiBatchCommands), 0,
                         static_cast<std::int32_t>(w.paints.count)};
  snapshot.uiText = {batch.text, static_cast<std::int32_t>(kWorldUiBatchTextBytes), 0, 0};
  snapshot.uiGeneration = generation;
  snapshot.generation = generation;
  snapshot.sceneOpacity = bridge.frame.sceneOpacity;

  const auto* panels = static_cast<const r::WorldUiPanelRecord*>(w.panels.data);
  const auto* paints = static_cast<const r::PaintCommandRecord*>(w.paints.data);
  // World panels have no inline labels to offer, hence the null source with a count of 0.
  const pr::PaintSources sources{static_cast<const r::TextRecord*>(w.texts.data), w.texts.count, nullptr, 0};
  pr::TextSink sink{batch.text, static_cast<std::int32_t>(kWorldUiBatchTextBytes), 0, 0};
  pr::FontFamilyCache cache;
  for (std::uint32_t i = 0; i < batch.panelCount; ++i) {
    const r::WorldUiPanelRecord& panel = panels[i];
    batch.panels[i] = panel;
    const auto canvasWidth = static_cast<std::uint32_t>(panel.canvasWidth);
    const auto canvasHeight = static_cast<std::uint32_t>(panel.canvasHeight);
    // A command keeps the index of its paint, so the panel's firstCommand and commandCount address
    // both arrays alike.
    for (std::uint32_t j = panel.firstCommand; j < panel.firstCommand + panel.commandCount; ++j) {
      UiCommand& command = batch.commands[j];
      // The canvas is used at its own size, with scale 1 and no offset. A paint that the interface
      // path would merely drop refuses the batch here, since a gap would break the shared
      // indexing.
      if (pr::translatePaint(&command, paints[j], sources, &sink, &cache, canvasWidth, canvasHeight, 1.0, 0.0, 0.0) !=
          pr::PaintResult::Translated) {
        return false;
      }
      const auto clamp_span = [](std::int32_t start, std::int32_t length, std::int32_t side, std::int32_t* outStart,
                                 std::int32_t* outLength) {
        // The end is computed in 64 bits, because start plus length may exceed 32 bits.
        const std::int64_t end = std::int64_t{start} + length;
        // Cuts a span to 0..side. With side 100, start -10 and length 50 become 0 and 40; start 90
        // and length 50 become 90 and 10; a span wholly outside gets length 0. Start and length
        // arrive by value, so the outputs may be the same fields.
        const std::int32_t clamped = std::clamp(start, 0, side);
        *outStart = clamped;
        *outLength = end < clamped ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(end, side) - clamped);
      };
      clamp_span(command.clipX, command.clipWidth, panel.canvasWidth, &command.clipX, &command.clipWidth);
      clamp_span(command.clipY, command.clipHeight, panel.canvasHeight, &command.clipY, &command.clipHeight);
      ++snapshot.uiCommands.count;
    }
  }
  snapshot.uiText.count = sink.count;
  // Unlike count, required is taken over as the sink reports it, which lets the batch check
  // compare the two.
  snapshot.uiText.required = sink.required;
  return worldUiBatchValid(&batch);
}

// ---- Timing ------------------------------------------------------------------------

struct Timing {
  // Collects wall and thread CPU time at fixed points of a capture. It costs one test per mark
  // when off, and marks beyond the array are ignored.
  bool on = false;
  std::uint32_t count = 0;
  std::array<pr::TimingMark, pr::kTimingMarks> marks{};
  void mark() {
    if (!on || count >= pr::kTimingMarks) return;
    timespec wall{};
    timespec cpu{};
    // The mark is taken up before the clocks are read, so a failing clock leaves a default value
    // in place and the later marks keep their positions.
    pr::TimingMark& m = marks[count++];
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &wall) == 0) m.wallNanoseconds = wall.tv_sec * 1'000'000'000ll + wall.tv_nsec;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0) m.cpuNanoseconds = cpu.tv_sec * 1'000'000'000ll + cpu.tv_nsec;
  }
};

}  // namespace

// Returns a bridge ready for its first capture, or null. The context may be null; emitters then
// use the bridge's own headless context. Release it with qorvApplicationPresentationDestroy.
PresentationBridge* qorvApplicationPresentationInitialize(ApplicationContext* context) {
  auto* bridge = new (std::nothrow) PresentationBridge{};
  if (bridge == nullptr) return nullptr;
  bridge->context = context;
  bridge->meshStorage = allocate<r::MeshRecord>(kMeshes);
  bridge->paintStorage = allocate<r::PaintCommandRecord>(kPaints);
  bridge->textStorage = allocate<r::TextRecord>(kTexts);
  bridge->labelStorage = allocate<r::InlineLabelRecord>(kImages);
  bridge->lightStorage = allocate<r::LightRecord>(kLights);
  bridge->materialStorage = allocate<r::MaterialRecord>(kMeshes);
  bridge->resourceStorage = allocate<r::MeshResourceRecord>(kMeshes);
  bridge->residencyStorage = allocate<r::MeshResidencyRecord>(kMeshes);
  bridge->ditherStorage = allocate<r::LodDitherRecord>(kMeshes);
  bridge->morphStorage = allocate<r::MeshMorphRecord>(kMeshes);
  bridge->emitterStorage = allocate<r::ParticleEmitterRecord>(kEmitters);
  bridge->terrainStorage = allocate<r::BakedTerrainRecord>(kTerrain);
  bridge->panelStorage = allocate<r::WorldUiPanelRecord>(kPanels);
  bridge->panelPaintStorage = allocate<r::PaintCommandRecord>(kPanelPaints);
  bridge->panelTextStorage = allocate<r::TextRecord>(kPanelTexts);
  bridge->worldUiBatches = new (std::nothrow) WorldUiBatch[2];
  bridge->scene = create_scene();
  // Allocation results are gathered and tested together. The destroy function copes with a partly
  // filled bridge, as missing storage is still null there.
  const void* storages[] = {bridge->meshStorage,      bridge->paintStorage,     bridge->textStorage,
                            bridge->labelStorage,     bridge->lightStorage,     bridge->materialStorage,
                            bridge->resourceStorage,  bridge->residencyStorage, bridge->ditherStorage,
                            bridge->morphStorage,     bridge->emitterStorage,   bridge->terrainStorage,
                            bridge->panelStorage,     bridge->panelPaintStorage, bridge->panelTextStorage,
                            bridge->worldUiBatches,   bridge->scene};
  for (const void* storage : storages) {
    if (storage == nullptr) {
      qorvApplicationPresentationDestroy(bridge);
      return nullptr;
    }
  }
  reset_records(*bridge);
  return bridge;
}

// The scene goes first, since destroying its objects needs the contexts, one of which is part of
// the bridge. Storage from calloc is freed, while the batches and the bridge came from new and are
// deleted.
void qorvApplicationPresentationDestroy(PresentationBridge* bridge) {
  if (bridge == nullptr) return;
  destroy_scene(bridge->scene, bridge->context, bridge->context != nullptr ? bridge->context : &bridge->headless);
  for (void* storage : {static_cast<void*>(bridge->meshStorage), static_cast<void*>(bridge->paintStorage),
                        static_cast<void*>(bridge->textStorage), static_cast<void*>(bridge->labelStorage),
                        static_cast<void*>(bridge->lightStorage), static_cast<void*>(bridge->materialStorage),
                        static_cast<void*>(bridge->resourceStorage), static_cast<void*>(bridge->residencyStorage),
                        static_cast<void*>(bridge->ditherStorage), static_cast<void*>(bridge->morphStorage),
                        static_cast<void*>(bridge->emitterStorage), static_cast<void*>(bridge->terrainStorage),
                        static_cast<void*>(bridge->panelStorage), static_cast<void*>(bridge->panelPaintStorage),
                        static_cast<void*>(bridge->panelTextStorage)}) {
    std::free(storage);
  }
  // These hold constructed objects made with new[], so they are kept out of the list given to free
  // above.
  delete[] bridge->worldUiBatches;
  delete bridge;
}

// Captures one application into the frame and returns whether that succeeded. With append the
// scene is added behind what the frame already holds; otherwise it replaces it. No frame field is
// written before the reconcile step.
bool qorvApplicationPresentationCapture(PresentationBridge* bridge, const PresentationApplicationHost* host,
                                        ApplicationFrame* frame, std::uint32_t width, std::uint32_t height,
                                        bool append) {
  if (bridge == nullptr || host == nullptr || host->application == nullptr || host->entry == nullptr || width == 0 ||
      height == 0 || frame == nullptr) {
    return false;
  }
  const void* table = b::load_pointer(host->entry, qorv_entry_abi::entry_table::kPresentation);
  if (table == nullptr) return false;
  const std::uint32_t tableSize = b::load_u32(table, 4);
  void* app = host->application;
  // Must come before the first callback, which writes straight into these records.
  reset_records(*bridge);
  bridge->pending = PresentationSceneCounts{};
  Timing timing;
  timing.on = pr::presentationTimingEnabled();
  timing.mark();

  // All required callbacks are made, whatever the earlier ones returned, and their statuses are
  // judged together below. The log line can then show every status at once.
  const std::uint32_t frameStatus = call(table, pt::kFrame, app, &bridge->frame);
  timing.mark();
  const std::uint32_t clipStatus = call(table, pt::kCameraClip, app, &bridge->clip);
  timing.mark();
  const std::uint32_t projectionStatus = call(table, pt::kCameraProjection, app, &bridge->projection);
  timing.mark();
  const std::uint32_t upStatus = call(table, pt::kCameraUp, app, &bridge->up);
  timing.mark();
  const std::uint32_t worldUiStatus = call(table, pt::kWorldUi, app, &bridge->worldUi);
  timing.mark();
  const std::uint32_t focusStatus = call(table, pt::kShadowFocus, app, &bridge->focus);
  timing.mark();
  const std::uint32_t lightStatus = call(table, pt::kLights, app, &bridge->lights);
  timing.mark();
  const std::uint32_t materialStatus = call(table, pt::kMaterials, app, &bridge->materials);
  timing.mark();
  const std::uint32_t resourceStatus = call(table, pt::kResources, app, &bridge->resources);

  const std::uint32_t meshes = bridge->frame.meshes.count;
  const std::uint64_t generation = bridge->frame.generation;
  // Fills a per-mesh list in place for an application without its slot.
  const auto fill = [&](r::PresentationListV1& list, auto* storage, auto make) {
    list.generation = generation;
    list.count = list.required = meshes;
    for (std::uint32_t i = 0; i < meshes; ++i) storage[i] = make(bridge->meshStorage[i].identity);
  };
  bool residencyVerdict = false;
  bool ditherVerdict = false;
  bool morphVerdict = false;
  // The mesh count comes from a callback and has not been checked yet. Beyond the storage limit
  // nothing is filled or validated, and the three verdicts stay false.
  if (meshes <= kMeshes) {
    bool called = true;
    // Three slots are optional: residency, dither and morph. If one is present its status counts;
    // if it is absent or the table is too short, default entries stand in for it.
    if (optional_slot(table, tableSize, pt::kMeshResidency)) {
      called = call(table, pt::kMeshResidency, app, &bridge->residency) == 0;
    } else {
      fill(bridge->residency, bridge->residencyStorage, [](std::uint64_t id) {
        r::MeshResidencyRecord entry;
        entry.identity = id;
        return entry;
      });
    }
    residencyVerdict = called && residency_valid(*bridge);
    called = true;
    if (optional_slot(table, tableSize, pt::kMeshLodDither)) {
      called = call(table, pt::kMeshLodDither, app, &bridge->dither) == 0;
    } else {
      fill(bridge->dither, bridge->ditherStorage, [](std::uint64_t id) {
        r::LodDitherRecord entry;
        entry.identity = id;
        return entry;
      });
    }
    ditherVerdict = called && dither_valid(*bridge);
    called = true;
    if (optional_slot(table, tableSize, pt::kMeshMorph)) {
      called = call(table, pt::kMeshMorph, app, &bridge->morph) == 0;
    } else {
      fill(bridge->morph, bridge->morphStorage, [](std::uint64_t id) {
        r::MeshMorphRecord entry;
        entry.identity = id;
        return entry;
      });
    }
    if (called && (host->capabilities & kMorphCapability) == 0) {
      // The count is limited to the storage size here because morph_valid, which checks the
      // header, runs only afterwards.
      for (std::uint32_t i = 0; i < std::min(bridge->morph.count, kMeshes); ++i) {
        if (bridge->morphStorage[i].target != 0) called = false;
      }
    }
    morphVerdict = called && morph_valid(*bridge);
  }
  timing.mark();
  const std::uint32_t particleStatus = call(table, pt::kParticles, app, &bridge->particles);
  timing.mark();
  const std::uint32_t terrainStatus = call(table, pt::kTerrain, app, &bridge->terrain);
  timing.mark();

  const r::PresentationFrameRecordV1& f = bridge->frame;
  const bool camera = f.cameraPresent == 1;
  // Every list still points at the bridge's own storage and holds no more
  // than it: a callback may write anything into the records it is given.
  const auto own = [](const auto& list, const void* storage, std::uint32_t capacity) {
    return list.data == storage && list.capacity == capacity && list.count <= capacity;
  };
  const bool owned =
      own(f.meshes, bridge->meshStorage, kMeshes) && own(f.paints, bridge->paintStorage, kPaints) &&
      own(f.texts, bridge->textStorage, kTexts) && own(f.images, bridge->labelStorage, kImages) &&
      own(bridge->lights, bridge->lightStorage, kLights) && own(bridge->materials, bridge->materialStorage, kMeshes) &&
      own(bridge->resources, bridge->resourceStorage, kMeshes) &&
      own(bridge->particles, bridge->emitterStorage, kEmitters) &&
      own(bridge->terrain, bridge->terrainStorage, kTerrain) &&
      own(bridge->worldUi.panels, bridge->panelStorage, kPanels) &&
      own(bridge->worldUi.paints, bridge->panelPaintStorage, kPanelPaints) &&
      own(bridge->worldUi.texts, bridge->panelTextStorage, kPanelTexts);
  // The list must be of the frame's generation, and a count below required would mean that entries
  // were left out.
  const auto list_complete = [&](const r::PresentationListV1& list) {
    return list.generation == generation && list.count == list.required;
  };
  bool valid = residencyVerdict && ditherVerdict && morphVerdict && frameStatus == 0 && owned;
  valid = valid && upStatus == 0 && pr::cameraUpValid(bridge->up, f);
  valid = valid && lightStatus == 0 && materialStatus == 0 && resourceStatus == 0 && particleStatus == 0 &&
          worldUiStatus == 0 && clipStatus == 0 && projectionStatus == 0 && focusStatus == 0 && terrainStatus == 0;
  valid = valid && f.canvasWidth != 0 && f.canvasHeight != 0;
  valid = valid && f.meshes.count == f.meshes.required && f.paints.count == f.paints.required &&
          f.texts.count == f.texts.required && f.images.count == f.images.required;
  // Clip and projection must exist exactly when the frame has a camera, so applying the camera
  // later never lacks one of them.
  valid = valid && bridge->clip.generation == generation && bridge->clip.present == f.cameraPresent &&
          bridge->projection.generation == generation && bridge->projection.present == f.cameraPresent &&
          bridge->focus.generation == generation;
  valid = valid && pr::shadowFocusValid(bridge->focus, camera);
  valid = valid && list_complete(bridge->lights) && list_complete(bridge->particles) && list_complete(bridge->terrain) &&
          list_complete(bridge->materials) && bridge->materials.count == meshes && list_complete(bridge->resources) &&
          bridge->resources.count == meshes;
  // An appended scene may not bring a camera; the view belongs to the scene that started the
  // frame.
  valid = valid && !(append && camera);
  // A negative capacity is treated as 0, which the conversion to unsigned would otherwise turn
  // into a huge limit.
  valid = valid && f.paints.count <= static_cast<std::uint32_t>(std::max(frame->uiCommands.capacity, 0));
  if (!valid) {
    std::fprintf(stderr,
                 "[presentation] invalid or over-capacity frame status=%d residency=%d lodDither=%d meshMorph=%d "
                 "cameraClip=%d cameraProjection=%d cameraUp=%d worldUi=%d shadowFocus=%d light=%d material=%d "
                 "resource=%d particle=%d terrain=%d\n",
                 static_cast<int>(frameStatus), residencyVerdict ? 1 : 0, ditherVerdict ? 1 : 0, morphVerdict ? 1 : 0,
                 static_cast<int>(clipStatus), static_cast<int>(projectionStatus), static_cast<int>(upStatus),
                 static_cast<int>(worldUiStatus), static_cast<int>(focusStatus), static_cast<int>(lightStatus),
                 static_cast<int>(materialStatus), static_cast<int>(resourceStatus), static_cast<int>(particleStatus),
                 static_cast<int>(terrainStatus));
    return false;
  }

  // Needs the ownership and status checks above, since it reads the panel, paint and text arrays.
  if (!stage_world_ui(*bridge, camera)) {
    std::fputs("[presentation] invalid world UI supplement\n", stderr);
    return false;
  }
  timing.mark();

  // Lights.
  const std::int32_t lightBase = append ? frame->lights.count : 0;
  const std::int32_t lightBaseRequired = append ? frame->lights.required : 0;
  const std::uint32_t lightCount = bridge->lights.count;
  // Both the present and the required totals are tested, each by subtracting the base from its
  // limit. The bases are tested first, as a negative one would make the subtraction meaningless.
  if (lightBase < 0 || lightBaseRequired < lightBase || frame->lights.capacity - lightBase < 0 ||
      frame->lights.data == nullptr || lightCount > static_cast<std::uint32_t>(frame->lights.capacity - lightBase) ||
      bridge->lights.required > static_cast<std::uint32_t>(kMostCount - lightBaseRequired)) {
    std::fputs("[presentation] combined light frame exceeds host capacity\n", stderr);
    return false;
  }
  for (std::uint32_t i = 0; i < lightCount; ++i) {
    if (!pr::translateLight(&bridge->nativeLights[i], bridge->lightStorage[i])) {
      std::fputs("[presentation] invalid application light\n", stderr);
      return false;
    }
    // Identities must be unique among this application's lights; lights that another scene put
    // into the frame before are not compared.
    for (std::uint32_t k = 0; k < i; ++k) {
      if (bridge->nativeLights[k].identity == bridge->nativeLights[i].identity) {
        std::fputs("[presentation] duplicate application light identity\n", stderr);
        return false;
      }
    }
  }
  timing.mark();

  // Interface capacity and payload.
  const std::int32_t commandBase = append ? frame->uiCommands.count : 0;
  const std::int32_t commandBaseRequired = append ? frame->uiCommands.required : 0;
  const std::int32_t textBase = append ? frame->uiText.count : 0;
  const std::int32_t textBaseRequired = append ? frame->uiText.required : 0;
  const std::uint32_t paintCount = f.paints.count;
  if (commandBase < 0 || commandBaseRequired < commandBase || frame->uiCommands.capacity - commandBase < 0 ||
      paintCount > static_cast<std::uint32_t>(frame->uiCommands.capacity - commandBase) ||
      f.paints.required > static_cast<std::uint32_t>(kMostCount - commandBaseRequired)) {
    std::fputs("[presentation] combined UI frame exceeds host capacity\n", stderr);
    return false;
  }
  // Paints refer to texts and labels by position, so these sources go both to the measuring here
  // and to the translation after the scene commit, and both see the same data.
  const pr::PaintSources sources{bridge->textStorage, f.texts.count, bridge->labelStorage, f.images.count};
  const std::int64_t payload = pr::measureUiPayloadBytes(bridge->paintStorage, paintCount, sources);
  // The text is measured and refused before the scene is touched, as lack of room should not first
  // come to light during translation. A negative size signals failure. Without any payload a null
  // text buffer is accepted.
  if (payload < 0 || textBase < 0 || textBaseRequired < textBase ||
      payload > std::int64_t{frame->uiText.capacity} - textBase || payload > std::int64_t{kMostCount} - textBaseRequired ||
      (payload > 0 && frame->uiText.data == nullptr)) {
    std::fputs("[presentation] combined UI payload exceeds host capacity\n", stderr);
    return false;
  }
  timing.mark();

  // The turning point of the capture: when this returns true, the scene has been committed and the
  // entity and emitter lists of the frame are filled.
  Reconcile reconcile{*bridge, *host, *frame, append, *bridge->scene, bridge->context};
  if (!reconcile.run()) {
    std::fputs("[presentation] scene reconciliation failed\n", stderr);
    return false;
  }
  timing.mark();

  // Interface translation.
  frame->uiCommands.count = commandBase;
  frame->uiCommands.required = commandBaseRequired + static_cast<std::int32_t>(f.paints.required);
  if (!append) {
    frame->uiText.count = 0;
    frame->uiText.required = 0;
  }
  std::uint32_t dropped = 0;
  if (paintCount > 0) {
    // Maps the application's canvas onto the output size. The resulting scale and offsets apply to
    // all of its paints, so its layout keeps together.
    const pr::CanvasFit fit = pr::fitCanvas(f.canvasWidth, f.canvasHeight, width, height);
    // Starts from the frame's current text counts, so appended text lands behind what is there.
    // The counts are written back after the loop.
    pr::TextSink sink{frame->uiText.data, frame->uiText.capacity, frame->uiText.count, frame->uiText.required};
    pr::FontFamilyCache cache;
    for (std::uint32_t j = 0; j < paintCount; ++j) {
      // The slot is the first unused command. A dropped paint does not advance the count, so the
      // next paint writes over the same slot and no gap remains.
      UiCommand* slot = frame->uiCommands.data + frame->uiCommands.count;
      const pr::PaintResult result = pr::translatePaint(slot, bridge->paintStorage[j], sources, &sink, &cache, width,
                                                        height, fit.scale, fit.offsetX, fit.offsetY);
      if (result == pr::PaintResult::Failed) return false;
      if (result == pr::PaintResult::Dropped) {
        ++dropped;
        // Keeps required equal to what can be drawn: ten paints with two dropped end with a count
        // and a required number of 8, not 8 of 10.
        --frame->uiCommands.required;
        continue;
      }
      ++frame->uiCommands.count;
    }
    frame->uiText.count = sink.count;
    frame->uiText.required = sink.required;
    if (dropped > 0) {
      std::fprintf(stderr, "[presentation] dropped paint commands outside the renderer's bounds count=%u\n", dropped);
    }
  }
  timing.mark();

  // Lights view, world panels, generations.
  frame->lights.count = lightBase;
  frame->lights.required = lightBaseRequired + static_cast<std::int32_t>(bridge->lights.required);
  for (std::uint32_t i = 0; i < lightCount; ++i) frame->lights.data[lightBase + i] = &bridge->nativeLights[i];
  frame->lights.count = lightBase + static_cast<std::int32_t>(lightCount);
  // Flips to the batch staged above. The previous one is free to be staged over by the next
  // capture.
  bridge->currentWorldUiBatch = 1 - bridge->currentWorldUiBatch;
  frame->worldUiBatch = &bridge->worldUiBatches[bridge->currentWorldUiBatch];
  // Generation, scene opacity and shadow focus belong to the scene that began the frame. An
  // appended scene leaves them alone and marks only the interface as new, and that only if it
  // brought paints.
  if (!append) {
    frame->uiGeneration = generation;
    frame->generation = generation;
    frame->sceneOpacity = f.sceneOpacity;
    // Cleared first, so a capture without a focus does not inherit the centre and radius of the
    // previous one.
    frame->shadowFocus = DirectionalShadowFocus{};
    if (bridge->focus.present != 0) {
      frame->shadowFocus.active = 1;
      std::copy(bridge->focus.centre, bridge->focus.centre + 3, frame->shadowFocus.centre);
      frame->shadowFocus.radius = bridge->focus.radius;
    }
  } else if (paintCount > 0) {
    frame->uiGeneration = generation;
  }
  timing.mark();
  // A line is printed only when the array of marks is full, so the number of mark calls on the way
  // here and kTimingMarks have to be changed together.
  if (timing.on && timing.count == pr::kTimingMarks) {
    const std::string line = pr::presentationTimingLine(
        timing.marks, pr::TimingCounts{generation, meshes, bridge->particles.count, lightCount, paintCount});
    if (!line.empty()) std::fputs(line.c_str(), stderr);
  }
  bridge->pending.generation = generation;
  // For an appended scene this is the total in the frame, including entities that were there
  // before, whereas created, reused and destroyed cover this capture alone.
  bridge->pending.entities = static_cast<std::uint32_t>(std::max(frame->entities.count, 0));
  bridge->pending.droppedPaints = dropped;
  bridge->counts = bridge->pending;
  g_last_counts = bridge->counts;
  return true;
}

// A null bridge gives empty counts, as does a bridge that has not completed a capture.
PresentationSceneCounts qorvApplicationPresentationSceneCounts(const PresentationBridge* bridge) {
  return bridge == nullptr ? PresentationSceneCounts{} : bridge->counts;
}

PresentationSceneCounts qorvApplicationPresentationLastSceneCounts() { return g_last_counts; }

// Takes effect with the next capture. A value of 0 limits each capture to one costly object, so
// the scene still gets finished, only more slowly.
void qorvApplicationPresentationSetBuildBudget(PresentationBridge* bridge, std::uint64_t nanoseconds) {
  if (bridge != nullptr) bridge->buildBudgetNanoseconds = nanoseconds;
}

}  // namespace qorv_native
