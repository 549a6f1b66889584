#pragma once
// The build identity this program ships as, in the texts that carry it.
#include <string_view>

namespace qorv_protocol {

// The "buildId" a client and a server of this build present; a discovery
// query leaves it out when it is this text.
inline constexpr std::string_view kShippingBuildId = "qorv-alpha-0.1.7-p18";

}  // namespace qorv_protocol
