/*
 * Admits an entry name only when it is 1 to 128 bytes of UTF-8 without separators, control
 * characters or two dots in a row.
 */
#include "qorv_arena_data/kelmap/entry_path.h"

#include "veva_varu/utf8.h"

namespace qorv_arena_data::kelmap {

bool is_safe_entry_path(std::string_view name) {
  if (name.empty() || name.size() > 128 || !veva_varu::utf8::is_valid(name)) return false;
  if (name == ".." || (name.size() > 2 && name.find("..") != std::string_view::npos)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < name.size()) {
      // The pair test relies on the UTF-8 check above: in valid text C2 is always a lead byte.
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace qorv_arena_data::kelmap
