#pragma once
// The bytes that a JSON string cannot hold raw: the quotation mark, the
// backslash and every byte below 0x20. The reader stops at them to unescape,
// canonical writers to escape.
#include <cstddef>
#include <string_view>

namespace qorv_json {

// Length of the longest prefix of `text` without such a byte; scans 8 bytes
// at a time.
std::size_t unescaped_prefix(std::string_view text);

}  // namespace qorv_json
