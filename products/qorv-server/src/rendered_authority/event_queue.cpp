/*
 * Keeps byte events in a fixed-capacity ring on the heap: push() copies into the slot after the
 * newest, at() reads by distance from the oldest, and pop_front() frees the oldest.
 */
#include <algorithm>
#include <cstring>

#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority {

RenderedServerEventQueue::RenderedServerEventQueue()
    : slots_(std::make_unique<std::array<RenderedServerEvent, kEventCapacity>>()) {}

bool RenderedServerEventQueue::push(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
  // A full queue refuses the new event instead of overwriting the oldest.
  if (count_ == kEventCapacity || bytes.empty() || bytes.size() > kEventBytes) return false;
  RenderedServerEvent& slot = (*slots_)[(head_ + count_) % kEventCapacity];
  std::memcpy(slot.storage.data(), bytes.data(), bytes.size());
  slot.length = static_cast<std::uint16_t>(bytes.size());
  slot.kind = kind;
  ++count_;
  return true;
}

// The index must be below count_; it is not checked here.
const RenderedServerEvent& RenderedServerEventQueue::at(std::size_t index) const {
  return (*slots_)[(head_ + index) % kEventCapacity];
}

void RenderedServerEventQueue::pop_front() {
  if (count_ == 0) return;
  RenderedServerEvent& slot = (*slots_)[head_];
  // push() wrote only length bytes, so these are all there is to clear.
  std::fill_n(slot.storage.begin(), slot.length, std::uint8_t{0});
  slot.length = 0;
  head_ = (head_ + 1) % kEventCapacity;
  --count_;
}

void RenderedServerEventQueue::clear() {
  while (count_ != 0) pop_front();
  head_ = 0;
}

}  // namespace qorv_server::rendered_authority
