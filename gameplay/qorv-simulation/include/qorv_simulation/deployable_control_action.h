#pragma once
// What an operator asks of the deployable field: place a new deployable, move
// the one it holds, or retire it.
#include <array>
#include <cstdint>

namespace qorv_simulation {

struct DeployableControlAction {
  // The variant tag; the value is the tag number.
  enum class Kind : std::uint8_t {
    Place = 0,     // a new deployable
    Relocate = 1,  // replaces the operator's own deployable
    Cancel = 2,    // retires the operator's deployable; no payload
  };

  Kind kind = Kind::Cancel;
  // Placement payload, meaningful for Place and Relocate only.
  std::array<std::int32_t, 3> position_mm{};  // x, y, z in millimetres
  std::int32_t yaw_millidegrees = 0;          // thousandths of a degree
  std::uint16_t socket = 0;                   // the supporting socket's index
  std::uint8_t configuration = 0;             // 0..3: cannon, laser, ballistic, EMP

  static constexpr DeployableControlAction cancel() { return {}; }

  // Two cancellations are equal whatever their unused payload; otherwise the
  // tag and every field must match.
  friend constexpr bool operator==(const DeployableControlAction& a, const DeployableControlAction& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Cancel) return true;
    return a.position_mm == b.position_mm && a.yaw_millidegrees == b.yaw_millidegrees && a.socket == b.socket &&
           a.configuration == b.configuration;
  }
};

}  // namespace qorv_simulation
