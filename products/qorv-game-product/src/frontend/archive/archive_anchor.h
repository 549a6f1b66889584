#pragma once
// The point the archive's orbit turns around for a focus part.
#include "qorv_game_product/frontend/systems_archive.h"

namespace qorv_game_product::frontend::archive {

// The focus part's anchor in product space (metres): its own point for
// target kind 0; on the ship (`ship` may be null) its cannon-pitch node at
// pitch 0 (1), the centre of its "main-engine" (2) or "rocket-cell" (3)
// anchors, or its "hardpoint-secondary-launcher" socket (4). The origin
// when the ship is absent or lacks the part.
Point3 focus_anchor(const FocusPart& part, const vevo_daza_dove::PreparedShip* ship);

}  // namespace qorv_game_product::frontend::archive
