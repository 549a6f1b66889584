#pragma once
// Field-by-field little-endian encoding of the fixed records of the rules
// (the match rules and the deployable tuning). `fields(record, visit)` calls
// visit(offset, field) for every field in byte order: the one place that ties
// a record's fields to their offsets, shared by both directions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace qorv_simulation::detail {

template <std::size_t N, typename Record, typename Fields>
std::array<std::uint8_t, N> encode_fields(const Record& record, Fields fields) {
  std::array<std::uint8_t, N> bytes{};
  fields(record, [&bytes](std::size_t offset, auto field) {
    using Unsigned = std::make_unsigned_t<decltype(field)>;
    const auto value = static_cast<Unsigned>(field);
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  });
  return bytes;
}

template <typename Record, std::size_t N, typename Fields>
Record decode_fields(std::span<const std::uint8_t, N> bytes, Fields fields) {
  Record record;
  fields(record, [bytes](std::size_t offset, auto& field) {
    using Field = std::remove_reference_t<decltype(field)>;
    using Unsigned = std::make_unsigned_t<Field>;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    field = static_cast<Field>(static_cast<Unsigned>(value));
  });
  return record;
}

}  // namespace qorv_simulation::detail
