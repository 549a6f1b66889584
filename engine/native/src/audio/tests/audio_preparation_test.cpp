// Sound preparation from real WAV and MP3 bytes written here: formats,
// budgets (to the byte), cancellation and what a preparation keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qorv_native/audio_preparation.h"

namespace qorv_native {
namespace audio_preparation_test {
namespace {

// Writes the low byte first, as WAV requires, and drops everything above bit 15.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFFu);
  put16(out, v >> 16);
}

// A canonical PCM WAV file of `frames` frames whose sample i is `sample(i)`.
std::vector<std::uint8_t> wav(std::uint32_t channels, std::uint32_t bits, std::uint32_t frames,
                              std::int32_t (*sample)(std::uint32_t)) {
  // Bytes per frame across all channels: 2 channels of 16 bits give 4.
  const std::uint32_t block = channels * bits / 8;
  const std::uint32_t data = frames * block;
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own 8 bytes. What follows is 4 for WAVE, 24 for the fmt chunk and
  // 8 for the data header, which makes 36, plus the samples.
  put32(out, 36 + data);
  for (const char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  put32(out, 16);
  // Format tag 1 is plain PCM.
  put16(out, 1);
  put16(out, channels);
  put32(out, 22050);
  put32(out, 22050 * block);
  put16(out, block);
  put16(out, bits);
  for (const char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  put32(out, data);
  // Counts samples, not frames, so the channels are interleaved: in stereo, even i is left and odd
  // i is right.
  for (std::uint32_t i = 0; i < frames * channels; ++i) {
    const std::int32_t v = sample(i);
    for (std::uint32_t byte = 0; byte < bits / 8; ++byte) out.push_back(static_cast<std::uint8_t>(v >> (8 * byte)));
  }
  return out;
}

// Stays within -30000 to 29999, which fits 16 bits. Sample 997, for example, is 6979 - 30000 =
// -23021.
std::int32_t ramp16(std::uint32_t i) { return static_cast<std::int32_t>(i * 7 % 60000) - 30000; }
// Puts i in the upper 16 bits above a nonzero low byte, so a conversion to 16 bits must give back
// i: sample 211 is 0xD356 and becomes 0xD3, which is 211.
std::int32_t ramp24(std::uint32_t i) { return (static_cast<std::int32_t>(i) << 8) | 0x56; }

// Silent MPEG-1 layer III frames, mono, 128 kbit/s at 44,100 Hz: a header
// and zero side information decode to 1,152 zero samples each.
std::vector<std::uint8_t> silent_mp3(int frames) {
  std::vector<std::uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    const std::size_t start = out.size();
    out.insert(out.end(), {0xFF, 0xFB, 0x90, 0xC0});
    // A frame takes 144 * 128000 / 44100 bytes, rounded down to 417 without padding. The resize
    // fills the rest after the 4 header bytes with zeros.
    out.resize(start + 417, 0);
  }
  return out;
}

// On a refusal the preparation is null and the view stays all zero. On success the caller must
// destroy the preparation, and should do so only after reading the samples through the view.
struct Made {
  std::uint32_t status;
  AudioPreparation* preparation;
  AudioPreparationView view;
};

Made prepare(const std::vector<std::uint8_t>& bytes, std::uint32_t format, std::uint64_t budget,
             AudioCancelFunction cancel = nullptr, void* user = nullptr) {
  Made made{};
  made.status = audioPreparationCreate(bytes.data(), bytes.size(), format, budget, cancel, user, &made.preparation);
  if (made.preparation != nullptr) {
    EXPECT_EQ(viewAudioPreparation(made.preparation, &made.view), 0u);
  }
  return made;
}

constexpr std::uint64_t kHeader = kAudioBlockHeaderBytes;

TEST(AudioPreparation, WavFormatsAndBudgets) {
  const auto stereo = wav(2, 16, 5000, ramp16);
  const std::uint64_t pcm = 5000 * 2 * 2;
  // The most held at one time: the record, the decoder state and the PCM, the last two each behind
  // a block header. For this file the PCM is 5000 * 2 * 2 = 20000 bytes.
  const std::uint64_t peak = kAudioPreparationRecordBytes + kWavDecoderStateBytes + kHeader + pcm + kHeader;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint64_t budget;
    std::uint32_t status;
  };
  // Status 2 is a budget too small and status 1 is input that cannot be used. The pair peak - 1
  // and peak pins the budget check to the byte.
  const std::vector<Case> cases = {
      {"103 bytes of budget", stereo, 103, 2},
      {"the decoder state but not the PCM", stereo, peak - 1, 2},
      {"exactly the peak", stereo, peak, 0},
      {"8-bit samples", wav(1, 8, 100, ramp16), 1 << 20, 1},
      {"three channels", wav(3, 16, 100, ramp16), 1 << 20, 1},
      {"no frames", wav(1, 16, 0, ramp16), 1 << 20, 1},
      {"not a WAV file", std::vector<std::uint8_t>(300, 7), 1 << 20, 1},
  };
  for (const Case& c : cases) {
    Made made = prepare(c.bytes, kAudioFormatWav, c.budget);
    EXPECT_EQ(made.status, c.status) << c.what;
    EXPECT_EQ(made.preparation != nullptr, c.status == 0) << c.what;
    // Also runs for the refused cases, where the pointer is null.
    destroyAudioPreparation(made.preparation);
  }

  Made made = prepare(stereo, kAudioFormatWav, 1 << 20);
  ASSERT_EQ(made.status, 0u);
  EXPECT_EQ(made.view.channels, 2u);
  EXPECT_EQ(made.view.sampleRate, 22050u);
  ASSERT_EQ(made.view.sampleCount, 10000u);
  // The odd step makes the checked samples alternate between the left and right channels.
  for (std::uint32_t i = 0; i < 10000; i += 997) EXPECT_EQ(made.view.samples[i], ramp16(i)) << i;
  // The decoder state and its header are gone by now, while peakBytes still remembers them.
  EXPECT_EQ(made.view.bytesInUse, kAudioPreparationRecordBytes + pcm + kHeader) << "only the PCM stays";
  EXPECT_EQ(made.view.peakBytes, peak);
  destroyAudioPreparation(made.preparation);
}

TEST(AudioPreparation, TwentyFourBitMonoBecomesSixteenBit) {
  Made made = prepare(wav(1, 24, 3000, ramp24), kAudioFormatWav, 1 << 20);
  ASSERT_EQ(made.status, 0u);
  ASSERT_EQ(made.view.sampleCount, 3000u);
  EXPECT_EQ(made.view.channels, 1u);
  for (std::uint32_t i = 0; i < 3000; i += 211) EXPECT_EQ(made.view.samples[i], static_cast<std::int16_t>(i)) << i;
  destroyAudioPreparation(made.preparation);
}

TEST(AudioPreparation, Mp3DecodesThroughTheFeed) {
  const auto bytes = silent_mp3(40);
  Made made = prepare(bytes, kAudioFormatMp3, 1 << 22);
  ASSERT_EQ(made.status, 0u);
  EXPECT_EQ(made.view.channels, 1u);
  EXPECT_EQ(made.view.sampleRate, 44100u);
  EXPECT_GT(made.view.sampleCount, 0u);
  // The exact number of frames is left open; what matters is that whole frames of 1152 samples
  // come out.
  EXPECT_EQ(made.view.sampleCount % 1152, 0u);
  for (std::uint64_t i = 0; i < made.view.sampleCount; ++i) ASSERT_EQ(made.view.samples[i], 0) << i;
  EXPECT_GE(made.view.peakBytes, kAudioPreparationRecordBytes + kMp3DecoderStateBytes + kHeader);
  destroyAudioPreparation(made.preparation);

  // MP3 decoding needs a scratch block on top of the decoder state, so a budget that ends at the
  // state's header is refused.
  EXPECT_EQ(prepare(bytes, kAudioFormatMp3, kAudioPreparationRecordBytes + kMp3DecoderStateBytes + kHeader).status,
            2u)
      << "the decoder state fits, the scratch block does not";
  EXPECT_EQ(prepare(std::vector<std::uint8_t>(5000, 0), kAudioFormatMp3, 1 << 22).status, 1u) << "no frames at all";
}

int cancel_after(void* user) {
  auto* calls = static_cast<int*>(user);
  // The count is the number of calls let through: 0 cancels on the first call, 6 on the seventh.
  return --*calls < 0 ? 1 : 0;
}

TEST(AudioPreparation, CancellationAndArguments) {
  const auto mp3 = silent_mp3(200);
  int calls = 0;
  EXPECT_EQ(prepare(mp3, kAudioFormatMp3, 1 << 24, &cancel_after, &calls).status, 3u) << "cancelled at once";
  // Set again because the counter is already at -1, and would otherwise cancel on the first call
  // once more.
  calls = 6;
  Made made = prepare(mp3, kAudioFormatMp3, 1 << 24, &cancel_after, &calls);
  EXPECT_EQ(made.status, 3u) << "cancelled between blocks";
  EXPECT_EQ(made.preparation, nullptr);
  // The WAV path has to ask at least four times over 20000 frames for this to be cancelled.
  calls = 3;
  EXPECT_EQ(prepare(wav(2, 16, 20000, ramp16), kAudioFormatWav, 1 << 24, &cancel_after, &calls).status, 3u);

  // A non-null value that is never dereferenced, so finding null afterwards proves that a refused
  // call clears the output.
  AudioPreparation* out = reinterpret_cast<AudioPreparation*>(8);
  const std::uint8_t byte = 0;
  // Three bad arguments in turn: an unknown format 3, an empty input and no place to put the
  // result.
  EXPECT_EQ(audioPreparationCreate(&byte, 1, 3, 1 << 20, nullptr, nullptr, &out), 1u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(audioPreparationCreate(&byte, 0, 1, 1 << 20, nullptr, nullptr, &out), 1u);
  EXPECT_EQ(audioPreparationCreate(&byte, 1, 1, 1 << 20, nullptr, nullptr, nullptr), 1u);
  const auto* table = qorvAudioPreparationApiV1();
  EXPECT_EQ(table->version, 1u);
  EXPECT_EQ(table->size, 32u);
  EXPECT_EQ(table->create, &audioPreparationCreate);
}

}  // namespace
}  // namespace audio_preparation_test
}  // namespace qorv_native
