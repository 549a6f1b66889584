#pragma once
// PresentationId: a 64-bit identity chosen by the publisher; compared for
// equality only, and per list (a light and a mesh may share one).
#include <cstdint>

namespace qorv_presentation {

using PresentationId = std::uint64_t;

}  // namespace qorv_presentation
