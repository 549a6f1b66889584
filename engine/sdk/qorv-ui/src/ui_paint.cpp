#include "qorv_ui/ui_paint_impl.h"

namespace qorv_ui {

template class PaintContext<UiNoMessage>;

}  // namespace qorv_ui
