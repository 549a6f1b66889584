#include <gtest/gtest.h>

#include "qorv_ui/ui_layout_impl.h"

namespace qorv_ui {
namespace ui_layout_test {}  // namespace ui_layout_test
}  // namespace qorv_ui
