#pragma once
// The hook of the replaced global operator delete (counting_allocator.cpp):
// called with each block and its usable size just before the block is freed.
#include <cstddef>

namespace qorv_testing::detail {

using FreeHook = void (*)(const void* block, std::size_t size);
// Installs `hook` (null removes it).
void set_free_hook(FreeHook hook);

}  // namespace qorv_testing::detail
