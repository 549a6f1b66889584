#pragma once
// The member bodies of PaintContext<M>. Include only in the source that
// instantiates paint for a message type.
#include "qorv_ui/ui_paint.h"
#include "qorv_ui/ui_text_measurer.h"

namespace qorv_ui {}  // namespace qorv_ui
