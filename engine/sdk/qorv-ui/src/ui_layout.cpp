#include "qorv_ui/ui_layout_impl.h"

namespace qorv_ui {

template class LayoutContext<UiNoMessage>;

}  // namespace qorv_ui
