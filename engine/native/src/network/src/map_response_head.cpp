// The map client's parser of a response head.
#include <cstring>

#include "http_text.h"
#include "qorv_native/map_transfer_protocol.h"

namespace {

namespace ht = qorv_native::http_text;
using qorv_native::MapResponseHead;

// Zero means the body can be read, a positive value that the head has not ended yet, and a
// negative value that the call or the response is refused.
constexpr int kUsable = 0;
constexpr int kIncomplete = 1;
constexpr int kInvalid = -2;
constexpr int kMalformed = -5;
constexpr int kNotFound = -6;
constexpr int kTagMismatch = -7;
constexpr int kRangeRefused = -8;
constexpr int kTooLarge = -9;

// The fields the client looks at.
struct ResponseFields {
  // Occurrences are counted rather than flagged: read_fields refuses a count of 2, and a count
  // left at 0 later tells the parser that the field was absent.
  int content_length = 0;
  int content_range = 0;
  int etag = 0;
  int connection = 0;
  bool unusable = false;  // Transfer-Encoding, Content-Encoding or Location
  std::uint64_t content_length_value = 0;
  // Both views point into the caller's bytes and are valid only while that buffer is.
  std::string_view content_range_value;
  std::string_view etag_value;
};

// Reads the header lines; false for any violation.
bool read_fields(std::string_view lines, ResponseFields& fields) {
  return ht::for_each_field(lines, [&](std::string_view name, std::string_view value) {
    if (ht::same_name(name, "content-length")) {
      // The count is tested before the parse, so a second Content-Length fails without overwriting
      // the first value.
      return ++fields.content_length == 1 && ht::parse_u64(value, fields.content_length_value);
    }
    if (ht::same_name(name, "content-range")) {
      fields.content_range_value = value;
      return ++fields.content_range == 1;
    }
    if (ht::same_name(name, "etag")) {
      fields.etag_value = value;
      return ++fields.etag == 1;
    }
    // The whole value has to match, so a list such as "keep-alive, close" is refused.
    if (ht::same_name(name, "connection")) return ++fields.connection == 1 && ht::same_name(value, "close");
    if (ht::same_name(name, "transfer-encoding") || ht::same_name(name, "content-encoding") ||
        ht::same_name(name, "location")) {
      // Only noted here; the parser turns the flag into kMalformed once the lines have been read.
      fields.unusable = true;
    }
    return true;
  });
}

// Takes 1 to 31 decimal digits from the front of `text` into `out`.
bool take_number(std::string_view& text, std::uint64_t& out) {
  // `text` moves on only on success: "5-9/10" yields 5 and leaves "-9/10", while "-9/10" fails and
  // stays as it was.
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || n > 31 || !ht::parse_u64(text.substr(0, n), out)) return false;
  text.remove_prefix(n);
  return true;
}

bool take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// 200 or 206: the body's framing against the resume offset.
int judge_body(std::uint32_t status, const ResponseFields& fields, std::uint64_t resume_offset,
               MapResponseHead& head) {
  const std::uint64_t length = fields.content_length_value;
  if (length == 0) return kMalformed;
  if (length > qorv_native::kMapPackageMaxBytes) return kTooLarge;
  // A download from the start accepts only a plain 200 without Content-Range, and its length is
  // the size of the package.
  if (resume_offset == 0) {
    if (status != 200 || fields.content_range != 0) return kMalformed;
    head.total = length;
    return kUsable;
  }
  // A resumed download needs 206, because a 200 carries the package from its first byte and would
  // not fit behind the bytes already held.
  if (status != 206 || fields.content_range == 0) return kMalformed;
  std::string_view range = fields.content_range_value;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  if (!take(range, "bytes ") || !take_number(range, first) || !take(range, "-") || !take_number(range, last) ||
      !take(range, "/") || !take_number(range, total) || !range.empty()) {
    return kMalformed;
  }
  // The range must run from the resume offset to the last byte. With offset 100 and a total of
  // 1000, only "bytes 100-999/1000" with Content-Length 900 passes.
  if (first != resume_offset || last < first || last + 1 != total || total > qorv_native::kMapPackageMaxBytes ||
      resume_offset + length != total) {
    return kMalformed;
  }
  head.total = total;
  return kUsable;
}

