/*
 * Remembers which 32-bit sequence numbers have arrived, so that a repeat is refused while a late
 * one within the window still passes. Bit d of mask_ stands for highest_ - d, and a highest_ of 0
 * means an empty window.
 */
#include "qorv_session/inbound_sequence_window.h"

namespace qorv_session {

namespace {

// s is newer than h when the wrapping distance s - h is non-zero and below 2^31.
bool is_newer(std::uint32_t s, std::uint32_t h) {
  const std::uint32_t d = s - h;
  return d != 0 && d < 0x8000'0000u;
}

}  // namespace

bool InboundSequenceWindow::accept(std::uint32_t sequence) {
  if (highest_ == 0 || is_newer(sequence, highest_)) {
    record(sequence);
    return true;
  }
  const std::uint32_t d = highest_ - sequence;
  if (d >= kWidth || (mask_ >> d & 1u) != 0) return false;
  mask_ |= std::uint64_t{1} << d;
  return true;
}

void InboundSequenceWindow::record(std::uint32_t sequence) {
  if (highest_ == 0) {
    highest_ = sequence;
    mask_ = 1;
    return;
  }
  if (is_newer(sequence, highest_)) {
    const std::uint32_t d = sequence - highest_;
    // Going from 10 to 13 shifts by 3, so 10 moves to bit 3 and 13 takes bit 0. A jump of kWidth
    // or more drops the whole history.
    mask_ = d < kWidth ? (mask_ << d) | 1u : 1u;
    highest_ = sequence;
    return;
  }
  const std::uint32_t d = highest_ - sequence;
  if (d < kWidth) mask_ |= std::uint64_t{1} << d;
}

void InboundSequenceWindow::advance_floor(std::uint32_t floor) {
  record(floor);
  const std::uint32_t d = highest_ - floor;
  // Marks the floor and everything older in the window as seen.
  if (d < kWidth) mask_ |= ~std::uint64_t{0} << d;
}

}  // namespace qorv_session
