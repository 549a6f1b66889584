#include <gtest/gtest.h>

#include "qorv_ui/ui_reconciler_impl.h"

namespace qorv_ui {
namespace ui_reconciler_test {}  // namespace ui_reconciler_test
}  // namespace qorv_ui
