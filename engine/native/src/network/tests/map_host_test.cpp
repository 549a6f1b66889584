// The map host over raw TCP connections of the test: every answer of the
// exchange with its exact status line, header lines and body, the connection
// limit, the idle sweep under an injected clock, a reset peer, and the
// refusals of its start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "map_transfer_test_support.h"
#include "qorv_native/map_host.h"

namespace map_host_test {
namespace {

using map_test::Connection;

// The length exceeds the 262,144-byte budget that the tests give a pump, so a whole package cannot
// leave in one call and each full answer also covers resuming a send.
constexpr std::size_t kLength = 300000;

// Copies the bytes from `from` to the end, so that a body can be appended to a response head.
// `from` must not exceed the size; equal to it gives an empty string.
std::string to_text(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

// The injected clock is a plain function pointer and cannot capture anything, so its time lives
// here. The value outlives a test: one that installs fake_clock must set it first.
std::atomic<std::uint64_t> g_now{0};
std::uint64_t fake_clock() { return g_now.load(); }

// Gives each test a freshly started host on loopback with one package file. The host itself is
// reached through free functions and keeps its state outside the fixture, so TearDown has to stop
// it before the next SetUp can start it.
class MapHost : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which is then read back for the connections. A
  // failed ASSERT here skips the test body, yet TearDown still runs.
  void SetUp() override {
    package_ = map_test::write_package(scratch_.path(), map_test::pattern(kLength));
    ASSERT_EQ(networkContentHostStart("127.0.0.1", 0, package_.artifact.c_str(), package_.digest.c_str(),
                                      package_.path.c_str()),
              0);
    port_ = networkContentHostPort();
    ASSERT_NE(port_, 0);
  }
  // Stops the host while the package file's scratch_ member still exists, then removes the
  // injected clock so that a frozen g_now cannot reach the tests that follow.
  void TearDown() override {
    networkContentHostStop();
    qorv_native::set_map_host_clock(nullptr);
  }

  // Sends `request` on a new connection and pumps the host until it closes
  // the connection; everything the host sent.
  std::string exchange(const std::string& request) {
    // EXPECT is used because an ASSERT cannot return from a function with a result. On a failure
    // the caller still gets whatever arrived and reports the difference.
    Connection c(port_);
    EXPECT_TRUE(c.connected() && c.send(request));
    std::string received;
    bool closed = false;
    EXPECT_TRUE(map_test::pump_until([] { networkContentHostPump(262144); },
                                     [&] {
                                       // Reading between pumps empties the socket, so that a
                                       // 300,000-byte body does not stall against full buffers.
                                       // The loop ends on the close, which proves the "Connection:
                                       // close" of the answer as well.
                                       received += c.receive_now(closed);
                                       return closed;
                                     }));
    return received;
  }

  // Each line in `fields` must bring its own line ending; the last one added here forms the empty
  // line that ends the head. With "" the request line is followed directly by that empty line.
  std::string get(const std::string& fields) {
    return "GET /maps/" + package_.artifact + ".kelmap HTTP/1.1\r\n" + fields + "\r\n";
  }
  std::string tag() const { return "ETag: \"" + package_.digest + "\"\r\n"; }
  // The order of the header lines is part of the expectation, since the answer is compared byte by
  // byte.
  std::string whole_response() const {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLength) +
           "\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n" + tag() +
           "Connection: close\r\n\r\n" + to_text(package_.bytes);
  }
  // The package's tag is expected on refusals too, even on a 404 for another artifact.
  std::string empty_answer(const std::string& status_line) const {
    return status_line + "\r\nContent-Length: 0\r\n" + tag() + "Connection: close\r\n\r\n";
  }

