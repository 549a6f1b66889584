// The exact reader: one forward pass over the bytes with an explicit stack of
// open containers (no recursion), building the Document as it goes. Numbers
// and strings without escapes are offsets into the input; only strings with
// escapes are decoded into the document's own text.
#include <string>

#include "builder.h"
#include "qorv_json/escapes.h"
#include "qorv_json/json.h"
#include "veva_varu/utf8.h"

namespace qorv_json {
namespace {

static_assert(kMaxDocumentBytes == detail::Builder::kMaxSize, "every document the reader takes fits its nodes");

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The value of four hexadecimal digits, or -1.
int hex4(const char* at) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = at[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Offset within `run` of the first byte that does not start a well-formed
// UTF-8 sequence; `run` is known to be invalid.
std::size_t first_invalid(std::string_view run) {
  std::size_t at = 0;
  while (at < run.size()) {
    const auto decoded = veva_varu::utf8::decode(run, at);
    if (!decoded) return at;
    at += decoded->length;
  }
  return at;
}

class Parser {
 public:
  Parser(std::string_view bytes, std::size_t max_depth, Document& document)
      : begin_(bytes.data()), at_(bytes.data()), end_(bytes.data() + bytes.size()), max_depth_(max_depth),
        builder_(document, bytes) {}

  bool run();
  const ParseError& error() const { return error_; }

 private:
  bool fail(ParseErrorKind kind, const char* at) {
    error_ = ParseError{kind, static_cast<std::size_t>(at - begin_)};
    return false;
  }

  void skip_space() {
    while (at_ != end_ && is_space(*at_)) ++at_;
  }

  bool literal(std::string_view word, detail::Node value, detail::Node& out);
  bool number(detail::Node& out);
  bool string(detail::Node& out);
  bool escape(const char*& at);
  bool valid_run(const char* run, const char* end);
  bool member_key();

  const char* const begin_;
  const char* at_;
  const char* const end_;
  const std::size_t max_depth_;
  detail::Builder builder_;
  std::string decoded_;  // the string being unescaped
  ParseError error_;
};

bool Parser::run() {
  skip_space();
  if (at_ == end_) return fail(ParseErrorKind::Empty, at_);
  for (;;) {
    // A value starts here.
    detail::Node value;
    if (at_ == end_) return fail(ParseErrorKind::Syntax, at_);
    switch (*at_) {
      case '[':
      case '{': {
        const bool object = *at_ == '{';
        if (builder_.depth() >= max_depth_) return fail(ParseErrorKind::TooDeep, at_);
        ++at_;
        skip_space();
        if (at_ != end_ && *at_ == (object ? '}' : ']')) {
          ++at_;
          value = detail::Builder::empty(object ? Kind::Object : Kind::Array);
          break;
        }
        if (object) {
          builder_.open_object();
          if (!member_key()) return false;
        } else {
          builder_.open_array();
        }
        continue;
      }
      case '"':
        if (!string(value)) return false;
        break;
      case 't':
        if (!literal("true", detail::Builder::scalar(Kind::Bool, true), value)) return false;
        break;
      case 'f':
        if (!literal("false", detail::Builder::scalar(Kind::Bool), value)) return false;
        break;
      case 'n':
        if (!literal("null", detail::Builder::scalar(Kind::Null), value)) return false;
        break;
      default:
        if (!number(value)) return false;
        break;
    }
    // The value is complete: it joins its container, and every container
    // that ends right after it closes in turn.
    for (;;) {
      if (builder_.depth() == 0) {
        builder_.finish(value);
        skip_space();
        return at_ == end_ || fail(ParseErrorKind::Syntax, at_);
      }
      builder_.add(value);
      skip_space();
      if (at_ == end_) return fail(ParseErrorKind::Syntax, at_);
      const bool object = builder_.in_object();
      if (*at_ == ',') {
        ++at_;
        skip_space();
        if (object && !member_key()) return false;
        break;
      }
      if (*at_ != (object ? '}' : ']')) return fail(ParseErrorKind::Syntax, at_);
      ++at_;
      value = builder_.close();
    }
  }
}

// A member's key and the colon after it; the member's value comes next.
bool Parser::member_key() {
  if (at_ == end_ || *at_ != '"') return fail(ParseErrorKind::Syntax, at_);
  detail::Node key;
  if (!string(key)) return false;
  builder_.key(key);
  skip_space();
  if (at_ == end_ || *at_ != ':') return fail(ParseErrorKind::Syntax, at_);
  ++at_;
  skip_space();
  return true;
}

bool Parser::literal(std::string_view word, detail::Node value, detail::Node& out) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (at_ + i == end_ || at_[i] != word[i]) return fail(ParseErrorKind::Syntax, at_ + i);
  }
  at_ += word.size();
  out = value;
  return true;
}

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, kept as written; any
// length of each part is valid.
bool Parser::number(detail::Node& out) {
  const char* at = at_;
  if (at != end_ && *at == '-') ++at;
  if (at == end_ || !is_digit(*at)) return fail(ParseErrorKind::Syntax, at);
  if (*at++ != '0') {
    while (at != end_ && is_digit(*at)) ++at;
  }
  if (at != end_ && *at == '.') {
    ++at;
    if (at == end_ || !is_digit(*at)) return fail(ParseErrorKind::Syntax, at);
    while (at != end_ && is_digit(*at)) ++at;
  }
  if (at != end_ && (*at == 'e' || *at == 'E')) {
    ++at;
    if (at != end_ && (*at == '+' || *at == '-')) ++at;
    if (at == end_ || !is_digit(*at)) return fail(ParseErrorKind::Syntax, at);
    while (at != end_ && is_digit(*at)) ++at;
  }
  out = builder_.input_text(Kind::Number, at_, static_cast<std::size_t>(at - at_));
  at_ = at;
  return true;
}

// The raw bytes [run, end) of a string are valid UTF-8.
bool Parser::valid_run(const char* run, const char* end) {
  const std::string_view bytes(run, static_cast<std::size_t>(end - run));
  if (veva_varu::utf8::is_valid(bytes)) return true;
  return fail(ParseErrorKind::InvalidUtf8, run + first_invalid(bytes));
}

bool Parser::string(detail::Node& out) {
  const char* const open = at_;
  const char* at = at_ + 1;
  const char* run = at;  // raw bytes not yet checked or copied start here
  bool escaped = false;
  for (;;) {
    at += unescaped_prefix(std::string_view(at, static_cast<std::size_t>(end_ - at)));
    if (!valid_run(run, at)) return false;
    if (at == end_) return fail(ParseErrorKind::Syntax, at);
    if (*at == '"') break;
    if (*at != '\\') return fail(ParseErrorKind::Syntax, at);  // a control byte
    if (!escaped) decoded_.clear();
    escaped = true;
    decoded_.append(run, at);
    if (!escape(at)) return false;
    run = at;
  }
  if (escaped) {
    decoded_.append(run, at);
    out = builder_.kept_text(Kind::String, decoded_);
  } else {
    out = builder_.input_text(Kind::String, open + 1, static_cast<std::size_t>(at - open - 1));
  }
  at_ = at + 1;
  return true;
}

// Decodes the escape at `at` (a backslash) onto decoded_ and moves past it.
// A surrogate escape must be a high one followed by a low one; either alone
// would decode to bytes that are not UTF-8.
bool Parser::escape(const char*& at) {
  const char* const backslash = at;
  if (end_ - at < 2) return fail(ParseErrorKind::Syntax, backslash);
  char simple = 0;
  switch (at[1]) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return fail(ParseErrorKind::Syntax, backslash);
  }
  if (simple != 0) {
    decoded_.push_back(simple);
    at += 2;
    return true;
  }
  if (end_ - at < 6) return fail(ParseErrorKind::Syntax, backslash);
  const int unit = hex4(at + 2);
  if (unit < 0) return fail(ParseErrorKind::Syntax, backslash);
  at += 6;
  char32_t code_point = static_cast<char32_t>(unit);
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(ParseErrorKind::InvalidUtf8, backslash);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (end_ - at < 2 || at[0] != '\\' || at[1] != 'u') return fail(ParseErrorKind::InvalidUtf8, backslash);
    const int low = end_ - at < 6 ? -1 : hex4(at + 2);
    if (low < 0) return fail(ParseErrorKind::Syntax, backslash);
    if (low < 0xDC00 || low > 0xDFFF) return fail(ParseErrorKind::InvalidUtf8, backslash);
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
    at += 6;
  }
  char encoded[4];
  decoded_.append(encoded, veva_varu::utf8::encode(code_point, encoded));
  return true;
}

}  // namespace

std::string_view message(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::Syntax: return "document is not valid JSON";
    case ParseErrorKind::InvalidUtf8: return "document is not valid UTF-8";
    case ParseErrorKind::TooDeep: return "document nesting exceeds the limit";
    case ParseErrorKind::Empty: return "document holds no value";
    case ParseErrorKind::TooLarge: return "document exceeds the reader's size limit";
  }
  return "document is not valid JSON";
}

std::expected<Document, ParseError> parse(std::string_view bytes, ParseOptions options) {
  if (bytes.size() > kMaxDocumentBytes) return std::unexpected(ParseError{ParseErrorKind::TooLarge, 0});
  Document document;
  Parser parser(bytes, options.max_depth, document);
  if (!parser.run()) return std::unexpected(parser.error());
  return document;
}

}  // namespace qorv_json
