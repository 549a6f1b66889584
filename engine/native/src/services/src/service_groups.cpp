#include "qorv_native/service_groups.h"

#include "qorv_native/content_store.h"
#include "qorv_native/content_transfer_service.h"
#include "qorv_native/network_service.h"
#include "qorv_native/small_services.h"
#include "qorv_native/window_services.h"

namespace qorv_native {

namespace {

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
      return functions(&qorvApplicationHostStartGameplayRecordingV1, &qorvApplicationHostStopGameplayRecordingV1,
                       &qorvApplicationHostReadGameplayRecordingV1,
                       &qorvApplicationHostPerformGameplayRecordingActionV1);
    case HostGroup::DisplayMetrics: return functions(&qorvApplicationHostReadDisplayMetricsV1);
    case HostGroup::LocalLightingTelemetry: return functions(&qorvApplicationHostReadLocalLightingTelemetryV1);
    case HostGroup::ContentStore:
    case HostGroup::ContentStoreWriter: return content_store_group_functions(group);
    case HostGroup::ContentDownload:
    case HostGroup::ContentServer: return content_transfer_group_functions(group);
    default: return {};  // services not built yet
  }
}

}  // namespace qorv_native

namespace qorv_native {

qorv_entry_abi::HostServicesTableV1 content_services_table(ContentCommitWorker* worker) {
  using qorv_host_api::HostGroup;
  qorv_entry_abi::HostServicesTableV1 table;
  for (const HostGroup group :
       {HostGroup::ContentDownload, HostGroup::ContentServer, HostGroup::ContentStore, HostGroup::ContentStoreWriter}) {
    const auto& layout = qorv_host_api::host_group_layout(group);
    const bool on_worker = layout.context == qorv_host_api::HostGroupContext::ContentCommitWorker;
    const auto functions = native_group_functions(group);
    table.write_group(group, 1, layout.size(), on_worker ? static_cast<void*>(worker) : nullptr,
                      std::span(functions).first(layout.function_count));
  }
  return table;
}

}  // namespace qorv_native
