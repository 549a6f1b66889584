#include "qorv_ui/ui_reconciler_impl.h"

namespace qorv_ui {

template class UiReconciler<UiNoMessage>;

}  // namespace qorv_ui
