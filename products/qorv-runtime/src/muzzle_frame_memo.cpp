/*
 * Caches a ship's plasma muzzle frame in two stages, so repeated calls with the same inputs do no
 * geometry. The first stage is the ship-local frame, keyed by ship address and pitch; the second
 * is the world frame, keyed by pose. Failures are cached like results.
 */
#include "qorv_runtime/muzzle_frame_memo.h"

#include <bit>

#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {

std::expected<physics_frame::WorldFrame, MuzzleFrameFault> MuzzleFrameMemo::frame(
    const vevo_daza_dove::PreparedShip& ship, float pitch, const qorv_host_api::PhysicsTransform& pose) {
  // Comparing bits lets a NaN pitch match itself, which a float comparison never would.
  const std::uint32_t pitch_bits = std::bit_cast<std::uint32_t>(pitch);
  if (ship_ != &ship || pitch_bits_ != pitch_bits) {
    ship_ = &ship;
    pitch_bits_ = pitch_bits;
    // Without this reset, an unchanged pose would return the world frame of the previous muzzle.
    placed_ = false;
    const auto local = ship.plasma_muzzle_frame(0, pitch);
    if (!local) {
      muzzle_ = std::unexpected(MuzzleFrameFault::Muzzle);
    } else if (const auto floats = physics_frame::ship_frame_floats(*local)) {
      muzzle_ = *floats;
    } else {
      muzzle_ = std::unexpected(MuzzleFrameFault::World);
    }
  }
  if (!muzzle_) return std::unexpected(muzzle_.error());
  // Only position and orientation form the key, so a change of velocity alone does not place the
  // frame again.
  const PoseBits pose_bits{std::bit_cast<std::uint32_t>(pose.position.x),    std::bit_cast<std::uint32_t>(pose.position.y),
                           std::bit_cast<std::uint32_t>(pose.position.z),    std::bit_cast<std::uint32_t>(pose.orientation.w),
                           std::bit_cast<std::uint32_t>(pose.orientation.x), std::bit_cast<std::uint32_t>(pose.orientation.y),
                           std::bit_cast<std::uint32_t>(pose.orientation.z)};
  if (!placed_ || pose_bits_ != pose_bits) {
    placed_ = true;
    pose_bits_ = pose_bits;
    const auto world = physics_frame::place_ship_frame(*muzzle_, pose);
    if (world) {
      world_ = *world;
    } else {
      world_ = std::unexpected(MuzzleFrameFault::World);
    }
  }
  return world_;
}

}  // namespace qorv_runtime
