#include "test_json.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "qorv_testing/files.h"

namespace community_test {

Json::Json() = default;
Json::Json(const Json&) = default;
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;
Json::~Json() = default;

namespace {

// The parts are views into `path`, so they live no longer than its text. An empty path gives no
// parts, and this is how at("") reaches the root.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    parts.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return parts;
}

// Returns null when there is nothing under the key. For an array the whole key must be a decimal
// index in range, so "1x" finds nothing; for an object the first of several equal keys wins.
Json* child(Json& parent, std::string_view key) {
  if (parent.kind == Json::Kind::Array) {
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (error != std::errc() || end != key.data() + key.size() || index >= parent.items.size()) return nullptr;
    return &parent.items[index];
  }
  if (parent.kind != Json::Kind::Object) return nullptr;
  for (auto& [k, v] : parent.members) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Follows only the first `count` parts, so set and remove can stop at the parent of the last key.
// `path` serves the error text alone.
Json& walk(Json& root, const std::vector<std::string_view>& parts, std::size_t count, std::string_view path) {
  Json* at = &root;
  for (std::size_t i = 0; i < count; ++i) {
    at = child(*at, parts[i]);
    if (at == nullptr) throw std::out_of_range("no value at " + std::string(path));
  }
  return *at;
}

// The lead byte carries the length and the top bits, each further byte six more bits. U+00E9 takes
// two bytes: 0xC0 | 3 and 0x80 | 0x29, which is C3 A9.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Each method starts at at_ and leaves it just past what it read. White space is skipped by peek,
// thus before a token and never inside a string.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Json document() {
    Json value = next();
    blank();
    if (at_ != text_.size()) fail("trailing text");
    return value;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("test JSON: ") + what + " at " + std::to_string(at_));
  }
  void blank() {
    while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) ++at_;
  }
  char peek() {
    blank();
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }
  void expect(char c) {
    if (peek() != c) fail("unexpected character");
    ++at_;
  }

  // Picks the reader by the first character. What is not an object, array or string is kept as
  // written up to the next delimiter, without a check that it is a valid number or word, so a
  // number keeps its exact spelling.
  Json next() {
    const char c = peek();
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') return Json::string(string());
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view(",]} \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
    // Reached when a delimiter stands where a value should be, as after the comma in "[1,]".
    if (at_ == start) fail("empty value");
    return Json::literal(text_.substr(start, at_ - start));
  }

  Json object() {
    Json out = Json::object();
    expect('{');
    if (peek() == '}') {
      ++at_;
      return out;
    }
    while (true) {
      std::string key = string();
      expect(':');
      // No search for an equal key: repeated keys all stay, in the order read.
      out.members.emplace_back(std::move(key), next());
      if (peek() == '}') {
        ++at_;
        return out;
      }
      expect(',');
    }
  }

  Json array() {
    Json out = Json::array();
    expect('[');
    if (peek() == ']') {
      ++at_;
      return out;
    }
    while (true) {
      out.items.push_back(next());
      if (peek() == ']') {
        ++at_;
        return out;
      }
      expect(',');
    }
  }

  char32_t hex4() {
    if (at_ + 4 > text_.size()) fail("short escape");
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    // from_chars stops at the first character that is not a hex digit, so the end check is what
    // refuses "12G4".
    if (error != std::errc() || end != text_.data() + at_ + 4) fail("bad escape");
    at_ += 4;
    return value;
  }

  std::string string() {
    expect('"');
    std::string out;
    while (true) {
      if (at_ >= text_.size()) fail("open string");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) fail("open escape");
      const char e = text_[at_++];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'f': out.push_back('\f'); break;
        case 'r': out.push_back('\r'); break;
        case 'u': {
          char32_t unit = hex4();
          if (unit >= 0xD800 && unit < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            const char32_t low = hex4();
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(unit, out);
          break;
        }
        // Quote, backslash and solidus stand for themselves after a backslash.
        default: out.push_back(e);
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Decodes the UTF-8 character at `at` (the text is valid UTF-8).
char32_t decode_at(std::string_view text, std::size_t& at) {
  // The lead byte tells the length, and its mask strips the length bits. For C3 A9 the length is 2
  // and the result (3 << 6) | 0x29 = 0xE9.
  const auto b = static_cast<unsigned char>(text[at]);
  const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (int i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return c;
}

// Keeps a reference to the style, which must outlive the renderer. The two generators are
// separate, so turning white space on does not alter the shuffled order of members.
class Renderer {
 public:
  explicit Renderer(const Style& style)
      : style_(style), shuffle_(style.shuffle_seed), spaces_(style.whitespace_seed) {}

  void value(const Json& v, const std::string& path) {
    space();
    switch (v.kind) {
      case Json::Kind::Literal: out_ += v.text; break;
      case Json::Kind::String: string(v.text); break;
      case Json::Kind::Array:
        out_.push_back('[');
        for (std::size_t i = 0; i < v.items.size(); ++i) {
          if (i > 0) out_.push_back(',');
          // Every element gets "#" in place of its index, so one array_records entry covers all
          // elements of an array.
          value(v.items[i], join(path, "#"));
        }
        space();
        out_.push_back(']');
        break;
      case Json::Kind::Object: object(v, path); break;
    }
    space();
  }

  std::string take() { return std::move(out_); }

 private:
  static std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  // A record written as an array loses its keys, so position alone tells the values apart; its
  // members therefore keep their stored order even when shuffling is on. The paths below it still
  // use the keys, so nested records can be matched too.
  void object(const Json& v, const std::string& path) {
    if (std::find(style_.array_records.begin(), style_.array_records.end(), path) != style_.array_records.end()) {
      out_.push_back('[');
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out_.push_back(',');
        value(v.members[i].second, join(path, v.members[i].first));
      }
      space();
      out_.push_back(']');
      return;
    }
    // Pointers are shuffled, not members, which leaves the caller's tree as it was. The generator
    // runs on from object to object, and the same seed repeats the same sequence.
    std::vector<const std::pair<std::string, Json>*> order;
    for (const auto& member : v.members) order.push_back(&member);
    if (style_.shuffle_seed != 0) std::shuffle(order.begin(), order.end(), shuffle_);
    out_.push_back('{');
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) out_.push_back(',');
      space();
      string(order[i]->first);
      space();
      out_.push_back(':');
      value(order[i]->second, join(path, order[i]->first));
    }
    space();
    out_.push_back('}');
  }

  void space() {
    if (style_.whitespace_seed == 0) return;
    // The empty entries leave some tokens touching even when white space is on.
    static constexpr std::string_view kSpaces[] = {"", "", " ", "\n", "\t", "\r\n  ", "   "};
    out_ += kSpaces[spaces_() % std::size(kSpaces)];
  }

  void unit_escape(char32_t unit) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit & 0xFFFF));
    out_ += buffer;
  }

  void string(std::string_view text) {
    out_.push_back('"');
    for (std::size_t at = 0; at < text.size();) {
      const char32_t c = decode_at(text, at);
      if (c == '"') {
        out_ += "\\\"";
      } else if (c == '\\') {
        out_ += "\\\\";
      } else if (c == '/' && style_.escape_solidus) {
        out_ += "\\/";
      } else if (c < 0x20) {
        unit_escape(c);
      } else if (c >= 0x80 && style_.escape_non_ascii) {
        // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, whose upper
        // part 0x3D gives D83D and lower part 0x200 gives DE00.
        if (c >= 0x10000) {
          unit_escape(0xD800 + ((c - 0x10000) >> 10));
          unit_escape(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          unit_escape(c);
        }
      } else {
        append_utf8(c, out_);
      }
    }
    out_.push_back('"');
  }

  const Style& style_;
  std::mt19937_64 shuffle_;
  std::mt19937_64 spaces_;
  std::string out_;
};

}  // namespace

