#pragma once
// The teammate-label verification harness of the official lane: each running
// update it is handed the first two admitted players and may stage their
// ships so that clients can check the labels they draw over teammates. This
// build's harness stages nothing and always succeeds.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::teammate_label_acceptance {

// Why a staging failed: the text the official runtime's failure line shows.
struct TeammateLabelAcceptanceError {
  std::string text;
  friend bool operator==(const TeammateLabelAcceptanceError&, const TeammateLabelAcceptanceError&) = default;
};

struct TeammateLabelAcceptance {
  // `lower` and `higher` are the player ids of the first two admitted peers
  // (one peer: only `higher`).
  std::expected<void, TeammateLabelAcceptanceError> stage(qorv_host_api::ProductHost& host,
                                                          qorv_runtime::QorvRuntime& runtime,
                                                          std::optional<std::uint8_t> lower,
                                                          std::optional<std::uint8_t> higher);
};

}  // namespace qorv_server::teammate_label_acceptance
