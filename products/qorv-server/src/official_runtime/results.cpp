// The official runtime's battle results: who flew which ship while a round
// runs, and the finished match turned into a result for the outbox.
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/official_runtime.h"

namespace qorv_server::official_runtime {

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::finish_terminal_match(
    qorv_host_api::ProductHost&, qorv_runtime::QorvRuntime&) {
  return {};
}

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::observe_round_ownerships(
    const session::OfficialServerSessions&, const qorv_runtime::QorvRuntime&) {
  return {};
}

}  // namespace qorv_server::official_runtime
