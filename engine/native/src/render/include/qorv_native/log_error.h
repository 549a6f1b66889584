#pragma once
// The renderer's shared creation-failure line.
namespace qorv_native {

// Prints "Error [<source>:<line>]: <message>" on standard error. `source` is a
// path relative to the engine's root naming the reporting module, such as
// "engine/native/src/vulkan/setup"; `line` is the caller's own line.
void logErrorImpl(const char* message, const char* source, int line);

}  // namespace qorv_native