  map_test::Scratch scratch_{"qorv-map-host"};
  map_test::PackageFile package_;
  std::uint16_t port_ = 0;
};

TEST_F(MapHost, AnswersEveryRequestWithItsExactResponse) {
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string L = std::to_string(kLength);
  const std::string whole = whole_response();
  // `from` must be below kLength. For 123457 this gives Content-Length 176543 and "bytes
  // 123457-299999/300000"; for the last byte, 299999, it gives length 1 and "299999-299999".
  const auto partial = [&](std::size_t from) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(kLength - from) +
           "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(kLength - 1) + "/" + L +
           "\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n" + tag() +
           "Connection: close\r\n\r\n" + to_text(package_.bytes, from);
  };
  const std::string unsatisfiable = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */" +
                                    L + "\r\n" + tag() + "Connection: close\r\n\r\n";
  const std::string bad = empty_answer("HTTP/1.1 400 Bad Request");
  const std::string method = empty_answer("HTTP/1.1 405 Method Not Allowed");
  const std::string precondition = empty_answer("HTTP/1.1 412 Precondition Failed");
  const std::string target = "/maps/" + package_.artifact + ".kelmap";
  const std::string quoted = "\"" + package_.digest + "\"";
  struct Row {
    const char* name;
    std::string request;
    std::string response;
  };
  // The rows fix these boundaries: only "bytes=N-" with N below the length gives 206, and other
  // forms give 416, even 32 zeros, whose value would be 0. Two ranges in one field are 416, but
  // two Range fields are 400. A failing If-Match wins over a valid Range. The last row cuts a
  // longer request to 8,192 bytes, which removes its empty line.
  const std::vector<Row> rows = {
      {"Host alone: the whole package", get(host), whole},
      {"the client's full request", get(host + "Accept: application/octet-stream\r\nAccept-Encoding: identity\r\n"
                                         "If-Match: " + quoted + "\r\nConnection: close\r\n"),
       whole},
      {"bytes=0-", get(host + "Range: bytes=0-\r\n"), partial(0)},
      {"a resume in the middle", get(host + "Range: bytes=123457-\r\n"), partial(123457)},
      {"the last byte", get(host + "Range: bytes=" + std::to_string(kLength - 1) + "-\r\n"), partial(kLength - 1)},
      {"bytes=L-", get(host + "Range: bytes=" + L + "-\r\n"), unsatisfiable},
      {"beyond L", get(host + "Range: bytes=" + std::to_string(kLength + 9) + "-\r\n"), unsatisfiable},
      {"beyond 64 bits", get(host + "Range: bytes=99999999999999999999-\r\n"), unsatisfiable},
      {"32 digits", get(host + "Range: bytes=" + std::string(32, '0') + "-\r\n"), unsatisfiable},
      {"a closed range", get(host + "Range: bytes=10-20\r\n"), unsatisfiable},
      {"a suffix range", get(host + "Range: bytes=-10\r\n"), unsatisfiable},
      {"a capital unit", get(host + "Range: Bytes=10-\r\n"), unsatisfiable},
      {"two ranges", get(host + "Range: bytes=0-,10-\r\n"), unsatisfiable},
      {"no Host", get("Accept: */*\r\n"), bad},
      {"an empty Host", get("Host:  \t\r\n"), bad},
      {"two Host fields", get(host + "host: 127.0.0.1\r\n"), bad},
      {"two Range fields", get(host + "Range: bytes=0-\r\nRange: bytes=0-\r\n"), bad},
      {"two If-Match fields", get(host + "If-Match: " + quoted + "\r\nIf-Match: " + quoted + "\r\n"), bad},
      {"Content-Length 5", get(host + "Content-Length: 5\r\n"), bad},
      {"Content-Length 0", get(host + "Content-Length: 0\r\n"), whole},
      {"Content-Length not a plain number", get(host + "Content-Length: +0\r\n"), bad},
      {"Transfer-Encoding", get(host + "Transfer-Encoding: chunked\r\n"), bad},
      {"a folded header line", get(host + " continued\r\n"), bad},
      {"a header line without a colon", get(host + "Accept\r\n"), bad},
      {"no header line", get(""), bad},
      {"HTTP/1.0", "GET " + target + " HTTP/1.0\r\n" + host + "\r\n", bad},
      {"a fourth request-line field", "GET " + target + " HTTP/1.1 x\r\n" + host + "\r\n", bad},
      {"a method of 8 characters", "GETTTTTT " + target + " HTTP/1.1\r\n" + host + "\r\n", bad},
      {"HEAD", "HEAD " + target + " HTTP/1.1\r\n" + host + "\r\n", method},
      {"POST", "POST " + target + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", method},
      {"get in lower case", "get " + target + " HTTP/1.1\r\n" + host + "\r\n", method},
      {"another artifact", "GET /maps/" + std::string(64, 'a') + ".kelmap HTTP/1.1\r\n" + host + "\r\n",
       empty_answer("HTTP/1.1 404 Not Found")},
      {"a target with a query", "GET " + target + "?x HTTP/1.1\r\n" + host + "\r\n",
       empty_answer("HTTP/1.1 404 Not Found")},
      {"If-Match without quotes", get(host + "If-Match: " + package_.digest + "\r\n"), precondition},
      {"If-Match of another digest", get(host + "If-Match: \"" + std::string(64, '0') + "\"\r\n"), precondition},
      {"a weak tag", get(host + "If-Match: W/" + quoted + "\r\n"), precondition},
      {"a list of tags", get(host + "If-Match: " + quoted + ", " + quoted + "\r\n"), precondition},
      {"a star", get(host + "If-Match: *\r\n"), precondition},
      {"If-Match before the range", get(host + "If-Match: *\r\nRange: bytes=0-\r\n"), precondition},
      {"names in any case, values trimmed", get("hOsT:\t127.0.0.1 \r\nIF-MATCH:  " + quoted + "\t\r\n"), whole},
      {"bytes after the empty line are ignored", get(host) + "trailing bytes", whole},
      {"8,192 bytes without an empty line", get(host + "X-Fill: " + std::string(9000, 'x')).substr(0, 8192),
       empty_answer("HTTP/1.1 431 Request Header Fields Too Large")},
  };
  // All rows run against the same host, one connection after another, so a row that left its slot
  // occupied would disturb later ones.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string received = exchange(row.request);
    const std::size_t head = received.find("\r\n\r\n");
    const std::size_t expected_head = row.response.find("\r\n\r\n");
    // Heads are compared apart from bodies so that a failure prints a few readable lines. If no
    // empty line arrived, find returns npos and substr yields everything received.
    EXPECT_EQ(received.substr(0, head), row.response.substr(0, expected_head));
    EXPECT_EQ(received.size(), row.response.size());
    // EXPECT_TRUE on the comparison keeps gtest from printing two 300,000-byte strings, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(received == row.response) << "the body differs";
  }
}

