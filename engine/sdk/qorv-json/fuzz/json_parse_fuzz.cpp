// Any byte string either parses or is refused. A parsed document holds only
// valid UTF-8, numbers in JSON's grammar and sorted, unique keys; written back
// as JSON text it reads as the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_json/json.h"
#include "veva_varu/utf8.h"

namespace {

// Unlike assert, this check stays active in builds with NDEBUG, and the abort is what the fuzzer
// reports as a failure.
void require(bool condition) {
  if (!condition) std::abort();
}

// A second implementation of the number grammar, so that the reader is not checked against itself.
// One index moves forward through sign, integer part, fraction and exponent.
bool is_number_text(std::string_view t) {
  std::size_t i = 0;
  // Skips a run of digits and tells whether there was at least one.
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero ends the integer part: for "01" the index stops at 1, and the final length test
  // refuses the text.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  // The comma steps over the point before digits() runs, so "1." is refused for want of a digit.
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

void write_string(std::string_view text, std::string& out) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Checks `value` and writes it as JSON text (members in their stored order).
// Nesting is bounded by the reader's limit.
void check_and_write(qorv_json::Value value, std::string& out) {
  switch (value.kind()) {
    case qorv_json::Kind::Null: out += "null"; return;
    case qorv_json::Kind::Bool: out += value.boolean() ? "true" : "false"; return;
    case qorv_json::Kind::Number:
      require(is_number_text(value.text()));
      out += value.text();
      return;
    case qorv_json::Kind::String:
      require(veva_varu::utf8::is_valid(value.text()));
      write_string(value.text(), out);
      return;
    case qorv_json::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        if (i > 0) out += ',';
        check_and_write(value.items()[i], out);
      }
      out += ']';
      return;
    case qorv_json::Kind::Object: {
      const qorv_json::Members members = value.members();
      bool repeated = false;
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        require(veva_varu::utf8::is_valid(members[i].key()));
        // Strictly less, so one comparison proves both the order and that no key occurs twice.
        require(i == 0 || members[i - 1].key() < members[i].key());
        const auto found = value.find(members[i].key());
        // The binary search must lead back to this member. text() is empty for null, booleans and
        // containers, so for those only the kind is compared.
        require(found && found->kind() == members[i].value().kind() && found->text() == members[i].value().text());
        repeated = repeated || members[i].repeated();
        if (i > 0) out += ',';
        write_string(members[i].key(), out);
        out += ':';
        check_and_write(members[i].value(), out);
      }
      out += '}';
      // The object's flag must be set exactly when one of its members carries the repeat flag.
      require(repeated == value.repeated_key());
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = qorv_json::parse(bytes);
  if (!parsed) {
    // The offset may equal size, since reading can stop at the end of the input.
    require(parsed.error().offset <= size);
    return 0;
  }
  std::string written;
  check_and_write(parsed->root(), written);
  // The second document points into written, which must stay unchanged until the last check.
  const auto again = qorv_json::parse(written);
  require(again.has_value());
  std::string rewritten;
  check_and_write(again->root(), rewritten);
  // Repeated keys are already folded in the first text: {"a":1,"a":2} is written as {"a":2}, so
  // both texts must match byte for byte.
  require(rewritten == written);
  return 0;
}
