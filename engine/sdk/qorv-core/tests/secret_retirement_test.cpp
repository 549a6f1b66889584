// The retirement flag of secret-holding values: which drops reach the
// unretired-secret handler and which do not.
#include "veva_varu/secret_retirement.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace secret_retirement_test {
namespace {

std::vector<std::string>& reports() {
  static std::vector<std::string> names;
  return names;
}
void record(std::string_view what) { reports().emplace_back(what); }

// A minimal owner, built as the secret-holding types are.
class Held {
 public:
  explicit Held(const char* name) : retirement_(name) {}
  Held(Held&&) noexcept = default;
  Held& operator=(Held&&) noexcept = default;
  void retire() { retirement_.retired(); }
  bool held() const { return retirement_.held(); }

 private:
  veva_varu::SecretRetirement retirement_;
};

class SecretRetirement : public ::testing::Test {
 protected:
  void SetUp() override {
    reports().clear();
    previous = veva_varu::set_unretired_secret_handler(&record);
  }
  void TearDown() override { veva_varu::set_unretired_secret_handler(previous); }
  veva_varu::UnretiredSecretHandler previous = nullptr;
};

TEST_F(SecretRetirement, ADroppedUnretiredValueReportsItsName) {
  { Held value("PacketKey"); }
  EXPECT_EQ(reports(), std::vector<std::string>{"PacketKey"});
}

TEST_F(SecretRetirement, RetiredAndMovedFromValuesAreNotReported) {
  {
    Held retired("Retired");
    retired.retire();
    EXPECT_FALSE(retired.held());
  }
  {
    Held source("Moved");
    Held destination = std::move(source);
    EXPECT_FALSE(source.held());
    EXPECT_TRUE(destination.held());
    destination.retire();
  }
  {
    // Retired after being moved twice, once by assignment.
    Held first("Travelled");
    Held second = std::move(first);
    Held third("Placeholder");
    third.retire();
    third = std::move(second);
    third.retire();
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(SecretRetirement, MoveAssigningOverAHeldValueReportsIt) {
  Held target("Overwritten");
  Held incoming("Incoming");
  target = std::move(incoming);
  EXPECT_EQ(reports(), std::vector<std::string>{"Overwritten"});
  target.retire();
  // Self-assignment neither reports nor lets go.
  Held self("Self");
  Held& alias = self;
  self = std::move(alias);
  EXPECT_TRUE(self.held());
  self.retire();
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(SecretRetirement, ZeroingAndRestoringTheDefaultHandler) {
  std::array<std::uint8_t, 5> bytes = {1, 2, 3, 4, 5};
  veva_varu::zero_secret_bytes(bytes);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 5>{}));
  // Installing null restores the default; the previous handler is returned.
  EXPECT_EQ(veva_varu::set_unretired_secret_handler(nullptr), &record);
  EXPECT_NE(veva_varu::set_unretired_secret_handler(&record), &record);
}

}  // namespace
}  // namespace secret_retirement_test
