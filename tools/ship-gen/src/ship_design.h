#pragma once
// The game's ship "re-d2-erozivadev" as the generator writes it: the runtime
// manifest and the render files it names, all derived deterministically from
// the design in ship_design.cpp.
#include <cstdint>
#include <string>
#include <vector>

namespace ship_gen {

// A file of the ship's folder, by its path below that folder.
struct ShipFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
};

// "ship.runtime.json" first, then the render files in manifest order. Computes
// every digest and count from the render files, the gameplay collision
// "productIdentity" and "radiusMillimeters", and last the "artifactID".
std::vector<ShipFile> generate_ship();

}  // namespace ship_gen
