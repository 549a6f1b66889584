#pragma once
// The member bodies of LayoutContext<M>. Include only in the source that
// instantiates layout for a message type.
#include "qorv_ui/ui_layout.h"
#include "qorv_ui/ui_text_measurer.h"

namespace qorv_ui {}  // namespace qorv_ui
