// The owned secret buffer: every way of letting go of it (drop, replace,
// clear, move and drop) leaves no freed block holding the secret.
#include "veva_varu/secret_bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "qorv_testing/freed_memory_scan.h"

namespace secret_bytes_test {
namespace {

using veva_varu::SecretBytes;

constexpr std::string_view kTicket = "tkt.v1.eyJzZWF0IjoxfQ.c2lnbmF0dXJlLW9mLXRoZS10aWNrZXQ";

// The span points at the literal behind kTicket, which has static storage, so it stays valid for
// as long as a scan uses it.
std::span<const std::uint8_t> pattern() {
  return {reinterpret_cast<const std::uint8_t*>(kTicket.data()), kTicket.size()};
}

TEST(SecretBytes, CopiesWithinTheLimitAndRefusesLonger) {
  const auto held = SecretBytes::copy_of(kTicket);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->text(), kTicket);
  EXPECT_EQ(held->size(), kTicket.size());
  // The limit is inclusive: kMaxBytes bytes are accepted and one more is refused.
  EXPECT_TRUE(SecretBytes::copy_of(std::string(SecretBytes::kMaxBytes, 'k')));
  EXPECT_FALSE(SecretBytes::copy_of(std::string(SecretBytes::kMaxBytes + 1, 'k')));
  // Empty input is not a refusal: the result holds a value, and that value is an empty buffer.
  const auto empty = SecretBytes::copy_of(std::string_view{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SecretBytes, NoReleasePathLeavesTheSecretInFreedMemory) {
  // Each lambda both creates and lets go of its copies, so all its frees happen while the scan in
  // the loop below is alive.
  const std::vector<std::pair<std::string, std::function<void()>>> paths = {
      {"dropped", [] { (void)SecretBytes::copy_of(kTicket); }},
      {"cleared",
       [] {
         auto held = *SecretBytes::copy_of(kTicket);
         held.clear();
         EXPECT_TRUE(held.empty());
       }},
      {"replaced",
       [] {
         auto held = *SecretBytes::copy_of(kTicket);
         // The ticket's storage has to be dealt with by the assignment itself, since held then
         // carries other text to the end of the scope.
         held = *SecretBytes::copy_of(std::string_view("other"));
         EXPECT_EQ(held.text(), "other");
       }},
      {"moved then dropped",
       [] {
         auto held = *SecretBytes::copy_of(kTicket);
         SecretBytes taken(std::move(held));
         EXPECT_TRUE(held.empty());
         EXPECT_EQ(taken.text(), kTicket);
       }},
  };
  for (const auto& [name, path] : paths) {
    qorv_testing::FreedMemoryScan scan(pattern());
    path();
    // Guards against an empty proof: if the scan had seen no block freed, zero hits would say
    // nothing about the secret.
    EXPECT_GT(scan.freed(), 0u) << name;
    EXPECT_EQ(scan.hits(), 0u) << name;
  }
}

}  // namespace
}  // namespace secret_bytes_test
