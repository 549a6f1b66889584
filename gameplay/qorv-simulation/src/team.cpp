/*
 * Maps a side to its letter; anything but A gives "B".
 */
#include "qorv_simulation/team.h"

namespace qorv_simulation {

std::string_view side_letter(PhysicalSide side) { return side == PhysicalSide::A ? "A" : "B"; }

}  // namespace qorv_simulation
