// The community HTTP group's host functions in a program that links the
// headless stub: the argument checks come first, and then every call answers
// that the service is not supported.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/community_http_functions.h"
#include "qorv_native/community_http.h"
#include "qorv_native/community_http_group.h"
#include "qorv_native/host_context.h"

namespace community_http_group_test {
namespace {

namespace ch = qorv_entry_abi::community_http;
namespace b = qorv_entry_abi::bytes;

// The arguments in this test are well formed on purpose. A faulty one would be answered with
// kInvalid, and the test would no longer show what the client itself says.
TEST(CommunityHttpGroup, TheHeadlessStubAnswersUnsupported) {
  qorv_native::ApplicationHostContext host;
  EXPECT_EQ(communityHttpIsSupported(), 0);
  EXPECT_EQ(qorvApplicationHostCommunityHttpSupportedV1(&host), 0);
  // Lengths leave out the closing NUL: the URL is 8 bytes of scheme and 9 of host, which makes 17.
  EXPECT_EQ(qorvApplicationHostInitializeCommunityHttpV1(&host, "https://a.example", 17), ch::kUnsupported);
  // An empty token and a null body are both acceptable as long as their lengths are 0.
  EXPECT_EQ(qorvApplicationHostStartCommunityHttpV1(&host, ch::kGet, "/a", 2, "", 0, nullptr, 0), ch::kUnsupported);
  std::vector<std::uint8_t> body(ch::kMaxResponseBytes);
  // The record carries a pointer and a 64-bit capacity, hence the alignment to 8. Both fields must
  // be filled in, since a poll without a body buffer is refused before the client is asked.
  alignas(8) std::array<std::uint8_t, ch::poll::kSize> record{};
  b::store_pointer(record.data(), ch::poll::kBody, body.data());
  b::store_u64(record.data(), ch::poll::kCapacity, body.size());
  EXPECT_EQ(qorvApplicationHostPollCommunityHttpV1(&host, record.data()), ch::kUnsupported);
  qorvApplicationHostShutdownCommunityHttpV1(&host);  // nothing to do
  // The client is shut down a second time, directly, although no initialization succeeded, so
  // shutdown has to tolerate both.
  communityHttpShutdown();
}

// Because the stub would answer kUnsupported, a kInvalid here proves that the check ran before the
// client was reached. A check that went missing would show up as the wrong status.
TEST(CommunityHttpGroup, ArgumentsAreCheckedBeforeTheClient) {
  qorv_native::ApplicationHostContext host;
  const std::string url = "https://community.example.net";
  // The oversized inputs are one byte above a round limit: 1,025 is 1,024 + 1, 513 is 512 + 1 and
  // 16,385 is 16,384 + 1. The long path gets there with its slash plus 1,024 letters.
  const std::string long_url(1025, 'u');
  const std::string long_path = "/" + std::string(1024, 'p');
  const std::string long_token(513, 't');
  const std::string body(16385, 'b');
  struct Row {
    const char* name;
    int status;
  };
  // Left all zero, so the poll record has a null body pointer and no capacity.
  std::array<std::uint8_t, ch::poll::kSize> no_buffer{};
  // The calls run while this table is being built and only their statuses are kept. In the NUL
  // rows the length counts past the NUL, as in 9 + 1 + 1 = 11 for the URL; a check that stopped at
  // the first NUL would see a harmless short string.
  const Row rows[] = {
      {"initialize without a context", qorvApplicationHostInitializeCommunityHttpV1(nullptr, url.data(), 29)},
      {"an empty URL", qorvApplicationHostInitializeCommunityHttpV1(&host, url.data(), 0)},
      {"a URL of 1,025 bytes", qorvApplicationHostInitializeCommunityHttpV1(&host, long_url.data(), 1025)},
      {"a URL with a NUL", qorvApplicationHostInitializeCommunityHttpV1(&host, "https://a\0b", 11)},
      {"start without a context", qorvApplicationHostStartCommunityHttpV1(nullptr, 0, "/a", 2, "", 0, nullptr, 0)},
      {"method 3", qorvApplicationHostStartCommunityHttpV1(&host, 3, "/a", 2, "", 0, nullptr, 0)},
      {"an empty path", qorvApplicationHostStartCommunityHttpV1(&host, 0, "/a", 0, "", 0, nullptr, 0)},
      {"a path of 1,025 bytes", qorvApplicationHostStartCommunityHttpV1(&host, 0, long_path.data(), 1025, "", 0,
                                                                         nullptr, 0)},
      {"a path with a NUL", qorvApplicationHostStartCommunityHttpV1(&host, 0, "/a\0b", 4, "", 0, nullptr, 0)},
      {"a token of 513 bytes", qorvApplicationHostStartCommunityHttpV1(&host, 0, "/a", 2, long_token.data(), 513,
                                                                        nullptr, 0)},
      {"a token with a NUL", qorvApplicationHostStartCommunityHttpV1(&host, 0, "/a", 2, "t\0k", 3, nullptr, 0)},
      {"a token length without a token", qorvApplicationHostStartCommunityHttpV1(&host, 0, "/a", 2, nullptr, 3,
                                                                                  nullptr, 0)},
      {"a body of 16,385 bytes", qorvApplicationHostStartCommunityHttpV1(&host, 1, "/a", 2, "", 0, body.data(),
                                                                          body.size())},
      {"a body length without a body", qorvApplicationHostStartCommunityHttpV1(&host, 1, "/a", 2, "", 0, nullptr, 4)},
      {"poll without a context", qorvApplicationHostPollCommunityHttpV1(nullptr, no_buffer.data())},
      {"poll without a record", qorvApplicationHostPollCommunityHttpV1(&host, nullptr)},
      {"poll without a body buffer", qorvApplicationHostPollCommunityHttpV1(&host, no_buffer.data())},
  };
  // The row name is printed with a mismatch, as the status alone wouldn't tell which argument
  // slipped through.
  for (const Row& row : rows) EXPECT_EQ(row.status, ch::kInvalid) << row.name;
  // The support query has no invalid status to give, so a null context reads as plain "not
  // supported".
  EXPECT_EQ(qorvApplicationHostCommunityHttpSupportedV1(nullptr), 0);
}

}  // namespace

}  // namespace community_http_group_test
