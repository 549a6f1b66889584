/*
 * Turns a list of boxes into one GLB container in memory. Positions and normals grow in two
 * buffers with the same vertex order, then join the indices in a single binary chunk laid out as
 * positions, normals, indices. The JSON text is built after that chunk because its counts and byte
 * offsets are measured from it. Vertices and indices run box by box and face by face, so a box's
 * place in the input fixes its ranges in the file.
 */
#include "placeholder_glb.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string_view>

namespace ship_gen {
namespace {

// The faces of a box: its axis, its side, and its four corners (corner i has
// x from bit 0, y from bit 1 and z from bit 2), wound so that the two
// triangles (0, 1, 2) and (0, 2, 3) face outwards.
struct BoxFace {
  int axis;
  float side;
  int corners[4];
};
constexpr BoxFace kBoxFaces[6] = {
    {0, -1.0f, {0, 4, 6, 2}},  // -x
    {0, 1.0f, {1, 3, 7, 5}},   // +x
    {1, -1.0f, {0, 1, 5, 4}},  // -y
    {1, 1.0f, {2, 6, 7, 3}},   // +y
    {2, -1.0f, {0, 2, 3, 1}},  // -z
    {2, 1.0f, {4, 5, 7, 6}},   // +z
};

// Appends the lowest byte first, the little-endian order GLB requires, whatever the byte order of
// the host.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string number(float v) {
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same float,
  // independent of locale, so the output stays reproducible.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

std::string triple(const float v[3]) { return "[" + number(v[0]) + "," + number(v[1]) + "," + number(v[2]) + "]"; }

}  // namespace

std::vector<std::uint8_t> placeholder_glb(const std::string& name, std::span<const PlaceholderBox> boxes) {
  std::vector<std::uint8_t> bin;
  // The bounds start from the first box, so an empty span must never reach this function.
  float lo[3] = {boxes[0].min[0], boxes[0].min[1], boxes[0].min[2]};
  float hi[3] = {boxes[0].max[0], boxes[0].max[1], boxes[0].max[2]};
  std::vector<std::uint8_t> normals;
  for (const auto& box : boxes) {
    for (const BoxFace& face : kBoxFaces) {
      for (const int corner : face.corners) {
        for (int axis = 0; axis < 3; ++axis) {
          // Each corner bit picks max or min for its axis: corner 6 is binary 110, so it takes min
          // x, max y and max z.
          const float v = (corner >> axis) & 1 ? box.max[axis] : box.min[axis];
          put_u32(bin, std::bit_cast<std::uint32_t>(v));
          put_u32(normals, std::bit_cast<std::uint32_t>(axis == face.axis ? face.side : 0.0f));
        }
      }
    }
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], box.min[axis]);
      hi[axis] = std::max(hi[axis], box.max[axis]);
    }
  }
  // Measured before the normals are appended; the index size below is what remains after
  // subtracting both.
  const std::size_t position_bytes = bin.size();
  bin.insert(bin.end(), normals.begin(), normals.end());
  const std::size_t normal_bytes = normals.size();
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    for (std::uint32_t f = 0; f < 6; ++f) {
      // A box has 24 vertices and a face 4, so face 2 of box 1 starts at 24 + 8 = 32 and gets the
      // indices 32, 33, 34, 32, 34, 35.
      const std::uint32_t first = static_cast<std::uint32_t>(b * kBoxVertices) + 4 * f;
      for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) put_u32(bin, first + i);
    }
  }
  const std::size_t index_bytes = bin.size() - position_bytes - normal_bytes;
  const std::size_t vertices = boxes.size() * kBoxVertices;
  const std::size_t indices = boxes.size() * kBoxIndices;

  std::string json = R"({"asset":{"version":"2.0","generator":"ship-gen placeholder"},"scene":0,)";
  json += R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"name":")" + name + R"("}],)";
  json += R"("meshes":[{"name":")" + name + R"(","primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"mode":4}]}],)";
  json += R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(vertices) +
          R"(,"type":"VEC3","min":)" + triple(lo) + R"(,"max":)" + triple(hi) + "},";
  json += R"({"bufferView":1,"componentType":5126,"count":)" + std::to_string(vertices) + R"(,"type":"VEC3"},)";
  json += R"({"bufferView":2,"componentType":5125,"count":)" + std::to_string(indices) + R"(,"type":"SCALAR"}],)";
  json += R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" + std::to_string(position_bytes) +
          R"(,"target":34962},{"buffer":0,"byteOffset":)" + std::to_string(position_bytes) +
          R"(,"byteLength":)" + std::to_string(normal_bytes) + R"(,"target":34962},{"buffer":0,"byteOffset":)" +
          std::to_string(position_bytes + normal_bytes) + R"(,"byteLength":)" + std::to_string(index_bytes) +
          R"(,"target":34963}],)";
  json += R"("buffers":[{"byteLength":)" + std::to_string(bin.size()) + "}]}";
  while (json.size() % 4 != 0) json.push_back(' ');
  while (bin.size() % 4 != 0) bin.push_back(0);

  std::vector<std::uint8_t> out;
  put_u32(out, 0x46546C67u);  // "glTF"
  put_u32(out, 2);
  // The total counts the 12-byte header and 8 bytes ahead of each chunk. Both chunks must already
  // be padded to a multiple of four, or the lengths written here would be wrong.
  put_u32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  put_u32(out, 0x4E4F534Au);  // "JSON"
  out.insert(out.end(), json.begin(), json.end());
  put_u32(out, static_cast<std::uint32_t>(bin.size()));
  put_u32(out, 0x004E4942u);  // "BIN\0"
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

}  // namespace ship_gen
