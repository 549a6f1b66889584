#pragma once
// The runtime's view of its ship product: the admitted default ship every
// player flies, when one was admitted. Borrowed; the runtime owns the ship.
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_runtime {

struct ShipProductView {
  const vevo_daza_dove::PreparedShip* admitted_default = nullptr;  // none until a ship is admitted
};

}  // namespace qorv_runtime
