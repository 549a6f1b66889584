/*
 * Keeps a bounded set of mesh identifiers in an open-addressed hash table. contains and insert
 * share slot_of, which finds either the identifier's slot or the empty slot where it would go.
 */
#include "qorv_presentation/mesh_identity_set.h"

#include <algorithm>

#include "veva_varu/panic.h"

namespace qorv_presentation {

// Reserves at least twice the capacity, in a power of two so mask_ can replace a remainder.
// Capacity 5 gives 16 slots. An empty slot always remains, which is what ends the probing in
// slot_of.
MeshIdentitySet::MeshIdentitySet(std::size_t capacity) : capacity_(capacity) {
  std::size_t slots = 8;
  while (slots < capacity * 2) slots *= 2;
  keys_.assign(slots, 0);
  used_.assign(slots, 0);
  mask_ = slots - 1;
}

std::size_t MeshIdentitySet::slot_of(std::uint64_t id) const {
  // SplitMix64 finaliser: spreads identities that differ only in high bits.
  std::uint64_t h = id + 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  h ^= h >> 31;
  std::size_t slot = static_cast<std::size_t>(h) & mask_;
  while (used_[slot] != 0 && keys_[slot] != id) slot = (slot + 1) & mask_;
  return slot;
}

bool MeshIdentitySet::contains(std::uint64_t id) const { return used_[slot_of(id)] != 0; }

bool MeshIdentitySet::insert(std::uint64_t id) {
  const std::size_t slot = slot_of(id);
  // A duplicate returns false even when the set is full; only a new identifier can panic.
  if (used_[slot] != 0) return false;
  if (size_ >= capacity_) veva_varu::panic("mesh identity set is full");
  used_[slot] = 1;
  keys_[slot] = id;
  ++size_;
  return true;
}

void MeshIdentitySet::clear() {
  if (size_ == 0) return;
  // Old keys may stay, because used_ alone marks a slot as taken. This also lets zero be an
  // identifier.
  std::fill(used_.begin(), used_.end(), std::uint8_t{0});
  size_ = 0;
}

}  // namespace qorv_presentation
