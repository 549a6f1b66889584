// The map host's side of the exchange: deciding the response to a request
// and writing its head.
#include <charconv>
#include <cstring>

#include "http_text.h"
#include "qorv_native/map_transfer_protocol.h"
#include "qorv_native/network_sha256.h"

namespace qorv_native {

// Looks at no more than one character past the expected length, enough to notice a text that is
// too long. Upper-case digits are refused, because digests are compared byte by byte later.
bool http_text::is_digest_text(const char* text) {
  return text != nullptr && strnlen(text, kMapDigestHexBytes + 1) == kMapDigestHexBytes &&
         is_lower_hex(text, kMapDigestHexBytes);
}

namespace {

namespace ht = http_text;

constexpr std::uint32_t kOk = 200;
constexpr std::uint32_t kPartial = 206;
constexpr std::uint32_t kBadRequest = 400;
constexpr std::uint32_t kNotFound = 404;
constexpr std::uint32_t kBadMethod = 405;
constexpr std::uint32_t kPrecondition = 412;
constexpr std::uint32_t kUnsatisfiable = 416;
constexpr std::uint32_t kTooLarge = 431;

// The three fields of the request line, split at runs of white space: a
// method of at most 7 characters, a target of at most 127 and a version of
// at most 15, and nothing after the version.
struct RequestLine {
  std::string_view method;
  std::string_view target;
  std::string_view version;
};

// The fields are views into `line`, so they live no longer than the request buffer.
bool split_request_line(std::string_view line, RequestLine& out) {
  std::string_view fields[3];
  std::size_t count = 0;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && ht::is_white(line[at])) ++at;
    if (at == line.size()) break;
    std::size_t end = at;
    while (end < line.size() && !ht::is_white(line[end])) ++end;
    // A fourth field ends the split before it could be stored past the array: "GET /maps/x
    // HTTP/1.1 y" is refused here.
    if (count == 3) return false;
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  if (count != 3 || fields[0].size() > 7 || fields[1].size() > 127 || fields[2].size() > 15) return false;
  out = {fields[0], fields[1], fields[2]};
  return true;
}

// The fields the host looks at; each may appear at most once (Transfer-Encoding
// only matters by its presence).
struct RequestFields {
  int host = 0;
  int if_match = 0;
  int range = 0;
  int content_length = 0;
  bool transfer_encoding = false;
  std::string_view host_value;
  std::string_view if_match_value;
  std::string_view range_value;
  std::string_view content_length_value;
};

// Reads the header lines of `lines` (each ending in CR LF); false for a line
// that begins with white space or has no colon.
bool read_fields(std::string_view lines, RequestFields& fields) {
  // Unknown names are passed over. A repeated field overwrites the value and raises its count, and
  // the caller refuses the request for that count.
  return ht::for_each_field(lines, [&](std::string_view name, std::string_view value) {
    if (ht::same_name(name, "host")) {
      ++fields.host;
      fields.host_value = value;
    } else if (ht::same_name(name, "if-match")) {
      ++fields.if_match;
      fields.if_match_value = value;
    } else if (ht::same_name(name, "range")) {
      ++fields.range;
      fields.range_value = value;
    } else if (ht::same_name(name, "content-length")) {
      ++fields.content_length;
      fields.content_length_value = value;
    } else if (ht::same_name(name, "transfer-encoding")) {
      fields.transfer_encoding = true;
    }
    return true;
  });
}

// "bytes=N-" with 1 to 31 digits: the answer from N, or 416.
MapHostDecision decide_range(std::string_view value, std::uint64_t package_length) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit) || !value.ends_with('-')) return {kUnsatisfiable, 0};
  // After the two checks the value has at least 7 characters, so the length cannot wrap.
  // "bytes=4096-" has 11, and 11 - 6 - 1 leaves the 4 digits "4096"; "bytes=-" leaves none and
  // gets 416.
  const std::string_view digits = value.substr(kUnit.size(), value.size() - kUnit.size() - 1);
  std::uint64_t offset = 0;
  // Up to 31 digits can exceed 64 bits, so the result of the parse counts too. An offset equal to
  // the package length is refused, as no byte would be left to send.
  if (digits.empty() || digits.size() > 31 || !ht::all_digits(digits) || !ht::parse_u64(digits, offset) ||
      offset >= package_length) {
    return {kUnsatisfiable, 0};
  }
  return {kPartial, offset};
}

}  // namespace

