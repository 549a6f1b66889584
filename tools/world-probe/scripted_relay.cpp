#include "scripted_relay.h"

namespace world_probe {

void ScriptedRelay::place(const ShipCommand& ship) { ships_.insert_or_assign(ship.slot, ship); }

void ScriptedRelay::set_sample(const std::optional<AuthoritySample>& sample) {
  if (sample) sample_ = sample;
}

ScriptedRelay::WorldFrame ScriptedRelay::world() const {
  WorldFrame frame;
  for (const auto& [slot, ship] : ships_) {
    ShipFrame out;
    out.player_slot = slot;
    out.position = ship.position;
    out.rotation = ship.rotation;
    out.velocity = ship.velocity;
    out.hull = ship.hull;
    out.shield = 100.0f;
    out.energy = 100.0f;
    out.present = ship.present ? 1 : 0;
    out.queued = ship.queued ? 1 : 0;
    out.cannon_pitch = ship.pitch;
    if (ship.materialization) {
      out.materialization_frames = 1;
      out.materialization_clock = *ship.materialization;
    }
    (void)frame.push(out);  // at most 24 slots exist
  }
  return frame;
}

std::uint8_t ScriptedRelay::team(std::uint8_t slot) const {
  const auto it = ships_.find(slot);
  return it == ships_.end() ? 0 : it->second.team;
}

}  // namespace world_probe