TEST_F(MapHost, PumpBudgetCapsTheBytesMovedPerCall) {
  Connection c(port_);
  ASSERT_TRUE(c.send(get("Host: h\r\n")));
  ASSERT_EQ(networkContentHostPump(1000), 0);  // accepts and reads the request, prepares 200
  bool closed = false;
  std::string received;
  int pumps = 0;
  // The bound of 10,000 pumps ends the test if the host stops making progress; the comparison
  // below then fails on the incomplete text.
  while (!closed && pumps < 10000) {
    const int status = networkContentHostPump(5000);
    ASSERT_GE(status, 0);
    ++pumps;
    received += c.receive_now(closed);
  }
  EXPECT_TRUE(received == whole_response()) << "the whole head and body arrive";
  // 300,000 / 5,000 = 60 pumps for the body alone. The head adds bytes and some pumps may move
  // less, so only the lower bound is certain.
  EXPECT_GE(pumps, static_cast<int>(kLength / 5000)) << "no pump moves more than its budget";
  // A budget of 0 is refused as an argument with -2, while 1 is accepted and reports 1 for an idle
  // host. A pump that did something returns 0.
  EXPECT_EQ(networkContentHostPump(0), -2);
  EXPECT_EQ(networkContentHostPump(1), 1) << "nothing left to do";
}

TEST_F(MapHost, AFifthConnectionWaitsForAFreeSlot) {
  std::vector<std::unique_ptr<Connection>> first;
  // Four is the number of connections the host serves at once. The vector keeps them open until
  // the test ends, so later exactly one slot comes free.
  for (int i = 0; i < 4; ++i) first.push_back(std::make_unique<Connection>(port_));
  // This pump must come before the fifth connects; otherwise the four would not yet hold the
  // slots.
  ASSERT_EQ(networkContentHostPump(262144), 0);  // the four are accepted, nothing has arrived from them
  Connection fifth(port_);
  ASSERT_TRUE(fifth.connected()) << "the listen backlog takes it";
  ASSERT_TRUE(fifth.send(get("Host: h\r\n")));
  bool closed = false;
  std::string early;
  // Fifty pumps give the host ample chance to take the fifth by mistake. It must neither be
  // answered nor closed, only left waiting.
  for (int i = 0; i < 50; ++i) {
    networkContentHostPump(262144);
    early += fifth.receive_now(closed);
  }
  EXPECT_EQ(early, "") << "nobody serves the fifth while four slots are taken";
  EXPECT_FALSE(closed);

  ASSERT_TRUE(first[0]->send(get("Host: h\r\n")));  // one of the four finishes
  std::string done;
  bool first_closed = false;
  ASSERT_TRUE(map_test::pump_until([] { networkContentHostPump(262144); },
                                   [&] {
                                     done += first[0]->receive_now(first_closed);
                                     return first_closed;
                                   }));
  EXPECT_TRUE(done.starts_with("HTTP/1.1 200 OK\r\n"));
  std::string late;
  // The fifth sends nothing new here: its request was written before it was accepted and is read
  // once a slot is free.
  ASSERT_TRUE(map_test::pump_until([] { networkContentHostPump(262144); },
                                   [&] {
                                     late += fifth.receive_now(closed);
                                     return closed;
                                   }));
  EXPECT_TRUE(late.starts_with("HTTP/1.1 200 OK\r\n")) << "the freed slot takes the fifth";
  // Both asked for the same package, so equal sizes show that the fifth received a full answer and
  // not just the status line.
  EXPECT_EQ(late.size(), done.size());
}

