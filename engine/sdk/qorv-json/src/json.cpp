#include "qorv_json/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "veva_varu/utf8.h"

namespace qorv_json {
namespace {

// RapidJSON refuses a number whose exponent leaves the range of a double
// ("1e400") even when numbers are kept as text, although the JSON grammar
// allows it. This input stream shows RapidJSON every exponent digit as '0' and
// tracks just enough lexical state (strings, escapes, numbers) to know which
// characters those are; the builder takes the number's real text from the
// input by position, so nothing of the source is lost.
class ExactStream {
 public:
  using Ch = char;

  explicit ExactStream(std::string_view bytes) : begin_(bytes.data()), cur_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  Ch Peek() const {
    if (cur_ == end_) return '\0';
    const char c = *cur_;
    return (state_ == State::Exponent && c >= '0' && c <= '9') ? '0' : c;
  }
  Ch Take() {
    const Ch shown = Peek();
    if (cur_ != end_) advance(*cur_++);
    return shown;
  }
  std::size_t Tell() const { return static_cast<std::size_t>(cur_ - begin_); }
  const char* begin() const { return begin_; }

  // Not used by a reader.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  enum class State : std::uint8_t { Outside, InString, Escape, Number, Exponent };

  void advance(char c) {
    switch (state_) {
      case State::InString:
        if (c == '\\') state_ = State::Escape;
        else if (c == '"') state_ = State::Outside;
        return;
      case State::Escape:
        state_ = State::InString;
        return;
      case State::Number:
        if (c == 'e' || c == 'E') { state_ = State::Exponent; return; }
        if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+') return;
        break;
      case State::Exponent:
        if ((c >= '0' && c <= '9') || c == '-' || c == '+') return;
        break;
      case State::Outside:
        break;
    }
    // Outside any token, or at the character that ended a number.
    if (c == '"') state_ = State::InString;
    else if (c == '-' || (c >= '0' && c <= '9')) state_ = State::Number;
    else state_ = State::Outside;
  }

  const char* begin_;
  const char* cur_;
  const char* end_;
  State state_ = State::Outside;
};

// Builds Values from SAX events on an explicit stack: no recursion, and the
// depth limit is checked as each container opens.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Builder(const ExactStream& stream, std::size_t max_depth) : stream_(stream), max_depth_(max_depth) {}

  bool Null() { return add(Value{}); }
  bool Bool(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool RawNumber(const char*, rapidjson::SizeType length, bool) {
    // The number ends where the stream stands; its source text is the
    // `length` bytes before that.
    Value v;
    v.kind = Kind::Number;
    v.text.assign(stream_.begin() + (stream_.Tell() - length), length);
    return add(std::move(v));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view s(str, length);
    if (!veva_varu::utf8::is_valid(s)) return fail(ParseErrorKind::InvalidUtf8);
    Value v;
    v.kind = Kind::String;
    v.text.assign(s);
    return add(std::move(v));
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view s(str, length);
    if (!veva_varu::utf8::is_valid(s)) return fail(ParseErrorKind::InvalidUtf8);
    keys_.emplace_back(s);
    return true;
  }
  bool StartObject() { return open(Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool failed() const { return failure_.has_value(); }
  ParseErrorKind failure() const { return *failure_; }
  Value take_root() { return std::move(root_); }

 private:
  // An open container: its finished children are values_[first_value..] and,
  // for an object, their keys are keys_[first_key..]. Children of inner
  // containers are always above those of outer ones, so two shared stacks
  // serve every level and each container's storage is sized once, exactly.
  struct Frame {
    Kind kind;
    std::size_t first_value;
    std::size_t first_key;
  };

  bool fail(ParseErrorKind kind) {
    failure_ = kind;
    return false;
  }

  bool open(Kind kind) {
    if (stack_.size() >= max_depth_) return fail(ParseErrorKind::TooDeep);
    stack_.push_back(Frame{kind, values_.size(), keys_.size()});
    return true;
  }

  bool close() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    Value done;
    done.kind = frame.kind;
    const auto children = values_.begin() + static_cast<std::ptrdiff_t>(frame.first_value);
    const std::size_t count = values_.size() - frame.first_value;
    if (frame.kind == Kind::Array) {
      done.items.reserve(count);
      std::move(children, values_.end(), std::back_inserter(done.items));
    } else {
      done.members.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        done.members.push_back(
            Member{std::move(keys_[frame.first_key + i]), std::move(values_[frame.first_value + i])});
      }
      keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(frame.first_key), keys_.end());
      finish_object(done);
    }
    values_.erase(children, values_.end());
    return add(std::move(done));
  }

  // Sorts members by key bytes (documents usually arrive sorted); for a
  // repeated key the last one wins.
  static void finish_object(Value& object) {
    auto& m = object.members;
    const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
    if (!std::is_sorted(m.begin(), m.end(), by_key)) std::stable_sort(m.begin(), m.end(), by_key);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (kept > 0 && m[kept - 1].key == m[i].key) {
        m[kept - 1] = std::move(m[i]);
        m[kept - 1].repeated = true;
        object.repeated_key = true;
      } else {
        if (kept != i) m[kept] = std::move(m[i]);
        ++kept;
      }
    }
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(kept), m.end());
  }

  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else {
      values_.push_back(std::move(v));
    }
    return true;
  }

  const ExactStream& stream_;
  std::size_t max_depth_;
  std::vector<Frame> stack_;
  std::vector<Value> values_;
  std::vector<std::string> keys_;
  Value root_;
  std::optional<ParseErrorKind> failure_;
};

}  // namespace

const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  const auto it = std::lower_bound(members.begin(), members.end(), key,
                                   [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

std::string_view message(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::Syntax: return "document is not valid JSON";
    case ParseErrorKind::InvalidUtf8: return "document is not valid UTF-8";
    case ParseErrorKind::TooDeep: return "document nesting exceeds the limit";
    case ParseErrorKind::Empty: return "document holds no value";
  }
  return "document is not valid JSON";
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "null";
}

std::expected<Value, ParseError> parse(std::string_view bytes, ParseOptions options) {
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag;
  // The input is not NUL-terminated; the stream reads exactly `bytes`.
  ExactStream stream(bytes);
  rapidjson::Reader reader;
  Builder builder(stream, options.max_depth);
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (!result) {
    ParseError error{ParseErrorKind::Syntax, result.Offset()};
    if (builder.failed()) {
      error.kind = builder.failure();
    } else if (result.Code() == rapidjson::kParseErrorDocumentEmpty) {
      error.kind = ParseErrorKind::Empty;
    } else if (result.Code() == rapidjson::kParseErrorStringInvalidEncoding) {
      error.kind = ParseErrorKind::InvalidUtf8;
    }
    return std::unexpected(error);
  }
  // The reader takes a NUL byte for the end of input; anything from an
  // embedded NUL on is trailing content.
  if (stream.Tell() != bytes.size()) return std::unexpected(ParseError{ParseErrorKind::Syntax, stream.Tell()});
  return builder.take_root();
}

}  // namespace qorv_json
