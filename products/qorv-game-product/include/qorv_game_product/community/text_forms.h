#pragma once
// The text forms the community documents' fields must have. Each test reads
// the text's bytes as received (no trimming, no change of case); lengths
// count UTF-8 bytes.
#include <optional>
#include <string>
#include <string_view>

namespace qorv_game_product::community {

// 1 to 64 bytes; the first a-z or 0-9, every other a-z, 0-9, '.', '_' or '-'.
bool is_identifier(std::string_view text);
// 3 to 24 bytes of ASCII letters, digits, '_' or '-', starting with a letter or digit.
bool is_handle(std::string_view text);
// Display text: 2 to 80 bytes of UTF-8 without leading or trailing White_Space
// and without control characters (below U+0020, U+007F to U+009F).
bool bounded_display(std::string_view text);
// As display text, but 1 to 240 bytes.
bool is_detail_text(std::string_view text);
// 8 to 128 bytes, each 0-9, a-f or A-F.
bool is_hex_text(std::string_view text);
// 20 to 40 bytes holding a 'T', and either ending in 'Z' or holding a '+'.
// Nothing else of the date is read.
bool timestamp(std::string_view text);
// A member ticket: 32 to 768 ASCII bytes without tab, line feed, vertical
// tab, form feed, carriage return or space.
bool is_ticket_text(std::string_view text);
// A packet key: exactly 64 bytes of 0-9 and a-f (lower case only).
bool is_packet_key_text(std::string_view text);
// An access token: 32 to 512 bytes of anything.
bool is_access_token(std::string_view text);
// Exactly "v1".
bool is_api_version(std::string_view text);

// A party's invite code as the player types it or the service sends it:
// without its leading and trailing White_Space and with a-z upper-cased, it
// must be exactly 8 bytes of A-Z and 2-9. The normalised code, or nothing.
std::optional<std::string> normalize_short_code(std::string_view text);

}  // namespace qorv_game_product::community
