// Arbitrary bytes as the contents of player-settings.ini. A valid document
// holds at most 96 entries with distinct valid keys and valid values, and its
// canonical rewrite (schema line, entries sorted by key) reads back to the
// same entries; an invalid one holds none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "qorv_native/player_preferences.h"

namespace pref = qorv_native::preferences;

namespace {
std::string_view key(const pref::Entry& e) { return {e.key, strnlen(e.key, pref::kKeyBytes)}; }
std::string_view value(const pref::Entry& e) { return {e.value, strnlen(e.value, pref::kValueBytes)}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = std::make_unique<pref::Document>();
  pref::parse_document(std::string_view(reinterpret_cast<const char*>(data), size), *document);
  if (!document->valid) {
    if (document->count != 0) std::abort();
    return 0;
  }
  if (document->count > pref::kMaxEntries) std::abort();
  for (std::uint32_t i = 0; i < document->count; ++i) {
    if (!pref::valid_key(key(document->entries[i])) || !pref::valid_value(value(document->entries[i]))) std::abort();
    for (std::uint32_t j = 0; j < i; ++j) {
      if (key(document->entries[i]) == key(document->entries[j])) std::abort();
    }
  }
  std::sort(document->entries, document->entries + document->count, pref::compare_entries);
  std::string canonical = "schema=1\n";
  for (std::uint32_t i = 0; i < document->count; ++i) {
    canonical.append(key(document->entries[i])).append("=").append(value(document->entries[i])).append("\n");
  }
  const auto again = std::make_unique<pref::Document>();
  pref::parse_document(canonical, *again);
  if (!again->valid || again->count != document->count) std::abort();
  for (std::uint32_t i = 0; i < again->count; ++i) {
    if (key(again->entries[i]) != key(document->entries[i]) || value(again->entries[i]) != value(document->entries[i])) {
      std::abort();
    }
  }
  return 0;
}
