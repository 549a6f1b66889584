#pragma once
// A check that the kernels were compiled under the floating-point rules they
// rely on. The kernels' code can only be as deterministic as the flags it was
// built with; this canary is built with those same flags.

namespace qorv_simulation {

// True when single-precision arithmetic in this library rounds each product
// and each sum on its own and in single precision: a*b + c is not contracted
// into a fused multiply-add, and no float expression is carried out in double
// or extended precision. Uses inputs for which every such deviation changes
// the result.
bool floating_point_build_is_exact();

}  // namespace qorv_simulation
