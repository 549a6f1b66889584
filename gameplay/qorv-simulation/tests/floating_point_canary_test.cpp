// The floating-point canary of the kernel library. Built as part of the
// kernel tests it must pass; the same canary source compiled again with
// contraction on fused-multiply-add hardware, or with x87 excess precision,
// must fail (QORV_CANARY_EXPECTS_FAULT), so the canary is known to fire.
#include <gtest/gtest.h>

#include "qorv_simulation/floating_point_canary.h"

namespace qorv_simulation {
namespace floating_point_canary_test {
namespace {

#ifdef QORV_CANARY_EXPECTS_FAULT
TEST(FloatingPointCanary, FiresWhenTheBuildChangesFloatArithmetic) {
#if defined(QORV_CANARY_NEEDS_FMA)
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "this processor has no fused multiply-add";
#endif
  EXPECT_FALSE(floating_point_build_is_exact());
}
#else
TEST(FloatingPointCanary, TheKernelLibraryRoundsEveryOperationInSinglePrecision) {
  EXPECT_TRUE(floating_point_build_is_exact());
}
#endif

}  // namespace
}  // namespace floating_point_canary_test
}  // namespace qorv_simulation
