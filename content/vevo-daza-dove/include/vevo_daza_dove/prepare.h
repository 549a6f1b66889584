#pragma once
// Ship manifest admission: bytes in, one PreparedShip or exactly one
// ShipDataError out. Pure: no input or output, no global state, no threads;
// several admissions may run at once on different threads.
#include <cstdint>
#include <span>
#include <string_view>

#include "vevo_daza_dove/prepared_ship.h"
#include "vevo_daza_dove/ship_data_error.h"

namespace vevo_daza_dove {

// Admits a whole manifest (any bytes, not necessarily UTF-8; only read). The
// checks run in one fixed order and the first failure is returned unchanged;
// the caller owns the result.
ShipResult<PreparedShip> prepare(std::span<const std::uint8_t> bytes);
ShipResult<PreparedShip> prepare(std::string_view bytes);

}  // namespace vevo_daza_dove
