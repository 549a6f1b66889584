#pragma once
// The residency record of one model the client draws, and the model map.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "qorv_residency/resource_session.h"

namespace qorv_game_product::model_residency {

struct Model {
  std::optional<qorv_residency::RequestHandle> request;
  std::optional<qorv_residency::LeaseHandle> lease;
  std::optional<qorv_residency::LeaseHandle> reported_lease;  // as the trace report last wrote it
  std::uint32_t resource_id = 0;
  std::uint8_t error = 255;  // ResourceError code of a failed request; 255 = none
  bool demanded = false;
  // A failing request is recorded instead of failing the frame: generated
  // celestial bodies and the finer members of a progressive family.
  bool optional = false;
};

// By model locator text, in byte order.
using ModelMap = std::map<std::string, Model, std::less<>>;

}  // namespace qorv_game_product::model_residency
