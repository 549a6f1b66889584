#include "qorv_ui/ui_text_options.h"

namespace qorv_ui {
namespace {

// One shared block for every default family.
const UiSharedText& default_family() {
  static const UiSharedText family("ui");
  return family;
}

}  // namespace

UiTextOptions::UiTextOptions() { style.family = default_family(); }

}  // namespace qorv_ui
