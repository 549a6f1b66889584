// The map client against a scripted server on a thread of the test: the
// request it sends, fresh and resumed downloads, and every response it must
// refuse; the head parser's rules as a table; the client's own refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_transfer_test_support.h"
#include "qorv_native/map_client.h"
#include "qorv_native/map_transfer_protocol.h"

namespace map_client_test {
namespace {

// Drives the map client's start, pump and stop calls against a server that plays back one prepared
// response, and feeds the head parser directly from a table. The download helper runs one transfer
// from start to stop and gathers the chunks, the final status and the last progress record for the
// tests to judge. The fixture makes a package with its identity and digest, and builds matching
// whole and partial responses from them. The client is process-wide and refuses a second start
// until it is stopped, so each download must end with a stop.
constexpr std::size_t kLength = 200000;

// What one download through the client saw.
struct Download {
  // Still 0 when the pumping ends without a final status, which no test expects.
  int result = 0;  // the first status other than 0 and 1
  std::string body;
  std::vector<qorv_native::MapDownloadProgress> chunks;  // pumps that delivered bytes
  // Also holds the record of a failing pump, from which the refusal tests read the status and
  // total.
  qorv_native::MapDownloadProgress last;                 // the last pump's record
  bool positions_follow = true;                          // each chunk starts where the previous one ended
};

Download download(std::uint16_t port, const std::string& artifact, const std::string& digest, std::uint64_t resume,
                  std::uint64_t capacity = 65536, const char* address = "127.0.0.1") {
  Download d;
  std::vector<std::uint8_t> buffer(capacity);
  // An ASSERT would not compile here, because it returns without a value and this function returns
  // a Download.
  EXPECT_EQ(networkContentClientStart(address, port, artifact.c_str(), digest.c_str(), resume), 0);
  std::uint64_t expected_position = resume;
  map_test::pump_until(
      [&] {
        // A new record for each pump keeps what the previous pump delivered from being counted
        // again.
        qorv_native::MapDownloadProgress p;
        p.buffer = buffer.data();
        p.capacity = capacity;
        const int status = networkContentClientPump(&p, 262144);
        d.last = p;
        if (p.delivered != 0) {
          d.positions_follow = d.positions_follow && p.position == expected_position;
          // Positions count from the start of the package: after a resume at 123456 and a chunk of
          // 65536 bytes, the next chunk must start at 188992.
          expected_position += p.delivered;
          d.body.append(reinterpret_cast<const char*>(buffer.data()), p.delivered);
          d.chunks.push_back(p);
        }
        // 0 and 1 mean the download is still under way; any other status ends the loop, 2 for
        // success and negative values for failures.
        if (status != 0 && status != 1) d.result = status;
      },
      [&] { return d.result != 0; });
  networkContentClientStop();
  return d;
}

// Builds responses that agree with the package, so a test can spoil one detail and leave the rest
// right.
class MapClient : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test before its own stop, and the client left running would then
  // refuse the next test's start.
  void TearDown() override { networkContentClientStop(); }

  // Each entry in the fields text must bring its own line ending, since the ETag follows directly.
  // The head closes with the empty line, so a body can be appended as it is.
  std::string head(const std::string& status_line, const std::string& fields) const {
    return status_line + "\r\n" + fields + "ETag: \"" + digest_ + "\"\r\nConnection: close\r\n\r\n";
  }
  std::string body(std::size_t from = 0) const {
    return std::string(package_.begin() + static_cast<std::ptrdiff_t>(from), package_.end());
  }
  std::string whole() const {
    return head("HTTP/1.1 200 OK", "Content-Length: " + std::to_string(kLength) + "\r\n") + body();
  }
  // For an offset of 123456 this announces 76544 bytes and the range 123456-199999/200000. The
  // range's last position is inclusive, hence the minus one.
  std::string partial(std::size_t from) const {
    return head("HTTP/1.1 206 Partial Content", "Content-Length: " + std::to_string(kLength - from) +
                                                    "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                                    std::to_string(kLength - 1) + "/" + std::to_string(kLength) +
                                                    "\r\n") +
           body(from);
  }

