#pragma once
// The content bindings: every content path of one run, filled once by the
// executable's launcher, headed by the storage record. The logic never opens
// a content file by path; it asks by content kind or resource kind (with an
// optional locator) and the functions here map the request onto one file.
// The record is immutable after initialisation, so every function here may
// run on any thread at the same time.
//
// ContentBindingsTable (104 bytes), the function table handed to the host:
//    0 {u32 1, u32 104}
//    8 content group  {u32 1, u32 24, context, qorvContentReadV1}
//   32 resource group {u32 1, u32 24, context, qorvContentReadResourceV1}
//   56 asset resolver context | 64 qorvContentResolveAssetV1
//   72 pointer to the storage record at the head of the bindings
//   80 document filter context | 88 qorvDocumentFilter
//   96 grantResource, called with the resource group's context
#include <cstddef>
#include <cstdint>

#include "qorv_native/application_storage.h"

namespace qorv_native {

namespace content_bindings {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 104;
inline constexpr std::uint32_t kGroupVersion = 1;
inline constexpr std::uint32_t kGroupSize = 24;
inline constexpr std::size_t kContentGroup = 8;
inline constexpr std::size_t kResourceGroup = 32;
inline constexpr std::size_t kAssetResolverContext = 56;
inline constexpr std::size_t kAssetResolver = 64;
inline constexpr std::size_t kStorage = 72;
inline constexpr std::size_t kDocumentFilterContext = 80;
inline constexpr std::size_t kDocumentFilter = 88;
inline constexpr std::size_t kResourceGrant = 96;
// Inside a group: the context and the function.
inline constexpr std::size_t kGroupContext = 8;
inline constexpr std::size_t kGroupFunction = 16;

// Statuses of the content and resource reads, the resolution and the grant.
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kAbsent = 1;
inline constexpr std::uint32_t kTooSmall = 2;  // read: the size is written; resolution: the path does not fit
inline constexpr std::uint32_t kInputOutput = 3;
inline constexpr std::uint32_t kRefused = 4;   // bad argument, or a locator the kind does not take

// Every path field holds at most this many bytes with its NUL.
inline constexpr std::size_t kPathBytes = 4096;
// The QRN1 descriptor is built in a buffer of this many bytes.
inline constexpr std::size_t kDescriptorBytes = 8256;
// Content kind 4 answers at most this many bytes of the first line.
inline constexpr std::size_t kFirstLineBytes = 255;

// Function types of the table.
using ContentReadFunction = std::uint32_t (*)(void* bindings, std::uint32_t kind, void* buffer, std::uint64_t capacity,
                                              std::uint64_t* out_size);
using ResourceReadFunction = std::uint32_t (*)(void* bindings, std::uint32_t kind, const char* locator,
                                               std::uint32_t locator_length, void* buffer, std::uint64_t capacity,
                                               std::uint64_t* out_size);
using ResourceGrantFunction = std::uint32_t (*)(void* bindings, std::uint32_t kind, const char* locator,
                                                std::uint32_t locator_length, void* out_grant);
using AssetResolverFunction = int (*)(void* bindings, const char* locator, char* out_path, std::uint64_t capacity);
using DocumentFilterFunction = int (*)(void* context, std::uint32_t kind, char* label, std::uint64_t label_capacity,
                                       char* suffix, std::uint64_t suffix_capacity);
}  // namespace content_bindings

// Content kinds.
namespace content_kind {
inline constexpr std::uint32_t kRuntimeArena = 1;
inline constexpr std::uint32_t kLaunchPlan = 2;  // answered by the host, never by the bindings
inline constexpr std::uint32_t kShipManifest = 3;
inline constexpr std::uint32_t kScriptedPilotStart = 4;
inline constexpr std::uint32_t kPackagedLaunch = 5;  // the QRN1 descriptor
}  // namespace content_kind

// Resource kinds (6, 0 and above 20 are never answered).
namespace resource_kind {
inline constexpr std::uint32_t kCommunityConfig = 1;
inline constexpr std::uint32_t kCommunityMapCatalogue = 2;
inline constexpr std::uint32_t kConfiguredArena = 3;
inline constexpr std::uint32_t kPackagedArena = 4;
inline constexpr std::uint32_t kForgeBlueprint = 5;
inline constexpr std::uint32_t kForgeStructure = 7;
inline constexpr std::uint32_t kForgeArena = 8;
inline constexpr std::uint32_t kForgeModulePack = 9;
inline constexpr std::uint32_t kForgeCatalogue = 10;
inline constexpr std::uint32_t kForgeProduct = 11;
inline constexpr std::uint32_t kGameArena = 12;
inline constexpr std::uint32_t kPackagedCatalogue = 13;
inline constexpr std::uint32_t kToolingWatch = 14;
inline constexpr std::uint32_t kToolingSelection = 15;
inline constexpr std::uint32_t kAssetPreviewManifest = 16;
inline constexpr std::uint32_t kRuntimeModelCatalogue = 17;
inline constexpr std::uint32_t kForgeModel = 18;
inline constexpr std::uint32_t kAssetPreview = 19;
inline constexpr std::uint32_t kGameAudio = 20;
// An artifact inside a published bundle; answered by the host's grant
// service, never by the bindings.
inline constexpr std::uint32_t kArtifact = 0xFFFF0001;
}  // namespace resource_kind

// The record, in field order; every path is NUL-terminated text, empty when
// unset. Made zeroed by the launcher, which frees it after the host stopped.
struct ContentBindings {
  alignas(8) std::uint8_t storage[storage::kSize];
  char runtime_arena_path[content_bindings::kPathBytes];
  char ship_manifest_path[content_bindings::kPathBytes];
  char scripted_pilot_start_path[content_bindings::kPathBytes];
  char packaged_catalogue_path[content_bindings::kPathBytes];  // absolute
  char packaged_current_arena[content_bindings::kPathBytes];   // a path, a catalogue name or "player-selected"
  std::uint32_t packaged_launch_flags;                         // 1: a current arena is required
  char tooling_watch_path[content_bindings::kPathBytes];
  char tooling_selection_path[content_bindings::kPathBytes];
  char asset_preview_path[content_bindings::kPathBytes];
  char asset_preview_manifest_path[content_bindings::kPathBytes];
  char community_config_path[content_bindings::kPathBytes];
  char community_map_catalogue_path[content_bindings::kPathBytes];
  char community_map_root[content_bindings::kPathBytes];
  char forge_blueprint_path[content_bindings::kPathBytes];
  char forge_structure_path[content_bindings::kPathBytes];
  char forge_authored_arena_path[content_bindings::kPathBytes];
  char forge_module_pack_path[content_bindings::kPathBytes];
  char forge_catalogue_path[content_bindings::kPathBytes];
  char asset_root[content_bindings::kPathBytes];
};

// The launcher's input: the same fields after the storage record, each a
// NUL-terminated string (1 to 4,095 bytes, no byte below 32 and no 127) or
// null for unset.
struct ContentBindingsLaunchConfig {
  const char* runtime_arena_path = nullptr;
  const char* ship_manifest_path = nullptr;
  const char* scripted_pilot_start_path = nullptr;
  const char* packaged_catalogue_path = nullptr;
  const char* packaged_current_arena = nullptr;
  std::uint32_t packaged_launch_flags = 0;
  const char* tooling_watch_path = nullptr;
  const char* tooling_selection_path = nullptr;
  const char* asset_preview_path = nullptr;
  const char* asset_preview_manifest_path = nullptr;
  const char* community_config_path = nullptr;
  const char* community_map_catalogue_path = nullptr;
  const char* community_map_root = nullptr;
  const char* forge_blueprint_path = nullptr;
  const char* forge_structure_path = nullptr;
  const char* forge_authored_arena_path = nullptr;
  const char* forge_module_pack_path = nullptr;
  const char* forge_catalogue_path = nullptr;
  const char* asset_root = nullptr;
};

}  // namespace qorv_native

