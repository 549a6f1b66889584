/*
 * Serves canned HTTP/1.1 replies on a loopback port for tests. The constructor opens the listener
 * and starts one thread, which accepts a connection, reads a request, asks the handler for a
 * reply, records the request and then sends the reply. Connections are handled one at a time, so a
 * stalled reply holds up those behind it. The recorded requests are shared with the test's thread
 * under a mutex, and an atomic flag ends the loops when the server is destroyed.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace community_tests {

namespace {

// The longest sleep or poll between two looks at the stop flag in the accept, read and stall
// loops, so it bounds how long they delay the destructor.
constexpr int kTickMs = 20;
// The largest request the server reads: a head and a body of at most 16 KiB.
constexpr std::size_t kMaxRequestBytes = 65536;

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the client into an error here; otherwise SIGPIPE would end the test program.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, so bind picks a free one, and getsockname then reads back
  // which it was.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the loopback server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Comes last, because the thread uses the listener as soon as it runs.
  thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop_.store(true);
  // The thread has to be gone before the listener is closed, since it may still be polling it.
  thread_.join();
  ::close(listener_);
}

std::vector<SeenRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count) const {
  // 2,000 rounds of 5 ms, about ten seconds. The lock is released before each sleep, or the server
  // could not add the request being waited for.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (requests_.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void LoopbackHttpServer::run() {
  while (!stop_.load()) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kTickMs) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    ::close(connection);
  }
}

void LoopbackHttpServer::serve(int connection) {
  // The head, then a body of the announced length. The request may carry a
  // bearer token: it is read into one block reserved up front, kept only in
  // the recorded request, and the block is wiped before it is freed, so the
  // server leaves no copy in freed memory for a test's scan to find.
  std::string data;
  // Appending never goes beyond this capacity, so the string does not move and leave an unwiped
  // copy behind.
  data.reserve(kMaxRequestBytes);
  // Declared after the data and so destroyed before it, on each way out of the function.
  struct Wipe {
    std::string& text;
    ~Wipe() { explicit_bzero(text.data(), text.capacity()); }
  } wipe{data};
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  SeenRequest seen;
  seen.headers.reserve(32);
  while (!stop_.load()) {
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
    pollfd readable{connection, POLLIN, 0};
    if (::poll(&readable, 1, kTickMs) <= 0) continue;
    char piece[8192];
    // Once the block is full, the size asked for is 0, recv returns 0 and the connection is
    // dropped.
    const ssize_t n = ::recv(connection, piece, std::min(sizeof piece, data.capacity() - data.size()), 0);
    if (n <= 0) return;
    data.append(piece, static_cast<std::size_t>(n));
    explicit_bzero(piece, sizeof piece);
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      const std::string_view head(data.data(), head_end);
      std::size_t at = head.find("\r\n");
      seen.request_line.assign(head.substr(0, at));
      while (at < head_end) {
        // The last header has no line end inside the head, so the search fails and the head's size
        // is used. With "GET / HTTP/1.1" and "Host: a", at is 14, next is 23 and the line is the 7
        // characters from 16.
        const std::size_t next = std::min(head.find("\r\n", at + 2), head.size());
        const std::string_view line = head.substr(at + 2, next - at - 2);
        const std::size_t colon = line.find(':');
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        seen.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        if (line.substr(0, colon) == "Content-Length") body_length = std::stoul(std::string(value));
        at = next;
      }
    }
  }
  if (stop_.load()) return;
  seen.body = data.substr(head_end + 4, body_length);
  const Reply reply = handler_(seen);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is sent, so a test that has its response also finds the request.
    // The move has to follow the handler, which reads it.
    requests_.push_back(std::move(seen));
  }
  if (reply.stall) {
    while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  head += reply.chunked ? "Transfer-Encoding: chunked\r\n"
                        : "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const std::string& line : reply.headers) head += line + "\r\n";
  head += "\r\n";
  if (!send_all(connection, head)) return;
  if (!reply.chunked) {
    send_all(connection, reply.body);
  } else {
    // Chunks of at most 50,000 bytes, each led by its size in hexadecimal: a full one starts with
    // "c350". The zero-sized chunk after the loop marks the end of the body.
    for (std::size_t at = 0; at < reply.body.size(); at += 50000) {
      const std::string piece = reply.body.substr(at, 50000);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (!send_all(connection, size + piece + "\r\n")) return;
    }
    send_all(connection, "0\r\n\r\n");
  }
  ::shutdown(connection, SHUT_WR);
  // Let the client read everything before the connection closes.
  pollfd closed{connection, POLLIN, 0};
  ::poll(&closed, 1, 1000);
}

}  // namespace community_tests
