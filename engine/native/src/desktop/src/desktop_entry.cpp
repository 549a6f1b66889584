// Game's entry, the launcher's assembly of a run and the host run around
// runDesktop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_validation.h"
#include "qorv_native/application_host.h"
#include "qorv_native/collision_contract_report.h"
#include "qorv_native/content_bindings.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/desktop_launch.h"
#include "qorv_native/gameplay_recording.h"
#include "qorv_native/graphics_preferences.h"
#include "qorv_native/packaged_launch.h"
#include "qorv_native/runtime_options.h"
#include "qorv_native/shutdown_signals.h"
#include "qorv_native/ui_text.h"

namespace qorv_native {
namespace {

// Status 1 covers a failed host allocation, signal handlers that could not be installed and a
// shutdown step that failed. Status 2 covers a refused plan allocation, bindings, entry, record,
// runtime reservation or storage.
constexpr int kStatusFailure = 1;
constexpr int kStatusInvalid = 2;

// The content paths of a run besides the ones the options chose.
constexpr const char* kShipRuntime = "assets/models/ship/re-d2-erozivadev/ship.runtime.json";
constexpr const char* kShipBlueprint = "assets/models/ship/re-d2-erozivadev/blueprint.ship.json";
constexpr const char* kHangarStructure = "assets/authoring/structures/reference/hangar-complex-v1.structure.json";
constexpr const char* kAuthoredArena = "assets/authoring/arenas/authored/01-iron-meridian.arena.json";
constexpr const char* kModulePack = "assets/authoring/arenas/reference/power-grid-industrial.modulepack.json";
constexpr const char* kForgeCatalogue = "assets/catalogues/qorv-forge-v1.json";
constexpr const char* kAssetRoot = "assets";

// Treats a variable that is set but empty like one that is not set.
const char* non_empty(const char* text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

// Environment paths are kept as getenv's own pointers, so the environment must not change while
// the config is in use.
ContentBindingsLaunchConfig launch_config(bool game) {
  ContentBindingsLaunchConfig config;
  config.ship_manifest_path = kShipRuntime;
  config.forge_blueprint_path = kShipBlueprint;
  config.forge_structure_path = kHangarStructure;
  config.forge_authored_arena_path = kAuthoredArena;
  config.forge_module_pack_path = kModulePack;
  config.forge_catalogue_path = kForgeCatalogue;
  config.asset_root = kAssetRoot;
  // The forge product stops at the fixed paths; the environment and the launch options below do
  // not reach it.
  if (!game) return config;
  config.runtime_arena_path = non_empty(std::getenv("QORV_RUNTIME_ARENA"));
  const char* beam = std::getenv("QORV_NETWORK_BEAM_SCENARIO");
  // The pilot start file counts only together with this exact scenario name; set alone it is
  // ignored.
  if (beam != nullptr && std::strcmp(beam, "owner-contact-v1") == 0) {
    config.scripted_pilot_start_path = non_empty(std::getenv("QORV_HEADLESS_SCRIPTED_PILOT_START_FILE"));
  }
  PackagedArenaLaunch packaged;
  // Only a result of 1 fills the packaged fields; otherwise they keep the config's defaults. The
  // tooling block below follows the same rule.
  if (runtimeOptionsGetPackagedArenaLaunch(&packaged) == 1) {
    config.packaged_catalogue_path = packaged.cataloguePath;
    config.packaged_current_arena = packaged.currentArena;
    config.packaged_launch_flags = packaged.flags;
  }
  ToolingLaunch tooling;
  if (runtimeOptionsGetToolingLaunch(&tooling) == 1) {
    config.tooling_watch_path = tooling.watchPath;
    config.tooling_selection_path = tooling.selectionPath;
    config.asset_preview_path = tooling.assetPath;
    config.asset_preview_manifest_path = tooling.assetManifestPath;
  }
  return config;
}

}  // namespace

}  // namespace qorv_native

using namespace qorv_native;

extern "C" std::int32_t qorvRunGameDesktopV1(const void* descriptor, const void* entry, std::int32_t count,
                                             const char* const* vector) noexcept {
  // A report request is answered before a launch plan exists, and neither the descriptor nor the
  // entry is looked at.
  if (collisionContractReportRequested(count, vector)) return collisionContractReportRun(count, vector);
  return qorvRunConfiguredDesktop(descriptor, entry, count, vector, kGameProduct);
}

extern "C" std::int32_t qorvRunConfiguredDesktop(const void* descriptor, const void* entry, std::int32_t count,
                                                 const char* const* vector, std::int32_t product) noexcept {
  // Start-up allocations that fail end the process; nothing can unwind.
  auto plan = std::unique_ptr<DesktopLaunchPlan>(new (std::nothrow) DesktopLaunchPlan());
  if (plan == nullptr) return kStatusInvalid;
  const int assembled = desktopLaunchAssemblePlan(count, vector, product, plan.get());
  // Zero or more is a final status, so even 0 ends the run here; only a negative result goes on to
  // the host.
  if (assembled >= 0) return assembled;

  // calloc hands the initialisation zeroed memory. No constructor runs, which is why plain free
  // releases it.
  auto* bindings = static_cast<ContentBindings*>(std::calloc(1, sizeof(ContentBindings)));
  if (bindings == nullptr) return kStatusInvalid;
  const ContentBindingsLaunchConfig config = launch_config(product != kForgeProduct);
  if (!qorvContentBindingsInitialize(bindings, &config)) {
    std::free(bindings);
    return kStatusInvalid;
  }
  alignas(8) std::uint8_t table[content_bindings::kSize];
  qorvContentBindingsTable(table, bindings);
  // The record only points at the table and the plan, and the table is built from the bindings, so
  // all three have to outlive the host run; the bindings are freed after it returns.
  DesktopLaunchRecord record;
  record.contentBindingsTable = table;
  record.launchPlan = plan->data;
  record.launchPlanLength = plan->length;
  const std::int32_t status = qorvDesktopHostRunV1(descriptor, entry, &record);
  std::free(bindings);
  return status;
}

// Sets up storage, preferences, providers and signal handlers in turn, runs the desktop and then
// takes them down. Each early return after the reservation must release the runtime, and once the
// preferences have been configured it must also reset them with null.
extern "C" std::int32_t qorvDesktopHostRunV1(const void* descriptor, const void* entry,
                                             const DesktopLaunchRecord* record) noexcept {
  if (qorvApplicationEntryValidateV1(descriptor, entry, kDesktopHostCapabilities) != 0) return kStatusInvalid;
  auto host = std::unique_ptr<ApplicationHostContext>(new (std::nothrow) ApplicationHostContext());
  if (host == nullptr) return kStatusFailure;
  qorvApplicationHostReset(host.get());
  if (!qorvApplicationHostReserveRuntime(host.get())) return kStatusInvalid;
  // A null record is accepted and means no content table. A size above this struct's passes, so a
  // longer record of version 1 is still read by its known fields.
  if (record != nullptr && (record->version != 1 || record->size < sizeof(DesktopLaunchRecord))) {
    qorvApplicationHostReleaseRuntime(host.get());
    return kStatusInvalid;
  }
  const void* table = record != nullptr ? record->contentBindingsTable : nullptr;
  // The settings path is read out of the host's storage, so the storage has to be configured
  // first; if that fails, the preferences call is skipped.
  if (!qorvApplicationHostConfigureStorage(host.get(), descriptor, table) ||
      !graphicsPreferencesConfigure(
          reinterpret_cast<const char*>(host->storage.data() + storage::kSettingsPath))) {
    graphicsPreferencesConfigure(nullptr);
    qorvApplicationHostReleaseRuntime(host.get());
    return kStatusInvalid;
  }
  installDesktopGraphicsPreferences(host.get());
  installDesktopDocumentPanels(host.get());
  gameplayRecordingFillProvider(host->gameplay_recorder);
  // Clearing comes before installing: the other way round, a signal arriving between the two would
  // be wiped.
  shutdownStateClear();
  SavedShutdownActions saved;
  if (!installShutdownSignalHandlers(&saved)) {
    graphicsPreferencesConfigure(nullptr);
    qorvApplicationHostReleaseRuntime(host.get());
    return kStatusFailure;
  }

  const int status = runDesktop(host.get(), descriptor, entry, record);

  // Both stop results are kept and judged at the end, so a failed recording stop does not skip the
  // host's stop.
  const bool recordingStopped = gameplayRecordingShutdown();
  uiTextShutdown();
  const bool hostStopped = qorvApplicationHostStop(host.get());
  graphicsPreferencesConfigure(nullptr);
  // The handlers stay in place during the steps above, so another interrupt in that time is only
  // recorded and does not cut the shutdown short.
  restoreShutdownSignalHandlers(&saved);
  qorvApplicationHostReleaseRuntime(host.get());
  // A failed stop replaces the run's own status: 0 becomes 1, and so does 2.
  return recordingStopped && hostStopped ? status : kStatusFailure;
}
