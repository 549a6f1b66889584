/*
 * Makes predictable terrain descriptors and turns a descriptor into residency bytes. The writer
 * puts the fixed header fields in a small vector, reserves room for the header and all lists, then
 * appends heights, the three normal lists, indices, weights and texture in that order. The two
 * functions meet only in the descriptor, so a test can alter a grid before writing it.
 */
#include "qorv_presentation_testing/terrain_writer.h"

#include <cstring>
#include <memory>
#include <span>

#include "qorv_presentation/residency_bytes.h"

namespace qorv_presentation_testing {

using namespace qorv_presentation;

// Needs at least one column and one row, because the first and last heights are read below.
BakedTerrainDescriptor terrain_grid(std::uint32_t columns, std::uint32_t rows, BakedTerrainMaterialKind kind) {
  BakedTerrainDescriptor d;
  const char* hex = "0123456789abcdef";
  // Steps through the digits by 7, giving 07e5c3a1 and so on. As 7 and 16 share no factor, each
  // run of 16 characters uses every digit once.
  for (std::size_t i = 0; i < 64; ++i) d.digest[i] = hex[(i * 7) % 16];
  // Widened before multiplying, so the product cannot wrap at 32 bits.
  const std::uint64_t vertices = std::uint64_t(columns) * rows;
  auto heights = std::make_shared<std::vector<std::int32_t>>();
  for (std::uint64_t i = 0; i < vertices; ++i) heights->push_back(static_cast<std::int32_t>(i) * 3 - 7);
  // Heights rise with the index, so the first is the minimum and the last the maximum: a 3 by 2
  // grid runs from -7 to 8.
  d.min_height = heights->front();
  d.max_height = heights->back();
  d.heights = heights;
  d.normal_x = std::make_shared<std::vector<std::int16_t>>(vertices, std::int16_t{0});
  d.normal_y = std::make_shared<std::vector<std::int16_t>>(vertices, std::int16_t{32767});
  d.normal_z = std::make_shared<std::vector<std::int16_t>>(vertices, std::int16_t{1});
  auto indices = std::make_shared<std::vector<std::uint32_t>>();
  // Counts cells, not vertices, so a single row or column gives no indices.
  for (std::uint32_t r = 0; r + 1 < rows; ++r) {
    for (std::uint32_t c = 0; c + 1 < columns; ++c) {
      const std::uint32_t b = r * columns + c;
      // Two triangles per cell that share a diagonal and wind the same way. With 3 columns, cell 0
      // gives 0, 3, 1 and 1, 3, 4.
      for (const std::uint32_t i : {b, b + columns, b + 1, b + 1, b + columns, b + columns + 1}) indices->push_back(i);
    }
  }
  d.indices = indices;
  d.origin = {-2000, 3000};
  d.cell_spacing = 1000;
  d.columns = columns;
  d.rows = rows;
  d.material.kind = kind;
  if (kind != BakedTerrainMaterialKind::None) {
    auto weights = std::make_shared<std::vector<std::uint8_t>>();
    // Four weights per vertex; the cast keeps the low byte, so item 52 is 260 and is stored as 4.
    for (std::uint64_t i = 0; i < vertices * 4; ++i) weights->push_back(static_cast<std::uint8_t>(i * 5));
    d.material.weights = weights;
  }
  if (kind == BakedTerrainMaterialKind::Textured) {
    d.material.texel_pitch = 1000;
    d.material.texture_width = columns;
    d.material.texture_height = rows;
    auto texture = std::make_shared<std::vector<std::uint8_t>>();
    // One texel per vertex, three bytes each, matching the width and height set above.
    for (std::uint64_t i = 0; i < vertices; ++i) {
      texture->push_back(static_cast<std::uint8_t>(i));
      texture->push_back(static_cast<std::uint8_t>(i * 3));
      texture->push_back(200);
    }
    d.material.texture = texture;
  }
  return d;
}

namespace {

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  using U = std::make_unsigned_t<T>;
  // Negative values keep their two's complement bits: an int32 of -7 is written as F9 FF FF FF.
  const U bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Turns a missing list into an empty span, so the size sum and the loops below need no null test.
template <typename T>
std::span<const T> list(const SharedList<T>& l) {
  return l ? std::span<const T>(*l) : std::span<const T>();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ResidencyStatus> write_terrain_bytes(const BakedTerrainDescriptor& d,
                                                                              Cancellation cancel) {
  std::vector<std::uint8_t> header;
  for (const char c : std::string_view("QVBT0001")) header.push_back(static_cast<std::uint8_t>(c));
  for (const char c : d.digest) header.push_back(static_cast<std::uint8_t>(c));
  put(header, d.origin[0]);
  put(header, d.origin[1]);
  put(header, d.cell_spacing);
  put(header, d.columns);
  put(header, d.rows);
  put(header, d.min_height);
  put(header, d.max_height);
  put(header, static_cast<std::uint32_t>(d.material.kind));
  put(header, d.material.texel_pitch);
  put(header, d.material.texture_width);
  put(header, d.material.texture_height);
  // Has to cover each list written below. For a 2 by 2 grid without material it is 16 for heights,
  // 24 for normals and 24 for indices, 64 in all. The push results are discarded, so nothing there
  // would report a list left out of this sum.
  const std::size_t body = 4 * list(d.heights).size() +
                           2 * (list(d.normal_x).size() + list(d.normal_y).size() + list(d.normal_z).size()) +
                           4 * list(d.indices).size() + list(d.material.weights).size() +
                           list(d.material.texture).size();
  auto sink = veva_varu::BoundedVec<std::uint8_t>::with_capacity(header.size() + body);
  for (const std::uint8_t b : header) (void)sink.push(b);
  // A failure here or in the normals returns only the status, and the bytes gathered so far are
  // dropped. The loops after the normals do not look at cancel.
  if (auto r = write_array(list(d.heights), sink, cancel); !r) return std::unexpected(r.error());
  for (const auto* normals : {&d.normal_x, &d.normal_y, &d.normal_z}) {
    if (auto r = write_array(list(*normals), sink, cancel); !r) return std::unexpected(r.error());
  }
  for (const std::uint32_t index : list(d.indices)) {
    for (std::size_t i = 0; i < 4; ++i) (void)sink.push(static_cast<std::uint8_t>(index >> (8 * i)));
  }
  for (const std::uint8_t b : list(d.material.weights)) (void)sink.push(b);
  for (const std::uint8_t b : list(d.material.texture)) (void)sink.push(b);
  return std::vector<std::uint8_t>(sink.begin(), sink.end());
}

}  // namespace qorv_presentation_testing
