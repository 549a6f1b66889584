#pragma once
// BoundedVec: a vector whose capacity is fixed when it is made. Storage for the
// whole capacity is reserved up front, so appending never reallocates.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace veva_varu {

// The container at `capacity` refused a value.
struct CapacityError {
  std::size_t capacity = 0;
  bool operator==(const CapacityError&) const = default;
};

// "CapacityError { capacity: N }"
std::string debug_string(const CapacityError& error);

template <typename T>
class BoundedVec {
 public:
  BoundedVec() = default;

  // A copy has the original's capacity and reserves all of it, as the
  // original did, so its appends never reallocate either.
  BoundedVec(const BoundedVec& other) : capacity_(other.capacity_) {
    items_.reserve(capacity_);
    items_.assign(other.items_.begin(), other.items_.end());
  }
  BoundedVec& operator=(const BoundedVec& other) {
    if (this != &other) *this = BoundedVec(other);
    return *this;
  }
  // A move takes the storage whole; the source is left empty with capacity 0,
  // since it no longer holds any reserved storage.
  BoundedVec(BoundedVec&& other) noexcept
      : items_(std::move(other.items_)), capacity_(std::exchange(other.capacity_, 0)) {
    other.items_.clear();
  }
  BoundedVec& operator=(BoundedVec&& other) noexcept {
    if (this != &other) {
      items_ = std::move(other.items_);
      capacity_ = std::exchange(other.capacity_, 0);
      other.items_.clear();
    }
    return *this;
  }

  // An empty vector that holds at most `capacity` elements.
  static BoundedVec with_capacity(std::size_t capacity) {
    BoundedVec v;
    v.capacity_ = capacity;
    v.items_.reserve(capacity);
    return v;
  }

  // Appends `value`; refuses it, unchanged, when the vector is full. The
  // value is copied or moved straight into place (records of a frame run to
  // kilobytes, so no copy is made on the way).
  std::expected<void, CapacityError> push(const T& value) {
    if (items_.size() >= capacity_) return std::unexpected(CapacityError{capacity_});
    items_.push_back(value);
    return {};
  }
  std::expected<void, CapacityError> push(T&& value) {
    if (items_.size() >= capacity_) return std::unexpected(CapacityError{capacity_});
    items_.push_back(std::move(value));
    return {};
  }

  // Grows with value-initialised (zero) elements or truncates; fails without
  // change when `length` exceeds the capacity.
  std::expected<void, CapacityError> try_resize(std::size_t length) {
    if (length > capacity_) return std::unexpected(CapacityError{capacity_});
    items_.resize(length);
    return {};
  }

  void clear() { items_.clear(); }

  std::size_t size() const { return items_.size(); }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return items_.empty(); }
  bool full() const { return items_.size() == capacity_; }

  std::span<const T> as_slice() const { return items_; }
  std::span<T> as_mut_slice() { return items_; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T* data() const { return items_.data(); }
  T* data() { return items_.data(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

 private:
  std::vector<T> items_;
  std::size_t capacity_ = 0;
};

}  // namespace veva_varu
