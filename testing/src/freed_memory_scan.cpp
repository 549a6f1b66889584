/*
 * Searches each block for a byte pattern just before it is freed, for as long as a FreedMemoryScan
 * lives. The pattern and counters are global because the hook is a plain function, which allows
 * one scan at a time.
 */
#include "qorv_testing/freed_memory_scan.h"

#include <string.h>

#include <atomic>
#include <stdexcept>

#include "allocation_hooks.h"

namespace qorv_testing {

namespace {

std::atomic<const std::vector<std::uint8_t>*> g_pattern{nullptr};
std::atomic<std::size_t> g_hits{0};
std::atomic<std::size_t> g_freed{0};

// Runs inside operator delete, so it must not free memory itself, or it would call itself again. A
// block counts as one hit however often it holds the pattern.
void inspect(const void* block, std::size_t size) {
  const std::vector<std::uint8_t>* pattern = g_pattern.load(std::memory_order_acquire);
  if (pattern == nullptr || block == nullptr) return;
  g_freed.fetch_add(1, std::memory_order_relaxed);
  if (size >= pattern->size() && ::memmem(block, size, pattern->data(), pattern->size()) != nullptr) {
    g_hits.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

FreedMemoryScan::FreedMemoryScan(std::span<const std::uint8_t> pattern) : pattern_(pattern.begin(), pattern.end()) {
  if (pattern_.empty()) throw std::invalid_argument("a freed-memory scan needs a pattern");
  g_hits = 0;
  g_freed = 0;
  const std::vector<std::uint8_t>* expected = nullptr;
  // Succeeds only while no pattern is set. The hook comes after it, so inspect finds a pattern
  // from its first call.
  if (!g_pattern.compare_exchange_strong(expected, &pattern_)) throw std::logic_error("a scan is already running");
  detail::set_free_hook(&inspect);
}

FreedMemoryScan::~FreedMemoryScan() {
  // The hook goes first; pattern_ is freed after this body and so is not counted as a hit.
  detail::set_free_hook(nullptr);
  g_pattern.store(nullptr, std::memory_order_release);
}

std::size_t FreedMemoryScan::hits() const { return g_hits.load(); }
std::size_t FreedMemoryScan::freed() const { return g_freed.load(); }

}  // namespace qorv_testing
