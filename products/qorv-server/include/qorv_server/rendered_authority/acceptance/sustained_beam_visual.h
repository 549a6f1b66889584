#pragma once
// Sustained-beam visual, authority side: the local ship and the first ship of
// the other team staged from the runtime's beam plan, the target where the
// beam touches it (contact) or beyond its reach (no contact), and held there
// on every update in play, the target at full shield and armour, every ship
// no pilot drives parked under a neutral input. The client reads the staged
// muzzle and target while it fires the beam and judges what is drawn.
//
// The scenario has no final state: it stages again on every update until the
// authority drops it, and the parked slots are never released.
#include <array>
#include <cstdint>
#include <string_view>

#include "qorv_runtime/physics_frame.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::sustained_beam_visual_acceptance {

inline constexpr std::string_view kCategory = "sustained-beam-visual";

// "contact" for false, "no-contact" for true.
std::string_view profile_text(bool no_contact);

}  // namespace qorv_server::sustained_beam_visual_acceptance

namespace qorv_server::rendered_authority {

class SustainedBeamVisualAcceptance {
 public:
  // Unstaged, nothing parked; `no_contact` picks the profile.
  SustainedBeamVisualAcceptance(bool no_contact, std::uint8_t source, std::uint8_t target);

  // One step, once per authority update in play: true when it failed. Waits
  // (without failing, without limit) while either ship is missing or not
  // flying. A failed staging writes no line of its own; the ships moved in
  // this call are put back where they were, and a later call tries again.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);

  bool staged() const { return staged_; }
  // The staged muzzle: position, direction and up of the beam's origin.
  const qorv_runtime::physics_frame::WorldFrame& muzzle() const { return muzzle_; }
  std::uint8_t staged_source() const { return staged_source_; }
  std::uint8_t staged_target() const { return staged_target_; }
  const std::array<bool, 24>& parked() const { return parked_; }
  bool no_contact() const { return no_contact_; }
  std::uint8_t source() const { return source_; }
  std::uint8_t target() const { return target_; }

 private:
  // Suspends the bots and parks every slot no pilot drives: true when it
  // failed.
  bool park(qorv_runtime::QorvRuntime& runtime);
  // Plans and applies one staging: true when it failed.
  bool stage(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);

  qorv_runtime::physics_frame::WorldFrame muzzle_{};
  std::array<bool, 24> parked_{};
  bool staged_ = false;
  bool no_contact_ = false;
  std::uint8_t staged_source_ = 0;
  std::uint8_t staged_target_ = 0;
  std::uint8_t source_ = 0;
  std::uint8_t target_ = 0;
};

}  // namespace qorv_server::rendered_authority
