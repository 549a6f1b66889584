#pragma once
// Little-endian loads and stores of the resource byte formats.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qorv_presentation::little_endian {

// The T stored little-endian at `p` (sizeof(T) bytes).
template <typename T>
T load(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<U>(value | (U(p[i]) << (8 * i)));
  return static_cast<T>(value);
}

// Writes `value` little-endian to `p` (sizeof(T) bytes).
template <typename T>
void store(T value, std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  const U bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace qorv_presentation::little_endian
