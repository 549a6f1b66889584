// Sound promotion into real OpenAL buffers on OpenAL Soft's null back end:
// chunking, step allowances, views, resident records and their owner.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdlib>
#include <vector>

#include "qorv_native/audio_promotion.h"

namespace qorv_native {
namespace audio_promotion_test {
namespace {

// An OpenAL Soft null device with its context current.
class Promotion : public testing::Test {
 protected:
  void SetUp() override {
    // OpenAL Soft picks its back end when it first starts up, so the variable has to be set before
    // the first alc call.
    setenv("ALSOFT_DRIVERS", "null", 1);
    alc_device_ = alcOpenDevice(nullptr);
    ASSERT_NE(alc_device_, nullptr);
    context_ = alcCreateContext(alc_device_, nullptr);
    ASSERT_NE(context_, nullptr);
    ASSERT_TRUE(alcMakeContextCurrent(context_));
    device_ = createAudioPromotionDeviceForContext(context_);
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    // Undone from the inside out: the promotion device goes while its context is still current,
    // then the context, then the ALC device, because alcCloseDevice refuses a device that still
    // has contexts. The null checks matter because gtest runs TearDown even when an ASSERT in
    // SetUp failed.
    audioPromotionReleaseDevice(device_);
    alcMakeContextCurrent(nullptr);
    if (context_ != nullptr) alcDestroyContext(context_);
    if (alc_device_ != nullptr) alcCloseDevice(alc_device_);
  }
  // The returned view points into samples_, so it is good only until the next call or the end of
  // the test. Samples are counted across all channels: view_of(2, 1000000) gives 500,000 samples,
  // which is 250,000 stereo frames.
  AudioPreparationView view_of(std::uint32_t channels, std::uint64_t bytes) {
    samples_.assign(bytes / 2, 0);
    for (std::size_t i = 0; i < samples_.size(); ++i) samples_[i] = static_cast<std::int16_t>(i);
    return {samples_.data(), samples_.size(), channels, 22050, bytes + 104, bytes + 104};
  }
  // Steps until complete; the bytes of every step.
  std::vector<std::uint64_t> run(AudioPromotion* promotion, std::uint64_t allowance) {
    std::vector<std::uint64_t> chunks;
    // Status 1 means more is left and 0 means complete. The bytes are recorded before the break,
    // so the final chunk is in the list too. The bound ends the loop if a promotion never
    // completes.
    for (int i = 0; i < 100; ++i) {
      std::uint64_t uploaded = 0;
      const std::uint32_t status = audioPromotionStep(device_, promotion, allowance, &uploaded);
      EXPECT_TRUE(status == 0 || status == 1) << status;
      chunks.push_back(uploaded);
      if (status == 0) break;
    }
    return chunks;
  }

