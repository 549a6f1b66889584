#pragma once
// Freed-memory scan: while a scan is alive, every block released through the
// global operator delete is searched for a byte pattern just before it goes
// back to the allocator. A block that still holds the pattern when freed is a
// copy of sensitive data left behind. One scan at a time per process.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qorv_testing {

class FreedMemoryScan {
 public:
  // Starts watching for `pattern` (1 byte or more, copied).
  explicit FreedMemoryScan(std::span<const std::uint8_t> pattern);
  ~FreedMemoryScan();
  FreedMemoryScan(const FreedMemoryScan&) = delete;
  FreedMemoryScan& operator=(const FreedMemoryScan&) = delete;

  // Blocks freed since the start that held the pattern.
  std::size_t hits() const;
  // Blocks freed since the start.
  std::size_t freed() const;

 private:
  std::vector<std::uint8_t> pattern_;
};

}  // namespace qorv_testing
