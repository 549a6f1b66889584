/*
 * Keeps decoy flares in a fixed set of slots. launch fills the first free slot, advance ages it
 * and frees it when its lifetime ends, retire frees it early, and mark_diverted changes its status
 * while it stays in use. Views are computed from the slot's plan and elapsed time. live_count_
 * must change with each move into or out of the free status, and with no other status change.
 */
#include "qorv_simulation/decoy_flare_pool.h"

#include <cmath>

#include "projectile_vectors.h"
#include "veva_varu/panic.h"

namespace qorv_simulation {
namespace {

void check_index(std::size_t index) {
  if (index >= kDecoyFlareCapacity) veva_varu::panic("decoy flare index is outside the pool");
}

}  // namespace

DecoyFlareView DecoyFlarePool::view_of(const Slot& slot, std::size_t index) {
  DecoyFlareView view;
  view.identity = slot.identity;
  view.elapsed_seconds = slot.elapsed_seconds;
  view.sample = slot.plan.sample(slot.elapsed_seconds);
  view.index = static_cast<std::uint8_t>(index);
  view.owner = slot.owner;
  view.owner_team = slot.owner_team;
  view.status = slot.status;
  const FlareVector3& p = view.sample.position;
  const FlareVector3& l = slot.plan.launch_position;
  const float from_launch = projectile_vectors::fused_length({p[0] - l[0], p[1] - l[1], p[2] - l[2]});
  // Both tests are needed: the rise must be over and the sampled position must be clear of the
  // launch position.
  view.diverting = slot.elapsed_seconds >= slot.plan.rise_seconds && from_launch >= slot.plan.diversion_clearance;
  return view;
}

std::optional<std::uint8_t> DecoyFlarePool::launch(const DecoyFlareLaunchRequest& launch) {
  // Identity 0 is refused; a full pool also gives none.
  if (launch.identity == 0) return std::nullopt;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].status != kDecoyFlareFree) continue;
    slots_[i] = Slot{launch.identity, launch.plan, launch.owner, launch.owner_team, launch.carried, 0.0f,
                     kDecoyFlareLive};
    ++live_count_;
    return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::optional<DecoyFlareView> DecoyFlarePool::flare(std::size_t index) const {
  check_index(index);
  if (slots_[index].status == kDecoyFlareFree) return std::nullopt;
  return view_of(slots_[index], index);
}

DecoyFlareAdvance DecoyFlarePool::advance(std::size_t index, float step_seconds) {
  check_index(index);
  Slot& slot = slots_[index];
  if (slot.status == kDecoyFlareFree) return {};
  // A zero, negative or non-finite step does not age the flare, but the expiry test below still
  // runs.
  if (step_seconds > 0.0f && std::isfinite(step_seconds)) slot.elapsed_seconds += step_seconds;
  // Taken before the slot is freed, so the view of an expired flare still shows its last status in
  // use.
  const DecoyFlareView view = view_of(slot, index);
  if (slot.elapsed_seconds >= slot.plan.lifetime_seconds) {
    slot.status = kDecoyFlareFree;
    --live_count_;
    return {DecoyFlareAdvance::Kind::Expired, view};
  }
  return {DecoyFlareAdvance::Kind::Flying, view};
}

std::optional<DecoyFlareView> DecoyFlarePool::retire(std::size_t index) {
  const auto view = flare(index);
  if (!view) return std::nullopt;
  slots_[index].status = kDecoyFlareFree;
  --live_count_;
  return view;
}

bool DecoyFlarePool::mark_diverted(std::size_t index, std::uint64_t identity) {
  check_index(index);
  Slot& slot = slots_[index];
  // The identity guards against a slot that was freed and reused since the caller read its index.
  if (slot.status == kDecoyFlareFree || slot.identity != identity) return false;
  slot.status = kDecoyFlareHasDiverted;
  return true;
}

}  // namespace qorv_simulation
