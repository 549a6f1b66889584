// Rebuilding the physical ships for the frames players chose.
#include "qorv_server/ship_selection.h"

#include <algorithm>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/ship_parking.h"

namespace qorv_server::ship_selection {
namespace {

using Kind = ShipSelectionError::Kind;

ShipSelectionError of(Kind kind) {
  ShipSelectionError error;
  error.kind = kind;
  return error;
}

// The byte picks the message text within Kind::Choice: 1 is a frame that is not installed, and 2
// falls to the default text about a missing admitted player.
ShipSelectionError choice(std::uint8_t code) {
  ShipSelectionError error = of(Kind::Choice);
  error.choice = code;
  return error;
}

ShipSelectionError start_failed(const qorv_runtime::PhysicalShipWorldStartError& start) {
  ShipSelectionError error = of(Kind::PhysicalShipWorldStart);
  error.start = start;
  return error;
}

bool slot_holds_player(const qorv_runtime::AuthoritativePlayerControlWorld& controls, std::size_t slot) {
  return controls.slot(slot).has_value();
}

// A world with only empty ship slots counts as holding none, so choices can still be materialized
// into it.
bool world_holds_ships(const qorv_runtime::QorvRuntime& runtime) {
  const auto* world = runtime.physical_world();
  return world != nullptr &&
         std::any_of(world->ships.begin(), world->ships.end(), [](const auto& ship) { return ship.has_value(); });
}


}  // namespace

std::string message(const ShipSelectionError& error) {
  switch (error.kind) {
    case Kind::NoAdmittedSlot:
      return "ship selection requires an admitted roster slot";
    case Kind::Runtime:
      return qorv_runtime::message(error.runtime);
    case Kind::FrameNotInstalled:
      return "ship selection requires an installed frame";
    case Kind::NotMaterialized:
      return "ship selection did not materialize physical authority";
    case Kind::Choice:
      switch (error.choice) {
        case 0:
          return "ship selection requires an unmaterialized roster";
        case 1:
          return "selected ship frame is not installed";
        default:
          return "ship selection has no admitted player";
      }
    case Kind::PhysicalShipWorldStart:
      return std::string(qorv_runtime::message(error.start));
    case Kind::BotWorldStart:
      return qorv_runtime::message(error.bots);
  }
  // Reached only when kind holds a value outside the enumeration, since each case above returns.
  return "ship selection requires an admitted roster slot";
}

// Decides without changing the runtime whether a rebuild is due. True needs at least one non-zero
// choice, an offered selection and no ship in the world yet. A choice that cannot be honoured is
// an error instead of false, so the caller can tell nothing to do from a bad request.
std::expected<bool, ShipSelectionError> needs_materialization(const qorv_runtime::QorvRuntime& runtime,
                                                              const ShipChoices& choices) {
  const auto chosen = [&](std::size_t slot) { return choices[slot] != 0; };
  const auto first_choice = std::find_if(choices.begin(), choices.end(), [](std::uint8_t c) { return c != 0; });
  const bool any_choice = first_choice != choices.end();
  const auto* controls = runtime.player_control();
  if (controls == nullptr) {
    if (any_choice) return std::unexpected(of(Kind::NoAdmittedSlot));
    return false;
  }
  // While selection is offered, each chosen slot must hold a player, and this is checked even when
  // ships already exist and the answer will be false.
  if (runtime.offers_ship_selection()) {
    for (std::size_t slot = 0; slot < choices.size(); ++slot) {
      if (chosen(slot) && !slot_holds_player(*controls, slot)) return std::unexpected(of(Kind::NoAdmittedSlot));
    }
    return any_choice && !world_holds_ships(runtime);
  }
  if (!any_choice) return false;
  // With no selection on offer, the first choice alone decides the error. For choices 0, 0, 3 it
  // is slot 2: FrameNotInstalled if a player sits there, NoAdmittedSlot if not.
  const auto slot = static_cast<std::size_t>(first_choice - choices.begin());
  return std::unexpected(of(slot_holds_player(*controls, slot) ? Kind::FrameNotInstalled : Kind::NoAdmittedSlot));
}

// Returns true after a rebuild and false when none was needed. The order matters: old ship-bound
// worlds go first, then frames are selected, the physical world starts from them, the ships are
// parked and the bots come last. Nothing restores the cleared worlds if a later step fails.
std::expected<bool, ShipSelectionError> materialize(qorv_host_api::PhysicsWorld& host,
                                                    qorv_runtime::QorvRuntime& runtime, const ShipChoices& choices) {
  const auto needed = needs_materialization(runtime, choices);
  if (!needed) return std::unexpected(needed.error());
  if (!*needed) return false;
  // The phase is checked only once a rebuild is known to be due, so a call with nothing to do
  // succeeds in any phase. It also comes before the first change to the runtime.
  if (runtime.phase() != qorv_runtime::RuntimePhase::Running) {
    ShipSelectionError error = of(Kind::Runtime);
    error.runtime = qorv_runtime::RuntimeError::invalid_lifecycle("materialize ship choices", runtime.phase());
    return std::unexpected(error);
  }
  runtime.restart_fixed_step();

  // The bots plan from the ships they fly: a rebuilt fleet starts them
  // afresh, as a new round does.
  const bool had_bots = runtime.bot_world() != nullptr;
  if (runtime.clear_ship_bound_worlds()) host.destroy_physics_world();

  if (!runtime.offers_ship_selection()) return std::unexpected(choice(1));
  if (runtime.player_control() == nullptr) return std::unexpected(choice(2));
  for (std::size_t slot = 0; slot < choices.size(); ++slot) {
    // Only the slot is passed on; the choice byte serves here as a chosen or not chosen mark.
    if (choices[slot] != 0 && !runtime.select_ship_frame(slot)) return std::unexpected(choice(2));
  }

  if (auto started = runtime.start_physical_ship_world(host); !started) {
    return std::unexpected(start_failed(started.error()));
  }
  auto* world = runtime.physical_world();
  if (world == nullptr) return std::unexpected(of(Kind::NotMaterialized));
  if (auto parked = park_physical_ships(host, *world); !parked) {
    // Ships that could not be parked must not stay in play, so the new world is retired, and the
    // host's physics world is destroyed when the runtime reports that this is due.
    if (runtime.retire_physical_ship_world()) host.destroy_physics_world();
    return std::unexpected(start_failed(qorv_runtime::PhysicalShipWorldStartError::of(parked.error().error)));
  }
  if (had_bots) {
    if (auto bots = runtime.start_bot_world(); !bots) {
      ShipSelectionError error = of(Kind::BotWorldStart);
      error.bots = bots.error();
      return std::unexpected(error);
    }
  }
  return true;
}

}  // namespace qorv_server::ship_selection
