#include "qorv_server/headless_client/reconciliation.h"

// Stand-in until the reconciliation lands.
namespace qorv_server::headless_client {

HeadlessResult HeadlessOwnerReconciliation::update(qorv_host_api::LogSink&, const ReconciliationInputs&) { return {}; }
HeadlessResult HeadlessOwnerReconciliation::report_telemetry(qorv_host_api::LogSink&, std::string_view) { return {}; }
std::optional<std::string> HeadlessOwnerReconciliation::telemetry_line(std::string_view, const ReconciliationWindow&) {
  return std::nullopt;
}
void HeadlessOwnerReconciliation::reset() {}

}  // namespace qorv_server::headless_client
