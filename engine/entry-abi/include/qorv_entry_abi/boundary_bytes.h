#pragma once
// Field access for boundary records. Records that cross between the native
// host and the logic are byte arrays with little-endian fields at fixed
// offsets; pointers and function pointers are 8 bytes. Nothing reads or
// writes a C++ struct across the boundary.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qorv_entry_abi::bytes {

inline std::uint32_t load_u32(const void* base, std::size_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(base) + offset;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline std::uint64_t load_u64(const void* base, std::size_t offset) {
  return std::uint64_t{load_u32(base, offset)} | std::uint64_t{load_u32(base, offset + 4)} << 32;
}

inline void store_u32(void* base, std::size_t offset, std::uint32_t value) {
  auto* p = static_cast<std::uint8_t*>(base) + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void store_u64(void* base, std::size_t offset, std::uint64_t value) {
  store_u32(base, offset, static_cast<std::uint32_t>(value));
  store_u32(base, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

inline std::int32_t load_i32(const void* base, std::size_t offset) {
  return static_cast<std::int32_t>(load_u32(base, offset));
}
inline void store_i32(void* base, std::size_t offset, std::int32_t value) {
  store_u32(base, offset, static_cast<std::uint32_t>(value));
}
inline std::int64_t load_i64(const void* base, std::size_t offset) {
  return static_cast<std::int64_t>(load_u64(base, offset));
}
inline void store_i64(void* base, std::size_t offset, std::int64_t value) {
  store_u64(base, offset, static_cast<std::uint64_t>(value));
}

// An IEEE 754 single-precision field, bit for bit.
inline float load_f32(const void* base, std::size_t offset) { return std::bit_cast<float>(load_u32(base, offset)); }
inline void store_f32(void* base, std::size_t offset, float value) {
  store_u32(base, offset, std::bit_cast<std::uint32_t>(value));
}

// A data pointer field.
inline void* load_pointer(const void* base, std::size_t offset) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(load_u64(base, offset)));
}
inline void store_pointer(void* base, std::size_t offset, const void* pointer) {
  store_u64(base, offset, reinterpret_cast<std::uintptr_t>(pointer));
}

// A function pointer field of type F.
template <typename F>
F load_function(const void* base, std::size_t offset) {
  return reinterpret_cast<F>(static_cast<std::uintptr_t>(load_u64(base, offset)));
}
template <typename F>
void store_function(void* base, std::size_t offset, F function) {
  store_u64(base, offset, reinterpret_cast<std::uintptr_t>(function));
}

// True when `pointer` is not null and 8-byte aligned.
inline bool aligned8(const void* pointer) {
  return pointer != nullptr && reinterpret_cast<std::uintptr_t>(pointer) % 8 == 0;
}

static_assert(sizeof(void*) == 8 && sizeof(void (*)()) == 8, "the boundary uses 8-byte pointers");

}  // namespace qorv_entry_abi::bytes
