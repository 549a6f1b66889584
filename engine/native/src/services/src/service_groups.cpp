/*
 * Maps a host group to the C entry points that serve it and fills a host services table for the
 * four content groups. native_group_functions names the functions itself or hands the group on to
 * the physics, network, content store or content transfer lookups. content_services_table asks it
 * for one group after another, then writes the functions into the table beside the context pointer
 * they will receive. The order of functions within a group is part of the contract, because
 * callers find them by position and not by name.
 */
#include "qorv_native/service_groups.h"

#include "qorv_native/content_store.h"
#include "qorv_native/content_transfer_service.h"
#include "qorv_native/community_http_group.h"
#include "qorv_native/documents.h"
#include "qorv_native/network_service.h"
#include "qorv_native/recovery_documents.h"
#include "qorv_native/small_services.h"
#include "qorv_native/storage_group_functions.h"
#include "qorv_native/window_services.h"

namespace qorv_native {

namespace {

// Casts entry points of differing signatures to the one HostFunction type so that they fit in a
// single list, in argument order. The cast erases the signatures, so the compiler can't notice two
// swapped functions; a caller has to cast an entry back to its real type before calling it.
template <typename... F>
GroupFunctions functions(F... f) {
  return GroupFunctions{reinterpret_cast<qorv_entry_abi::HostFunction>(f)...};
}

}  // namespace

GroupFunctions native_group_functions(qorv_host_api::HostGroup group) {
  using qorv_host_api::HostGroup;
  switch (group) {
    case HostGroup::ContentRead: return functions(&qorvApplicationHostReadContentV1);
    case HostGroup::Preferences:
      return functions(&qorvApplicationHostReadPreferenceV1, &qorvApplicationHostWritePreferenceV1);
    case HostGroup::ResourceRead: return functions(&qorvApplicationHostReadResourceV1);
    case HostGroup::Log: return functions(&qorvApplicationHostWriteLogV1);
    case HostGroup::Secrets: return functions(&qorvApplicationHostReadSecretV1);
    case HostGroup::WallClock: return functions(&qorvApplicationHostReadUnixSecondsV1);
    case HostGroup::ResourceGrant: return functions(&qorvApplicationHostGrantResourceV1);
    case HostGroup::Physics:
    case HostGroup::PhysicsCompound:
    case HostGroup::PhysicsBodyVariants: return physics_group_functions(group);
    case HostGroup::DatagramTransport:
    case HostGroup::PacketCrypto: return network_group_functions(group);
    case HostGroup::Input: return functions(&qorvApplicationHostReadInputV1);
    case HostGroup::PresentationSurface: return functions(&qorvApplicationHostReadPresentationSurfaceV1);
    case HostGroup::ExitRequest: return functions(&qorvApplicationHostRequestExitV1);
    case HostGroup::GraphicsSettings:
      return functions(&qorvApplicationHostReadGraphicsSettingsV1, &qorvApplicationHostSaveGraphicsQualityV1);
    case HostGroup::GameplayRecording:
      // Start, stop, read, action is the slot order here, so a new function inserted in the middle
      // would shift the later ones.
      return functions(&qorvApplicationHostStartGameplayRecordingV1, &qorvApplicationHostStopGameplayRecordingV1,
                       &qorvApplicationHostReadGameplayRecordingV1,
                       &qorvApplicationHostPerformGameplayRecordingActionV1);
    case HostGroup::DisplayMetrics: return functions(&qorvApplicationHostReadDisplayMetricsV1);
    case HostGroup::LocalLightingTelemetry: return functions(&qorvApplicationHostReadLocalLightingTelemetryV1);
    case HostGroup::ContentStore:
    case HostGroup::ContentStoreWriter: return content_store_group_functions(group);
    case HostGroup::ContentDownload:
    case HostGroup::ContentServer: return content_transfer_group_functions(group);
    case HostGroup::Documents:
      return functions(&qorvApplicationHostSelectDocumentV1, &qorvApplicationHostReadDocumentV1,
                       &qorvApplicationHostWriteDocumentAtomicV1);
    case HostGroup::DocumentReadGrant: return functions(&qorvApplicationHostGrantDocumentReadV1);
    case HostGroup::DocumentWriteGrant: return functions(&qorvApplicationHostGrantDocumentWriteV1);
    case HostGroup::Recovery:
      return functions(&qorvApplicationHostReadRecoveryV1, &qorvApplicationHostStartRecoveryWriteV1,
                       &qorvApplicationHostStartRecoveryDiscardV1, &qorvApplicationHostPollRecoveryV1);
    case HostGroup::RecoveryReadGrant: return functions(&qorvApplicationHostGrantRecoveryReadV1);
    case HostGroup::ArtifactPublish: return functions(&qorvApplicationHostPublishArtifactBundleV1);
    case HostGroup::ArtifactWriter: return functions(&qorvApplicationHostAcquireArtifactBundleWriterV1);
    case HostGroup::CommunityHttp:
      return functions(&qorvApplicationHostCommunityHttpSupportedV1, &qorvApplicationHostInitializeCommunityHttpV1,
                       &qorvApplicationHostShutdownCommunityHttpV1, &qorvApplicationHostStartCommunityHttpV1,
                       &qorvApplicationHostPollCommunityHttpV1);
    // An unlisted group yields an empty list and no error. The default label also quiets the
    // compiler's warning about unhandled enumerators, so a new group served here needs its own
    // case above.
    default: return {};  // the presentation service's groups
  }
}

}  // namespace qorv_native

namespace qorv_native {

// The worker pointer is passed on without taking ownership, so the worker has to outlive the use
// of the table.
qorv_entry_abi::HostServicesTableV1 content_services_table(ContentCommitWorker* worker) {
  using qorv_host_api::HostGroup;
  qorv_entry_abi::HostServicesTableV1 table;
  for (const HostGroup group :
       {HostGroup::ContentDownload, HostGroup::ContentServer, HostGroup::ContentStore, HostGroup::ContentStoreWriter}) {
    const auto& layout = qorv_host_api::host_group_layout(group);
    // The layout decides which context a group's functions get: the worker for ContentCommitWorker
    // groups, null for the others.
    const bool on_worker = layout.context == qorv_host_api::HostGroupContext::ContentCommitWorker;
    // Kept in a local because the span passed below only views this list.
    const auto functions = native_group_functions(group);
    // The layout's function_count sets how many entries are written, so the list must hold at
    // least that many; a group that gains a function needs both the layout and the switch changed.
    table.write_group(group, 1, layout.size(), on_worker ? static_cast<void*>(worker) : nullptr,
                      std::span(functions).first(layout.function_count));
  }
  return table;
}

}  // namespace qorv_native
