// Memory running out at any allocation of a configuration decode: the decode
// answers the allocation or canonicalization error and never lets the
// exception out, never calls the document malformed, and leaks nothing it
// made (AddressSanitizer builds check the last).
#include <gtest/gtest.h>

#include <string>

#include "qorv_community_contract/server_config/codec.h"
#include "qorv_testing/counting_allocator.h"
#include "test_json.h"

namespace allocation_failure_test {
namespace {

namespace server_config = qorv_community_contract::server_config;
using Kind = server_config::CommunityServerConfigErrorKind;

TEST(CommunityConfigAllocation, EveryFailedAllocationIsReportedAsSuch) {
  const std::string bytes = community_test::fixture_text(community_test::kConfigFixture);
  const std::uint64_t before = qorv_testing::allocation_count();
  ASSERT_TRUE(server_config::CommunityServerConfigCodec::decode(bytes).has_value());
  const auto allocations = static_cast<std::int64_t>(qorv_testing::allocation_count() - before);
  int allocation_errors = 0;
  int canonicalization_errors = 0;
  for (std::int64_t fail_at = 0; fail_at < allocations; ++fail_at) {
    SCOPED_TRACE(fail_at);
    qorv_testing::fail_allocation_after(fail_at);
    const auto result = server_config::CommunityServerConfigCodec::decode(bytes);
    qorv_testing::fail_allocation_after(-1);
    // A sort that finds no room for its buffer sorts in place instead.
    if (result) continue;
    const Kind kind = result.error().kind;
    ASSERT_TRUE(kind == Kind::Allocation || kind == Kind::Canonicalization) << server_config::message(result.error());
    (kind == Kind::Allocation ? allocation_errors : canonicalization_errors) += 1;
  }
  EXPECT_GT(allocation_errors, 0);
  EXPECT_GT(canonicalization_errors, 0) << "building the canonical tree allocates";
}

}  // namespace

}  // namespace allocation_failure_test
