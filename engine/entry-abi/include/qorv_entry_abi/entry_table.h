#pragma once
// The application entry table: the plain functions through which a native
// host creates, drives and destroys an application.
//
//   0 u32 version 1 | 4 u32 size 96 | 8 user data | 16 create | 24 initialize
//  32 update | 40 shutdown | 48 destroy | 56 presentation callback table
//  64 audio callback table | 72 install_residency | 80 advance_residency
//  88 resolve_residency
//
// Accepted sizes: exactly 72 (no residency functions), exactly 88 (install and
// advance), or 96 and more (all three; bytes beyond 96 are ignored).
#include <array>
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi {

// Builds the application from `user_data` over the host-services table;
// returns the application handle or null, and writes a status when `status`
// is not null.
using CreateFunction = void* (*)(void* user_data, const void* host_services, std::uint32_t* status);
using InitializeFunction = std::uint32_t (*)(void* handle);
// `time_seconds` since an arbitrary start; `delta_seconds` finite, not negative.
using UpdateFunction = std::uint32_t (*)(void* handle, double time_seconds, float delta_seconds);
using ShutdownFunction = std::uint32_t (*)(void* handle);
// Destroys the application and sets *handle to null.
using DestroyFunction = std::uint32_t (*)(void** handle);
using InstallResidencyFunction = std::uint32_t (*)(void* handle, const void* residency_descriptor);
using AdvanceResidencyFunction = std::uint32_t (*)(void* handle, std::uint64_t now_nanoseconds,
                                                   std::uint64_t frame_number);
// With `render_table` and `out` both null it only asks whether the resource is
// resident; with both present it creates a render-resources handle in *out.
using ResolveResidencyFunction = std::uint32_t (*)(void* handle, std::uint64_t residency_identifier,
                                                   std::uint32_t slot, std::uint32_t generation,
                                                   const void* render_table, void** out);

// The decoded table: what the session calls. Slots beyond the declared size
// read as null.
struct EntryFunctions {
  void* user_data = nullptr;
  CreateFunction create = nullptr;
  InitializeFunction initialize = nullptr;
  UpdateFunction update = nullptr;
  ShutdownFunction shutdown = nullptr;
  DestroyFunction destroy = nullptr;
  const void* presentation = nullptr;  // presentation callback table or null
  const void* audio = nullptr;         // audio callback table or null
  InstallResidencyFunction install_residency = nullptr;
  AdvanceResidencyFunction advance_residency = nullptr;
  ResolveResidencyFunction resolve_residency = nullptr;
};

namespace entry_table {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 96;
inline constexpr std::uint32_t kSizeWithoutResidency = 72;
inline constexpr std::uint32_t kSizeWithoutResolve = 88;
inline constexpr std::size_t kUserData = 8;
inline constexpr std::size_t kCreate = 16;
inline constexpr std::size_t kInitialize = 24;
inline constexpr std::size_t kUpdate = 32;
inline constexpr std::size_t kShutdown = 40;
inline constexpr std::size_t kDestroy = 48;
inline constexpr std::size_t kPresentation = 56;
inline constexpr std::size_t kAudio = 64;
inline constexpr std::size_t kInstallResidency = 72;
inline constexpr std::size_t kAdvanceResidency = 80;
inline constexpr std::size_t kResolveResidency = 88;

// True for the sizes a reader accepts.
constexpr bool accepted_size(std::uint32_t size) {
  return size == kSizeWithoutResidency || size == kSizeWithoutResolve || size >= kSize;
}

// Reads the table at `table` (8-aligned, size already accepted).
EntryFunctions decode(const void* table);
}  // namespace entry_table

// The 96-byte table in its boundary form.
class ApplicationEntryTableV1 {
 public:
  // Encodes `functions`; `declared_size` is written into the header as is and
  // the slots beyond it are left zero (tables of 72 and 88 bytes).
  static ApplicationEntryTableV1 encode(const EntryFunctions& functions,
                                        std::uint32_t declared_size = entry_table::kSize);
  const void* data() const { return bytes_.data(); }
  void* data() { return bytes_.data(); }

 private:
  ApplicationEntryTableV1() = default;
  alignas(8) std::array<std::uint8_t, entry_table::kSize> bytes_{};
};

static_assert(sizeof(ApplicationEntryTableV1) == entry_table::kSize);

}  // namespace qorv_entry_abi
