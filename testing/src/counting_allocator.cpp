#include "qorv_testing/counting_allocator.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "allocation_hooks.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<qorv_testing::detail::FreeHook> g_free_hook{nullptr};
// Allocations left before the one that fails; negative when none is to fail.
std::atomic<std::int64_t> g_allocations_before_failure{-1};

// True for the one allocation that fail_allocation_after chose.
bool chosen_to_fail() {
  return g_allocations_before_failure.load(std::memory_order_relaxed) >= 0 &&
         g_allocations_before_failure.fetch_sub(1, std::memory_order_relaxed) == 0;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (const auto hook = g_free_hook.load(std::memory_order_acquire)) hook(p, ::malloc_usable_size(p));
  std::free(p);
}

void* counted_alloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (chosen_to_fail()) throw std::bad_alloc();
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (chosen_to_fail()) throw std::bad_alloc();
  const auto a = static_cast<std::size_t>(align);
  std::size_t rounded = (size + a - 1) / a * a;
  if (rounded == 0) rounded = a;
  if (void* p = std::aligned_alloc(a, rounded)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace qorv_testing {
std::uint64_t allocation_count() { return g_allocations.load(std::memory_order_relaxed); }
void fail_allocation_after(std::int64_t count) {
  g_allocations_before_failure.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}
namespace detail {
void set_free_hook(FreeHook hook) { g_free_hook.store(hook, std::memory_order_release); }
}  // namespace detail
}  // namespace qorv_testing

// Replacements are only linked into binaries that use allocation_count() or a
// freed-memory scan, as this object file is pulled from the static library by
// those symbols.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
// The nothrow forms must be replaced too: a runtime that brings its own
// allocator (AddressSanitizer) would otherwise pair its new with our delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return counted_aligned_alloc(size, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(size, a, t);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
