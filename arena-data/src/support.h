#pragma once
// Internal helpers of arena admission: building refusals, propagating them,
// and reserving owned arrays with the allocation failure reported as an
// ArenaError instead of an exception.
#include <cstddef>
#include <expected>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_arena_data/prepared_readers.h"

namespace qorv_arena_data::detail {

inline std::unexpected<ArenaError> refuse(std::string_view message) {
  return std::unexpected(ArenaError{ArenaErrorKind::ValidationFailed, message});
}

inline std::unexpected<ArenaError> out_of_memory(std::string_view message) {
  return std::unexpected(ArenaError{ArenaErrorKind::AllocationFailed, message});
}

// Reserves room for exactly `count` elements; a failed reservation is the
// AllocationFailed error with `message`.
template <typename Vector>
ArenaResult<void> reserve(Vector& vector, std::size_t count, std::string_view message) {
  try {
    vector.reserve(count);
  } catch (const std::bad_alloc&) {
    return out_of_memory(message);
  } catch (const std::length_error&) {
    return out_of_memory(message);
  }
  return {};
}

// Builds one record per entry with `build`, into an array reserved once at
// the entry count; the first refusal is returned and nothing built survives.
template <typename T, typename Entries, typename Build>
ArenaResult<std::vector<T>> build_table(const Entries& entries, std::string_view allocation, Build build) {
  std::vector<T> out;
  if (auto reserved = reserve(out, entries.size(), allocation); !reserved) return std::unexpected(reserved.error());
  for (const auto& entry : entries) {
    ArenaResult<T> record = build(entry);
    if (!record) return std::unexpected(std::move(record).error());
    out.push_back(*std::move(record));
  }
  return out;
}

// Runs `build` (a table builder or array reader) over the array member `key`
// of `object`, refusing a missing or non-array member as the preparation pass
// does.
template <typename Build>
auto with_array(const qorv_json::Value& object, const char* key, Build build)
    -> decltype(build(prepared::tables::Entries())) {
  auto elements = prepared::tables::required_array(object, key);
  if (!elements) return std::unexpected(elements.error());
  return build(*elements);
}

}  // namespace qorv_arena_data::detail

// Returns the error of a failed ArenaResult<void> expression from the
// enclosing function.
#define ARENA_TRY(expr)                                                   \
  do {                                                                    \
    if (auto arena_try_result_ = (expr); !arena_try_result_)              \
      return std::unexpected(std::move(arena_try_result_).error());       \
  } while (false)

// Assigns the value of a successful ArenaResult<T> expression to `lhs`, or
// returns its error from the enclosing function.
#define ARENA_ASSIGN(lhs, expr)                                           \
  do {                                                                    \
    auto arena_try_result_ = (expr);                                      \
    if (!arena_try_result_)                                               \
      return std::unexpected(std::move(arena_try_result_).error());       \
    lhs = *std::move(arena_try_result_);                                  \
  } while (false)
