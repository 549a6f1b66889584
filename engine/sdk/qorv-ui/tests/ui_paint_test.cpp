#include <gtest/gtest.h>

#include "qorv_ui/ui_paint_impl.h"

namespace qorv_ui {
namespace ui_paint_test {}  // namespace ui_paint_test
}  // namespace qorv_ui
