/*
 * Picks the two ships an acceptance run works with and takes hold of the target. claim_seats
 * selects a remotely controlled source and a target on the other team, requires both ships to be
 * active, and then applies an empty control frame to the target. Waiting stands for a state that a
 * later tick may change, Failed for absent controls or a refused frame.
 */
#include "qorv_server/network_acceptance_seats.h"

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/qorv_runtime.h"

namespace qorv_server::network_acceptance {

// Takes the lowest bound, remotely controlled slot as source and the lowest bound slot of the
// other team as target, whoever controls it. If slot 1 is remote on one team and slots 3 and 4 are
// bound on the other, the result is {1, 3}.
std::optional<Seats> select_seats(const qorv_runtime::AuthoritativePlayerControlWorld& controls) {
  const std::uint8_t count = controls.ship_count();
  std::optional<std::uint8_t> source;
  for (std::uint8_t slot = 0; slot < count && !source; ++slot) {
    const auto& state = controls.slot(slot);
    if (state && state->bound && state->authority == qorv_runtime::PlayerControlAuthority::Remote) source = slot;
  }
  if (!source) return std::nullopt;
  const std::uint8_t source_team = controls.slot(*source)->team_bit;
  for (std::uint8_t slot = 0; slot < count; ++slot) {
    const auto& state = controls.slot(slot);
    if (state && state->bound && state->team_bit != source_team) return Seats{*source, slot};
  }
  return std::nullopt;
}

bool hold_target_idle(qorv_runtime::QorvRuntime& runtime, std::uint8_t target) {
  // A fresh tick of the harness's own owner is always newer than its last.
  const std::uint64_t input_tick = runtime.tick() + 1;
  return runtime.apply_player_control(qorv_runtime::RemoteControlFrame{kIdleOwner, input_tick, {}, target}).has_value();
}

std::expected<Seats, SeatWait> claim_seats(qorv_runtime::QorvRuntime& runtime) {
  const auto* controls = runtime.player_control();
  if (controls == nullptr) return std::unexpected(SeatWait::Failed);
  const auto seats = select_seats(*controls);
  const auto* world = runtime.physical_world();
  if (!seats || world == nullptr) return std::unexpected(SeatWait::Waiting);
  const auto source = qorv_runtime::physical_ship_world::snapshot(*world, seats->source);
  const auto target = qorv_runtime::physical_ship_world::snapshot(*world, seats->target);
  if (!source || !target || !source->active || !target->active) return std::unexpected(SeatWait::Waiting);
  // Comes last because it is the one step that acts on the runtime; a Waiting result has applied
  // no control frame.
  if (!hold_target_idle(runtime, seats->target)) return std::unexpected(SeatWait::Failed);
  return *seats;
}

bool write_line(qorv_host_api::LogSink& log, std::string_view category, std::string_view line) {
  return qorv_host_api::log(log, qorv_host_api::kLogInfo, category, line).has_value();
}

}  // namespace qorv_server::network_acceptance
