#include "qorv_arena_data/canonical_json.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "qorv_json/escapes.h"

namespace qorv_arena_data {
namespace {

// Writes straight into the string's own storage: while writing, the string's
// size runs ahead to its capacity (those bytes are written before they are
// read) and at the end it is cut back to what was written. A canonical input
// fits the capacity its caller reserved, so nothing is copied twice.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out), used_(out.size()) { extend(); }
  ~Sink() { out_.resize(used_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for `count` more bytes, to be written at once.
  [[gnu::always_inline]] char* room(std::size_t count) {
    if (out_.size() - used_ < count) grow(count);
    char* at = out_.data() + used_;
    used_ += count;
    return at;
  }
  void put(char c) { *room(1) = c; }
  void put(std::string_view text) { copy(room(text.size()), text); }
  // `text` between quotation marks, then `after` (0 for nothing): a key and
  // its colon, or a string that needs no escape, in one step.
  void put_quoted(std::string_view text, char after) {
    char* at = room(text.size() + (after != 0 ? 3 : 2));
    *at++ = '"';
    copy(at, text);
    at += text.size();
    *at++ = '"';
    if (after != 0) *at = after;
  }

 private:
  void extend() {
    out_.resize_and_overwrite(std::max(out_.capacity(), used_), [](char*, std::size_t size) { return size; });
  }
  [[gnu::noinline]] void grow(std::size_t count) {
    out_.resize(used_);
    out_.reserve(std::max(2 * out_.capacity(), used_ + count));
    extend();
  }

  // Most texts are short: fixed-size moves instead of a call.
  [[gnu::always_inline]] static void copy(char* to, std::string_view text) {
    const std::size_t size = text.size();
    if (size >= 8 && size <= 16) {
      std::memcpy(to, text.data(), 8);
      std::memcpy(to + size - 8, text.data() + size - 8, 8);
    } else if (size >= 4 && size < 8) {
      std::memcpy(to, text.data(), 4);
      std::memcpy(to + size - 4, text.data() + size - 4, 4);
    } else if (size < 4) {
      for (std::size_t i = 0; i < size; ++i) to[i] = text[i];
    } else {
      std::memcpy(to, text.data(), size);
    }
  }

  std::string& out_;
  std::size_t used_;  // bytes written so far
};

// A string, then `after` (0 for nothing).
void write_string(std::string_view text, Sink& sink, char after = 0) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (qorv_json::unescaped_prefix(text) == text.size()) {
    sink.put_quoted(text, after);
    return;
  }
  sink.put('"');
  for (;;) {
    const std::size_t plain = qorv_json::unescaped_prefix(text);
    sink.put(text.substr(0, plain));
    if (plain == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[plain]);
    text.remove_prefix(plain + 1);
    switch (byte) {
      case '"': sink.put("\\\""); break;
      case '\\': sink.put("\\\\"); break;
      case 0x08: sink.put("\\b"); break;
      case 0x09: sink.put("\\t"); break;
      case 0x0A: sink.put("\\n"); break;
      case 0x0C: sink.put("\\f"); break;
      case 0x0D: sink.put("\\r"); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
        sink.put(std::string_view(escape, sizeof escape));
      }
    }
  }
  sink.put('"');
  if (after != 0) sink.put(after);
}

// The source text with its exponent marker written as 'e' and an explicit sign.
void write_number(std::string_view text, Sink& sink) {
  std::size_t marker = 0;
  while (marker < text.size() && text[marker] != 'e' && text[marker] != 'E') ++marker;
  if (marker == text.size()) {
    sink.put(text);
    return;
  }
  sink.put(text.substr(0, marker));
  sink.put('e');
  const std::string_view exponent = text.substr(marker + 1);
  if (exponent.empty() || (exponent.front() != '+' && exponent.front() != '-')) sink.put('+');
  sink.put(exponent);
}

// The end of the run of numbers from items[first] on whose texts lie in one
// buffer one comma apart (as a canonical source writes them) and whose
// exponents are already written 'e' with a sign: such a run is its own
// canonical text and is copied whole. `first` when items[first] starts none.
std::size_t number_run(const qorv_json::Items& items, std::size_t first, std::string_view& text) {
  if (!items[first].is_number()) return first;
  const char* const begin = items[first].text().data();
  const char* end = begin + items[first].text().size();
  std::size_t next = first + 1;
  while (next < items.size() && items[next].is_number()) {
    const std::string_view number = items[next].text();
    if (number.data() != end + 1 || *end != ',') break;
    end = number.data() + number.size();
    ++next;
  }
  text = std::string_view(begin, static_cast<std::size_t>(end - begin));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 'E') return first;
    if (text[i] == 'e' && (i + 1 == text.size() || (text[i + 1] != '+' && text[i + 1] != '-'))) return first;
  }
  return next;
}

void write_value(const qorv_json::Value& value, Sink& sink) {
  switch (value.kind()) {
    case qorv_json::Kind::Null: sink.put("null"); return;
    case qorv_json::Kind::Bool: sink.put(value.boolean() ? "true" : "false"); return;
    case qorv_json::Kind::Number: write_number(value.text(), sink); return;
    case qorv_json::Kind::String: write_string(value.text(), sink); return;
    case qorv_json::Kind::Array: {
      sink.put('[');
      const qorv_json::Items items = value.items();
      for (std::size_t i = 0; i < items.size();) {
        if (i > 0) sink.put(',');
        std::string_view run;
        if (const std::size_t end = number_run(items, i, run); end > i) {
          sink.put(run);
          i = end;
        } else {
          write_value(items[i], sink);
          ++i;
        }
      }
      sink.put(']');
      return;
    }
    case qorv_json::Kind::Object: {
      sink.put('{');
      bool first = true;
      for (const qorv_json::Member member : value.members()) {
        if (!first) sink.put(',');
        first = false;
        write_string(member.key(), sink, ':');
        write_value(member.value(), sink);
      }
      sink.put('}');
      return;
    }
  }
}

}  // namespace

void write_canonical(const qorv_json::Value& value, std::string& out) {
  Sink sink(out);
  write_value(value, sink);
}

}  // namespace qorv_arena_data
