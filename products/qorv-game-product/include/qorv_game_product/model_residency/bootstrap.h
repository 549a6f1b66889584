#pragma once
// The model catalogue bootstrap: replaces the start-up manifest (the fixed
// bootstrap primitive alone) by every catalogue model, generated celestial
// body and sound. A worker thread reads and decodes the compiled runtime
// model catalogue and prepares the manifests, the progressive scene, the
// audio demand and the model map; the main thread then asks the host to
// extend its residency to the new manifest, to retire what it no longer
// needs, and adopts the result (GameModelResidency::step_bootstrap).
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "qorv_game_presentation/celestial_body.h"
#include "qorv_game_product/model_residency/audio.h"
#include "qorv_game_product/model_residency/model.h"
#include "qorv_game_product/model_residency/progressive.h"
#include "qorv_host_api/resource_grants.h"
#include "qorv_residency/resource_manifest.h"
#include "veva_varu/worker.h"

namespace qorv_game_product::model_residency {

// Every failure of the bootstrap.
inline constexpr std::uint32_t kBootstrapError = 90;
// Host resource kind of the compiled runtime model catalogue.
inline constexpr std::uint32_t kModelCatalogueResourceKind = 17;
// Host resource kind every catalogue model is read through.
inline constexpr std::uint32_t kModelSourceKind = 18;
inline constexpr std::uint32_t kModelFormatCode = 1;
inline constexpr std::uint64_t kModelPreparedLimit = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t kModelDeviceLimit = 67'108'864;    // 64 MiB
// The largest catalogue read, and the size of the read buffer.
inline constexpr std::size_t kCatalogueReadBytes = 1'048'576;
// Resource id of the fixed bootstrap primitive; no catalogue may use it.
inline constexpr std::uint32_t kBootstrapPrimitiveId = 4'294'967'295u;
// Meshes one planning pass accepts in the client.
inline constexpr std::uint64_t kLodBudget = 8'192;
inline constexpr std::string_view kBootstrapThread = "qorv-game-model-catalogue";

// What the worker hands back.
struct Prepared {
  ProgressiveScene scene;
  AudioDemand audio;
  qorv_residency::ResourceManifest catalogue_manifest;
  qorv_residency::ResourceManifest extended_manifest;
  qorv_game_presentation::celestial_body::CelestialBodyCache celestial_bodies;
  ModelMap models;
};

using PreparedResult = std::expected<std::unique_ptr<Prepared>, std::uint32_t>;
using BootstrapWorker = veva_varu::Worker<PreparedResult>;

// The residency entry of built-in primitive model 0 under id 4,294,967,295
// (the start-up manifest's only resource).
qorv_residency::ResourceSpec initial_spec();

// The model map of the catalogue's entries: one model per source locator
// (of equal locators the later entry is kept), with its resource id;
// generated celestial bodies are optional.
ModelMap model_map(std::span<const qorv_residency::ResourceSpec> specifications);

// `catalogue` plus the fixed bootstrap primitive; 90 when the catalogue
// already uses the primitive's id.
std::expected<qorv_residency::ResourceManifest, std::uint32_t> with_bootstrap_primitive(
    const qorv_residency::ResourceManifest& catalogue);

// The worker's body: reads the catalogue through `reader` (polling
// `cancel`), and prepares everything the bootstrap adopts. Every failure,
// a raised cancel flag included, is 90; a catalogue that fails to decode
// also prints "[model-catalogue-error] stage=decode error=<debug form>" on
// standard error.
PreparedResult prepare(qorv_host_api::WorkerResourceReader& reader, std::uint64_t budget,
                       const std::atomic<bool>& cancel, std::uint8_t render_quality_tier, bool lod_enabled);

struct Bootstrap {
  // Spawns thread "qorv-game-model-catalogue" running `prepare`; 90 when no
  // thread starts.
  static std::expected<BootstrapWorker, std::uint32_t> start(qorv_host_api::ResourceReadGrant reader,
                                                             std::uint64_t budget, std::uint8_t render_quality_tier,
                                                             bool lod_enabled);
};

// The bootstrap's state inside GameModelResidency; absent once adopted.
namespace phase {
struct Working {
  BootstrapWorker worker;
};
// The worker's result, not yet offered to the host.
struct Prepared {
  std::unique_ptr<model_residency::Prepared> prepared;
};
struct Extending {
  std::unique_ptr<model_residency::Prepared> prepared;
};
struct Extended {
  std::unique_ptr<model_residency::Prepared> prepared;
};
struct Retiring {
  std::unique_ptr<model_residency::Prepared> prepared;
};
}  // namespace phase
using Phase = std::variant<phase::Working, phase::Prepared, phase::Extending, phase::Extended, phase::Retiring>;

enum class PhaseOutcome : std::uint8_t { Waiting, Finished };

}  // namespace qorv_game_product::model_residency
