#include "qorv_server/teammate_label_acceptance.h"

namespace qorv_server::teammate_label_acceptance {

std::expected<void, TeammateLabelAcceptanceError> TeammateLabelAcceptance::stage(qorv_host_api::ProductHost&,
                                                                                 qorv_runtime::QorvRuntime&,
                                                                                 std::optional<std::uint8_t>,
                                                                                 std::optional<std::uint8_t>) {
  return {};
}

}  // namespace qorv_server::teammate_label_acceptance