  std::vector<std::uint8_t> package_ = map_test::pattern(kLength, 3);
  // These 32 bytes are unrelated to the package; they give the 64 hexadecimal digits that name it
  // in the request path.
  std::string artifact_ = map_test::hex(map_test::pattern(32, 4));
  // Must stay declared after the package, because members are initialised in declaration order and
  // this one hashes it.
  std::string digest_ = map_test::sha256_hex(package_);
};

TEST_F(MapClient, FreshDownloadSendsTheRequestAndDeliversEveryByteInPlace) {
  map_test::ScriptedServer server(whole());
  ASSERT_TRUE(server.listening());
  // A capacity of 50000 against 200000 bytes forces at least four deliveries, so the order of
  // chunks is put to the test.
  const Download d = download(server.port(), artifact_, digest_, 0, 50000);
  EXPECT_EQ(d.result, 2);
  EXPECT_TRUE(d.body == body());
  // Has to stop the test here, as front() and back() on an empty vector are undefined.
  ASSERT_FALSE(d.chunks.empty());
  EXPECT_EQ(d.chunks.front().position, 0u);
  EXPECT_EQ(d.chunks.front().total, kLength);
  EXPECT_EQ(d.chunks.front().status, 200u);
  EXPECT_TRUE(d.positions_follow);
  for (const auto& c : d.chunks) EXPECT_LE(c.delivered, 50000u) << "never more than the capacity";
  EXPECT_EQ(d.chunks.back().complete, 1u) << "the pump that delivers the last byte completes";
  // The request is compared as a whole, so a change in the order, spelling or spacing of its
  // fields fails this test.
  EXPECT_EQ(server.request(), "GET /maps/" + artifact_ + ".kelmap HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(server.port()) +
                                  "\r\nAccept: application/octet-stream\r\nAccept-Encoding: identity\r\nIf-Match: \"" +
                                  digest_ + "\"\r\nConnection: close\r\n\r\n");
}

TEST_F(MapClient, ResumedDownloadAsksForTheRangeAndStartsAtTheOffset) {
  constexpr std::size_t kResume = 123456;
  map_test::ScriptedServer server(partial(kResume));
  const Download d = download(server.port(), artifact_, digest_, kResume);
  EXPECT_EQ(d.result, 2);
  EXPECT_TRUE(d.body == body(kResume));
  ASSERT_FALSE(d.chunks.empty());
  EXPECT_EQ(d.chunks.front().position, kResume);
  EXPECT_EQ(d.chunks.front().status, 206u);
  EXPECT_TRUE(d.positions_follow);
  // The range is left open at its end, asking for everything from the offset on, and must stand
  // between If-Match and Connection.
  EXPECT_NE(server.request().find("\r\nIf-Match: \"" + digest_ + "\"\r\nRange: bytes=123456-\r\nConnection: close\r\n"),
            std::string::npos)
      << server.request();
}

// Until a head has been accepted, the requested offset of 100 is only a wish, so the position must
// read 0 and not 100.
TEST_F(MapClient, BeforeTheHeadAResumedDownloadReportsNoPosition) {
  map_test::ScriptedServer server(partial(100));
  ASSERT_EQ(networkContentClientStart("127.0.0.1", server.port(), artifact_.c_str(), digest_.c_str(), 100), 0);
  std::vector<std::uint8_t> buffer(65536);
  qorv_native::MapDownloadProgress p;
  p.buffer = buffer.data();
  p.capacity = buffer.size();
  // Sending is one step: the request goes out while the head cannot have come.
  int status = networkContentClientPump(&p, 200);
  while (status == 1) status = networkContentClientPump(&p, 200);
  // The loop above pumps on while the status is 1; 0 then means the request is out and the client
  // is waiting.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(p.delivered, 0u);
  EXPECT_EQ(p.position, 0u);
  EXPECT_EQ(p.total, 0u);
  EXPECT_EQ(p.status, 0u);
  networkContentClientStop();  // before the server waits for the rest of the request
}

TEST_F(MapClient, RefusesEveryUnusableResponse) {
  const std::string L = std::to_string(kLength);
  struct Row {
    const char* name;
    std::string response;
    std::uint64_t resume;
    // The codes in this table: -5 for a response that is malformed or does not fit the request, -6
    // for a 404, -7 for a wrong tag or a 412, -8 for a 416 at the end of the package and -9 for a
    // package that is too large.
    int result;
    // Stays 0 when no complete head arrived, as in the last two rows.
    std::uint32_t status;  // the pump's status field after the failure
    std::uint64_t total;
  };
  // Well formed as a digest but not the package's, so that row fails on the value and not on the
  // form.
  const std::string other = std::string(64, 'f');
  // Several rows carry the full correct body behind one wrong field, so the head alone must cause
  // the refusal. The early close is different: its head is accepted and 1000 bytes are missing at
  // the end. The size row is one byte over 16 MiB, and the surplus row announces 5 bytes and sends
  // 6. The endless head passes 9000 bytes without an empty line, more than the 8192 the parser
  // takes.
  const std::vector<Row> rows = {
      {"a 200 to a resume", whole(), 1000, -5, 200, 0},
      {"416 at the end", head("HTTP/1.1 416 Range Not Satisfiable", "Content-Length: 0\r\nContent-Range: bytes */" + L +
                                                                        "\r\n"),
       kLength, -8, 416, kLength},
      {"301", "HTTP/1.1 301 Moved Permanently\r\nLocation: http://x/\r\n\r\n", 0, -5, 301, 0},
      {"302 with every field", head("HTTP/1.1 302 Found", "Content-Length: 0\r\n"), 0, -5, 302, 0},
      {"chunked", head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\nContent-Length: " + L + "\r\n"), 0, -5,
       200, 0},
      {"Content-Encoding", head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\nContent-Length: " + L + "\r\n"), 0, -5,
       200, 0},
      {"an ETag without quotes",
       "HTTP/1.1 200 OK\r\nContent-Length: " + L + "\r\nETag: " + digest_ + "\r\nConnection: close\r\n\r\n" + body(),
       0, -7, 200, 0},
      {"an ETag of another package",
       "HTTP/1.1 200 OK\r\nContent-Length: " + L + "\r\nETag: \"" + other + "\"\r\nConnection: close\r\n\r\n" + body(),
       0, -7, 200, 0},
      {"no Connection: close", "HTTP/1.1 200 OK\r\nContent-Length: " + L + "\r\nETag: \"" + digest_ + "\"\r\n\r\n" +
                                   body(),
       0, -5, 200, 0},
      {"the host closes early", whole().substr(0, whole().size() - 1000), 0, -5, 200, kLength},
      {"a wrong Content-Range end",
       head("HTTP/1.1 206 Partial Content", "Content-Length: " + std::to_string(kLength - 10) +
                                                "\r\nContent-Range: bytes 10-" + std::to_string(kLength - 2) + "/" +
                                                L + "\r\n") +
           body(10),
       10, -5, 206, 0},
      {"a Content-Range from another offset",
       head("HTTP/1.1 206 Partial Content", "Content-Length: " + std::to_string(kLength - 11) +
                                                "\r\nContent-Range: bytes 11-" + std::to_string(kLength - 1) + "/" +
                                                L + "\r\n") +
           body(11),
       10, -5, 206, 0},
      {"412", head("HTTP/1.1 412 Precondition Failed", "Content-Length: 0\r\n"), 0, -7, 412, 0},
      {"404", head("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n"), 0, -6, 404, 0},
      {"16,777,217 bytes", head("HTTP/1.1 200 OK", "Content-Length: 16777217\r\n"), 0, -9, 200, 0},
      {"more body with the head than announced", head("HTTP/1.1 200 OK", "Content-Length: 5\r\n") + "123456", 0, -5,
       200, 5},
      {"a head that never ends", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'x'), 0, -5, 0, 0},
      {"nothing at all", "", 0, -5, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a server of its own, as a server is built around one response.
    map_test::ScriptedServer server(row.response);
    const Download d = download(server.port(), artifact_, digest_, row.resume);
    EXPECT_EQ(d.result, row.result);
    EXPECT_EQ(d.last.status, row.status);
    // With a 416 the total tells the caller how long the package really is; here it equals the
    // resume offset, so nothing was left to fetch.
    if (row.result == -8) {
      EXPECT_EQ(d.last.total, row.total);
    }
  }
}

TEST_F(MapClient, AFailureRepeatsUntilStop) {
  map_test::ScriptedServer server(head("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n"));
  ASSERT_EQ(networkContentClientStart("127.0.0.1", server.port(), artifact_.c_str(), digest_.c_str(), 0), 0);
  std::vector<std::uint8_t> buffer(16);
  qorv_native::MapDownloadProgress p{buffer.data(), buffer.size()};
  int status = 0;
  ASSERT_TRUE(map_test::pump_until([&] { status = networkContentClientPump(&p, 1000); },
                                   [&] { return status < 0; }));
  EXPECT_EQ(status, -6);
  // The failure is remembered: a further pump gives the same code and does not try again.
  EXPECT_EQ(networkContentClientPump(&p, 1000), -6);
  // A failed download still occupies the client, so a new start gets -10 until the stop below.
  EXPECT_EQ(networkContentClientStart("127.0.0.1", server.port(), artifact_.c_str(), digest_.c_str(), 0), -10);
  networkContentClientStop();
  // After the stop the failure is forgotten, and the pump reports that nothing was started.
  EXPECT_EQ(networkContentClientPump(&p, 1000), -1);
}

// An IPv6 address contains colons itself, so the brackets are what separates it from the port in
// the Host field.
TEST_F(MapClient, AnIpv6LiteralGoesIntoHostInBrackets) {
  map_test::ScriptedServer server(whole(), AF_INET6);
  // A machine without an IPv6 loopback skips this test instead of failing it.
  if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  const Download d = download(server.port(), artifact_, digest_, 0, 65536, "::1");
  EXPECT_EQ(d.result, 2);
  EXPECT_NE(server.request().find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"), std::string::npos)
      << server.request();
}

TEST_F(MapClient, StartAndPumpRefuseBadArguments) {
  const std::string a = artifact_;
  const std::string d = digest_;
  // Each start from here to the offset check spoils one argument and keeps the others valid.
  EXPECT_EQ(networkContentClientStart("", 80, a.c_str(), d.c_str(), 0), -2);
  EXPECT_EQ(networkContentClientStart(nullptr, 80, a.c_str(), d.c_str(), 0), -2);
  EXPECT_EQ(networkContentClientStart("a b", 80, a.c_str(), d.c_str(), 0), -2);
  EXPECT_EQ(networkContentClientStart(std::string(256, 'a').c_str(), 80, a.c_str(), d.c_str(), 0), -2);
  EXPECT_EQ(networkContentClientStart("127.0.0.1", 0, a.c_str(), d.c_str(), 0), -2);
  // Right length, but G is not a hexadecimal digit; the next call has the opposite fault, 63 valid
  // digits.
  EXPECT_EQ(networkContentClientStart("127.0.0.1", 80, std::string(64, 'G').c_str(), d.c_str(), 0), -2);
  EXPECT_EQ(networkContentClientStart("127.0.0.1", 80, a.c_str(), d.substr(1).c_str(), 0), -2);
  // 16 MiB itself is refused as an offset, while one byte less is accepted by the start further
  // down.
  EXPECT_EQ(networkContentClientStart("127.0.0.1", 80, a.c_str(), d.c_str(), 16777216), -2);
  std::vector<std::uint8_t> buffer(16);
  qorv_native::MapDownloadProgress p{buffer.data(), buffer.size()};
  EXPECT_EQ(networkContentClientPump(&p, 1000), -1) << "nothing was started";

  // The argument checks of the pump need a started download, since without one the answer would be
  // -1 as above.
  map_test::ScriptedServer server(whole());
  ASSERT_EQ(networkContentClientStart("127.0.0.1", server.port(), a.c_str(), d.c_str(), 16777215), 0);
  EXPECT_EQ(networkContentClientPump(nullptr, 1000), -2);
  EXPECT_EQ(networkContentClientPump(&p, 0), -2);
  // A real buffer with a capacity of 0 is refused like a missing record or an empty budget.
  qorv_native::MapDownloadProgress empty{buffer.data(), 0};
  EXPECT_EQ(networkContentClientPump(&empty, 1000), -2);
  networkContentClientStop();
}

TEST(MapResponseHead, ParserRules) {
  const std::string digest(64, 'c');
  // The two fields that the accepted rows share. It ends after a field line, so a row adds one
  // more line ending to close its head.
  const std::string tag = "ETag: \"" + digest + "\"\r\nConnection: close\r\n";
  struct Row {
    const char* name;
    std::string head;
    // Decides which status fits: 0 calls for a 200, anything else for a 206, or for a 416 when the
    // offset is not below the total.
    std::uint64_t resume;
    // 1 means the empty line has not come yet and more bytes are needed; it is not a refusal.
    int result;
    std::uint64_t total;
    // Compared only for accepted heads, together with the head's length.
    std::uint64_t content_length;
  };
  // The 206 row resumes at 4 of 10 bytes, so the range 4-9 and a length of 6 agree; its neighbours
  // break one of these each. A 416 is believed for offsets 10 and 12 against a total of 10, but
  // not for 9, where a byte is still left. The oversized length is 2 to the power of 64, one more
  // than 64 bits hold. The last row has a bad tag on a 404 and expects -7, not -6.
  const std::vector<Row> rows = {
      {"200", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + tag + "\r\n", 0, 0, 10, 10},
      {"an empty reason", "HTTP/1.1 200 \r\nContent-Length: 10\r\n" + tag + "\r\n", 0, 0, 10, 10},
      {"no reason", "HTTP/1.1 200\r\nContent-Length: 10\r\n" + tag + "\r\n", 0, -5, 0, 0},
      {"incomplete", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", 0, 1, 0, 0},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n" + tag + "\r\n", 0, -5, 0, 0},
      {"a two-digit status", "HTTP/1.1 20 OK\r\nContent-Length: 10\r\n" + tag + "\r\n", 0, -5, 0, 0},
      {"names in any case", "HTTP/1.1 200 OK\r\ncontent-LENGTH:\t10 \r\netag: \"" + digest +
                                "\"\r\nCONNECTION: Close\r\n\r\n",
       0, 0, 10, 10},
      {"another Connection", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nETag: \"" + digest +
                                 "\"\r\nConnection: keep-alive\r\n\r\n",
       0, -5, 0, 0},
      {"a repeated Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 10\r\n" + tag + "\r\n", 0,
       -5, 0, 0},
      {"a repeated ETag", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + tag + "ETag: \"" + digest + "\"\r\n\r\n", 0,
       -5, 0, 0},
      {"a signed Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: +10\r\n" + tag + "\r\n", 0, -5, 0, 0},
      {"a Content-Length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n" + tag + "\r\n",
       0, -5, 0, 0},
      {"Content-Length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + tag + "\r\n", 0, -5, 0, 0},
      {"16 MiB", "HTTP/1.1 200 OK\r\nContent-Length: 16777216\r\n" + tag + "\r\n", 0, 0, 16777216, 16777216},
      {"Location", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nLocation: /x\r\n" + tag + "\r\n", 0, -5, 0, 0},
      {"a folded line", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n x\r\n" + tag + "\r\n", 0, -5, 0, 0},
      {"a 200 with a Content-Range", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/10\r\n" + tag +
                                         "\r\n",
       0, -5, 0, 0},
      {"206", "HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\nContent-Range: bytes 4-9/10\r\n" + tag + "\r\n", 4,
       0, 10, 6},
      {"206 without a Content-Range", "HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\n" + tag + "\r\n", 4, -5, 0,
       0},
      {"206 to a fresh download", "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/10\r\n" +
                                      tag + "\r\n",
       0, -5, 0, 0},
      {"a range that ends early", "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\nContent-Range: bytes 4-8/10\r\n" +
                                      tag + "\r\n",
       4, -5, 0, 0},
      {"a length that disagrees", "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\nContent-Range: bytes 4-9/10\r\n" +
                                      tag + "\r\n",
       4, -5, 0, 0},
      {"a star range to a 206", "HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\nContent-Range: bytes */10\r\n" +
                                    tag + "\r\n",
       4, -5, 0, 0},
      {"416", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */10\r\n" + tag + "\r\n",
       10, -8, 10, 0},
      {"416 beyond the end", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */10\r\n" +
                                 tag + "\r\n",
       12, -8, 10, 0},
      {"416 before the end", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */10\r\n" +
                                 tag + "\r\n",
       9, -5, 0, 0},
      {"416 to a fresh download", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */10\r\n" +
                                      tag + "\r\n",
       0, -5, 0, 0},
      {"416 with a body", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 1\r\nContent-Range: bytes */10\r\n" +
                              tag + "\r\n",
       10, -5, 0, 0},
      {"412 with a body", "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 3\r\n" + tag + "\r\n", 0, -5, 0, 3},
      {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n" + tag + "\r\n", 0, -5, 0, 0},
      {"a tag is judged before the status", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nETag: \"x\"\r\nConnection: "
                                            "close\r\n\r\n",
       0, -7, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qorv_native::MapResponseHead head;
    // A leftover value that no row expects: a total of 0 in the table shows that the parser clears
    // the field even when it refuses.
    head.total = 77;
    EXPECT_EQ(networkContentParseResponseHeader(row.head.data(), row.head.size(), digest.c_str(), row.resume, &head),
              row.result);
    EXPECT_EQ(head.total, row.total);
    if (row.result == 0) {
      EXPECT_EQ(head.content_length, row.content_length);
      // The rows have no body, so an accepted head is as long as its input.
      EXPECT_EQ(head.head_length, row.head.size());
    }
  }
  qorv_native::MapResponseHead head;
  // Relies on the first row being the valid 200 head, so new rows belong after it.
  const std::string ok = rows[0].head;
  EXPECT_EQ(networkContentParseResponseHeader(ok.data(), 0, digest.c_str(), 0, &head), -2);
  // The string is far shorter than 8193 bytes, so the length must be refused before any byte is
  // read.
  EXPECT_EQ(networkContentParseResponseHeader(ok.data(), 8193, digest.c_str(), 0, &head), -2);
  EXPECT_EQ(networkContentParseResponseHeader(ok.data(), ok.size(), "abc", 0, &head), -2);
  EXPECT_EQ(networkContentParseResponseHeader(ok.data(), ok.size(), digest.c_str(), 0, nullptr), -2);
  // The 10 bytes match the announced length and must not be counted into the head.
  const std::string with_body = ok + "0123456789";
  EXPECT_EQ(networkContentParseResponseHeader(with_body.data(), with_body.size(), digest.c_str(), 0, &head), 0);
  EXPECT_EQ(head.head_length, ok.size()) << "bytes after the empty line are not the head";
}

}  // namespace

}  // namespace map_client_test
