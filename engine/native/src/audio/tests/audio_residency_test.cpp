// Sounds made resident end to end: a residency session with its preparation
// workers decodes WAV and MP3 bytes written here through the real audio
// preparation table and promotes them into OpenAL buffers (OpenAL Soft's
// null back end) through the real promotion table; a resident-audio record
// keeps the sound pinned until its last release.
#include <gtest/gtest.h>

#include <AL/alc.h>

#include <thread>

#include "native_fakes.h"
#include "qorv_entry_abi/native_residency.h"
#include "qorv_native/audio_promotion.h"
#include "residency_fixtures.h"

namespace qorv_native {
namespace audio_residency_test {
namespace {

using namespace residency_fixtures;
namespace rs = qorv_entry_abi::residency;

// A 44-byte header and then mono 16-bit PCM at 22,050 Hz. For 30,000 frames the data chunk is
// 60,000 bytes, the RIFF size field 60,036 (everything after that field) and the whole file
// 60,044.
std::string wav_bytes(std::uint32_t frames) {
  std::string out = "RIFF";
  // Appends the low n bytes of v, least significant first, as RIFF requires: 22050 is 0x5622 and
  // goes out as 22 56 00 00.
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(36 + frames * 2, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(22050, 4);
  put(44100, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(frames * 2, 4);
  // Only the low 16 bits are kept, so the ramp wraps: frame 13,108 would be 65,540 and is written
  // as 4.
  for (std::uint32_t i = 0; i < frames; ++i) put(i * 5, 2);
  return out;
}

// Each frame is an MPEG-1 Layer III header (128 kbit/s, 44.1 kHz, mono, no padding) followed by
// zeros. The length follows from the header: 144 * 128000 / 44100 rounds down to 417 bytes.
// Changing the header bytes means changing the length as well, or the decoder will not find the
// next frame.
std::string mp3_bytes(int frames) {
  std::string out;
  for (int f = 0; f < frames; ++f) {
    std::string frame(417, '\0');
    frame[0] = static_cast<char>(0xFF);
    frame[1] = static_cast<char>(0xFB);
    frame[2] = static_cast<char>(0x90);
    frame[3] = static_cast<char>(0xC0);
    out += frame;
  }
  return out;
}

// Takes the raw fixture entry and replaces its kind and format. The format has to suit the
// content, as nothing here derives one from the other.
ResourceSpec sound(std::uint32_t value, const std::string& content, std::uint32_t format) {
  ResourceSpec entry = raw(value, content, 4 << 20, 1 << 20);
  entry.kind = qorv_residency::resource_kind::kSound;
  entry.format = format;
  return entry;
}


TEST(AudioResidency, WavAndMp3BecomeResidentAndStayPinnedWhileHeld) {
  setenv("ALSOFT_DRIVERS", "null", 1);
  ALCdevice* alc = alcOpenDevice(nullptr);
  ASSERT_NE(alc, nullptr);
  ALCcontext* context = alcCreateContext(alc, nullptr);
  ASSERT_TRUE(alcMakeContextCurrent(context));
  AudioPromotionDevice* audio_device = createAudioPromotionDeviceForContext(context);
  ASSERT_NE(audio_device, nullptr);
  {
    // The model side is faked; the audio tables installed below are the real ones. The enclosing
    // block makes the session and host go away before the OpenAL context is destroyed.
    native_fakes::ModelPreparationTable preparation;
    native_fakes::PromotionTable model_table(false);
    native_fakes::Device model_device;
    auto device = std::make_shared<rs::PromotionDevice>(&model_device, rs::PromotionTable::from(model_table.bytes.data()));
    ResidencyLimits l = limits(1 << 26, 16, 2, 1 << 24);
    l.promotion_bytes_per_frame = 1 << 20;
    l.promotion_nanoseconds_per_frame = 1'000'000'000;
    auto host = rs::NativeResidency::create(preparation.copy(), std::move(device), 4096, 1024, l).value();
    ASSERT_TRUE(host->install_audio_preparation(rs::AudioPreparationTable::from(qorvAudioPreparationApiV1())));
    ASSERT_TRUE(host->install_audio_promotion(
        rs::NativeAudioPromotion::from_raw(qorvAudioPromotionApiV1(), audio_device, 1 << 20).value()));
    const std::string wav = wav_bytes(30000);
    const std::string mp3 = mp3_bytes(30);
    // The grant source and the manifest are tied together by number: the file stored under
    // locator_of(1) serves the entry made by sound(1, ...).
    TableGrantSource source;
    source.files[locator_of(1)] = wav;
    source.files[locator_of(2)] = mp3;
    auto session = host->open(source, manifest({sound(1, wav, 0x010101), sound(2, mp3, 0x010202)}), l, {}).value();
    const auto first = session->request(id(1), {}).value();
    const auto second = session->request(id(2), {}).value();
    std::uint64_t now = 1'000'000;
    std::uint64_t frame = 0;
    // Failed counts as settled too, so a failure ends the loop at once and the asserts below print
    // its details.
    auto settled = [&](const qorv_residency::RequestHandle& h) {
      const auto s = session->poll(h)->state;
      return s == ResidencyState::Resident || s == ResidencyState::Failed;
    };
    // The host sees a made-up clock that moves 1 ms a round and a frame number that rises each
    // time. The real sleep gives the preparation threads time to decode, and the round limit stops
    // a stuck request from hanging the test.
    for (int round = 0; round < 20000 && !(settled(first) && settled(second)); ++round) {
      now += 1'000'000;
      ASSERT_TRUE(host->advance(now, ++frame));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(session->poll(first)->state, ResidencyState::Resident) << debug_string(*session->poll(first));
    ASSERT_EQ(session->poll(second)->state, ResidencyState::Resident) << debug_string(*session->poll(second));

    // The lease supplies the key for the pin, and the pin is moved into the factory that makes the
    // record. The lease is then released and the request forgotten, leaving the record as the
    // sound's holder.
    const auto lease = session->retain(second).value();
    const rs::ResidencyKey key{lease.scope, lease.slot, lease.generation};
    auto pinned = host->pin_adapter(key, kResidentAudioResourcesBytes);
    ASSERT_TRUE(pinned);
    const auto made = rs::NativeAudioResourcesFactory::create(qorvResidentAudioApiV1(), kResidentAudioResourcesBytes,
                                                              std::move(*pinned));
    ASSERT_TRUE(made) << qorv_residency::name(made.error());
    auto* resources = static_cast<ResidentAudioResources*>(*made);
    ASSERT_TRUE(session->release(lease));
    ASSERT_TRUE(session->forget(second));
    // Still 1 after the lease and request are gone, so the record does not depend on either of
    // them.
    EXPECT_EQ(rs::render::live_graph_records(), 1u);
    releaseResidentAudio(resources);
    EXPECT_EQ(rs::render::live_graph_records(), 0u) << "the one release let the pin go";
    session.reset();
    host.reset();
  }
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(alc);
}

}  // namespace
}  // namespace audio_residency_test
}  // namespace qorv_native
