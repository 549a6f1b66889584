#pragma once
// AnchorFlows: the energy flow at each socket's recharge point, per team, as
// the bots' anchor selection reads it. Every bot of a team asks the same
// question of the same network in one tick; the answers are kept until the
// network may have changed. The bot world forgets them at the start of each
// tick and after each match command it applies.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qorv_runtime {

class AnchorFlows {
 public:
  // Every remembered flow is stale from now on.
  void forget() { ++generation_; }
  // The flow remembered for `socket` of team `team_index` (0 or 1) since the
  // last forget, if any.
  std::optional<std::int32_t> find(std::uint8_t team_index, std::size_t socket) const;
  // Sizes both tables for `sockets` sockets (at the bot world's start, so
  // that no tick allocates).
  void size_for(std::size_t sockets);
  // Remembers a flow (a socket beyond the sized tables grows them).
  void remember(std::uint8_t team_index, std::size_t socket, std::int32_t flow);

 private:
  struct Entry {
    std::uint64_t generation = 0;  // valid while equal to generation_
    std::int32_t flow = 0;
  };
  std::vector<Entry> entries_[2];
  std::uint64_t generation_ = 1;
};

}  // namespace qorv_runtime
