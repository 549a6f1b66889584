#pragma once
// The stand-in's HTTP/1.1 side: one listening socket on 127.0.0.1 and one
// connection at a time. A request is read whole (request line, headers and
// a Content-Length body; no chunked bodies), answered once and the
// connection closed ("Connection: close"), so a client never reuses it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace community_stand_in {

// Limits of one request.
inline constexpr std::size_t kMaxHeaderBytes = 16'384;
inline constexpr std::size_t kMaxBodyBytes = 65'536;
// How long a connection may take to deliver its whole request.
inline constexpr std::chrono::milliseconds kRequestDeadline{5000};

struct HttpRequest {
  std::string method;                        // as sent, e.g. "POST"
  std::string target;                        // path and query as sent, starting with "/"
  std::optional<std::string> authorization;  // the Authorization header's value
  std::optional<std::string> accept;         // the Accept headers' values, joined by ","
  std::optional<std::string> content_type;   // the Content-Type header's value
  std::string body;
};

// A request that could not be read: the status to answer (400 malformed,
// 408 too slow, 413 too large, 501 a transfer coding), or 0 when the client
// closed the connection first and nothing is answered. Method and target
// are kept when the request line was read.
struct UnreadRequest {
  int status = 400;
  std::string method;
  std::string target;
};

struct HttpResponse {
  int status = 200;
  std::string body;  // a JSON document; empty for 204
};

// One accepted connection; closed when dropped.
class HttpConnection {
 public:
  explicit HttpConnection(int fd) : fd_(fd) {}
  HttpConnection(HttpConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HttpConnection& operator=(HttpConnection&&) = delete;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection();

  // Reads the whole request within kRequestDeadline. An "Expect:
  // 100-continue" is answered before the body is read.
  std::expected<HttpRequest, UnreadRequest> read_request();
  // Writes the status line, "Content-Type: application/json" (with a body),
  // "Content-Length", "Connection: close" and the body; false when the
  // client went away.
  bool write_response(const HttpResponse& response);

 private:
  bool write_all(std::string_view bytes);
  int fd_;
};

// The listening socket on 127.0.0.1.
class LoopbackListener {
 public:
  // Binds 127.0.0.1:`port` (0: a port the system picks) and listens; the
  // refusal is the system's reason.
  static std::expected<LoopbackListener, std::string> open(std::uint16_t port);
  LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  // The next connection, waiting at most `timeout`; none when nothing came
  // or a signal interrupted the wait.
  std::optional<HttpConnection> accept(std::chrono::milliseconds timeout);

 private:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_;
  std::uint16_t port_;
};

// "OK", "No Content", "Not Found", ... for the statuses the stand-in answers.
std::string_view reason_phrase(int status);

}  // namespace community_stand_in