TEST_F(MapHost, AStalledHalfRequestIsClosedTenSecondsAfterItsLastByte) {
  // The time is set to a value other than 0 before the clock is installed, because a reading of 0
  // disables the sweep.
  g_now = 1000;
  qorv_native::set_map_host_clock(&fake_clock);
  Connection c(port_);
  ASSERT_TRUE(c.send("GET /maps/"));
  ASSERT_EQ(networkContentHostPump(262144), 0);  // accepted at 1,000 ms and the bytes read
  g_now = 6000;
  // More of the request line, still without its end. It moves the start of the idle time from
  // 1,000 to 6,000 ms.
  ASSERT_TRUE(c.send(package_.artifact));
  ASSERT_EQ(networkContentHostPump(262144), 0);  // progress at 6,000 ms
  bool closed = false;
  // At 15,999 ms the connection is 14,999 ms old but only 9,999 ms without progress, so a limit
  // counted from the accept would already have closed it. At 16,000 ms the limit is reached
  // exactly, and that is enough.
  g_now = 6000 + 9999;
  EXPECT_EQ(networkContentHostPump(262144), 1) << "9,999 ms without progress is not yet idle";
  c.receive_now(closed);
  EXPECT_FALSE(closed);
  g_now = 6000 + 10000;
  EXPECT_EQ(networkContentHostPump(262144), 0) << "the idle close counts as something done";
  // The pump step is empty because the host has already closed its side; only the arrival of the
  // close at the client is awaited.
  ASSERT_TRUE(map_test::pump_until([] {}, [&] {
    c.receive_now(closed);
    return closed;
  }));

  // A clock that reads 0 sweeps nothing.
  Connection other(port_);
  ASSERT_TRUE(other.send("GET"));
  ASSERT_EQ(networkContentHostPump(262144), 0);
  // The connection was accepted at 16,000 ms, so an unsigned age taken at 0 would wrap to a huge
  // number and look idle.
  g_now = 0;
  networkContentHostPump(262144);
  bool other_closed = false;
  other.receive_now(other_closed);
  EXPECT_FALSE(other_closed);
  // 1,000,000 - 16,000 = 984,000 ms without progress, far past the limit, so the sweep works again
  // once the clock reads a real time.
  g_now = 1000000;
  networkContentHostPump(262144);
  ASSERT_TRUE(map_test::pump_until([] {}, [&] {
    other.receive_now(other_closed);
    return other_closed;
  }));
  // 17 is the length of the status line with its line ending.
  EXPECT_EQ(exchange(get("Host: h\r\n")).substr(0, 17), "HTTP/1.1 200 OK\r\n") << "the slots are free again";
}

TEST_F(MapHost, AResetPeerCostsOnlyItsSlotAndIsReportedOnce) {
  Connection c(port_);
  ASSERT_TRUE(c.send(get("Host: h\r\n")));
  // The answer must be pending before the reset, so that the host still has work on this
  // connection and meets the error.
  ASSERT_EQ(networkContentHostPump(262144), 0);  // 200 prepared
  c.reset();
  int failures = 0;
  // Counting over 20 pumps shows both halves of the rule: the failure does surface as -4, and the
  // slot is released with it, since a retained one would report again.
  for (int i = 0; i < 20; ++i) failures += networkContentHostPump(65536) == -4 ? 1 : 0;
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(exchange(get("Host: h\r\n")) == whole_response()) << "the host goes on serving";
}

