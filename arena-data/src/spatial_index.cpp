/*
 * Describes the arena grid as square chunks four cells wide, where each chunk holds spans into
 * three shared index pools: modules, candidate collision boxes and owned collision boxes.
 * Validation proves that the spans fill their pools in chunk order without gaps and that each
 * collision box belongs to exactly the chunk containing its centre. Preparation converts the same
 * JSON into typed records without repeating those proofs. The owner lookup then works on the
 * prepared index, and its binary search depends on the ascending owned spans that validation
 * established.
 */
#include "qorv_arena_data/spatial_index.h"

#include <algorithm>
#include <limits>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/prepared_readers.h"
#include "qorv_arena_data/value_forms.h"
#include "support.h"
#include "veva_varu/int_math.h"

namespace qorv_arena_data {

using detail::refuse;

// Tries the chunks one after another and binary-searches each owned span, so the cost grows with
// the number of chunks. The result is the chunk's stored index, and nullopt means that no span
// contains the box.
std::optional<std::uint32_t> ArenaSpatialIndex::collision_owner_chunk_index(std::uint32_t collision_index) const {
  const std::size_t pool = chunk_owned_collision_box_indices.size();
  for (const SpatialChunk& chunk : chunks) {
    const std::size_t first = chunk.first_owned_collision_box_index;
    const std::size_t count = chunk.owned_collision_box_index_count;
    // Skips empty spans and those that do not fit the pool, which keeps the iterators below inside
    // the vector. Testing `first` before subtracting prevents wraparound: with a pool of 10, first
    // 8 and count 3, the room left is 2 and the chunk is skipped.
    if (count == 0 || first > pool || count > pool - first) continue;
    const auto begin = chunk_owned_collision_box_indices.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = begin + static_cast<std::ptrdiff_t>(count);
    if (std::binary_search(begin, end, collision_index)) return chunk.index;
  }
  return std::nullopt;
}

namespace arena::spatial {
namespace {

// Division by four rounded up, written without adding to `cells` first so that huge values cannot
// overflow: 8 cells give 2 chunks, 9 give 3 and 0 gives 0.
std::uint64_t chunks_along(std::uint64_t cells) { return cells / 4 + (cells % 4 != 0 ? 1 : 0); }

// Every element a non-negative integer below `limit`, else `message`.
ArenaResult<void> elements_below(Entries elements, std::uint64_t limit, std::string_view message) {
  for (const qorv_json::Value& element : elements) {
    const auto value = value_forms::nonnegative(element);
    if (!value || *value >= limit) return refuse(message);
  }
  return {};
}

// The bounds in the document are redundant with the chunk's position, so they are compared with
// the computed value and have to match exactly.
ArenaResult<void> cell_bound(const qorv_json::Value& chunk, const char* key, std::uint64_t expected) {
  std::uint64_t value = 0;
  ARENA_ASSIGN(value, required_nonnegative(chunk, key));
  if (value != expected) return refuse("runtime spatial chunk bounds are invalid");
  return {};
}

// Sets (or clears) the mark of every primitive listed in candidates[first, end);
// elements that name no primitive mark nothing. Marking a chunk's list once
// keeps the ownership check linear in the lengths of the lists.
void mark_candidates(Entries candidates, std::uint64_t first, std::uint64_t end, std::vector<bool>& marks, bool value) {
  // The range itself is not checked here; callers must pass a span that contiguous_span has
  // accepted for this array.
  for (std::uint64_t i = first; i < end; ++i) {
    const auto element = value_forms::nonnegative(candidates[i]);
    if (element && *element < marks.size()) marks[*element] = value;
  }
}

}  // namespace

// Reads one chunk's span and returns it as a half-open range. `expected_first` is the end of the
// previous chunk's span, which rules out gaps and overlaps: if 5 is expected and the count is 4,
// the result is {5, 9} and the next chunk has to start at 9. An empty span must still start at the
// expected position.
ArenaResult<std::pair<std::uint64_t, std::uint64_t>> contiguous_span(const qorv_json::Value& chunk,
                                                                     std::string_view first_key,
                                                                     std::string_view count_key,
                                                                     std::uint64_t expected_first,
                                                                     std::uint64_t length) {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  ARENA_ASSIGN(first, required_nonnegative(chunk, first_key));
  ARENA_ASSIGN(count, required_nonnegative(chunk, count_key));
  // Comparing by subtraction avoids overflow, and once it passes, `first + count` is at most
  // `length`, so the sum returned below cannot wrap.
  if (first > length || length - first < count) return refuse("runtime spatial chunk span exceeds its table");
  if (first != expected_first) return refuse("runtime spatial chunk spans are not contiguous");
  return std::pair{first, first + count};
}

// Walks the chunks in order, carrying the end of each of the three spans forward. It expects
// `validate` to have checked the grid dimensions, the chunk count and the range of the pool
// elements.
ArenaResult<void> validate_chunks(Entries chunks, Entries module_indices, Entries candidate_indices,
                                  Entries owned_indices, Entries collision_boxes, const ChunkGrid& grid) {
  std::uint64_t module_end = 0;
  std::uint64_t candidate_end = 0;
  std::uint64_t owned_end = 0;
  // Ownership marks persist across all chunks, so a box claimed by a second chunk is caught. The
  // candidate marks describe one chunk and are cleared before the next.
  std::vector<bool> owned(collision_boxes.size(), false);
  std::vector<bool> candidate(collision_boxes.size(), false);  // listed by the current chunk
  std::size_t owned_total = 0;
  const std::uint64_t size = grid.chunk_size;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const qorv_json::Value& chunk = chunks[i];
    if (!chunk.is_object()) return refuse("runtime spatial chunk must be an object");
    // Chunks are stored row by row: with 3 chunks per row, chunk 4 is column 1, row 1. The zero
    // test avoids dividing by zero; `validate` permits no chunks at all for such a grid.
    const std::uint64_t column = grid.chunks_wide == 0 ? 0 : i % grid.chunks_wide;
    const std::uint64_t row = grid.chunks_wide == 0 ? 0 : i / grid.chunks_wide;
    ARENA_TRY(cell_bound(chunk, "cellMinX", size * column));
    ARENA_TRY(cell_bound(chunk, "cellMinZ", size * row));
    // The last column and row are clipped to the grid. At width 10, column 2 starts at cell 8 and
    // ends at 10, not 12.
    ARENA_TRY(cell_bound(chunk, "cellMaxXExclusive", std::min(size * column + size, grid.width)));
    ARENA_TRY(cell_bound(chunk, "cellMaxZExclusive", std::min(size * row + size, grid.height)));
    std::pair<std::uint64_t, std::uint64_t> modules;
    std::pair<std::uint64_t, std::uint64_t> candidates;
    std::pair<std::uint64_t, std::uint64_t> owned_span;
    ARENA_ASSIGN(modules, contiguous_span(chunk, "firstModuleIndex", "moduleIndexCount", module_end,
                                          module_indices.size()));
    ARENA_ASSIGN(candidates, contiguous_span(chunk, "firstCollisionBoxIndex", "collisionBoxIndexCount",
                                             candidate_end, candidate_indices.size()));
    ARENA_ASSIGN(owned_span, contiguous_span(chunk, "firstOwnedCollisionBoxIndex", "ownedCollisionBoxIndexCount",
                                             owned_end, owned_indices.size()));
    module_end = modules.second;
    candidate_end = candidates.second;
    owned_end = owned_span.second;
    // Has to happen before the owned loop, which tests these marks to confirm that every owned box
    // is also a candidate of the same chunk.
    mark_candidates(candidate_indices, candidates.first, candidates.second, candidate, true);
    // Reset per chunk, since ascending order is required inside one owned span and not from one
    // chunk to the next.
    std::optional<std::uint64_t> previous;
    for (std::uint64_t k = owned_span.first; k < owned_span.second; ++k) {
      const auto element = value_forms::nonnegative(owned_indices[k]);
      if (!element) return refuse("runtime owned collision index is invalid");
      const bool ascending = !previous || *element > *previous;
      // The bound is tested before `owned` is indexed; the order of these conditions matters.
      // Passing it also makes the access to `collision_boxes` below valid.
      if (!ascending || *element >= owned.size() || owned[*element]) {
        return refuse("runtime collision ownership is not unique and ordered");
      }
      owned[*element] = true;
      ++owned_total;
      previous = element;
      const qorv_json::Value& box = collision_boxes[*element];
      if (!box.is_object()) return refuse("runtime collision must be an object");
      std::int64_t center_x = 0;
      std::int64_t center_z = 0;
      ARENA_ASSIGN(center_x, required_integer(box, "centerX"));
      ARENA_ASSIGN(center_z, required_integer(box, "centerZ"));
      // Centres are signed, so the tile size has to fit a signed 64-bit integer before the cast
      // below.
      if (grid.tile_size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return refuse("runtime tile size is not representable");
      }
      const auto tile = static_cast<std::int64_t>(grid.tile_size);
      // Rounding down matters for negative centres: with tile size 10, a centre of -1 lands in
      // cell -1 and is refused, whereas truncation would put it in cell 0.
      const std::int64_t cell_x = veva_varu::floor_div(center_x, tile);
      const std::int64_t cell_z = veva_varu::floor_div(center_z, tile);
      // The sign tests come first because casting a negative cell to unsigned would turn it into a
      // huge number.
      if (cell_x < 0 || cell_z < 0 || static_cast<std::uint64_t>(cell_x) >= grid.width ||
          static_cast<std::uint64_t>(cell_z) >= grid.height) {
        return refuse("runtime collision centre is outside the arena grid");
      }
      // Converts the centre's cell to a chunk number in the same row order as above. With size 4
      // and 3 chunks per row, cell (9, 5) is column 2, row 1, giving 3 * 1 + 2 = 5.
      const std::uint64_t owner = grid.chunks_wide * (static_cast<std::uint64_t>(cell_z) / size) +
                                  static_cast<std::uint64_t>(cell_x) / size;
      if (owner != i) return refuse("runtime collision ownership disagrees with the primitive centre");
      if (!candidate[*element]) return refuse("runtime collision owner is missing from its query candidates");
    }
    // Clears just the marks this chunk set, so the work follows the list length instead of the
    // total number of boxes.
    mark_candidates(candidate_indices, candidates.first, candidates.second, candidate, false);
  }
  // Contiguity alone would let unused elements remain at the end of a pool, so the final ends must
  // equal the pool sizes. As duplicates were refused above, an owned total equal to the box count
  // means every box has one owner.
  if (module_end != module_indices.size() || candidate_end != candidate_indices.size() ||
      owned_end != owned_indices.size() || owned_total != collision_boxes.size()) {
    return refuse("runtime spatial spans are not contiguous and complete");
  }
  return {};
}

// Checks the header, then the pool elements, then the chunks. That order is needed because
// validate_chunks relies on the earlier results.
ArenaResult<void> validate(const qorv_json::Value& spatial, std::uint64_t width, std::uint64_t height,
                           std::uint64_t tile_size, std::size_t module_count, Entries collision_boxes) {
  std::uint64_t chunk_size = 0;
  ARENA_ASSIGN(chunk_size, required_positive(spatial, "chunkSizeCells"));
  // chunks_along and the grid built at the end use the same literal four, so supporting another
  // size means changing all three places.
  if (chunk_size != 4) return refuse("runtime spatial chunk size is unsupported");
  std::uint64_t chunks_wide = 0;
  std::uint64_t chunks_high = 0;
  ARENA_ASSIGN(chunks_wide, required_nonnegative(spatial, "chunksWide"));
  ARENA_ASSIGN(chunks_high, required_nonnegative(spatial, "chunksHigh"));
  // The stored dimensions must match those derived from the grid: 10 by 8 cells requires 3 by 2
  // chunks.
  if (chunks_wide != chunks_along(width) || chunks_high != chunks_along(height)) {
    return refuse("runtime spatial bounds are invalid");
  }
  Entries chunks;
  ARENA_ASSIGN(chunks, required_array(spatial, "chunks"));
  std::uint64_t chunk_count = 0;
  // The product is tested for overflow first, since a wrapped value could happen to equal the
  // array length.
  if (__builtin_mul_overflow(chunks_wide, chunks_high, &chunk_count) || chunks.size() != chunk_count) {
    return refuse("runtime spatial chunk count is invalid");
  }
  ARENA_TRY(validate_index_table(chunks, "spatial chunk index table is not contiguous"));
  std::string_view residency;
  ARENA_ASSIGN(residency, required_string(spatial, "staticCollisionResidency"));
  if (residency != "all-chunks") return refuse("runtime static collision residency is unsupported");
  Entries module_indices;
  Entries candidate_indices;
  Entries owned_indices;
  ARENA_ASSIGN(module_indices, required_array(spatial, "chunkModuleIndices"));
  ARENA_ASSIGN(candidate_indices, required_array(spatial, "chunkCollisionBoxIndices"));
  ARENA_ASSIGN(owned_indices, required_array(spatial, "chunkOwnedCollisionBoxIndices"));
  const std::uint64_t collision_count = collision_boxes.size();
  // Module indices get their range check here and nowhere later in this pass; validate_chunks
  // looks at the length of that pool and not at its elements.
  ARENA_TRY(elements_below(module_indices, module_count, "spatial module index is outside the module table"));
  ARENA_TRY(elements_below(candidate_indices, collision_count, "spatial collision index is outside the collision table"));
  ARENA_TRY(elements_below(owned_indices, collision_count,
                           "spatial owned collision index is outside the collision table"));
  if (owned_indices.size() != collision_count) {
    return refuse("spatial collision ownership does not cover the collision table");
  }
  // The members are initialised by position and share compatible integer types, so swapping two of
  // them would compile without complaint.
  const ChunkGrid grid{width, height, tile_size, chunks_wide, 4};
  return validate_chunks(chunks, module_indices, candidate_indices, owned_indices, collision_boxes, grid);
}

}  // namespace arena::spatial