extern "C" {
// Builds the storage part with qorvServicePathsInitialize and copies the
// launch configuration (null: every path empty, flags 0). False for a null
// record, a storage failure or one bad string (nothing further is copied).
bool qorvContentBindingsInitialize(qorv_native::ContentBindings* bindings,
                                   const qorv_native::ContentBindingsLaunchConfig* config) noexcept;
// Fills the 104-byte table over `bindings` and returns `out_table`.
void* qorvContentBindingsTable(void* out_table, qorv_native::ContentBindings* bindings) noexcept;

// Content kinds 1, 3, 4 and 5 (others: 1). A null buffer with capacity 0 asks
// for the size. Statuses: 0 ok, 1 absent, 2 too small (size written), 3
// input/output failure, 4 bad argument.
std::uint32_t qorvContentReadV1(void* bindings, std::uint32_t kind, void* buffer, std::uint64_t capacity,
                                std::uint64_t* out_size) noexcept;
// Resolves (kind, locator) and reads the file whole; statuses as
// qorvContentReadV1 plus the resolution's.
std::uint32_t qorvContentReadResourceV1(void* bindings, std::uint32_t kind, const char* locator,
                                        std::uint32_t locator_length, void* buffer, std::uint64_t capacity,
                                        std::uint64_t* out_size) noexcept;
// Resolves (kind, locator) and creates a file read grant for the path. The
// grant's fields are zero on every failure; 4 for a null output.
std::uint32_t grantResource(void* bindings, std::uint32_t kind, const char* locator, std::uint32_t locator_length,
                            void* out_grant) noexcept;
// The file of (kind, locator) into `out_path` (4,096 bytes). The locator
// pointer and length are both given or both absent. Statuses: 0 with the
// path, 1 absent, 2 the path does not fit, 4 refused.
std::uint32_t resolveResourcePath(const qorv_native::ContentBindings* bindings, std::uint32_t kind,
                                  const char* locator, std::uint32_t locator_length, char* out_path) noexcept;
// The renderer's "preview/" asset locators (NUL-terminated): 1 resolved, 0 not
// an asset-preview locator, -1 failure.
int qorvContentResolveAssetV1(void* bindings, const char* locator, char* out_path, std::uint64_t capacity) noexcept;
// The panel label and file suffix of document kind 1 to 4: 1 when both were
// copied with their NUL, else 0.
int qorvDocumentFilter(void* context, std::uint32_t kind, char* label, std::uint64_t label_capacity, char* suffix,
                       std::uint64_t suffix_capacity) noexcept;
}