// Uses no fixture, because a host that is already running would answer each start with -10.
TEST(MapHostStart, RefusalsLeaveNothingBehind) {
  map_test::Scratch scratch("qorv-map-host-start");
  const auto package = map_test::write_package(scratch.path(), map_test::pattern(1000));
  // The same bytes under another name, so that the name is the only thing wrong.
  const std::string wrong_name = (scratch.path() / "package.kelmap").string();
  std::filesystem::copy_file(package.path, wrong_name);
  // The link has the right name and leads to the right package, so the refusal can come only from
  // its being a link.
  const std::string link = (scratch.path() / "links" / (package.artifact + ".kelmap")).string();
  std::filesystem::create_directories(scratch.path() / "links");
  std::filesystem::create_symlink(package.path, link);
  const std::string missing = (scratch.path() / "missing" / (package.artifact + ".kelmap")).string();
  // Uses the package file as if it were a directory, so the path cannot be resolved.
  const std::string under_a_file = (package.path / (package.artifact + ".kelmap")).string();
  const auto big = map_test::write_package(scratch.path(), {}, 11);
  // One byte over 16 MiB. The file grows after its digest was returned, so a result of -9 and not
  // -7 shows that the size is judged before the digest.
  std::filesystem::resize_file(big.path, 16777217);
  // Exactly 16 MiB, the largest size accepted; together with the file above it pins the limit from
  // both sides.
  const auto exact = map_test::write_package(scratch.path(), std::vector<std::uint8_t>(16777216, 0x5A), 12);
  const auto empty = map_test::write_package(scratch.path(), {}, 13);
  const std::string directory = (scratch.path() / "dir" / (package.artifact + ".kelmap")).string();
  std::filesystem::create_directories(directory);
  const std::string upper = std::string(64, 'A');
  struct Row {
    const char* name;
    const char* host;
    std::string artifact;
    std::string digest;
    std::string path;
    int status;
  };
  // -2 stands for arguments refused by their form, -6 for a path that gives no usable regular
  // file, -9 for too many bytes and -7 for content that does not match the digest. The backslash
  // row expects -6: the part after the backslash passes as the file name, and only then is the
  // file found missing.
  const std::vector<Row> rows = {
      {"a name that is not the artifact", "127.0.0.1", package.artifact, package.digest, wrong_name, -2},
      {"an artifact in upper case", "127.0.0.1", upper, package.digest, package.path.string(), -2},
      {"a short digest", "127.0.0.1", package.artifact, package.digest.substr(1), package.path.string(), -2},
      {"an empty path", "127.0.0.1", package.artifact, package.digest, "", -2},
      {"a symbolic link", "127.0.0.1", package.artifact, package.digest, link, -6},
      {"a missing file", "127.0.0.1", package.artifact, package.digest, missing, -6},
      {"a path through a file", "127.0.0.1", package.artifact, package.digest, under_a_file, -6},
      {"a directory", "127.0.0.1", package.artifact, package.digest, directory, -6},
      {"an empty file", "127.0.0.1", empty.artifact, empty.digest, empty.path.string(), -6},
      {"16,777,217 bytes", "127.0.0.1", big.artifact, big.digest, big.path.string(), -9},
      {"another digest", "127.0.0.1", package.artifact, std::string(64, 'e'), package.path.string(), -7},
      {"16 MiB exactly, on the IPv4 wildcard", nullptr, exact.artifact, exact.digest, exact.path.string(), 0},
      {"a backslash before the name", "127.0.0.1", package.artifact, package.digest,
       (scratch.path() / ("x\\" + package.artifact + ".kelmap")).string(), -6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(networkContentHostStart(row.host, 0, row.artifact.c_str(), row.digest.c_str(), row.path.c_str()),
              row.status);
    // The port doubles as a sign of state: it is nonzero exactly when the start succeeded.
    EXPECT_EQ(networkContentHostPort() != 0, row.status == 0);
    // An idle running host returns 1, and -1 means that no host is running.
    EXPECT_EQ(networkContentHostPump(1), row.status == 0 ? 1 : -1);
    // Also called after a refused start, where it must do no harm, so that each row begins from
    // the same state.
    networkContentHostStop();
    EXPECT_EQ(networkContentHostPort(), 0);
  }
  ASSERT_EQ(networkContentHostStart("127.0.0.1", 0, package.artifact.c_str(), package.digest.c_str(),
                                    package.path.c_str()),
            0);
  // A second start is refused with -10 even with identical arguments. The first host keeps
  // running, as its port is read next.
  EXPECT_EQ(networkContentHostStart("127.0.0.1", 0, package.artifact.c_str(), package.digest.c_str(),
                                    package.path.c_str()),
            -10);
  // Must be read before the stop, after which the port reads 0.
  const std::uint16_t taken = networkContentHostPort();
  networkContentHostStop();
  networkContentHostStop();  // safe twice
  EXPECT_EQ(networkContentHostStart("127.0.0.1", taken, package.artifact.c_str(), package.digest.c_str(),
                                    package.path.c_str()),
            0)
      << "address reuse lets the port be taken again at once";
  networkContentHostStop();
}

}  // namespace

}  // namespace map_host_test
