// Arbitrary bytes as the audio records a host hands the product: the first
// byte picks the playback, residency or profile callback, the rest fills its
// record (header included) over a fixed audio frame of two sources. Each
// callback answers 0 or 1, reports a playback only for a record that names a
// current source exactly, and writes a residency state of pending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qorv_entry_abi/presentation_callbacks.h"
#include "qorv_entry_abi/presentation_records.h"

namespace {

namespace pc = qorv_entry_abi::presentation_callbacks;
namespace r = qorv_entry_abi::records;
namespace qa = qorv_presentation::audio;

struct Presenter final : qorv_entry_abi::ProductPresentation {
  qa::AudioFrame audio{2};
  std::uint32_t played = 0;
  Presenter() {
    qa::AudioSource a;
    a.id = 3;
    a.generation = 9;
    a.asset = *qa::AudioAssetLocator::try_new("audio/a.wav");
    (void)audio.set_source(a);
    qa::AudioSource b = a;
    b.id = 8;
    b.asset = *qa::AudioAssetLocator::try_new("audio/b.mp3");
    (void)audio.set_source(b);
    audio.publish();
  }
  const qorv_presentation::PresentationFrame* published_presentation() const override { return nullptr; }
  const qa::AudioFrame* published_audio() const override { return &audio; }
  std::optional<qorv_entry_abi::AudioProfile> audio_profile(std::string_view locator) override {
    if (locator.size() % 2 == 0) return std::nullopt;
    return qorv_entry_abi::AudioProfile{{1, 0, 1}, static_cast<float>(locator.size()) / 20.0f, "tag"};
  }
  void audio_playback(const qa::AudioSource&, std::uint32_t event) override {
    if (event > 2) std::abort();
    ++played;
  }
};

template <typename Record>
void fill(Record* record, const std::uint8_t* data, std::size_t size) {
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  std::memcpy(static_cast<void*>(record), data, size < sizeof(Record) ? size : sizeof(Record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Presenter presenter;
  const std::uint8_t which = data[0] % 3;
  ++data;
  --size;
  std::uint32_t status = 0;
  if (which == 0) {
    r::AudioPlaybackRecord record;
    fill(&record, data, size);
    const std::uint32_t before = presenter.played;
    status = pc::audio_playback(&presenter, &record);
    if ((status == 0) != (presenter.played == before + 1)) std::abort();
  } else if (which == 1) {
    r::AudioResidencyRecord record;
    fill(&record, data, size);
    void* out = reinterpret_cast<void*>(1);
    status = pc::audio_residency(&presenter, nullptr, &record, size % 2 == 0 ? &record : nullptr,
                                 size % 2 == 0 ? &out : nullptr);
    if (status == 0 && (record.state != 1 || record.residentValue != 0)) std::abort();
  } else {
    r::AudioProfileRecord record;
    fill(&record, data, size);
    status = pc::audio_profile(&presenter, &record);
    if (status == 0 && (record.level < 0.0f || record.level > 10.0f || record.tagLength != 3)) std::abort();
  }
  if (status > 1) std::abort();
  return 0;
}
