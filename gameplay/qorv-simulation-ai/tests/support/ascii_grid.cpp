/*
 * Turns rows of characters into the bit planes a navigation view reads, and looks drawn cells up
 * again by their letter. The grid and its zeroed planes are sized first, because setting a cell
 * relies on the row stride stored there. The platform plane stays zero throughout. Ragged
 * drawings, unknown letters and refused views throw, so a badly drawn test stops at once.
 */
#include "ascii_grid.h"

#include <stdexcept>

#include "qorv_simulation_ai/navigator.h"

namespace qorv_simulation_ai::test_support {

qorv_arena_data::ArenaNavigation empty_planes(std::uint32_t width, std::uint32_t height) {
  qorv_arena_data::ArenaNavigation planes;
  planes.width = width;
  planes.height = height;
  // Rounds up so that each row starts on a new word: width 32 takes one word, width 33 takes two.
  planes.words_per_row = (width + 31) / 32;
  const std::size_t words = std::size_t{planes.words_per_row} * height;
  planes.platform_words.assign(words, 0);
  planes.walkable_words.assign(words, 0);
  planes.blocked_words.assign(words, 0);
  return planes;
}

AsciiGrid ascii_grid(std::initializer_list<std::string_view> rows, std::uint32_t tile_size) {
  AsciiGrid out;
  // The first row fixes the width, so at least one row must be given.
  const auto width = static_cast<std::uint32_t>(rows.begin()->size());
  const auto height = static_cast<std::uint32_t>(rows.size());
  out.grid = {width, height, tile_size};
  out.planes = empty_planes(width, height);
  std::uint32_t r = 0;
  for (const std::string_view row : rows) {
    if (row.size() != width) throw std::invalid_argument("ragged ASCII grid");
    out.rows.emplace_back(row);
    for (std::uint32_t c = 0; c < width; ++c) {
      const char ch = row[c];
      out.set(c, r, ch != ' ', ch == '#');
    }
    ++r;
  }
  return out;
}

NavigationView AsciiGrid::view(std::uint64_t revision) const {
  auto view = NavigationView::try_new(grid, planes, revision);
  if (!view) throw std::runtime_error(std::string(message(view.error())));
  return *view;
}

std::uint32_t AsciiGrid::cell(char letter) const {
  // The scan goes row by row, so the first match wins. In a grid 10 wide, row 2 and column 3 give
  // cell 23.
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const auto c = rows[r].find(letter);
    if (c != std::string::npos) return r * grid.width + static_cast<std::uint32_t>(c);
  }
  throw std::invalid_argument(std::string("no cell drawn as ") + letter);
}

NavigationPoint AsciiGrid::centre(char letter) const { return Navigator::cell_centre(view(), cell(letter)); }

void AsciiGrid::set(std::uint32_t column, std::uint32_t row, bool walkable, bool blocked) {
  // With two words per row, column 37 of row 3 is bit 5 of word 7. The column and row must lie
  // inside the grid.
  const std::size_t word = std::size_t{row} * planes.words_per_row + column / 32;
  const std::uint64_t bit = std::uint64_t{1} << (column % 32);
  planes.walkable_words[word] = walkable ? planes.walkable_words[word] | bit : planes.walkable_words[word] & ~bit;
  planes.blocked_words[word] = blocked ? planes.blocked_words[word] | bit : planes.blocked_words[word] & ~bit;
}

}  // namespace qorv_simulation_ai::test_support
