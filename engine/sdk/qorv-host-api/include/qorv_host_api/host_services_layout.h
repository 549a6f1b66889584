#pragma once
// Layout of the host-services table: 1,200 bytes, little-endian, 8-byte
// pointers. Header {u32 version 1, u32 size 1200}, the clock context at 8 and
// the monotonic clock function at 16, then the capability groups in the order
// below. A group is {u32 version 1, u32 group size, context, functions...},
// 16 + 8 bytes per function, and is all zero when its capability is absent.
#include <array>
#include <cstddef>
#include <cstdint>

#include "qorv_host_api/capabilities.h"

namespace qorv_host_api {

// The capability groups, in table order.
enum class HostGroup : std::uint8_t {
  ContentRead, Input, Preferences, DatagramTransport, PacketCrypto, ResourceRead, Log, Secrets, WallClock,
  Physics, ContentDownload, ContentStore, Documents, ArtifactPublish, Recovery, ContentServer,
  PresentationSurface, ExitRequest, GraphicsSettings, GameplayRecording, DisplayMetrics, LocalLightingTelemetry,
  CommunityHttp, PhysicsCompound, PhysicsBodyVariants, ResourceGrant, ArtifactWriter, TextMeasurement, Clipboard,
  ContentStoreWriter, DocumentReadGrant, RecoveryReadGrant, DocumentWriteGrant,
};
inline constexpr std::size_t kHostGroupCount = 33;

// Whose pointer a group's context is.
enum class HostGroupContext : std::uint8_t {
  Host,                 // the application host context
  ContentCommitWorker,  // the host's content-commit worker
  RecoveryWorker,       // the host's recovery worker
  None,                 // null: the group is a record made by a presentation service
};

struct HostGroupLayout {
  HostGroup group;
  std::uint32_t offset;          // from the start of the table
  std::uint32_t function_count;  // 1 to 9
  std::uint64_t capability;      // 0: always offered
  HostGroupContext context;

  constexpr std::uint32_t size() const { return 16 + 8 * function_count; }
  constexpr std::uint32_t end() const { return offset + size(); }
  // Offset of function `index` inside the table.
  constexpr std::uint32_t function_offset(std::uint32_t index) const { return offset + 16 + 8 * index; }
};

inline constexpr std::uint32_t kHostServicesTableVersion = 1;
inline constexpr std::uint32_t kHostServicesTableSize = 1200;
inline constexpr std::uint32_t kClockContextOffset = 8;
inline constexpr std::uint32_t kClockFunctionOffset = 16;
inline constexpr std::uint32_t kFirstGroupOffset = 24;
inline constexpr std::size_t kMaxGroupFunctions = 9;

namespace layout_detail {
using C = HostGroupContext;
using G = HostGroup;
namespace cap = capability;
}  // namespace layout_detail

inline constexpr std::array<HostGroupLayout, kHostGroupCount> kHostGroups = [] {
  using namespace layout_detail;
  return std::array<HostGroupLayout, kHostGroupCount>{{
      {G::ContentRead, 24, 1, 0, C::Host},
      {G::Input, 48, 1, cap::kInputSnapshot, C::Host},
      {G::Preferences, 72, 2, cap::kPreferences, C::Host},
      {G::DatagramTransport, 104, 6, cap::kNetwork, C::Host},
      {G::PacketCrypto, 168, 9, cap::kNetwork, C::Host},
      {G::ResourceRead, 256, 1, cap::kResourceReads, C::Host},
      {G::Log, 280, 1, 0, C::Host},
      {G::Secrets, 304, 1, cap::kSecrets, C::Host},
      {G::WallClock, 328, 1, 0, C::Host},
      {G::Physics, 352, 9, cap::kPhysics, C::Host},
      {G::ContentDownload, 440, 3, cap::kContentDownload, C::Host},
      {G::ContentStore, 480, 8, cap::kContentStore, C::ContentCommitWorker},
      {G::Documents, 560, 3, cap::kDocuments, C::Host},
      {G::ArtifactPublish, 600, 1, cap::kArtifactBundles, C::Host},
      {G::Recovery, 624, 4, cap::kRecovery, C::RecoveryWorker},
      {G::ContentServer, 672, 3, cap::kContentServer, C::Host},
      {G::PresentationSurface, 712, 1, cap::kPresentationSurface, C::Host},
      {G::ExitRequest, 736, 1, cap::kExitRequest, C::Host},
      {G::GraphicsSettings, 760, 2, cap::kGraphicsSettings, C::Host},
      {G::GameplayRecording, 792, 4, cap::kGameplayRecording, C::Host},
      {G::DisplayMetrics, 840, 1, cap::kDisplayMetrics, C::Host},
      {G::LocalLightingTelemetry, 864, 1, cap::kLocalLightingTelemetry, C::Host},
      {G::CommunityHttp, 888, 5, cap::kCommunityHttp, C::Host},
      {G::PhysicsCompound, 944, 1, cap::kPhysics, C::Host},
      {G::PhysicsBodyVariants, 968, 2, cap::kPhysics, C::Host},
      {G::ResourceGrant, 1000, 1, 0, C::Host},
      {G::ArtifactWriter, 1024, 1, cap::kArtifactBundles, C::Host},
      {G::TextMeasurement, 1048, 1, cap::kTextMeasurement, C::None},
      {G::Clipboard, 1072, 2, cap::kClipboard, C::None},
      {G::ContentStoreWriter, 1104, 1, cap::kContentStore, C::ContentCommitWorker},
      {G::DocumentReadGrant, 1128, 1, cap::kDocuments, C::Host},
      {G::RecoveryReadGrant, 1152, 1, cap::kRecovery, C::RecoveryWorker},
      {G::DocumentWriteGrant, 1176, 1, cap::kDocuments, C::Host},
  }};
}();

// The layout of one group.
constexpr const HostGroupLayout& host_group_layout(HostGroup group) { return kHostGroups[static_cast<std::size_t>(group)]; }

// The groups tile the table without gaps, each in its own enum position.
static_assert([] {
  std::uint32_t next = kFirstGroupOffset;
  for (std::size_t i = 0; i < kHostGroups.size(); ++i) {
    const auto& g = kHostGroups[i];
    if (static_cast<std::size_t>(g.group) != i || g.offset != next) return false;
    if (g.function_count == 0 || g.function_count > kMaxGroupFunctions) return false;
    next = g.end();
  }
  return next == kHostServicesTableSize;
}());
static_assert(host_group_layout(HostGroup::Physics).size() == 88);
static_assert(host_group_layout(HostGroup::ContentStore).size() == 80);
static_assert(host_group_layout(HostGroup::TextMeasurement).offset == 1048);

}  // namespace qorv_host_api
