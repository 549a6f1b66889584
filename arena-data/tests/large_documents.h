#pragma once
// Large runtime arena documents for the memory test and the admission
// benchmark, generated on the fly (they are too big to check in).
#include <cstddef>
#include <string>

namespace arena_test {

// An arena written by arena-gen of at most `target_bytes` and a few per cent
// less: a square grid tiled with platform modules (module, box and spatial
// chunk tables of objects) and one terrain product (long arrays of numbers of
// up to six digits), in roughly equal parts.
std::string generated_arena(std::size_t target_bytes);

// A minimal generated arena whose edge route cell pool is padded with the
// one-digit cell indices 0 to 9 until the document is `target_bytes` long:
// almost all of it one long array of small numbers.
std::string small_numbers_arena(std::size_t target_bytes);

}  // namespace arena_test
