#pragma once
// The application host context: one per native host, zeroed by
// qorvApplicationHostReset. It is the context of most groups of the
// host-services table, so every service function that takes "the host" reads
// and keeps its state here. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>

#include "qorv_entry_abi/application_session.h"
#include "qorv_native/application_storage.h"
#include "qorv_native/content_bindings.h"
#include "qorv_native/documents.h"
#include "qorv_native/native_workers.h"

namespace qorv_native {

// The host's physics world (qorv_native/physics_host_world.h).
struct PhysicsHostWorld;

// Host states.
inline constexpr std::uint32_t kHostIdle = 0;
inline constexpr std::uint32_t kHostRunning = 1;
inline constexpr std::uint32_t kHostRetired = 2;  // reset before the next start

// The desktop host's graphics preferences, through which the graphics
// group reads and saves the quality. All null until it has configured
// graphics (and always in the headless host).
struct GraphicsPreferencesProvider {
  void* context = nullptr;
  // The requested quality: 0 automatic, 1 to 4 low, balanced, high, ultra.
  std::uint32_t (*requested_quality)(void* context) = nullptr;
  // 1 when QORV_RENDER_QUALITY forces the quality.
  std::uint32_t (*environment_locked)(void* context) = nullptr;
  // Saves quality 0 to 4 for the next launch: 1 saved, 2 unchanged, 3 locked
  // or no settings file, 0 invalid or not written.
  std::uint32_t (*save_quality)(void* context, std::uint32_t quality) = nullptr;
};

// The desktop host's gameplay recorder, to which the recording group
// forwards. All null without a recorder (and always in the headless host).
struct GameplayRecorderProvider {
  void* context = nullptr;
  // Six words: resolution, frames per second, quality, audio, 0, maximum
  // minutes. 1 when the recorder took the request.
  std::uint32_t (*start)(void* context, const std::uint32_t* request) = nullptr;
  // 1 when a clip was stopped.
  std::uint32_t (*stop)(void* context) = nullptr;
  // Fills the zeroed 2,360-byte record under the recorder's lock: 1, or 0.
  std::uint32_t (*snapshot)(void* context, void* record) = nullptr;
  // 1 when the action was performed.
  std::uint32_t (*perform_action)(void* context, std::uint32_t action) = nullptr;
};

// Fills a 24-byte text-measurement group {1, 24, null, measure} or a 32-byte
// clipboard group {1, 32, null, write, read}. Provided by the desktop host.
using PresentationGroupProvider = void (*)(void* group_record);

struct ApplicationHostContext {
  void* application = nullptr;  // the session's handle, mirrored after start and stop
  qorv_entry_abi::ApplicationSession session;
  const void* residency_descriptor = nullptr;  // set by the desktop host before start
  std::uint64_t capabilities = 0;              // of the started application
  std::uint32_t state = kHostIdle;
  std::uint32_t last_status = 0;
  std::uint32_t runtime_slot_held = 0;
  std::uint32_t slot_claimed_by_start = 0;
  alignas(8) std::array<std::uint8_t, content_bindings::kSize> content_bindings{};  // copy; zero when none
  alignas(8) std::array<std::uint8_t, storage::kSize> storage{};  // version 0 until configured
  std::array<char, storage::kPathBytes> artifacts_root{};
  const std::uint8_t* launch_data = nullptr;  // only during the start call
  std::uint32_t launch_length = 0;
  alignas(8) std::array<std::uint8_t, 3616> input_snapshot{};  // header {1, 3616} after reset
  // Records the desktop host replaces each frame before the update. The
  // surface and metrics are invalid from the start of each surface capture
  // until the window has a drawable and a camera.
  alignas(8) std::array<std::uint8_t, 164> presentation_surface{};
  std::uint32_t presentation_surface_captured = 0;  // this frame
  alignas(8) std::array<std::uint8_t, 16> display_metrics{};
  std::uint32_t display_metrics_valid = 0;
  alignas(8) std::array<std::uint8_t, 44> local_lighting_telemetry{};
  std::uint32_t local_lighting_telemetry_stored = 0;
  std::uint32_t exit_requested = 0;  // set by the application, never cleared
  // The render-quality tier (0 low to 3 ultra) and fallback mask recorded by
  // the surface capture, for the graphics settings.
  std::uint32_t graphics_active_tier = 0;
  std::uint32_t graphics_fallback_mask = 0;
  GraphicsPreferencesProvider graphics_preferences;
  GameplayRecorderProvider gameplay_recorder;
  PhysicsHostWorld* physics_world = nullptr;
  ContentCommitWorker* content_commit_worker = nullptr;
  RecoveryWorker* recovery_worker = nullptr;
  // Presentation groups; null in the headless host (their groups stay zero).
  PresentationGroupProvider text_measurement_api = nullptr;
  PresentationGroupProvider clipboard_api = nullptr;
  // The document dialog behind the documents group's select, with its
  // context; installed by the desktop host. Without one, select answers -1.
  documents::DialogFunction document_dialog = nullptr;
  void* document_dialog_context = nullptr;
};

}  // namespace qorv_native
