#pragma once
// AudioFrame: the sound sources the logic wants playing, keyed by a 64-bit
// identifier and republished every frame; the host reads the published
// sources in identifier order. Capacity fixed by the owner; nothing is
// allocated after construction. Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_presentation/audio_text.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_presentation::audio {

using AudioSourceId = std::uint64_t;

struct AudioAttenuation {
  float min_distance = 1.0f;   // world units, greater than 0
  float max_distance = 100.0f; // at least min_distance
  float rolloff = 1.0f;        // at least 0
};

struct AudioSource {
  std::optional<std::array<float, 3>> position;  // world units; absent: not positioned
  std::optional<AudioAttenuation> attenuation;
  AudioSourceId id = 0;
  AudioAssetLocator asset;
  std::uint64_t generation = 0;  // carried to the host
  float gain = 1.0f;             // at least 0
  float pitch = 1.0f;            // greater than 0
  std::uint8_t state_flag = 0;   // carried to the host
  std::uint8_t looping = 0;      // the voice loops
  std::uint8_t relative = 0;     // plays relative to the listener; clear when positioned
};

enum class AudioFrameErrorKind : std::uint8_t { Capacity, DuplicateIdentity, InvalidSource };

struct AudioFrameError {
  AudioFrameErrorKind kind = AudioFrameErrorKind::InvalidSource;
  std::uint64_t capacity = 0;  // for Capacity: the list's capacity
  bool operator==(const AudioFrameError&) const = default;
};

std::string_view message(const AudioFrameError& error);

class AudioFrame {
 public:
  // A frame holding at most `capacity` sources, generation 0.
  explicit AudioFrame(std::size_t capacity);

  // Inserts the source, or replaces the one with its identifier in place
  // (even in a full frame). InvalidSource for a negative or non-finite gain,
  // a pitch not above 0, a non-finite position, a broken attenuation, or a
  // positioned source played relative to the listener.
  std::expected<void, AudioFrameError> set_source(const AudioSource& source);
  // Ends the frame: sorts the sources by identifier and advances the
  // generation (saturating).
  void publish();
  // Empties the sources, keeping the capacity and the generation.
  void clear();

  const veva_varu::BoundedVec<AudioSource>& sources() const { return sources_; }
  std::uint64_t generation() const { return generation_; }

 private:
  veva_varu::BoundedVec<AudioSource> sources_;
  std::uint64_t generation_ = 0;
};

}  // namespace qorv_presentation::audio