Json& Json::at(std::string_view path) {
  const auto parts = split(path);
  return walk(*this, parts, parts.size(), path);
}

// The cast is sound because the other overload only searches and changes nothing.
const Json& Json::at(std::string_view path) const { return const_cast<Json*>(this)->at(path); }

// Only the last key may be new; the parents must exist. An array is never extended: an index past
// its end throws.
void Json::set(std::string_view path, Json value) {
  const auto parts = split(path);
  Json& parent = walk(*this, parts, parts.size() - 1, path);
  if (Json* existing = child(parent, parts.back())) {
    *existing = std::move(value);
    return;
  }
  if (parent.kind != Kind::Object) throw std::out_of_range("no value at " + std::string(path));
  parent.members.emplace_back(std::string(parts.back()), std::move(value));
}

void Json::remove(std::string_view path) {
  const auto parts = split(path);
  Json& parent = walk(*this, parts, parts.size() - 1, path);
  // An array has no members here, so a path to an array element ends in the exception below.
  const auto removed = std::erase_if(parent.members, [&](const auto& member) { return member.first == parts.back(); });
  if (removed == 0) throw std::out_of_range("no value at " + std::string(path));
}

void Json::append(std::string_view path, std::string_view key, Json value) {
  Json& parent = path.empty() ? *this : at(path);
  parent.members.emplace_back(std::string(key), std::move(value));
}

Json parse(std::string_view text) { return Parser(text).document(); }

std::string render(const Json& value, const Style& style) {
  Renderer renderer(style);
  renderer.value(value, "");
  return renderer.take();
}

Change set(std::string path, Json value) {
  // The captured value is copied into the document on each call, so one Change can be applied to
  // many documents.
  return [path = std::move(path), value = std::move(value)](Json& d) { d.set(path, value); };
}

Change set_text(std::string path, std::string text) { return set(std::move(path), Json::string(text)); }

Change set_number(std::string path, std::uint64_t value) { return set(std::move(path), Json::number(value)); }

Change all(std::initializer_list<Change> changes) {
  // Copied into a vector because the list's own storage ends with the caller's expression, while
  // the returned Change lives on.
  return [list = std::vector<Change>(changes)](Json& d) {
    for (const Change& change : list) change(d);
  };
}

std::string fixture_text(std::string_view name) {
  return qorv_testing::read_text(std::string(QORV_COMMUNITY_FIXTURE_DIR) + "/" + std::string(name));
}

Json fixture(std::string_view name) { return parse(fixture_text(name)); }

}  // namespace community_test
