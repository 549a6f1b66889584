#pragma once
// A ship's plasma muzzle 0 placed in the world, kept with what it was made
// from: the ship type, the cannon pitch and the ship's pose. Asked again
// with the same inputs, bit for bit, it answers from what it kept; with
// another pitch or ship type it resolves the muzzle again, and with only
// another pose it places the kept muzzle again. Its answer is always the one
// PreparedShip::plasma_muzzle_frame(0, pitch) and world_ship_frame give.
#include <array>
#include <cstdint>
#include <expected>

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/physics_frame.h"

namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_runtime {

// Which half gave no frame: the muzzle at that pitch does not resolve
// (plasma_muzzle_frame is none), or it does not place (world_ship_frame is
// none).
enum class MuzzleFrameFault : std::uint8_t { Muzzle, World };

class MuzzleFrameMemo {
 public:
  std::expected<physics_frame::WorldFrame, MuzzleFrameFault> frame(const vevo_daza_dove::PreparedShip& ship,
                                                                   float pitch,
                                                                   const qorv_host_api::PhysicsTransform& pose);

 private:
  using PoseBits = std::array<std::uint32_t, 7>;  // position, then orientation w, x, y, z

  const vevo_daza_dove::PreparedShip* ship_ = nullptr;  // none: nothing kept
  std::uint32_t pitch_bits_ = 0;
  std::expected<physics_frame::ShipFrameFloats, MuzzleFrameFault> muzzle_{};
  bool placed_ = false;
  PoseBits pose_bits_{};
  std::expected<physics_frame::WorldFrame, MuzzleFrameFault> world_{};
};

// A bot's two muzzle frames of a tick: at the cannon's neutral pitch (its aim
// frame) and at the pitch it stands at.
struct BotMuzzleFrames {
  MuzzleFrameMemo neutral;
  MuzzleFrameMemo current;
};

}  // namespace qorv_runtime
