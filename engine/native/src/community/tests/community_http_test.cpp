// The community HTTP client against a loopback HTTP/1.1 server that each test
// starts: exact requests, ids and their wrap, the four slots, statuses and
// size limits, redirects, shutdown during a stalled transfer, the completion
// line, the initialize rules and the wiping of tokens and bodies.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http_server.h"
#include "qorv_entry_abi/community_http_functions.h"
#include "qorv_native/community_http.h"
#include "qorv_native/community_http_seams.h"

namespace community_http_test {
namespace {

namespace ch = qorv_entry_abi::community_http;
using community_tests::LoopbackHttpServer;
using community_tests::Reply;
using community_tests::SeenRequest;
using qorv_native::community::CommunityHttpPoll;

// One poll's outcome, with the body copied out. The pointer inside the record still leads to the
// shared buffer, which the next poll may overwrite, so tests read the body string. The default
// status is the one that means no response yet.
struct Response {
  int status = ch::kNothing;
  CommunityHttpPoll record;
  std::string body;
};

// A body buffer of the size the poll needs.
std::vector<std::uint8_t>& body_buffer() {
  // Allocated once and shared by all polls of this program. The size is the smallest the client
  // accepts: one byte less makes the poll invalid, as the rules test shows.
  static std::vector<std::uint8_t> buffer(ch::kMaxResponseBytes);
  return buffer;
}

// A single poll that does not wait, for tests that expect no response or a client that is not
// running.
Response poll_once() {
  Response r;
  r.record.body = body_buffer().data();
  r.record.capacity = body_buffer().size();
  r.status = communityHttpPoll(&r.record);
  // The body length is used only for a finished request; with other statuses the buffer may still
  // hold bytes of an earlier response.
  if (r.status == ch::kDone) r.body.assign(body_buffer().begin(), body_buffer().begin() + r.record.body_length);
  return r;
}

// Polls until a response comes (at most twenty seconds).
Response next_response() {
  // 4,000 rounds with a pause of 5 ms make the twenty seconds. A status other than "nothing yet"
  // ends the wait at once, so a client that is not running shows up without the delay. When time
  // runs out, the default Response is returned and a check for kDone fails.
  for (int i = 0; i < 4000; ++i) {
    Response r = poll_once();
    if (r.status != ch::kNothing) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

// Turns the list into a map so that a test can compare the full set of headers whatever their
// order. Names keep the case they were sent in, and a repeated name keeps its last value.
std::map<std::string, std::string> headers_of(const SeenRequest& request) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) headers[name] = value;
  return headers;
}

// Asks the test seam whether these bytes, without a terminator, occur in the request slots. Tests
// use it to show that a secret has gone, so each one picks a string unlikely to occur by chance.
bool slots_hold(const std::string& text) {
  return qorv_native::community::seams::slots_contain(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The client is one per process, so its state would leak from test to test. Each test here starts
// its own server on its own port, and initializing with another URL is refused while the client
// runs, so the shutdown has to happen even after a failed assertion. It runs after the test body's
// locals, the server among them, are destroyed; a second shutdown does nothing.
class CommunityHttp : public testing::Test {
 protected:
  void TearDown() override { communityHttpShutdown(); }
};

// Sends one request of each method and compares whole header maps, so a header that the HTTP
// library adds by itself fails the test just as a missing one does.
TEST_F(CommunityHttp, RequestsCarryExactlyTheirHeaders) {
  LoopbackHttpServer server([](const SeenRequest& r) { return Reply{200, "{\"seen\":\"" + r.request_line + "\"}"}; });
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  // 16,384 bytes is the largest body a request may carry; the rules test shows 16,385 refused.
  const std::string body(16384, 'j');
  const int get = communityHttpStart(ch::kGet, "/api/v1/servers?region=eu", "token-get", nullptr, 0);
  const int post = communityHttpStart(ch::kPost, "/api/v1/party", "token-post", body.data(), body.size());
  const int remove = communityHttpStart(ch::kDelete, "/api/v1/party/ABCD1234", nullptr, nullptr, 0);
  ASSERT_GT(get, 0);
  // Ids are handed out one after the other, so three starts in a row give neighbouring numbers.
  EXPECT_EQ(post, get + 1);
  EXPECT_EQ(remove, get + 2);
  // Responses are filed by request id, the one link between a start and its result.
  std::map<std::uint32_t, Response> responses;
  for (int i = 0; i < 3; ++i) {
    Response r = next_response();
    ASSERT_EQ(r.status, ch::kDone);
    EXPECT_EQ(r.record.transport_result, 0);
    EXPECT_EQ(r.record.http_status, 200);
    responses[r.record.request_id] = r;
  }
  EXPECT_EQ(responses[get].body, "{\"seen\":\"GET /api/v1/servers?region=eu HTTP/1.1\"}");
  // Each response is delivered once: after three polls that succeeded, nothing is left.
  EXPECT_EQ(poll_once().status, ch::kNothing);

  ASSERT_TRUE(server.wait_for_requests(3));
  const auto seen = server.requests();
  // The port belongs in the Host header because it is not the default one for http.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // Indexing by position relies on the requests reaching the server in the order they were
  // started.
  EXPECT_EQ(seen[0].request_line, "GET /api/v1/servers?region=eu HTTP/1.1");
  EXPECT_EQ(headers_of(seen[0]), (std::map<std::string, std::string>{{"Host", host},
                                                                      {"User-Agent", "vortanis/1"},
                                                                      {"Accept", "application/json"},
                                                                      {"Authorization", "Bearer token-get"}}));
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].request_line, "POST /api/v1/party HTTP/1.1");
  EXPECT_EQ(headers_of(seen[1]), (std::map<std::string, std::string>{{"Host", host},
                                                                      {"User-Agent", "vortanis/1"},
                                                                      {"Accept", "application/json"},
                                                                      {"Authorization", "Bearer token-post"},
                                                                      {"Content-Type", "application/json"},
                                                                      {"Content-Length", "16384"}}));
  EXPECT_EQ(seen[1].body, body);
  EXPECT_EQ(seen[2].request_line, "DELETE /api/v1/party/ABCD1234 HTTP/1.1");
  EXPECT_EQ(headers_of(seen[2]), (std::map<std::string, std::string>{
                                     {"Host", host}, {"User-Agent", "vortanis/1"}, {"Accept", "application/json"}}));
}

// An HTTP library may label a POST as form data by default. Without a body there must be no
// Content-Type at all, yet the length of zero still has to be sent.
TEST_F(CommunityHttp, AnEmptyPostIsNotAForm) {
  LoopbackHttpServer server([](const SeenRequest&) { return Reply{200, "{}"}; });
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  ASSERT_GT(communityHttpStart(ch::kPost, "/api/v1/quick-play", "", nullptr, 0), 0);
  ASSERT_EQ(next_response().record.transport_result, 0);
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto headers = headers_of(server.requests()[0]);
  EXPECT_EQ(headers.count("Content-Type"), 0u);
  EXPECT_EQ(headers.count("Authorization"), 0u) << "an empty token is no token";
  EXPECT_EQ(headers.at("Content-Length"), "0");
}

// Success is a positive int, which is why the count goes back to 1 and not to 0 after the largest
// id.
TEST_F(CommunityHttp, IdsIncreaseAndWrapAfterTheLargest) {
  LoopbackHttpServer server([](const SeenRequest&) { return Reply{204, ""}; });
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  // Moves the counter close to its end, so that three starts cross the wrap: largest - 1, largest,
  // 1.
  qorv_native::community::seams::set_next_request_id(ch::kMaxRequestId - 1);
  EXPECT_EQ(communityHttpStart(ch::kGet, "/a", nullptr, nullptr, 0), static_cast<int>(ch::kMaxRequestId - 1));
  EXPECT_EQ(communityHttpStart(ch::kGet, "/b", nullptr, nullptr, 0), static_cast<int>(ch::kMaxRequestId));
  EXPECT_EQ(communityHttpStart(ch::kGet, "/c", nullptr, nullptr, 0), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next_response().status, ch::kDone);
  // Ids keep counting across a new start of the client.
  communityHttpShutdown();
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  // The last id before the shutdown was 1, so 2 shows that the counter is not reset with the rest
  // of the client.
  EXPECT_EQ(communityHttpStart(ch::kGet, "/d", nullptr, nullptr, 0), 2);
  EXPECT_EQ(next_response().record.request_id, 2u);
}

// The server never answers, so none of the four requests can finish and free its slot while the
// test runs. A request waiting its turn holds a slot just as the running one does.
TEST_F(CommunityHttp, AFifthRequestFindsEverySlotBusy) {
  LoopbackHttpServer server([](const SeenRequest&) {
    Reply stalled;
    stalled.stall = true;
    return stalled;
  });
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  for (int i = 0; i < 4; ++i) EXPECT_GT(communityHttpStart(ch::kGet, "/slow", nullptr, nullptr, 0), 0);
  // A full client refuses at once instead of waiting for a slot, and reports it differently from a
  // bad argument.
  EXPECT_EQ(communityHttpStart(ch::kGet, "/fifth", nullptr, nullptr, 0), ch::kBusy);
  EXPECT_EQ(poll_once().status, ch::kNothing);
}

TEST_F(CommunityHttp, StatusesSizesAndRedirects) {
  LoopbackHttpServer server([](const SeenRequest& r) {
    // Cuts off the method but leaves the version: "GET /missing HTTP/1.1" becomes "/missing
    // HTTP/1.1". That is why the paths are matched by their beginning.
    const std::string path = r.request_line.substr(r.request_line.find(' ') + 1);
    if (path.starts_with("/missing")) return Reply{404, "{\"error\":\"not found\"}"};
    if (path.starts_with("/exact")) return Reply{200, std::string(ch::kMaxResponseBytes, 'e')};
    // Must be tested before "/over", which is a prefix of this path and would otherwise answer
    // with a plain length.
    if (path.starts_with("/over-chunked")) {
      Reply r{200, std::string(ch::kMaxResponseBytes + 1, 'c')};
      r.chunked = true;
      return r;
    }
    if (path.starts_with("/over")) return Reply{200, std::string(ch::kMaxResponseBytes + 1, 'o')};
    // Every other path is redirected, so a client that followed the redirect to /elsewhere would
    // get yet another one.
    return Reply{302, "moved", {"Location: /elsewhere"}};
  });
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  struct Row {
    const char* path;
    int transport;
    int http;
    std::size_t bytes;
  };
  // The 404 body has 21 bytes and "moved" has 5; an HTTP error or a redirect is still a successful
  // transfer. The two oversized replies reach the limit by different ways: one announces its
  // length up front, the other comes in chunks, so the client learns the size only while
  // receiving. Both keep the HTTP status. The byte count is compared only where the transport
  // result is 0.
  const Row rows[] = {
      {"/missing", 0, 404, 21},
      {"/exact", 0, 200, ch::kMaxResponseBytes},
      {"/over", ch::kResponseTooLarge, 200, 0},
      {"/over-chunked", ch::kResponseTooLarge, 200, ch::kMaxResponseBytes},
      {"/redirect", 0, 302, 5},
  };
  // One request at a time, so the next response belongs to this row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ASSERT_GT(communityHttpStart(ch::kGet, row.path, nullptr, nullptr, 0), 0);
    const Response r = next_response();
    ASSERT_EQ(r.status, ch::kDone);
    EXPECT_EQ(r.record.transport_result, row.transport);
    EXPECT_EQ(r.record.http_status, row.http);
    if (row.transport == 0) {
      EXPECT_EQ(r.record.body_length, row.bytes);
    }
  }
  const auto seen = server.requests();
  // Five rows give five requests; following the redirect would have added a sixth. The server
  // records a request before it answers, so no wait is needed here.
  ASSERT_EQ(seen.size(), 5u) << "the redirect was not followed";
  EXPECT_EQ(seen.back().request_line, "GET /redirect HTTP/1.1");
}

// A start succeeds even though the connection will be refused: the failure comes later through the
// poll, with a transport result of its own and no HTTP status.
TEST_F(CommunityHttp, FailedTransfersAreResponsesToo) {
  // A port nothing listens on: the server is made and gone again.
  int closed_port = 0;
  {
    // Borrows a port that the system considered free and releases it when the block ends, so
    // connecting to it is refused quickly instead of timing out.
    LoopbackHttpServer gone([](const SeenRequest&) { return Reply{}; });
    closed_port = gone.port();
  }
  ASSERT_EQ(communityHttpInit(("http://127.0.0.1:" + std::to_string(closed_port)).c_str()), ch::kDone);
  ASSERT_GT(communityHttpStart(ch::kGet, "/api/v1/servers", nullptr, nullptr, 0), 0);
  const Response refused = next_response();
  EXPECT_EQ(refused.record.transport_result, -5);
  EXPECT_EQ(refused.record.http_status, 0);
}

// Stops the client with one transfer under way and another request behind it, then checks the time
// taken, the memory of the slots and that nothing is delivered late.
TEST_F(CommunityHttp, ShutdownDuringAStalledTransferIsPromptAndDropsItsResult) {
  LoopbackHttpServer server([](const SeenRequest&) {
    Reply stalled;
    stalled.stall = true;
    return stalled;
  });
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  const std::string token = "stalled-token-5f3a9c";
  ASSERT_GT(communityHttpStart(ch::kPost, "/api/v1/party", token.c_str(), "{\"name\":\"x\"}", 12), 0);
  // Carries the same token, so the wipe has to reach this slot too, not just that of the transfer
  // being stopped. The server is held by the first connection and never gets to this request.
  ASSERT_GT(communityHttpStart(ch::kGet, "/queued", token.c_str(), nullptr, 0), 0);
  // Without this wait the shutdown might come before the transfer has begun, and the test would
  // pass without having stopped anything.
  ASSERT_TRUE(server.wait_for_requests(1)) << "the transfer reached the server and stalls there";
  const auto before = std::chrono::steady_clock::now();
  communityHttpShutdown();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_FALSE(slots_hold(token)) << "no slot keeps a token after shutdown";
  EXPECT_EQ(poll_once().status, ch::kUnavailable);
  // Polling needs a running client, so it is started again; a result left over from before the
  // shutdown would now be able to come out.
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  // Gives a late result time to show up before the poll claims there is none.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(poll_once().status, ch::kNothing) << "the stopped transfer's result never arrives";
}

// Here the request ends normally. The scans come after the poll, because the response has to stay
// in its slot until it is handed over.
TEST_F(CommunityHttp, TokensAndBodiesLeaveTheSlotsWithTheirRequests) {
  LoopbackHttpServer server([](const SeenRequest&) { return Reply{200, "{\"secret-reply\":1}"}; });
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  const std::string token = "bearer-token-7c1e22";
  const std::string body = "{\"device-code\":\"q9z8\"}";
  ASSERT_GT(communityHttpStart(ch::kPost, "/api/v1/device", token.c_str(), body.data(), body.size()), 0);
  const Response r = next_response();
  ASSERT_EQ(r.record.transport_result, 0);
  EXPECT_FALSE(slots_hold(token));
  EXPECT_FALSE(slots_hold(body));
  EXPECT_FALSE(slots_hold("secret-reply")) << "the response leaves with the poll";
}

// Compares the whole captured output, so a second line, or a path or body added to this one, would
// fail as well.
TEST_F(CommunityHttp, TheCompletionLine) {
  LoopbackHttpServer server([](const SeenRequest&) { return Reply{200, "hello"}; });
  ASSERT_EQ(communityHttpInit(server.base_url().c_str()), ch::kDone);
  // The capture has to begin before the start and end after the poll: the line is printed
  // somewhere between the two, and has to be out by the time the response is delivered.
  testing::internal::CaptureStdout();
  const int id = communityHttpStart(ch::kGet, "/hello", nullptr, nullptr, 0);
  const Response r = next_response();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.status, ch::kDone);
  EXPECT_EQ(out, "[community-http] completed request=" + std::to_string(id) + " transport=0 http=200 curl=0 bytes=5\n");
}

