/*
 * Builds, node by node, the set of nodes each one needs directly or through others, kept as bit
 * sets. Nodes must arrive in dependency order because a new set is the union of finished earlier
 * sets plus the node's own bit.
 */
#include "qorv_residency/closure_builder.h"

#include <algorithm>
#include <bit>

namespace qorv_residency {

namespace {

void set_bit(NodeSet& set, std::uint32_t index) { set[index / 64] |= std::uint64_t{1} << (index % 64); }

std::vector<std::uint32_t> members(const NodeSet& set) {
  std::size_t count = 0;
  for (const std::uint64_t word : set) count += static_cast<std::size_t>(std::popcount(word));
  std::vector<std::uint32_t> out;
  out.reserve(count);
  for (std::uint32_t w = 0; w < set.size(); ++w) {
    // Clears the lowest set bit each round, so indices come out ascending; bit 2 of word 1 gives 1
    // * 64 + 2 = 66.
    for (std::uint64_t word = set[w]; word != 0; word &= word - 1) {
      out.push_back(w * 64 + static_cast<std::uint32_t>(std::countr_zero(word)));
    }
  }
  return out;
}

}  // namespace

ClosureBuilder::ClosureBuilder(std::uint32_t capacity) : capacity_(std::min(capacity, kMaxBrokerNodes)) {
  sets_.reserve(capacity_);
}

std::expected<std::vector<std::uint32_t>, ResourceError> ClosureBuilder::append(
    std::span<const std::uint32_t> dependencies) {
  const std::uint32_t n = size();
  if (n >= capacity_) return std::unexpected(ResourceError::InvalidRequest);
  NodeSet set{};
  for (const std::uint32_t dependency : dependencies) {
    // Refusing n and above rules out self references and cycles.
    if (dependency >= n) return std::unexpected(ResourceError::InvalidRequest);
    const NodeSet& other = sets_[dependency];
    for (std::size_t w = 0; w < set.size(); ++w) set[w] |= other[w];
  }
  set_bit(set, n);
  sets_.push_back(set);
  return members(set);
}

std::expected<void, ResourceError> ClosureBuilder::append_closure(std::span<const std::uint32_t> closure) {
  const std::uint32_t n = size();
  if (n >= capacity_) return std::unexpected(ResourceError::InvalidRequest);
  NodeSet set{};
  for (const std::uint32_t member : closure) {
    // Takes the list as already complete: members are not expanded, and n itself may appear.
    if (member > n) return std::unexpected(ResourceError::InvalidRequest);
    set_bit(set, member);
  }
  set_bit(set, n);
  sets_.push_back(set);
  return {};
}

}  // namespace qorv_residency
