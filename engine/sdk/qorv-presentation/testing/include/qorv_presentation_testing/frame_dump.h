#pragma once
// A text dump of a presentation frame, one line per value, for golden tests
// and for proving that a refused push changed nothing.
#include <string>

#include "qorv_presentation/presentation_frame.h"

namespace qorv_presentation_testing {

std::string dump_frame(const qorv_presentation::PresentationFrame& frame);

}  // namespace qorv_presentation_testing
