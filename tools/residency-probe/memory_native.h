#pragma once
// The native tables of the probe's in-process host: a renderer and an audio
// engine that keep everything in memory. A model preparation holds as many
// bytes as its source; a model promotion uploads the resource's device bytes
// one first-upload size at most per step; a sound is its source bytes read as
// 16-bit mono samples at 22,050 Hz, promoted one audio chunk at most per step
// into one buffer or a chain of chunk buffers.
#include <array>
#include <cstdint>

namespace residency_probe {

struct MemoryNative {
  alignas(8) std::array<std::uint8_t, 120> model_preparation{};
  alignas(8) std::array<std::uint8_t, 56> model_promotion{};
  alignas(8) std::array<std::uint8_t, 32> audio_preparation{};
  alignas(8) std::array<std::uint8_t, 56> audio_promotion{};
  int model_device = 0;
  int audio_device = 0;

  MemoryNative();
  MemoryNative(const MemoryNative&) = delete;
  MemoryNative& operator=(const MemoryNative&) = delete;
};

}  // namespace residency_probe