namespace prepared::tables {
namespace {

// Converts one chunk without comparing its spans with the pools. collision_owner_chunk_index tests
// the owned span itself before using it.
ArenaResult<SpatialChunk> prepare_chunk(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime spatial chunk must be an object");
  SpatialChunk chunk;
  ARENA_ASSIGN(chunk.index, required_u32(entry, "index"));
  ARENA_ASSIGN(chunk.cell_min_x, required_i32(entry, "cellMinX"));
  ARENA_ASSIGN(chunk.cell_min_z, required_i32(entry, "cellMinZ"));
  ARENA_ASSIGN(chunk.cell_max_x_exclusive, required_i32(entry, "cellMaxXExclusive"));
  ARENA_ASSIGN(chunk.cell_max_z_exclusive, required_i32(entry, "cellMaxZExclusive"));
  ARENA_ASSIGN(chunk.first_module_index, required_u32(entry, "firstModuleIndex"));
  ARENA_ASSIGN(chunk.module_index_count, required_u32(entry, "moduleIndexCount"));
  ARENA_ASSIGN(chunk.first_collision_box_index, required_u32(entry, "firstCollisionBoxIndex"));
  ARENA_ASSIGN(chunk.collision_box_index_count, required_u32(entry, "collisionBoxIndexCount"));
  ARENA_ASSIGN(chunk.first_owned_collision_box_index, required_u32(entry, "firstOwnedCollisionBoxIndex"));
  ARENA_ASSIGN(chunk.owned_collision_box_index_count, required_u32(entry, "ownedCollisionBoxIndexCount"));
  return chunk;
}

}  // namespace

// Builds the index from the document's members, returning the first error.
ArenaResult<ArenaSpatialIndex> prepare_spatial(const qorv_json::Value& spatial) {
  ArenaSpatialIndex index;
  ARENA_ASSIGN(index.chunks, detail::with_array(spatial, "chunks", [](Entries chunks) {
                 return detail::build_table<SpatialChunk>(chunks, "prepared spatial chunk allocation failed", prepare_chunk);
               }));
  std::string_view residency;
  ARENA_ASSIGN(residency, required_string(spatial, "staticCollisionResidency"));
  // The residency text is tested but not stored in the index, so this refusal is the sole trace of
  // it in the prepared data.
  if (residency != "all-chunks") return refuse("runtime static collision residency is unsupported");
  ARENA_ASSIGN(index.chunk_size_cells, required_u32(spatial, "chunkSizeCells"));
  ARENA_ASSIGN(index.chunks_wide, required_u32(spatial, "chunksWide"));
  ARENA_ASSIGN(index.chunks_high, required_u32(spatial, "chunksHigh"));
  // The spans in the chunk records are positions in these three pools, so the element order has to
  // stay that of the document.
  ARENA_ASSIGN(index.chunk_module_indices, detail::with_array(spatial, "chunkModuleIndices", prepare_u32_array));
  ARENA_ASSIGN(index.chunk_collision_box_indices, detail::with_array(spatial, "chunkCollisionBoxIndices", prepare_u32_array));
  ARENA_ASSIGN(index.chunk_owned_collision_box_indices, detail::with_array(spatial, "chunkOwnedCollisionBoxIndices", prepare_u32_array));
  return index;
}

}  // namespace prepared::tables
}  // namespace qorv_arena_data
