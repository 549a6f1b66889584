#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the community HTTP tests. It
// serves one connection at a time on its own thread, records each request
// (request line, headers in order, body) and answers what the test's handler
// says: a status, headers and a body, sent plain or chunked, or nothing at
// all (the connection stalls until the server stops).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace community_tests {

struct SeenRequest {
  std::string request_line;  // "GET /path HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::string> headers = {};  // extra lines such as "Location: /elsewhere"
  bool chunked = false;
  bool stall = false;  // read the request, then answer nothing
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests received so far.
  std::vector<SeenRequest> requests() const;
  // Waits up to ten seconds for `count` requests; true when they came.
  bool wait_for_requests(std::size_t count) const;

 private:
  void run();
  void serve(int connection);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::thread thread_;
};

}  // namespace community_tests
