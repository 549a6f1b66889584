// official-probe on loopback, what takes half a minute or more: a silent
// session's reconnect lease running out.
#include <gtest/gtest.h>

#include <chrono>

#include "official_probe_support.h"

namespace official_probe_slow_test {
namespace {

using namespace official_probe_testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that falls silent is expired into a reconnect lease, which is
// retired 30 s later.
TEST_F(OfficialProbe, ASilentSessionExpiresAndItsLeaseIsRetired) {
  ASSERT_NO_FATAL_FAILURE(serve());
  auto client = join(mint("operator-1"), {"--seconds", "3", "--silent-after", "1"});
  ASSERT_TRUE(client->wait_for_output("established clientId=client-1 ")) << client->output();
  EXPECT_EQ(client->wait().status, 0);
  ASSERT_TRUE(server_->wait_for_output("expired slot=0 generation=1\n", 20s)) << server_->output();
  const auto expired = Clock::now();
  ASSERT_TRUE(server_->wait_for_output("retired count=1\n", 50s)) << server_->output();
  EXPECT_GE(Clock::now() - expired, 28s);
  const auto counters = stop();
  EXPECT_EQ(counters.at(21), 1u);  // sessions expired
  EXPECT_EQ(counters.at(22), 1u);  // leases retired
}

}  // namespace
}  // namespace official_probe_slow_test
