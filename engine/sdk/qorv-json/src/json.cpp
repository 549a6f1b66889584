#include "qorv_json/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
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
    stack_.back().pending_key.assign(s);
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
  struct Frame {
    Value value;
    std::string pending_key;
  };

  bool fail(ParseErrorKind kind) {
    failure_ = kind;
    return false;
  }

  bool open(Kind kind) {
    if (stack_.size() >= max_depth_) return fail(ParseErrorKind::TooDeep);
    Frame frame;
    frame.value.kind = kind;
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    Value done = std::move(stack_.back().value);
    stack_.pop_back();
    if (done.kind == Kind::Object) finish_object(done);
    return add(std::move(done));
  }

  // Sorts members by key bytes; for a repeated key the last one wins.
  static void finish_object(Value& object) {
    auto& m = object.members;
    std::stable_sort(m.begin(), m.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::vector<Member> unique;
    unique.reserve(m.size());
    for (auto& member : m) {
      if (!unique.empty() && unique.back().key == member.key) {
        unique.back() = std::move(member);
        unique.back().repeated = true;
        object.repeated_key = true;
      } else {
        unique.push_back(std::move(member));
      }
    }
    m = std::move(unique);
  }

  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.kind == Kind::Array) {
      top.value.items.push_back(std::move(v));
    } else {
      top.value.members.push_back(Member{std::move(top.pending_key), std::move(v)});
      top.pending_key.clear();
    }
    return true;
  }

  const ExactStream& stream_;
  std::size_t max_depth_;
  std::vector<Frame> stack_;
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
