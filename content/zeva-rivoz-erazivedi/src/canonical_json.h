#pragma once
// Pieces of the compact canonical JSON that family identities hash.
#include <cstdint>
#include <string>
#include <string_view>

namespace zeva_rivoz_erazivedi::canonical {

// A JSON string: quotation mark and backslash escaped, \b \f \n \r \t, other
// bytes below 0x20 as \u00xx (lower-case hex), every other byte unchanged.
void write_text(std::string& out, std::string_view text);

// "," unless `out` is empty or has just opened an object or array.
void separate(std::string& out);

// `"key":`, separated from the member before it.
void write_key(std::string& out, std::string_view key);

// Decimal without sign or leading zeros.
void write_unsigned(std::string& out, std::uint64_t value);

// Shortest round-trip decimal: positional for decimal exponents -5..15 ("2.0",
// "0.00001"), else exponent form ("1e-6", "2.5e-7", "1e+16"); the sign bit
// gives a leading "-" ("-0.0"). The value must be finite.
void write_number(std::string& out, double value);

// Whole members: the key followed by the value.
void text_member(std::string& out, std::string_view key, std::string_view text);
void unsigned_member(std::string& out, std::string_view key, std::uint64_t value);
void number_member(std::string& out, std::string_view key, double value);

}  // namespace zeva_rivoz_erazivedi::canonical
