/*
 * Appends pieces of compact JSON to a string the caller owns. No nesting state is kept: separate
 * judges from the last byte written whether a comma is due, so callers open and close objects and
 * arrays themselves and must write a value directly after its key. Numbers are laid out here from
 * their shortest digits, so equal bits give equal bytes to hash.
 */
#include "canonical_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "veva_varu/panic.h"

namespace zeva_rivoz_erazivedi::canonical {

void write_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up is negative and would pass a plain < 0x20
    // test; the unsigned value keeps it out of the escape branch.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void separate(std::string& out) {
  // A finished text ends in a quotation mark, so a brace inside it is never taken for an opening
  // one.
  if (!out.empty() && out.back() != '{' && out.back() != '[') out += ',';
}

void write_key(std::string& out, std::string_view key) {
  separate(out);
  write_text(out, key);
  out += ':';
}

void write_unsigned(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

void write_number(std::string& out, double value) {
  if (!std::isfinite(value)) veva_varu::panic("canonical family numbers are finite after admission");
  // signbit also catches -0.0, which a comparison with zero would miss; stripping the sign before
  // the zero test gives "-0.0".
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest digits in scientific form: "d[.ddd]e±xx".
  char buffer[40];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (r.ec != std::errc()) veva_varu::panic("a finite float always fits its scientific form");
  const std::string_view sci(buffer, static_cast<std::size_t>(r.ptr - buffer));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars accepts a minus sign but not a plus, so the plus is skipped.
  const char* exp_begin = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(exp_begin, exp_text.data() + exp_text.size(), exponent);

  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
      return;
    }
    // Digits before the point: 1234.5 has digits 12345 and exponent 3, so 4 go in front; 200 has
    // the single digit 2 and is padded to "200.0".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  // Writing the parsed integer drops the padding of to_chars: e-07 becomes e-7.
  write_unsigned(out, static_cast<std::uint64_t>(std::abs(exponent)));
}

void text_member(std::string& out, std::string_view key, std::string_view text) {
  write_key(out, key);
  write_text(out, text);
}

void unsigned_member(std::string& out, std::string_view key, std::uint64_t value) {
  write_key(out, key);
  write_unsigned(out, value);
}

void number_member(std::string& out, std::string_view key, double value) {
  write_key(out, key);
  write_number(out, value);
}

}  // namespace zeva_rivoz_erazivedi::canonical
