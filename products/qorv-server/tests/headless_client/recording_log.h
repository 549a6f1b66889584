#pragma once
// A log sink for the headless client's reporters: keeps every line written
// at level 1 under "network" and can refuse writes with a host status.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"

namespace headless_client_test {

class RecordingLog final : public qorv_host_api::LogSink {
 public:
  struct Line {
    std::uint32_t level = 0;
    std::string category;
    std::string text;
  };
  std::vector<Line> lines;
  // While set, every write is refused with this status.
  std::optional<std::uint32_t> refuse_status;

  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    if (refuse_status) {
      return std::unexpected(
          qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, *refuse_status});
    }
    lines.push_back({level, std::string(category), std::string(message.as_str())});
    return {};
  }

  // The texts of the lines that start with `prefix`, in order.
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.text.starts_with(prefix)) found.push_back(line.text);
    }
    return found;
  }
  std::vector<std::string> texts() const { return starting(""); }
};

}  // namespace headless_client_test
