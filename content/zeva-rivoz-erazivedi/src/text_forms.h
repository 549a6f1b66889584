#pragma once
// Text forms the catalogue's rules share: the lower-case digest text and the
// lookup of a model by its path.
#include <algorithm>
#include <span>
#include <string_view>

#include "veva_varu/hex.h"
#include "zeva_rivoz_erazivedi/catalogue_document.h"

namespace zeva_rivoz_erazivedi::text_forms {

// A lower-case digest text: exactly 64 bytes of "0"-"9" and "a"-"f".
inline bool is_lower_digest(std::string_view text) { return veva_varu::hex::is_lower_hex(text, 64); }

// The catalogue model with exactly this path, found by bisection in the
// path-sorted list.
inline const RuntimeModel* find_model(std::span<const RuntimeModel> models, std::string_view path) {
  const auto at = std::lower_bound(models.begin(), models.end(), path,
                                   [](const RuntimeModel& m, std::string_view p) { return std::string_view(m.path) < p; });
  return at != models.end() && at->path == path ? &*at : nullptr;
}

}  // namespace zeva_rivoz_erazivedi::text_forms
