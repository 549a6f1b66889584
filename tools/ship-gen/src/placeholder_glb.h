#pragma once
// Placeholder render geometry: one GLB file holding one mesh of one triangle
// primitive made of axis-aligned boxes, four corners with the face's outward
// normal for each of the six faces and twelve outward-facing triangles per
// box, in the order given: the generated ship's render models, with real
// counts, bounds and bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ship_gen {

// A box by its corners; coordinates are single-precision (as a GLB stores them).
struct PlaceholderBox {
  float min[3];
  float max[3];
};

inline constexpr int kBoxVertices = 24;
inline constexpr int kBoxIndices = 36;

// The GLB bytes of a mesh named `name` made of `boxes` (at least one).
std::vector<std::uint8_t> placeholder_glb(const std::string& name, std::span<const PlaceholderBox> boxes);

}  // namespace ship_gen
