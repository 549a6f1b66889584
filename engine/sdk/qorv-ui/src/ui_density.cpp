/*
 * Scales a logical length to whole pixels, halves rounding up: at scale 1, 2.5 gives 3 and -2.5
 * gives -2.
 */
#include "qorv_ui/ui_density.h"

#include <cmath>

#include "veva_varu/numeric.h"

namespace qorv_ui {

std::int32_t UiDensity::pixels(float value) const {
  return veva_varu::numeric::f32_to_i32_saturating(std::floor(value * scale + 0.5f));
}

}  // namespace qorv_ui
