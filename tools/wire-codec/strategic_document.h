#pragma once
// The strategic state the encode command reads: the document written as JSON
// with the wire keys and values, checked key by key and built through the
// record and state constructors.
//   {"r": "power-grid-v1", "rh": "<64 hex>", "a": "<64 hex>", "t": 600,
//    "q": 4, "p": 0, "w": 0, "x": 0, "o": 0,
//    "so": [...], ..., "su": [3, null], "e": [true, false],
//    "ho": [1, 2], "hh": [...], "ht": [...], "hc": [...],
//    "s": [ship objects], "d": [26-item arrays], "sa": -3, "sb": 0,
//    "of": [3, null], "dt": [...], "dr": [...], "di": [...], "du": [...]}
// Lanes are arrays with one entry per socket or per team; null stands for an
// absent optional value ("su", "of", "dt", "dr", "du", a deployable's
// target, a ship's "dc" values). A ship object holds the ship map's keys
// ("dc" as [revision, kind, first, second]); a deployable is the 26 items
// in wire order. Keys from "d" on may be left out.
#include <expected>
#include <string_view>

#include "frame_document.h"
#include "qorv_protocol/strategic_state.h"

namespace wire_codec {

std::expected<qorv_protocol::StrategicState, DocumentError> read_strategic_document(std::string_view json);

}  // namespace wire_codec
