#pragma once
// The shared record of what the application asked of its neighbours and the
// host, in order, with one call that can be made to fail.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_game_product_testing {

struct Journal {
  std::vector<std::string> calls;
  // The call that fails (empty: none), and the code a call with a code of
  // its own fails with.
  std::string failing;
  std::uint32_t code = 7;

  void record(std::string_view call) { calls.emplace_back(call); }
  // Records the call; true when it is the one that fails.
  bool fails(std::string_view call) {
    record(call);
    return call == failing;
  }
  bool has(std::string_view call) const { return std::ranges::find(calls, call) != calls.end(); }
  std::size_t count(std::string_view call) const { return std::ranges::count(calls, call); }
  void clear() { calls.clear(); }
};

}  // namespace qorv_game_product_testing
