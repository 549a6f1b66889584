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
#include "qorv_native/native_workers.h"

namespace qorv_native {

// The host's physics world (qorv_native/physics_host_world.h).
struct PhysicsHostWorld;

// Host states.
inline constexpr std::uint32_t kHostIdle = 0;
inline constexpr std::uint32_t kHostRunning = 1;
inline constexpr std::uint32_t kHostRetired = 2;  // reset before the next start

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
  alignas(8) std::array<std::uint8_t, 3568> input_snapshot{};  // header {1, 3568} after reset
  PhysicsHostWorld* physics_world = nullptr;
  ContentCommitWorker* content_commit_worker = nullptr;
  RecoveryWorker* recovery_worker = nullptr;
  // Presentation groups; null in the headless host (their groups stay zero).
  PresentationGroupProvider text_measurement_api = nullptr;
  PresentationGroupProvider clipboard_api = nullptr;
};

}  // namespace qorv_native
