#pragma once
// InboundSequenceWindow: drops duplicate and stale messages of one stream by
// their 32-bit "sequence", with serial-number (wrapping) comparison over a
// window of the 64 newest sequences.
#include <cstdint>

namespace qorv_session {

class InboundSequenceWindow {
 public:
  static constexpr std::uint32_t kWidth = 64;

  // True when `sequence` has not been seen and is not too old, and records it
  // (the message is new); false tells the owner to drop the message. A
  // sequence at least 2^31 ahead of the highest counts as old.
  bool accept(std::uint32_t sequence);

  // Records `floor` and every sequence older than it as seen, so none of them
  // is accepted from now on.
  void advance_floor(std::uint32_t floor);

  // The highest accepted sequence; 0 while empty.
  std::uint32_t highest() const { return highest_; }

 private:
  // Enters `sequence` into the window as accept() would, without the verdict.
  void record(std::uint32_t sequence);

  std::uint32_t highest_ = 0;
  std::uint64_t mask_ = 0;  // bit d: highest - d (mod 2^32) has been accepted
};

}  // namespace qorv_session
