/*
 * Reads one HTTP/1.x request from a connection and writes one answer, over plain blocking sockets
 * bound to the loopback address. The listener hands out connections; read_request collects the
 * head, checks the request line, takes in the headers it knows and then the body, all under a
 * single deadline. A request it cannot accept comes back as a status to answer with, or as 0 when
 * the client went away. Each object closes its own descriptor when destroyed.
 */
#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace community_stand_in {
namespace {

using Clock = std::chrono::steady_clock;

// Folds ASCII letters only, which is enough for the header names and the one value compared with
// it.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only upper-case letters pass, so "get" is refused.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Spaces, control characters and bytes from 0x7f up are refused. Bytes of 0x80 and above fail
// whether char is signed or not, being either negative or too large.
bool is_target(std::string_view text) {
  return !text.empty() && text.front() == '/' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Reads more bytes into `buffer` before `deadline`: false with `closed` when
// the client closed its side, false without it when the time ran out.
bool receive_more(int fd, std::string& buffer, Clock::time_point deadline, bool& closed) {
  for (;;) {
    // Worked out anew on each pass, so a wait cut short by a signal does not lengthen the
    // deadline. Less than a whole millisecond left counts as time run out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // A receive error is reported like a closed connection, as there is nobody left to answer in
    // either case.
    if (got <= 0) {
      closed = true;
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

}  // namespace

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Unknown";
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// A send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// client that has gone into a false result instead of a SIGPIPE that would end the process.
bool HttpConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The deadline is set once for head and body together, so a client that sends a few bytes at a
// time cannot stretch it.
std::expected<HttpRequest, UnreadRequest> HttpConnection::read_request() {
  const auto deadline = Clock::now() + kRequestDeadline;
  std::string buffer;
  bool closed = false;
  std::size_t head_end = std::string::npos;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // Stops a head that never ends from filling the memory. The same limit is tested after the
    // loop, because the blank line may arrive in the very read that passes it.
    if (buffer.size() > kMaxHeaderBytes) return std::unexpected(UnreadRequest{413, {}, {}});
    if (!receive_more(fd_, buffer, deadline, closed)) {
      return std::unexpected(UnreadRequest{closed ? 0 : 408, {}, {}});
    }
  }
  if (head_end > kMaxHeaderBytes) return std::unexpected(UnreadRequest{413, {}, {}});

  HttpRequest request;
  // `head` and the views cut from it point into `buffer`, so they must not be used once the head
  // is erased from it.
  std::string_view head(buffer.data(), head_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  // Splitting at the first and last space leaves any others in the target: "GET /a b HTTP/1.1"
  // gives "/a b", which is_target refuses. A line with a single space has both positions equal and
  // is refused here.
  if (first_space == std::string_view::npos || last_space == first_space) return std::unexpected(UnreadRequest{});
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (!is_token(method) || !is_target(target) || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return std::unexpected(UnreadRequest{});
  }
  request.method = method;
  request.target = target;
  // From here on the method and target are known and go along with the refusal.
  const auto refuse = [&](int status) {
    return std::unexpected(UnreadRequest{status, request.method, request.target});
  };

  std::size_t length = 0;
  bool has_length = false;
  bool expects_continue = false;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    const std::string_view header = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) return refuse(400);
    const std::string_view name = header.substr(0, colon);
    const std::string_view value = trimmed(header.substr(colon + 1));
    if (equal_ignoring_case(name, "Content-Length")) {
      std::size_t parsed = 0;
      const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      // Only digits up to the end count: "12x", "+5" and "-1" all give 400. A number too large for
      // the type has its digits read to the end, passes this test and gets 413 below.
      if (value.empty() || error == std::errc::invalid_argument || at != value.data() + value.size()) {
        return refuse(400);
      }
      if (error == std::errc::result_out_of_range || parsed > kMaxBodyBytes) return refuse(413);
      // A repeated length is accepted when it agrees; two different ones would leave the end of
      // the body in doubt.
      if (has_length && parsed != length) return refuse(400);
      length = parsed;
      has_length = true;
    } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
      // Only bodies of a declared length are read, so any transfer coding is refused.
      return refuse(501);
    } else if (equal_ignoring_case(name, "Authorization")) {
      if (request.authorization) return refuse(400);
      request.authorization = std::string(value);
    } else if (equal_ignoring_case(name, "Accept")) {
      // Accept is a list header, so repeated lines are joined with commas. Authorization and
      // Content-Type hold one value, and a second line is refused.
      request.accept = request.accept ? *request.accept + "," + std::string(value) : std::string(value);
    } else if (equal_ignoring_case(name, "Content-Type")) {
      if (request.content_type) return refuse(400);
      request.content_type = std::string(value);
    } else if (equal_ignoring_case(name, "Expect")) {
      expects_continue = equal_ignoring_case(value, "100-continue");
    }
  }

  // The last read may have gone past the head; after removing the head and its blank line, what
  // remains is the beginning of the body.
  buffer.erase(0, head_end + 4);
  // The client may be holding the body back until it sees this. It is left out when the whole body
  // has already arrived.
  if (expects_continue && length > buffer.size() && !write_all("HTTP/1.1 100 Continue\r\n\r\n")) return refuse(0);
  while (buffer.size() < length) {
    if (!receive_more(fd_, buffer, deadline, closed)) return refuse(closed ? 0 : 408);
  }
  // Bytes beyond the declared body would be a second request: this server
  // answers one request per connection.
  if (buffer.size() > length) return refuse(400);
  request.body = std::move(buffer);
  return request;
}

bool HttpConnection::write_response(const HttpResponse& response) {
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
  if (!response.body.empty()) head += "Content-Type: application/json\r\n";
  // HTTP allows no Content-Length on a 204; other answers state theirs, even when it is 0.
  if (response.status != 204) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  const bool written = write_all(head) && write_all(response.body);
  // Half-close so the client reads the whole answer before the socket goes.
  ::shutdown(fd_, SHUT_WR);
  return written;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<LoopbackListener, std::string> LoopbackListener::open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Lets a restarted server bind its port while connections of the previous run are still winding
  // down.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The chain stops at the first failure, so errno belongs to that call. For port 0 the system
  // picks a free port, and getsockname writes it back into `address` for the listener to report.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The text is taken before the close, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return std::unexpected(reason);
  }
  return LoopbackListener(fd, ntohs(address.sin_port));
}

// A timeout, a wait interrupted by a signal and a failed accept all give none, so the caller can
// only try again.
std::optional<HttpConnection> LoopbackListener::accept(std::chrono::milliseconds timeout) {
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return std::nullopt;
  return HttpConnection(connection);
}

}  // namespace community_stand_in
