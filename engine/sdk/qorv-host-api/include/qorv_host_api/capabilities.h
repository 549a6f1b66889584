#pragma once
// Capability bits of an application descriptor. Each bit asks the host for
// one service group of the host-services table or one callback table.
#include <cstdint>

namespace qorv_host_api::capability {

inline constexpr std::uint64_t kInputSnapshot = 0x1;
inline constexpr std::uint64_t kDocuments = 0x2;
inline constexpr std::uint64_t kArtifactBundles = 0x4;
inline constexpr std::uint64_t kRecovery = 0x8;
inline constexpr std::uint64_t kContentServer = 0x10;
inline constexpr std::uint64_t kPresentationSurface = 0x20;
inline constexpr std::uint64_t kExitRequest = 0x40;
inline constexpr std::uint64_t kGraphicsSettings = 0x80;
inline constexpr std::uint64_t kGameplayRecording = 0x100;
inline constexpr std::uint64_t kDisplayMetrics = 0x200;
inline constexpr std::uint64_t kLocalLightingTelemetry = 0x400;
inline constexpr std::uint64_t kCommunityHttp = 0x800;
inline constexpr std::uint64_t kAudioCallbacks = 0x1000;
inline constexpr std::uint64_t kNetwork = 0x2000;  // datagram transport and packet crypto
inline constexpr std::uint64_t kPhysics = 0x4000;
inline constexpr std::uint64_t kPreferences = 0x8000;
inline constexpr std::uint64_t kResourceReads = 0x10000;
inline constexpr std::uint64_t kSecrets = 0x20000;
inline constexpr std::uint64_t kContentStore = 0x40000;
inline constexpr std::uint64_t kContentDownload = 0x80000;
inline constexpr std::uint64_t kTextMeasurement = 0x100000;
inline constexpr std::uint64_t kClipboard = 0x200000;
inline constexpr std::uint64_t kMeshMorphing = 0x400000;

// Every defined bit (0 to 22).
inline constexpr std::uint64_t kAll = 0x7FFFFF;
// The bits that only a windowed client with presentation may ask for.
inline constexpr std::uint64_t kPresentationOnly = kInputSnapshot | kPresentationSurface | kGraphicsSettings |
                                                   kGameplayRecording | kDisplayMetrics | kLocalLightingTelemetry |
                                                   kAudioCallbacks | kTextMeasurement | kClipboard | kMeshMorphing;
static_assert(kPresentationOnly == 0x7017A1);

}  // namespace qorv_host_api::capability
