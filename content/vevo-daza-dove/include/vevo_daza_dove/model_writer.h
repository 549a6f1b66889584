#pragma once
// The encoder beside the record readers: writes a typed manifest as an
// indented JSON document (two spaces per level, keys in their declared order,
// every optional key written out, floats in their shortest round-trip form).
// Reading the result gives back an equal manifest. Used by the ship content
// generator; admission never writes.
#include <string>

#include "vevo_daza_dove/model.h"

namespace vevo_daza_dove::model {

// The JSON text of `manifest`, ending in a line feed. An infinite float is
// written as 1e999 (which reads back as that infinity); a NaN has no JSON form
// and is an invariant violation.
std::string encode_manifest(const ShipManifest& manifest);

}  // namespace vevo_daza_dove::model
