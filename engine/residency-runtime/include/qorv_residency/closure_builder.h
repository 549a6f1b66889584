#pragma once
// Dependency closures of broker nodes, built once per node as the nodes are
// appended in topological order: a node's closure is its own index OR the
// closures of its direct dependencies, kept as a 1,024-bit set.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "qorv_residency/resource_error.h"

namespace qorv_residency {

// At most this many nodes in one broker (the manifest's resource limit).
inline constexpr std::uint32_t kMaxBrokerNodes = 1024;

// Bit i of word i / 64, at position i mod 64.
using NodeSet = std::array<std::uint64_t, kMaxBrokerNodes / 64>;

class ClosureBuilder {
 public:
  // A builder for `capacity` nodes (at most 1,024; more is InvalidRequest at
  // the first append beyond 1,024).
  explicit ClosureBuilder(std::uint32_t capacity);

  // Appends the next node (its index is the count appended so far) with its
  // direct dependencies, and returns its closure in ascending order, the node
  // itself last. InvalidRequest when the builder is full or a dependency is
  // not an earlier node.
  std::expected<std::vector<std::uint32_t>, ResourceError> append(std::span<const std::uint32_t> dependencies);
  // Appends the next node with a closure already known (an existing node of
  // a broker being extended). InvalidRequest when the builder is full or a
  // member names a later node.
  std::expected<void, ResourceError> append_closure(std::span<const std::uint32_t> closure);

  std::uint32_t size() const { return static_cast<std::uint32_t>(sets_.size()); }

 private:
  std::uint32_t capacity_;
  std::vector<NodeSet> sets_;
};

}  // namespace qorv_residency
