#pragma once
// Sound preparation on the residency workers: WAV (16- or 24-bit PCM, read
// through libsndfile's virtual I/O from memory) and MP3 (libmpg123's feed
// interface) decoded into 16-bit interleaved PCM under a byte budget. Every
// block a preparation holds is charged at its size plus a 32-byte header,
// the record itself at 104 bytes, and the decoder's own working state at a
// fixed size (400 bytes for WAV, 32,376 for MP3) since the libraries allocate
// it themselves. Any thread; one preparation is used by one thread at a time.
#include <cstdint>

namespace qorv_native {

struct AudioPreparation;

// The prepared PCM as viewPreparation writes it.
struct AudioPreparationView {
  const std::int16_t* samples = nullptr;
  std::uint64_t sampleCount = 0;  // interleaved: frames x channels
  std::uint32_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t bytesInUse = 0;
  std::uint64_t peakBytes = 0;
};
static_assert(sizeof(AudioPreparationView) == 40);

inline constexpr std::uint64_t kAudioPreparationRecordBytes = 104;
inline constexpr std::uint64_t kAudioBlockHeaderBytes = 32;
inline constexpr std::uint64_t kWavDecoderStateBytes = 400;
inline constexpr std::uint64_t kMp3DecoderStateBytes = 32376;
inline constexpr std::uint32_t kAudioFormatWav = 1;
inline constexpr std::uint32_t kAudioFormatMp3 = 2;

using AudioCancelFunction = int (*)(void* userData);

// 0 prepared; 1 invalid arguments or undecodable data; 2 over the budget or
// out of memory; 3 cancelled. `out` gets the preparation on 0, else null.
std::uint32_t audioPreparationCreate(const std::uint8_t* bytes, std::uint64_t length, std::uint32_t format,
                                     std::uint64_t budget, AudioCancelFunction cancel, void* userData,
                                     AudioPreparation** out);
// 0, or 1 for a null argument.
std::uint32_t viewAudioPreparation(const AudioPreparation* preparation, AudioPreparationView* out);
void destroyAudioPreparation(AudioPreparation* preparation);

// The table the desktop residency lends: {u32 1, u32 32, create, view,
// destroy}.
struct AudioPreparationApiV1 {
  std::uint32_t version = 1;
  std::uint32_t size = 32;
  std::uint32_t (*create)(const std::uint8_t*, std::uint64_t, std::uint32_t, std::uint64_t, AudioCancelFunction,
                          void*, AudioPreparation**) = nullptr;
  std::uint32_t (*view)(const AudioPreparation*, AudioPreparationView*) = nullptr;
  void (*destroy)(AudioPreparation*) = nullptr;
};
static_assert(sizeof(AudioPreparationApiV1) == 32);

}  // namespace qorv_native

extern "C" const qorv_native::AudioPreparationApiV1* qorvAudioPreparationApiV1();
