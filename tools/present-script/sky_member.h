#pragma once
// A script frame's "sky" member: {"seed": S|null, "radius": R}, the
// celestial sky mesh of map seed S (null or absent: the default seed)
// centred on the frame's camera eye, of scale R.
#include <optional>
#include <string>

#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/vec3.h"

namespace qorv_json {
class Value;
}

namespace present_script {

// The sky mesh's presentation identity.
inline constexpr std::uint64_t kSkyIdentity = 0x8000000000000000ull;

// Reads the frame's "sky" member into `sky` (left empty without one),
// centred on `eye`. Returns the refusal, or an empty text.
std::string read_sky(const qorv_json::Value& frame, const qorv_presentation::Vec3& eye,
                     std::optional<qorv_presentation::MeshInstance>* sky);

}  // namespace present_script
