#pragma once
// Three 32-bit floats: a point or a direction in world units (metres).
#include <array>

namespace qorv_presentation {

using Vec3 = std::array<float, 3>;

// True when no component is infinite or NaN.
bool is_finite(const Vec3& v);

}  // namespace qorv_presentation
