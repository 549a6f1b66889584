#pragma once
// Worker threads' names and scheduling on this platform. Linux keeps at most
// 15 bytes of a thread's name, so a longer name is cut there; the background
// class of a worker is a raised nice value. Called by the thread itself.
#include <cstddef>

namespace qorv_native {

// The most bytes of a thread name the system keeps.
inline constexpr std::size_t kThreadNameBytes = 15;

// Names the calling thread: the first 15 bytes of `name`. False when the
// system refused it.
bool nameCurrentThread(const char* name);

// Moves the calling thread to background scheduling; false when refused
// (the thread then runs as it was).
bool lowerCurrentThreadToBackground();

}  // namespace qorv_native