  ALCdevice* alc_device_ = nullptr;
  ALCcontext* context_ = nullptr;
  AudioPromotionDevice* device_ = nullptr;
  std::vector<std::int16_t> samples_;
};

TEST_F(Promotion, QueuedChunksOfAtMost256KiB) {
  const AudioPreparationView view = view_of(2, 1000000);
  AudioPromotion* promotion = nullptr;
  // The step of 1 MiB is above the 256 KiB cap, so the cap sets the chunk size: three chunks of
  // 262,144 bytes make 786,432, and 213,568 remain. The record budget is 56 bytes plus 4 for each
  // of the four chunks.
  ASSERT_EQ(audioPromotionBegin(device_, &view, 2, 1000000, 56 + 16, 1 << 20, &promotion), 0u);
  AudioPromotionView buffers;
  EXPECT_EQ(audioPromotionView(device_, promotion, &buffers), 3u) << "not complete yet";
  EXPECT_EQ(run(promotion, 1 << 20), (std::vector<std::uint64_t>{262144, 262144, 262144, 213568}));
  ASSERT_EQ(audioPromotionView(device_, promotion, &buffers), 0u);
  EXPECT_EQ(buffers.count, 4u);
  EXPECT_EQ(buffers.mode, 2u);
  ALint size = 0;
  // Asks OpenAL itself for the size of the last buffer, which must hold just the remainder.
  alGetBufferi(buffers.buffers[3], AL_SIZE, &size);
  EXPECT_EQ(size, 213568);
  audioPromotionDestroy(device_, promotion);
}

TEST_F(Promotion, BeginRefusals) {
  struct Case {
    const char* what;
    std::uint32_t channels;
    std::uint64_t bytes;
    std::uint32_t mode;
    std::uint64_t resident;
    std::uint64_t record;
    std::uint64_t step;
    std::uint32_t status;
  };
  // Budgets that are too small give 5 and malformed requests give 3. Mode 1 needs the whole sound
  // within one step, so 4000 bytes fail at 3999. Mode 2 splits: 4000 bytes at 1000 a step are four
  // chunks, needing 56 + 16 = 72 record bytes, so 71 is refused. A stereo 16-bit frame is 4 bytes,
  // so a step of 3 cannot hold one, and 4002 bytes are 2001 samples, which do not pair up.
  const std::vector<Case> cases = {
      {"one buffer wider than the step", 1, 4000, 1, 4000, 56 + 4, 3999, 5},
      {"one buffer within the step", 1, 4000, 1, 4000, 56 + 4, 4000, 0},
      {"a resident budget below the PCM", 1, 4000, 1, 3999, 56 + 4, 8000, 5},
      {"a step below one frame", 2, 4000, 2, 4000, 1000, 3, 5},
      {"a record budget below the chunk list", 1, 4000, 2, 4000, 56 + 4 * 4 - 1, 1000, 5},
      {"the chunk list exactly", 1, 4000, 2, 4000, 56 + 4 * 4, 1000, 0},
      {"mode 3", 1, 4000, 3, 4000, 1000, 1000, 3},
      {"an odd sample count in stereo", 2, 4002, 2, 8000, 1000, 1000, 3},
  };
  for (const Case& c : cases) {
    const AudioPreparationView view = view_of(c.channels, c.bytes);
    AudioPromotion* promotion = nullptr;
    EXPECT_EQ(audioPromotionBegin(device_, &view, c.mode, c.resident, c.record, c.step, &promotion), c.status)
        << c.what;
    // The handle must be set exactly when begin succeeds, so for the refused rows the destroy
    // below is given null.
    EXPECT_EQ(promotion != nullptr, c.status == 0) << c.what;
    audioPromotionDestroy(device_, promotion);
  }
  alcMakeContextCurrent(nullptr);
  const AudioPreparationView view = view_of(1, 4000);
  AudioPromotion* promotion = nullptr;
  EXPECT_EQ(audioPromotionBegin(device_, &view, 1, 4000, 1000, 4000, &promotion), 4u) << "no current context";
  // Made current again so that TearDown releases the promotion device with its context in place.
  alcMakeContextCurrent(context_);
}

TEST_F(Promotion, StepsWaitForTheirAllowanceAndStopWhenCancelled) {
  const AudioPreparationView view = view_of(1, 3000);
  AudioPromotion* promotion = nullptr;
  ASSERT_EQ(audioPromotionBegin(device_, &view, 2, 3000, 1000, 1000, &promotion), 0u);
  // Starts at a value no step here would report, so the 0 checked below shows that the step wrote
  // the count even though it uploaded nothing.
  std::uint64_t uploaded = 7;
  // The chunks are 1000 bytes each, and an allowance of 999 does not upload part of one: the step
  // returns 1 and the same chunk is still next.
  EXPECT_EQ(audioPromotionStep(device_, promotion, 999, &uploaded), 1u);
  EXPECT_EQ(uploaded, 0u) << "nothing done below the next chunk";
  EXPECT_EQ(audioPromotionStep(device_, promotion, 1000, &uploaded), 1u);
  EXPECT_EQ(uploaded, 1000u);
  EXPECT_EQ(audioPromotionCancel(device_, promotion), 0u);
  // Two of the three chunks are still to come, but after a cancel both stepping and viewing are
  // refused with 3.
  EXPECT_EQ(audioPromotionStep(device_, promotion, 1000, &uploaded), 3u);
  AudioPromotionView buffers;
  EXPECT_EQ(audioPromotionView(device_, promotion, &buffers), 3u);
  audioPromotionDestroy(device_, promotion);
}

int owner_retains = 0;
int owner_releases = 0;
void owner_retain(void*) { ++owner_retains; }
void owner_release(void*) { ++owner_releases; }

TEST_F(Promotion, ResidentRecordsReleaseTheirOwnerOnce) {
  const AudioPreparationView view = view_of(1, 3000);
  AudioPromotion* one = nullptr;
  ASSERT_EQ(audioPromotionBegin(device_, &view, 1, 3000, 1000, 8000, &one), 0u);
  run(one, 8000);
  int owner = 0;
  ResidentAudioResources* resources = nullptr;
  // Two refusals with different codes: 55 is one byte short of the record size and gives 2, while
  // a null owner gives 3. The counters must not have moved after either.
  EXPECT_EQ(residentAudioCreate(device_, one, 55, &owner, owner_retain, owner_release, &resources), 2u);
  EXPECT_EQ(residentAudioCreate(device_, one, 56, nullptr, owner_retain, owner_release, &resources), 3u);
  EXPECT_EQ(owner_retains, 0) << "a refused creation calls no owner function";
  ASSERT_EQ(residentAudioCreate(device_, one, 56, &owner, owner_retain, owner_release, &resources), 0u);
  EXPECT_EQ(owner_retains, 1);
  // Creation left one reference and this adds a second, so the first release below must not reach
  // the owner and the second must, once.
  EXPECT_EQ(retainResidentAudio(resources), 0u);
  releaseResidentAudio(resources);
  EXPECT_EQ(owner_releases, 0);
  releaseResidentAudio(resources);
  EXPECT_EQ(owner_releases, 1);
  audioPromotionDestroy(device_, one);

  AudioPromotion* unfinished = nullptr;
  ASSERT_EQ(audioPromotionBegin(device_, &view, 2, 3000, 1000, 1000, &unfinished), 0u);
  std::uint64_t uploaded = 0;
  // Uploads one chunk of three, so the promotion is valid but incomplete, and a record cannot be
  // made from it yet.
  audioPromotionStep(device_, unfinished, 1000, &uploaded);
  EXPECT_EQ(residentAudioCreate(device_, unfinished, 56, &owner, owner_retain, owner_release, &resources), 3u);
  audioPromotionDestroy(device_, unfinished);

  const auto* table = static_cast<const std::uint32_t*>(qorvResidentAudioApiV1());
  EXPECT_EQ(table[0], 1u);
  EXPECT_EQ(table[1], 40u);
  // This is the size the creations above had to pass.
  EXPECT_EQ(residentAudioAllocationBytes(), 56u);
}

}  // namespace
}  // namespace audio_promotion_test
}  // namespace qorv_native