// Walks through the life of the client in order: not started, refused URLs, started, refused
// requests, shut down, started again. The steps build on each other, so their order matters.
TEST_F(CommunityHttp, InitializeStartAndPollRules) {
  EXPECT_EQ(communityHttpIsSupported(), 1);
  // One byte short of the largest response, the closest size that must be refused.
  std::vector<std::uint8_t> small(ch::kMaxResponseBytes - 1);
  CommunityHttpPoll record;
  record.body = small.data();
  record.capacity = small.size();
  EXPECT_EQ(communityHttpStart(ch::kGet, "/a", nullptr, nullptr, 0), ch::kUnavailable) << "not started";
  EXPECT_EQ(poll_once().status, ch::kUnavailable);
  // The record is checked before the state: the client is not running here, yet a buffer that is
  // too small is reported as invalid, not as unavailable.
  EXPECT_EQ(communityHttpPoll(&record), ch::kInvalid);
  EXPECT_EQ(communityHttpPoll(nullptr), ch::kInvalid);
  // None of these may leave the client started, or the good URL further down would be refused as a
  // different one. A name below localhost does not count as this machine.
  const char* refused[] = {
      "https://a.example/", "ftp://a.example.net", "https:/", "http://community.example.net",
      "http://10.1.2.3:8080", "https://a.example.net/api/", "http://pilot.localhost:8080",
  };
  for (const char* url : refused) EXPECT_EQ(communityHttpInit(url), ch::kInvalid) << url;
  EXPECT_EQ(communityHttpInit(nullptr), ch::kInvalid);
  EXPECT_EQ(communityHttpInit(("https://" + std::string(1017, 'a')).c_str()), ch::kInvalid) << "1,025 bytes";

  ASSERT_EQ(communityHttpInit("https://community.example.net"), ch::kDone);
  EXPECT_EQ(communityHttpInit("https://community.example.net"), ch::kDone) << "again with the same URL";
  // A running client keeps its base URL; changing it takes a shutdown first, as the last line of
  // this test shows.
  EXPECT_EQ(communityHttpInit("https://other.example.net"), ch::kInvalid);
  const std::string body(16385, 'b');
  const std::string token(513, 't');
  struct Row {
    const char* name;
    int status;
  };
  // The calls run while the table is built, one row after the other, and the loop below only
  // compares. The sizes are one past their limits: 1,025 for the path with its slash, 513 for the
  // token, 16,385 for the body.
  const Row rows[] = {
      {"method 3", communityHttpStart(3, "/a", nullptr, nullptr, 0)},
      {"no path", communityHttpStart(ch::kGet, nullptr, nullptr, nullptr, 0)},
      {"a path without '/'", communityHttpStart(ch::kGet, "api", nullptr, nullptr, 0)},
      {"a path of 1,025 bytes", communityHttpStart(ch::kGet, ("/" + std::string(1024, 'p')).c_str(), nullptr, nullptr, 0)},
      {"a token of 513 bytes", communityHttpStart(ch::kGet, "/a", token.c_str(), nullptr, 0)},
      {"a body of 16,385 bytes", communityHttpStart(ch::kPost, "/a", nullptr, body.data(), body.size())},
      {"a length without a body", communityHttpStart(ch::kPost, "/a", nullptr, nullptr, 4)},
  };
  for (const Row& row : rows) EXPECT_EQ(row.status, ch::kInvalid) << row.name;
  communityHttpShutdown();
  communityHttpShutdown();  // nothing when not started
  EXPECT_EQ(communityHttpInit("https://other.example.net"), ch::kDone) << "another URL after a shutdown";
}

}  // namespace

}  // namespace community_http_test