// 416: "bytes */T" with the resume offset at or beyond T.
int judge_refused_range(const ResponseFields& fields, std::uint64_t resume_offset, MapResponseHead& head) {
  if (fields.content_length_value != 0 || fields.content_range == 0 || resume_offset == 0) return kMalformed;
  std::string_view range = fields.content_range_value;
  std::uint64_t total = 0;
  if (!take(range, "bytes */") || !take_number(range, total) || !range.empty()) return kMalformed;
  if (total < 1 || total > qorv_native::kMapPackageMaxBytes || resume_offset < total) return kMalformed;
  head.total = total;
  return kRangeRefused;
}

}  // namespace

extern "C" int networkContentParseResponseHeader(const char* bytes, std::size_t length, const char* package_hex,
                                                 std::uint64_t resume_offset, MapResponseHead* head) noexcept {
  // The bounded strnlen looks one byte past the digest length, so shorter and longer texts both
  // fail. `head` stays untouched on kInvalid and is reset on every later result.
  if (bytes == nullptr || package_hex == nullptr || head == nullptr || length == 0 ||
      length > qorv_native::kMapHeadBufferBytes ||
      strnlen(package_hex, qorv_native::kMapDigestHexBytes + 1) != qorv_native::kMapDigestHexBytes) {
    return kInvalid;
  }
  *head = MapResponseHead{};
  const std::string_view received(bytes, length);
  const std::size_t blank = received.find("\r\n\r\n");
  if (blank == std::string_view::npos) return kIncomplete;
  // The CRLF of the last line is kept, so each line ends in one and the search for the end of the
  // status line must succeed.
  const std::string_view text = received.substr(0, blank + 2);
  const std::size_t line_end = text.find("\r\n");
  const std::string_view status_line = text.substr(0, line_end);
  // The size test comes first because index 12 is read below. "HTTP/1.1 200 " with an empty reason
  // is the shortest line accepted.
  if (status_line.size() <= 12 || !status_line.starts_with("HTTP/1.1 ") || !ht::all_digits(status_line.substr(9, 3)) ||
      status_line[12] != ' ') {
    return kMalformed;
  }
  const auto status = static_cast<std::uint32_t>((status_line[9] - '0') * 100 + (status_line[10] - '0') * 10 +
                                                 (status_line[11] - '0'));
  // Stored before the fields are judged, so a refusal further down still reports the status and
  // the head length.
  head->status = status;
  head->head_length = blank + 4;
  if (status >= 300 && status <= 399) return kMalformed;

  ResponseFields fields;
  // Content-Length, ETag and Connection are required whatever the status, so a 404 lacking one of
  // them is malformed.
  if (!read_fields(text.substr(line_end + 2), fields) || fields.content_length == 0 || fields.etag == 0 ||
      fields.connection == 0 || fields.unusable) {
    return kMalformed;
  }
  const std::string_view digest(package_hex, qorv_native::kMapDigestHexBytes);
  const std::string_view tag = fields.etag_value;
  // The tag must be exactly the digest in double quotes; a weak tag (W/"...") is too long. This
  // runs before the switch, so a 404 with another tag gives kTagMismatch, not kNotFound.
  if (tag.size() != digest.size() + 2 || tag.front() != '"' || tag.back() != '"' ||
      tag.substr(1, digest.size()) != digest) {
    return kTagMismatch;
  }
  head->content_length = fields.content_length_value;
  switch (status) {
    case 200:
    case 206: return judge_body(status, fields, resume_offset, *head);
    case 404: return kNotFound;
    case 412: return fields.content_length_value == 0 ? kTagMismatch : kMalformed;
    case 416: return judge_refused_range(fields, resume_offset, *head);
    default: return kMalformed;
  }
}