// Judges the bytes received so far and returns status 0 while the blank line is missing and there
// is still room. Checks run in a fixed order, so the first fault decides the answer: form (400),
// method (405), target (404), If-Match (412), and then the range.
MapHostDecision decide_map_request(std::string_view request, std::string_view artifact_hex,
                                   std::string_view package_hex, std::uint64_t package_length) {
  const std::size_t blank = request.find("\r\n\r\n");
  if (blank == std::string_view::npos) {
    return {request.size() >= kMapRequestMaxBytes ? kTooLarge : 0, 0};
  }
  // The slice keeps the CR LF of the last header line, which read_fields expects on each line. It
  // also means the search for the first line end cannot fail.
  const std::string_view head = request.substr(0, blank + 2);  // every line with its CR LF
  const std::size_t line_end = head.find("\r\n");
  RequestLine line;
  RequestFields fields;
  const std::string_view header_lines = head.substr(line_end + 2);
  // Host is required once with a value. A body is not supported: any Transfer-Encoding is refused,
  // and Content-Length may consist of zeros alone, so "0" and "000" pass and "10" does not.
  if (!split_request_line(head.substr(0, line_end), line) || header_lines.empty() ||
      !read_fields(header_lines, fields) || fields.host > 1 || fields.if_match > 1 || fields.range > 1 ||
      fields.content_length > 1 || fields.host == 0 || fields.host_value.empty() || fields.transfer_encoding ||
      (fields.content_length == 1 && (fields.content_length_value.empty() ||
                                      !ht::all_digits(fields.content_length_value) ||
                                      fields.content_length_value.find_first_not_of('0') != std::string_view::npos)) ||
      line.version != "HTTP/1.1") {
    return {kBadRequest, 0};
  }
  if (line.method != "GET") return {kBadMethod, 0};
  // 6 and 7 are the lengths of "/maps/" and ".kelmap". The size is compared first, so the substr
  // below starts within the text and the three parts fill the target exactly.
  if (line.target.size() != 6 + artifact_hex.size() + 7 || !line.target.starts_with("/maps/") ||
      line.target.substr(6, artifact_hex.size()) != artifact_hex || !line.target.ends_with(".kelmap")) {
    return {kNotFound, 0};
  }
  // A request without If-Match is served as well. If present, it must be the digest in one pair of
  // quotes, the 2 extra characters; a list of tags or "*" gets 412.
  if (fields.if_match == 1 &&
      (fields.if_match_value.size() != package_hex.size() + 2 || !fields.if_match_value.starts_with('"') ||
       !fields.if_match_value.ends_with('"') || fields.if_match_value.substr(1, package_hex.size()) != package_hex)) {
    return {kPrecondition, 0};
  }
  if (fields.range == 1) return decide_range(fields.range_value, package_length);
  return {kOk, 0};
}

// Returns the length of the head, or 0 when it does not fit or the status is unknown; the caller
// then has nothing to send.
std::size_t write_map_response_head(const MapHostDecision& decision, std::string_view package_hex,
                                    std::uint64_t package_length, char* out, std::size_t capacity) {
  ht::Writer w(out, capacity);
  const std::string_view tail = "\r\n";
  // Ends the head with the blank line, so it has to come last in each case.
  const auto tag_and_close = [&] {
    w.text("ETag: \"");
    w.text(package_hex);
    w.text("\"\r\nConnection: close\r\n\r\n");
  };
  switch (decision.status) {
    case kOk:
      w.text("HTTP/1.1 200 OK\r\nContent-Length: ");
      w.number(package_length);
      w.text("\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n");
      tag_and_close();
      break;
    case kPartial:
      w.text("HTTP/1.1 206 Partial Content\r\nContent-Length: ");
      // The last position in Content-Range is inclusive. Offset 4096 in 10000 bytes gives
      // Content-Length 5904 and "bytes 4096-9999/10000".
      w.number(package_length - decision.offset);
      w.text("\r\nContent-Range: bytes ");
      w.number(decision.offset);
      w.text("-");
      w.number(package_length - 1);
      w.text("/");
      w.number(package_length);
      w.text("\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n");
      tag_and_close();
      break;
    case kUnsatisfiable:
      w.text("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */");
      w.number(package_length);
      w.text(tail);
      tag_and_close();
      break;
    // The remaining errors share one form with an empty body and differ in number and reason
    // alone.
    default: {
      std::string_view reason;
      switch (decision.status) {
        case kBadRequest: reason = "Bad Request"; break;
        case kNotFound: reason = "Not Found"; break;
        case kBadMethod: reason = "Method Not Allowed"; break;
        case kPrecondition: reason = "Precondition Failed"; break;
        case kTooLarge: reason = "Request Header Fields Too Large"; break;
        default: return 0;
      }
      w.text("HTTP/1.1 ");
      w.number(decision.status);
      w.text(" ");
      w.text(reason);
      w.text("\r\nContent-Length: 0\r\n");
      tag_and_close();
      break;
    }
  }
  return w.ok() ? w.length() : 0;
}

}  // namespace qorv_native
