#pragma once
// Reading one runtime ship or projectile entry from its JSON object, keyed by
// the entry's field names (docs/replication-map.md). Unknown, repeated or
// missing keys and values outside their type are refused with one line
// naming the key.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_server/runtime_replication_snapshot.h"

namespace replication_map {

// Entries are small objects; a larger file is refused unread.
inline constexpr std::size_t kMaxEntryBytes = 64 * 1024;

std::expected<qorv_server::RuntimeShipEntry, std::string> read_ship(std::string_view json);
std::expected<qorv_server::RuntimeProjectileEntry, std::string> read_projectile(std::string_view json);

// A float argument or JSON number as written; none when it is not a decimal
// number or lies beyond the float range.
std::optional<float> float_of(std::string_view text);

}  // namespace replication_map
