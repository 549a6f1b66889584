#pragma once
// The cockpit pressure cell: one fixed interior node, three instrument screens
// inside the interior and clear of the pilot's head box, and a head box that
// stays inside the gameplay box "cockpit-cell" with 0.08 m to spare. All
// arithmetic is one double-precision rounding per operation, no fused
// multiply-add.
#include "vevo_daza_dove/model.h"
#include "vevo_daza_dove/ship_data_error.h"

namespace vevo_daza_dove::cockpit_cell {

// The whole check over the manifest's cockpit cell, nodes, joints, render
// resources, anchors and gameplay boxes; the first failing rule's error.
ShipResult<void> validate(const ShipManifest& manifest);

// The interior step: the interior node is "cockpit-interior", cockpit-only,
// a child of "ship-root" that no joint turns, mounting only its own module, at
// the identity frame; then exactly three instruments. Returns the interior
// node.
ShipResult<const ShipNode*> validate_interior(const ShipManifest& manifest, const ShipCockpitCell& cell);

// True when the screen's axis-aligned box lies inside `interior` (touching
// allowed) and is separated from `head_box` along at least one axis (touching
// allowed).
bool instrument_fits(const ShipCockpitInstrument& instrument, const ShipBounds& interior, const ShipBounds& head_box);

}  // namespace vevo_daza_dove::cockpit_cell
