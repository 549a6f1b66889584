// The logic's community HTTP operations over scripted host functions: every
// host status and contract breach as a row, the requests refused before any
// host call, a response buffer that is empty after every poll that delivers
// nothing, and no copy of a bearer token left in freed memory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/community_http_functions.h"
#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/freed_memory_scan.h"

namespace qorv_entry_abi {
namespace community_http_logic_test {
namespace {

namespace b = bytes;
namespace ch = community_http;
using qorv_host_api::CommunityHttpError;
using qorv_host_api::CommunityHttpRequest;
using qorv_host_api::CommunityHttpResponseBuffer;
using qorv_host_api::HostGroup;
using K = CommunityHttpError::Kind;

// Runs the community HTTP operations of a RawProductHost against plain functions that answer from
// one shared script. host() writes those functions into a host services table and reads a host
// back from it, while bare() does the same with no group written. A test resets the script, sets
// the status and outputs, calls an operation, and then compares both the result and what the
// functions recorded. The script is global state, so a row that skips the reset sees values from
// the row before.
struct Script {
  int status = 0;
  // Poll outputs.
  std::uint32_t id = 0;
  std::int32_t transport = 0;
  std::int32_t http = 0;
  std::uint64_t length = 0;
  std::string body;
  // Seen.
  int calls = 0;
  // 99 here and below is a value no test expects, so a field the host function never wrote cannot
  // pass by accident.
  std::uint32_t method = 99;
  std::string path;
  bool token_pointer = false;
  std::uint32_t token_length = 99;
  std::uint64_t body_length = 99;
  std::uint64_t capacity = 0;
  // Tokens of 513 bytes are refused before the host, so the copy in start always fits. The array
  // is part of a global object and is never heap memory, which keeps it out of the freed-memory
  // check.
  std::array<char, 513> token{};  // the host's own copy, wiped when read
};
Script script;
// Only its address is used, as the group's context pointer; the scripted functions ignore it.
int context_block = 0;

// Unlike initialize, start and poll, this does not count a call.
int supported(void*) { return script.status; }
int initialize(void*, const char* url, std::uint32_t length) {
  ++script.calls;
  // Copies by length, since the text comes with a length and need not end in a zero. start writes
  // the same field.
  script.path.assign(url, length);
  return script.status;
}
// Kept outside Script, so resetting the script does not clear it; the shutdown test sets it to
// zero itself.
int shutdown_calls = 0;
void shutdown(void*) { ++shutdown_calls; }
int start(void*, std::uint32_t method, const char* path, std::uint32_t path_length, const char* token,
          std::uint32_t token_length, const void*, std::uint64_t body_length) {
  ++script.calls;
  script.method = method;
  script.path.assign(path, path_length);
  // The pointer and the length are recorded separately, so a test can tell a null token from an
  // empty one.
  script.token_pointer = token != nullptr;
  script.token_length = token_length;
  if (token != nullptr) std::memcpy(script.token.data(), token, token_length);
  script.body_length = body_length;
  return script.status;
}
// The record goes both ways: the logic fills in the buffer pointer and capacity, and the host
// writes the id, the two results and the length back into it.
int poll(void*, void* record) {
  ++script.calls;
  auto* body = static_cast<std::uint8_t*>(b::load_pointer(record, ch::poll::kBody));
  script.capacity = b::load_u64(record, ch::poll::kCapacity);
  // The copy is limited to the capacity, while the reported length is set separately. A row can
  // therefore claim more bytes than fit without this function writing past the buffer.
  std::memcpy(body, script.body.data(), std::min<std::uint64_t>(script.body.size(), script.capacity));
  b::store_u32(record, ch::poll::kRequestId, script.id);
  b::store_i32(record, ch::poll::kTransportResult, script.transport);
  b::store_i32(record, ch::poll::kHttpStatus, script.http);
  b::store_u64(record, ch::poll::kBodyLength, script.length);
  return script.status;
}

RawProductHost host() {
  HostServicesTableV1 table;
  // The position in this array decides the slot, so the order must stay supported, initialize,
  // shutdown, start, poll. The size 56 given below is a 16-byte head plus 5 * 8.
  const std::array<HostFunction, 5> f{reinterpret_cast<HostFunction>(&supported),
                                      reinterpret_cast<HostFunction>(&initialize),
                                      reinterpret_cast<HostFunction>(&shutdown),
                                      reinterpret_cast<HostFunction>(&start), reinterpret_cast<HostFunction>(&poll)};
  table.write_group(HostGroup::CommunityHttp, 1, 56, &context_block, f);
  return std::move(*RawProductHost::read(table.data()));
}

// A table with no group written, for the answers an operation gives when the host does not offer
// it.
RawProductHost bare() { return std::move(*RawProductHost::read(HostServicesTableV1().data())); }

// The expected error for a host status, shared by the initialize, start and poll tests. An
// unlisted status keeps its number: -8 gives Rejected with -8, and so does a positive one such as
// 5.
CommunityHttpError code(int status) {
  switch (status) {
    case -1: return {K::Unavailable};
    case -2: return {K::InvalidArgument};
    case -3: return {K::Unsupported};
    case -4: return {K::Busy};
    case -5: return {K::StartFailed};
    case -6: return {K::ResponseTooLarge};
    case -7: return {K::Stopping};
    default: return {K::Rejected, status};
  }
}

TEST(LogicCommunityHttp, SupportedAndInitialize) {
  RawProductHost h = host();
  // Only exactly 1 means supported. A test for "not zero" would wrongly accept 2 and -3.
  for (const auto& [status, answer] : {std::pair{1, true}, {0, false}, {2, false}, {-3, false}}) {
    script = Script{};
    script.status = status;
    EXPECT_EQ(h.community_http_supported(), answer) << status;
  }
  EXPECT_FALSE(bare().community_http_supported());

  // Only 0 is success here, so the positive status 1 is a rejection that carries the 1.
  for (const int status : {0, -2, -3, -5, 1, -8, -1}) {
    SCOPED_TRACE(status);
    script = Script{};
    script.status = status;
    const auto initialized = h.initialize_community_http("https://community.example.net");
    if (status == 0) {
      EXPECT_TRUE(initialized.has_value());
      EXPECT_EQ(script.path, "https://community.example.net");
    } else {
      EXPECT_EQ(initialized.error(), code(status));
    }
  }
  script = Script{};
  EXPECT_EQ(h.initialize_community_http("").error().kind, K::InvalidArgument);
  EXPECT_EQ(h.initialize_community_http(std::string(1025, 'u')).error().kind, K::InvalidArgument);
  EXPECT_EQ(h.initialize_community_http(std::string("https://a\0b", 11)).error().kind, K::InvalidArgument);
  // Must stay before the next call, which is valid and does reach the host.
  EXPECT_EQ(script.calls, 0);
  EXPECT_TRUE(h.initialize_community_http("https://" + std::string(1016, 'u')).has_value()) << "1,024 bytes";
  EXPECT_EQ(bare().initialize_community_http("https://a.example").error().kind, K::Unsupported);
}

TEST(LogicCommunityHttp, StartRows) {
  RawProductHost h = host();
  const std::vector<std::uint8_t> body(16384, 'b');
  const std::vector<std::uint8_t> over(16385, 'b');
  const std::vector<std::uint8_t> small = {'{', '}'};
  struct Row {
    const char* name;
    CommunityHttpRequest request;
  };
  // The slash plus 1,024 letters is 1,025 bytes, one over the limit. The token and body above and
  // below are one over their limits in the same way.
  const std::string long_path = "/" + std::string(1024, 'p');
  const std::string long_token(513, 't');
  const Row refused[] = {
      {"a path without '/'", {"api", {}, std::nullopt, CommunityHttpRequest::kGet}},
      {"a path of 1,025 bytes", {long_path, {}, std::nullopt, CommunityHttpRequest::kGet}},
      {"a token of 513 bytes", {"/a", {}, long_token, CommunityHttpRequest::kGet}},
      {"a body of 16,385 bytes", {"/a", over, std::nullopt, CommunityHttpRequest::kPost}},
      {"a GET with a body", {"/a", small, std::nullopt, CommunityHttpRequest::kGet}},
      {"a DELETE with a body", {"/a", small, std::nullopt, CommunityHttpRequest::kDelete}},
      {"method 3", {"/a", {}, std::nullopt, 3}},
  };
  script = Script{};
  for (const Row& row : refused) EXPECT_EQ(h.start_community_http(row.request).error().kind, K::InvalidArgument) << row.name;
  // One check after the loop covers all the rows, because the count is not reset between them.
  EXPECT_EQ(script.calls, 0);

  script = Script{};
  // For start a positive status is the request id itself, so 42 must come back as the result.
  script.status = 42;
  EXPECT_EQ(h.start_community_http({"/api/v1/party", body, "tok", CommunityHttpRequest::kPost}), 42u);
  EXPECT_EQ(script.method, 1u);
  EXPECT_EQ(script.path, "/api/v1/party");
  EXPECT_EQ(script.token_length, 3u);
  // 16,384 bytes is the largest body, and it is accepted.
  EXPECT_EQ(script.body_length, 16384u);
  EXPECT_EQ(h.start_community_http({"/api/v1/quick-play", {}, std::nullopt, CommunityHttpRequest::kPost}), 42u);
  EXPECT_TRUE(script.token_pointer) << "an absent token goes as an empty text";
  EXPECT_EQ(script.token_length, 0u);
  // The largest positive 32-bit status is still a valid id and must not be mistaken for an error.
  script.status = 2147483647;
  EXPECT_EQ(h.start_community_http({"/a", {}, std::nullopt, CommunityHttpRequest::kDelete}), 2147483647u);
  // Zero is no valid id. It is refused like an unknown status, as code(0) gives Rejected with 0.
  for (const int status : {0, -1, -2, -3, -4, -5, -6, -7, -8}) {
    script.status = status;
    EXPECT_EQ(h.start_community_http({"/a", {}, std::nullopt, CommunityHttpRequest::kGet}).error(), code(status))
        << status;
  }
  EXPECT_EQ(bare().start_community_http({"/a", {}, std::nullopt, CommunityHttpRequest::kGet}).error().kind,
            K::Unsupported);
}

TEST(LogicCommunityHttp, PollRows) {
  RawProductHost h = host();
  std::vector<std::uint8_t> storage(ch::kMaxResponseBytes, 0);
  // The buffer works on storage's memory, so the test can look past the filled part. Refilling
  // storage at the same size does not move that memory.
  CommunityHttpResponseBuffer buffer(storage);
  struct Row {
    const char* name;
    int status;
    std::uint32_t id;
    std::uint64_t length;
    std::string body;
    bool delivered;
    // Empty when the poll itself succeeds; delivered then tells a response from "nothing yet".
    std::optional<CommunityHttpError> error;
  };
  const Row rows[] = {
      {"a response", 0, 7, 5, "hello", true, std::nullopt},
      {"an empty response", 0, 8, 0, "", true, std::nullopt},
      {"the largest response", 0, 9, ch::kMaxResponseBytes, std::string(ch::kMaxResponseBytes, 'r'), true,
       std::nullopt},
      {"nothing", 1, 0, 0, "", false, std::nullopt},
      {"nothing, but an id", 1, 3, 0, "", false, CommunityHttpError{K::InvalidHostResponse}},
      {"nothing, but bytes", 1, 0, 4, "junk", false, CommunityHttpError{K::InvalidHostResponse}},
      {"id 0", 0, 0, 5, "hello", false, CommunityHttpError{K::InvalidHostResponse}},
      {"beyond the buffer", 0, 7, ch::kMaxResponseBytes + 1, "hello", false, CommunityHttpError{K::InvalidHostResponse}},
      {"not initialized", -1, 0, 0, "", false, code(-1)},
      {"invalid", -2, 0, 0, "", false, code(-2)},
      {"unsupported", -3, 0, 0, "", false, code(-3)},
      {"another status", 5, 0, 0, "", false, code(5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The buffer holds an earlier body: every poll clears it first.
    storage.assign(storage.size(), 'x');
    // Marks the first 1,000 bytes as the earlier body; the rest of storage is also 'x' but does
    // not count as filled.
    ASSERT_TRUE(buffer.set_filled(1000));
    script = Script{};
    script.status = row.status;
    script.id = row.id;
    // Set for every row. A delivered response must carry both values unchanged, and the "nothing"
    // row still succeeds with them, since only an id or a length there breaks the contract.
    script.transport = -5;
    script.http = 502;
    script.length = row.length;
    script.body = row.body;
    const auto polled = h.poll_community_http(buffer);
    // The host is offered the whole storage, not the 1,000 bytes that were filled before.
    EXPECT_EQ(script.capacity, storage.size());
    if (row.error) {
      ASSERT_FALSE(polled.has_value());
      EXPECT_EQ(polled.error(), *row.error);
    } else {
      ASSERT_TRUE(polled.has_value());
      // The result has two layers: the outer one is success or error, the inner one is a response
      // or nothing.
      EXPECT_EQ(polled->has_value(), row.delivered);
      if (row.delivered) {
        EXPECT_EQ(**polled, (qorv_host_api::CommunityHttpResponse{row.id, -5, 502}));
        EXPECT_EQ(std::string(buffer.body().begin(), buffer.body().end()), row.body);
      }
    }
    if (!row.delivered) {
      EXPECT_TRUE(buffer.body().empty()) << "a poll that delivers nothing leaves the buffer empty";
      // With a broken answer the reported length cannot tell how much was written, so the entire
      // storage must be zero, not just the earlier body.
      if (row.error && row.error->kind == K::InvalidHostResponse) {
        for (std::size_t i = 0; i < storage.size(); ++i) ASSERT_EQ(storage[i], 0) << "nothing the host wrote stays";
      } else {
        for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(storage[i], 0) << "the earlier body is wiped";
      }
    }
  }
  storage.assign(storage.size(), 'x');
  ASSERT_TRUE(buffer.set_filled(10));
  // Without the group the host is never asked, yet the earlier body must still be cleared.
  EXPECT_EQ(bare().poll_community_http(buffer).error().kind, K::Unsupported);
  EXPECT_TRUE(buffer.body().empty());
  EXPECT_EQ(storage[0], 0);
}

TEST(LogicCommunityHttp, ShutdownOnlyWithAGroup) {
  shutdown_calls = 0;
  host().shutdown_community_http();
  bare().shutdown_community_http();
  // Two shutdowns but one call: the host without the group skips it.
  EXPECT_EQ(shutdown_calls, 1);
}

TEST(LogicCommunityHttp, NoCopyOfATokenInFreedMemory) {
  const std::string token = "logic-bearer-token-91d4e7";
  const std::vector<std::uint8_t> pattern(token.begin(), token.end());
  RawProductHost h = host();
  std::vector<std::uint8_t> storage(ch::kMaxResponseBytes);
  CommunityHttpResponseBuffer buffer(storage);
  {
    // The block ends the scan before token and pattern are destroyed. Both hold the searched
    // bytes, and freeing them during the scan could count as hits.
    qorv_testing::FreedMemoryScan scan(pattern);
    script = Script{};
    script.status = 1;
    // Read after the setup, so only allocations made by the four starts can change it. The path
    // has 15 characters and fits inside common std::string objects; a longer one could make the
    // scripted host allocate and fail the check.
    const std::uint64_t allocations = qorv_testing::allocation_count();
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(h.start_community_http({"/api/v1/session", {}, std::string_view(token), CommunityHttpRequest::kGet})
                      .has_value());
    }
    EXPECT_EQ(qorv_testing::allocation_count(), allocations) << "the token is never copied to the heap";
    EXPECT_EQ(std::memcmp(script.token.data(), token.data(), token.size()), 0) << "the token reached the host";
    // Wipes the host's copy once it has been compared.
    script.token.fill(0);
    // The same number means something else now: for start it was request id 1, for poll it means
    // nothing is ready.
    script.status = 1;
    (void)h.poll_community_http(buffer);
    h.shutdown_community_http();
    EXPECT_EQ(scan.hits(), 0u);
  }
}

}  // namespace
}  // namespace community_http_logic_test
}  // namespace qorv_entry_abi
