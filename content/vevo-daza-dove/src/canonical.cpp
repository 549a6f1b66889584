/*
 * Parses strict JSON text into a tree of CanonicalValue and writes such a tree as one canonical
 * text without whitespace, its object keys in a fixed order and its strings escaped in one fixed
 * way. The parser moves a single position through the input: value() drives it and hands strings,
 * numbers and literals to the smaller readers, which step past their token on success. Numbers
 * keep their source spelling throughout. The parse and write loops keep their open containers in a
 * vector instead of recursing. Bytes after the parsed value are left for the caller to test with
 * at_end_after_whitespace().
 */
#include "vevo_daza_dove/canonical.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "vevo_daza_dove/messages.h"
#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace vevo_daza_dove::canonical {
namespace {

std::unexpected<ShipDataError> invalid(std::string_view message) {
  return std::unexpected(ShipDataError{ShipDataErrorKind::InvalidJson, message});
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at `p` as a code unit, or nothing.
std::optional<char32_t> hex4(std::string_view s, std::size_t p) {
  // Refusing a short remainder here keeps the loop's reads inside the text.
  if (p + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = hex_value(s[p + i]);
    if (d < 0) return std::nullopt;
    // Each digit shifts the earlier ones up by four bits: "20AC" runs through 2, 32 and 522 to
    // 8364.
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

// Decodes the contents of a quoted run (quotation marks excluded) by the
// string rules of RFC 8259; nothing on a bad escape, a bad or lone surrogate or
// malformed raw UTF-8.
std::optional<std::string> decode_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t run = body.find('\\', i);
    const std::string_view raw = body.substr(i, run == std::string_view::npos ? std::string_view::npos : run - i);
    // Checking run by run accepts the same text as checking it whole, because a backslash byte
    // cannot occur inside a multi-byte UTF-8 character.
    if (!veva_varu::utf8::is_valid(raw)) return std::nullopt;
    out.append(raw);
    if (run == std::string_view::npos) break;
    i = run + 1;
    // Parser::string() steps over a backslash together with the byte after it, so its bodies do
    // not end in a lone backslash; the test guards the read below for any other caller.
    if (i >= body.size()) return std::nullopt;
    const char e = body[i++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const auto unit = hex4(body, i);
        if (!unit) return std::nullopt;
        i += 4;
        char32_t code_point = *unit;
        // A low surrogate is valid only as the second half of a pair, which the next branch
        // consumes, so one met here stands alone.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return std::nullopt;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          if (i + 2 > body.size() || body[i] != '\\' || body[i + 1] != 'u') return std::nullopt;
          const auto low = hex4(body, i + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          i += 6;
          // Joins the ten payload bits of each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        char encoded[4];
        const std::size_t n = veva_varu::utf8::encode(code_point, encoded);
        if (n == 0) return std::nullopt;
        out.append(encoded, n);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// An open array or object while parsing.
struct OpenContainer {
  CanonicalValue value;
  // The key whose value is being parsed; it stays empty for an array.
  std::string pending_key;
  // Keys read so far in this object, for the duplicate check (ordered, so a
  // crafted key set cannot degrade the lookups).
  std::set<std::string, std::less<>> keys;
};

}  // namespace

// Members compare in stored order and numbers by their spelling, so 1 and 1.0 differ, as do two
// objects that hold the same members in another order.
bool CanonicalValue::operator==(const CanonicalValue& other) const {
  return kind == other.kind && boolean == other.boolean && text == other.text && items == other.items &&
         members == other.members;
}

// Keys match by exact bytes. The parser refuses duplicates, so a parsed object has at most one
// match.
const CanonicalValue* CanonicalValue::find(std::string_view key) const {
  if (kind != CanonicalKind::Object) return nullptr;
  for (const auto& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

CanonicalValue* CanonicalValue::find(std::string_view key) {
  // The cast only removes the const that as_const added; the object itself is not const here.
  return const_cast<CanonicalValue*>(std::as_const(*this).find(key));
}

void Parser::skip_whitespace() {
  while (position_ < input_.size() && is_whitespace(input_[position_])) ++position_;
}

bool Parser::at_end_after_whitespace() {
  skip_whitespace();
  return position_ == input_.size();
}

// The position moves only on success, so after a failure it still stands at the opening quotation
// mark.
ShipResult<std::string> Parser::string() {
  if (position_ >= input_.size() || input_[position_] != '"') return invalid(msg::kInvalidString);
  const std::size_t open = position_;
  std::size_t p = open + 1;
  // Stage 1: find the closing quotation mark in the raw bytes.
  for (;;) {
    if (p >= input_.size()) return invalid(msg::kInvalidString);
    const auto c = static_cast<unsigned char>(input_[p]);
    if (c == '\\') {
      if (p + 1 >= input_.size()) return invalid(msg::kIncompleteEscape);
      // Skipping the escaped byte keeps an escaped quotation mark from ending the string. That
      // byte also misses the control-character test below, but decode_string refuses a control
      // byte after a backslash as an unknown escape.
      p += 2;
      continue;
    }
    if (c == '"') break;
    if (c < 0x20) return invalid(msg::kInvalidString);
    ++p;
  }
  // Stage 2: decode the run between the quotation marks.
  auto decoded = decode_string(input_.substr(open + 1, p - open - 1));
  if (!decoded) return invalid(msg::kInvalidStringEncoding);
  position_ = p + 1;
  return std::move(*decoded);
}

// Expects a minus sign or a digit at the position, which scalar() has checked.
ShipResult<CanonicalValue> Parser::number() {
  const std::size_t start = position_;
  std::size_t p = position_;
  // Past the end this yields a zero byte, which no test below accepts, so the scan needs no bounds
  // checks of its own.
  const auto at = [&](std::size_t i) { return i < input_.size() ? input_[i] : '\0'; };
  if (at(p) == '-') {
    ++p;
    if (!is_digit(at(p))) return invalid(msg::kInvalidNumber);
  }
  // A leading zero ends the integer part. In [012] the number is 0, and value() then refuses the 1
  // where it expects a comma or a bracket.
  if (at(p) == '0') {
    ++p;
  } else {
    while (is_digit(at(p))) ++p;
  }
  if (at(p) == '.') {
    ++p;
    if (!is_digit(at(p))) return invalid(msg::kInvalidFraction);
    while (is_digit(at(p))) ++p;
  }
  if (at(p) == 'e' || at(p) == 'E') {
    ++p;
    if (at(p) == '+' || at(p) == '-') ++p;
    if (!is_digit(at(p))) return invalid(msg::kInvalidExponent);
    while (is_digit(at(p))) ++p;
  }
  position_ = p;
  CanonicalValue v;
  v.kind = CanonicalKind::Number;
  v.text.assign(input_.substr(start, p - start));
  return v;
}

ShipResult<CanonicalValue> Parser::literal() {
  static constexpr std::string_view kWords[] = {"true", "false", "null"};
  for (const auto word : kWords) {
    // The three words begin with different letters, so the first letter alone picks the word to
    // compare.
    if (word[0] != input_[position_]) continue;
    if (input_.substr(position_, word.size()) != word) return invalid(msg::kInvalidLiteral);
    position_ += word.size();
    CanonicalValue v;
    if (word == "null") {
      v.kind = CanonicalKind::Null;
    } else {
      v.kind = CanonicalKind::Bool;
      v.boolean = word == "true";
    }
    return v;
  }
  return invalid(msg::kInvalidLiteral);
}

// Anything but a container: a string, literal or number.
ShipResult<CanonicalValue> Parser::scalar() {
  // Reads without a bounds check, as value() has made sure that a byte is left.
  const char c = input_[position_];
  if (c == '"') {
    auto s = string();
    if (!s) return std::unexpected(s.error());
    CanonicalValue v;
    v.kind = CanonicalKind::String;
    v.text = std::move(*s);
    return v;
  }
  if (c == 't' || c == 'f' || c == 'n') return literal();
  if (c == '-' || is_digit(c)) return number();
  return invalid(msg::kInvalidSyntax);
}

ShipResult<CanonicalValue> Parser::value() {
  // The containers still open, innermost last. For [1,{"a":2}] the array is pushed and takes 1;
  // the object is pushed with pending key "a" and takes 2; its closing brace makes it the finished
  // value, which the array takes in turn; the closing bracket empties the stack and the array is
  // returned.
  std::vector<OpenContainer> open;

  // Reads the next object key of the innermost open object, checks it against
  // the keys already read and consumes the colon after it.
  const auto read_key = [&]() -> ShipResult<void> {
    skip_whitespace();
    if (position_ >= input_.size() || input_[position_] != '"') return invalid(msg::kInvalidObjectKey);
    auto key = string();
    if (!key) return std::unexpected(key.error());
    OpenContainer& top = open.back();
    if (!top.keys.insert(*key).second) return invalid(msg::kDuplicateKey);
    skip_whitespace();
    if (position_ >= input_.size() || input_[position_] != ':') return invalid(msg::kInvalidObjectSeparator);
    ++position_;
    top.pending_key = std::move(*key);
    return {};
  };

  for (;;) {
    // A value is required here.
    skip_whitespace();
    if (position_ >= input_.size()) return invalid(msg::kInvalidSyntax);
    CanonicalValue done;
    const char c = input_[position_];
    if (c == '[' || c == '{') {
      // Tested before the push, so exactly kMaxNesting containers may be open at once. Scalars do
      // not count.
      if (open.size() >= kMaxNesting) return invalid(msg::kNotStrictJson);
      ++position_;
      OpenContainer container;
      container.value.kind = c == '[' ? CanonicalKind::Array : CanonicalKind::Object;
      open.push_back(std::move(container));
      skip_whitespace();
      const char close = c == '[' ? ']' : '}';
      // An empty container must be closed here, because the loop otherwise demands a value. A
      // closing byte after a comma is therefore refused, as in [1,].
      if (position_ < input_.size() && input_[position_] == close) {
        ++position_;
        done = std::move(open.back().value);
        open.pop_back();
      } else if (c == '[') {
        continue;  // the first element
      } else {
        if (auto k = read_key(); !k) return std::unexpected(k.error());
        continue;  // the first member's value
      }
    } else {
      auto scalar_value = scalar();
      if (!scalar_value) return scalar_value;
      done = std::move(*scalar_value);
    }

    // Hand the finished value to its container, closing containers as far as
    // their closing bytes follow.
    for (;;) {
      if (open.empty()) return done;
      OpenContainer& top = open.back();
      const bool is_array = top.value.kind == CanonicalKind::Array;
      if (is_array) {
        top.value.items.push_back(std::move(done));
      } else {
        top.value.members.push_back(CanonicalMember{std::move(top.pending_key), std::move(done)});
        top.pending_key.clear();
      }
      skip_whitespace();
      const char next = position_ < input_.size() ? input_[position_] : '\0';
      // The position is tested along with the byte, so the end of the input counts as neither a
      // comma nor a closing byte and fails as a bad separator.
      const bool more = position_ < input_.size() && next == ',';
      const bool closed = position_ < input_.size() && next == (is_array ? ']' : '}');
      if (!more && !closed) return invalid(is_array ? msg::kInvalidArraySeparator : msg::kInvalidObjectSeparator);
      ++position_;
      if (more) {
        if (!is_array) {
          if (auto k = read_key(); !k) return std::unexpected(k.error());
        }
        break;  // parse the next element or member value
      }
      // The value must be moved out before the pop destroys its container; `top` is not used after
      // that.
      done = std::move(top.value);
      open.pop_back();
    }
  }
}

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Made unsigned because a plain char may be negative: a UTF-8 byte from 0x80 up would then
    // pass for a control character below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      case 0x22: out.append("\\\""); break;
      case 0x5C: out.append("\\\\"); break;
      // JSON lets a slash stand unescaped, but this form always escapes it; writing it bare would
      // change the canonical bytes of every text that has one.
      case 0x2F: out.append("\\/"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

namespace {

// Full Unicode default lower-case mapping (SpecialCasing and the final-sigma
// rule included, no locale tailoring) through ICU's root locale.
class LowerCase {
 public:
  LowerCase() {
    UErrorCode status = U_ZERO_ERROR;
    map_ = ucasemap_open("", 0, &status);
    if (U_FAILURE(status) || map_ == nullptr) veva_varu::panic("ICU case mapping is unavailable");
  }
  ~LowerCase() { ucasemap_close(map_); }
  // Each object owns its ICU handle, and a copy would close the same handle twice.
  LowerCase(const LowerCase&) = delete;
  LowerCase& operator=(const LowerCase&) = delete;

  std::string operator()(std::string_view text) const {
    std::string out(text.size(), '\0');
    // The first try assumes that the length stays the same. When the result is longer, ICU reports
    // the size it needs and the second try has room: U+0130 takes two bytes, its lower-case form
    // three.
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = ucasemap_utf8ToLower(map_, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                  static_cast<int32_t>(text.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_FAILURE(status)) veva_varu::panic("ICU lower-case mapping failed on validated UTF-8");
      out.resize(static_cast<std::size_t>(length));
      return out;
    }
    veva_varu::panic("ICU lower-case mapping did not settle its length");
  }

 private:
  UCaseMap* map_ = nullptr;
};

// The positions of an object's entries in canonical key order.
std::vector<std::size_t> key_order(const CanonicalValue& object, const LowerCase& lower) {
  const std::size_t n = object.members.size();
  // Every key is folded once in advance, so the many comparisons of the sort do not call ICU
  // again.
  std::vector<std::string> folded;
  folded.reserve(n);
  for (const auto& m : object.members) folded.push_back(lower(m.key));
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Keys that fold alike are ordered by their own bytes, which makes the order independent of the
  // document's: "b", "A", "a" gives the positions 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (folded[a] != folded[b]) return folded[a] < folded[b];
    return object.members[a].key < object.members[b].key;
  });
  return order;
}

// One container being written.
struct WriteFrame {
  // Borrowed from the tree being written, which must stay unchanged until write_value returns.
  const CanonicalValue* value;
  std::vector<std::size_t> order;  // objects: entry positions in key order
  std::size_t next = 0;
};

}  // namespace

void write_value(const CanonicalValue& root, std::string& out) {
  // Opened at the first object and reused for later ones, so a tree without objects never opens
  // ICU's mapping.
  std::optional<LowerCase> lower;
  std::vector<WriteFrame> stack;
  // The value to write next; when it is null, the loop carries on with the innermost open
  // container.
  const CanonicalValue* pending = &root;
  for (;;) {
    if (pending != nullptr) {
      const CanonicalValue& v = *pending;
      pending = nullptr;
      switch (v.kind) {
        case CanonicalKind::Null: out.append("null"); break;
        case CanonicalKind::Bool: out.append(v.boolean ? "true" : "false"); break;
        case CanonicalKind::Number: out.append(v.text); break;
        case CanonicalKind::String: write_string(v.text, out); break;
        case CanonicalKind::Array:
          out.push_back('[');
          stack.push_back(WriteFrame{&v, {}, 0});
          break;
        case CanonicalKind::Object:
          out.push_back('{');
          if (!lower) lower.emplace();
          stack.push_back(WriteFrame{&v, key_order(v, *lower), 0});
          break;
      }
    }
    if (stack.empty()) return;
    WriteFrame& top = stack.back();
    const bool is_array = top.value->kind == CanonicalKind::Array;
    const std::size_t count = is_array ? top.value->items.size() : top.order.size();
    // Also closes an empty container, directly after its opening byte.
    if (top.next == count) {
      out.push_back(is_array ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out.push_back(',');
    if (is_array) {
      pending = &top.value->items[top.next];
    } else {
      const CanonicalMember& m = top.value->members[top.order[top.next]];
      write_string(m.key, out);
      out.push_back(':');
      pending = &m.value;
    }
    // Advanced before the child is written, because a child container pushes a frame that may move
    // the stack's storage and leave `top` dangling.
    ++top.next;
  }
}

// Trees that differ only in the order of their object members give the same bytes:
// {"B":1,"a":[true]} is written as {"a":[true],"B":1}.
std::string canonical_bytes(const CanonicalValue& value) {
  std::string out;
  write_value(value, out);
  return out;
}

}  // namespace vevo_daza_dove::canonical
