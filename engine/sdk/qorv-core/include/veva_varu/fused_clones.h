#pragma once
// QORV_FUSED_CLONES marks a hot function whose fused multiply-adds are many.
// The baseline x86-64 has no FMA instruction, so there every std::fma is a
// call into libm's fmaf through the procedure linkage table. A marked
// function is compiled twice, for processors with the FMA instruction
// (std::fma becomes one vfmadd) and for the baseline (the call stays); the
// loader picks one by the processor once. Both give the same bits: a fused
// multiply-add is correctly rounded whatever computes it, and contraction of
// unfused expressions stays off (-ffp-contract=off) in both.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QORV_FUSED_CLONES __attribute__((target_clones("fma", "default")))
#else
#define QORV_FUSED_CLONES
#endif
