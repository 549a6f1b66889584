#pragma once
// Ship frames chosen in the lobby reach the world: when players have chosen
// and the world holds no ship yet, the physical ship world is rebuilt with
// the chosen frames and every ship parked at its spawn point with its host
// bodies switched off until deployment. Each lane calls it when its lobby
// starts the countdown.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "qorv_runtime/physical_ship_world/start_error.h"
#include "qorv_runtime/runtime_errors.h"

namespace qorv_host_api {
class PhysicsWorld;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::ship_selection {

// One flag per player slot: non-zero when the player of that slot has chosen
// a frame.
using ShipChoices = std::array<std::uint8_t, 24>;

struct ShipSelectionError {
  enum class Kind : std::uint8_t {
    NoAdmittedSlot,          // "ship selection requires an admitted roster slot"
    Runtime,                 // the runtime error's text
    FrameNotInstalled,       // "ship selection requires an installed frame"
    NotMaterialized,         // "ship selection did not materialize physical authority"
    Choice,                  // by `choice`: 0 "ship selection requires an unmaterialized roster",
                             // 1 "selected ship frame is not installed", 2 "ship selection has no admitted player"
    PhysicalShipWorldStart,  // the start error's text; its code is the kind's value
    BotWorldStart,           // the bot world's text, when the rebuilt fleet's bots refuse to start again
  };
  Kind kind = Kind::NoAdmittedSlot;
  std::uint8_t choice = 0;
  qorv_runtime::RuntimeError runtime{};
  qorv_runtime::PhysicalShipWorldStartError start{};
  qorv_runtime::BotWorldStartError bots{};

  // The start error's code (0 to 13) for PhysicalShipWorldStart.
  std::uint8_t start_code() const { return static_cast<std::uint8_t>(start.kind); }
};

std::string message(const ShipSelectionError& error);

// Whether the world must be rebuilt for `choices`: true when some player
// chose and the physical ship world holds no ship; every chosen slot must
// hold an admitted player, and a runtime without ship selection refuses any
// choice.
std::expected<bool, ShipSelectionError> needs_materialization(const qorv_runtime::QorvRuntime& runtime,
                                                              const ShipChoices& choices);

// Rebuilds the ships for `choices` when needs_materialization says so:
// whether it did. The next runtime update then advances exactly one fixed
// tick from the parked ships. A failure after the old world was dropped
// leaves the runtime without a physical ship world.
std::expected<bool, ShipSelectionError> materialize(qorv_host_api::PhysicsWorld& host,
                                                    qorv_runtime::QorvRuntime& runtime, const ShipChoices& choices);

}  // namespace qorv_server::ship_selection
