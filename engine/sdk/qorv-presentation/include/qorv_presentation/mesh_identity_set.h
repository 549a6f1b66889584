#pragma once
// MeshIdentitySet: the identities of the meshes of one draft. An
// open-addressing table sized when it is made for `capacity` identities
// (at most half full), so inserting never rehashes and allocates nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorv_presentation {

class MeshIdentitySet {
 public:
  explicit MeshIdentitySet(std::size_t capacity);

  bool contains(std::uint64_t id) const;
  // Adds `id`; false when it was already present. Stops the program when the
  // set already holds `capacity` identities (the mesh list refuses first).
  bool insert(std::uint64_t id);
  // Forgets every identity; touches the table only when it holds some.
  void clear();

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t slot_of(std::uint64_t id) const;

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint8_t> used_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qorv_presentation
