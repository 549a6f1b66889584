#pragma once
// An arena whose collision query candidate lists are long, for the test and
// the benchmark of the ownership check (each owned primitive must appear among
// its owning chunk's candidates).
#include "qorv_json/tree.h"

namespace arena_test {

// The minimal fixture with `owned` primitives, all owned by chunk 0 and
// listed last among its candidates, and `padding` further candidate entries
// (primitive 0 again), listed first either by chunk 0 itself
// (`padding_in_owner`) or by chunk 1, which owns nothing.
qorv_json::Tree long_candidate_lists_arena(int owned, int padding, bool padding_in_owner);

}  // namespace arena_test
