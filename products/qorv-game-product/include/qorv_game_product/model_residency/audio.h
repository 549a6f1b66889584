#pragma once
// AudioDemand: the client's sounds as residency resources. The sounds are
// declared from the audio catalogue compiled into the client (one
// residency entry per sound, after the model entries), held only while a
// frame names them (five short effects stay resident for immediate
// playback), and switched off as a whole by QORV_AUDIO_DISABLED.
// Main thread only, except for the declaration on the bootstrap worker.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_presentation/audio_text.h"
#include "qorv_residency/resource_session.h"
#include "qorv_residency/resource_spec.h"

namespace qorv_game_product::model_residency {

namespace audio {

// Host resource kind of a game sound, resolved by its locator.
inline constexpr std::uint32_t kSoundSourceKind = 20;
// Format codes: format, buffering and revision bytes, low byte first.
inline constexpr std::uint32_t kWavSingleFormat = 0x010101;
inline constexpr std::uint32_t kMp3QueuedFormat = 0x010202;
// Request priorities.
inline constexpr std::uint8_t kMusicPriority = 192;
inline constexpr std::uint8_t kEffectPriority = 128;
inline constexpr std::uint8_t kAlwaysWantedPriority = 64;
// The largest number of catalogue entries.
inline constexpr std::size_t kMaxAssets = 128;

// The catalogue compiled into the client (UTF-8 JSON), written at build time
// by `audio-catalogue write` from the sound files.
std::span<const std::uint8_t> embedded_catalogue_bytes();
std::string_view embedded_catalogue();

// Whether QORV_AUDIO_DISABLED's value switches audio off: present, valid
// text, not empty, not "0" and not "false" in any letter case.
bool disabled_by(std::optional<std::string_view> value);

// The five effects held resident whether or not a frame names them.
bool always_wanted(std::string_view asset);

}  // namespace audio

// One declared sound.
struct AudioAsset {
  std::optional<qorv_residency::RequestHandle> request;
  std::optional<qorv_residency::LeaseHandle> lease;
  std::uint32_t resource_id = 0;
  std::uint8_t error = 255;  // ResourceError code of a failed request; 255 = none
  bool demanded = false;
  bool always_wanted = false;
};

// Where one sound stands for the host's audio engine: still coming
// (pending), never (unavailable: undeclared, failed, audio off or no audio
// device), or
// resident under its lease.
enum class AudioStanding : std::uint8_t { Pending = 1, Unavailable = 2, Resident = 3 };
struct AudioResidencyState {
  AudioStanding standing = AudioStanding::Pending;
  std::optional<qorv_residency::LeaseHandle> lease;  // with Resident
  bool operator==(const AudioResidencyState&) const = default;
};

// Writes one line of the reconciliation (a failed sound, or no audio
// device); standard error by default.
using ErrorLineSink = std::function<void(std::string_view)>;

class AudioDemand {
 public:
  // No sounds, not disabled: the placeholder until the bootstrap is adopted.
  AudioDemand() = default;

  // Declares the embedded catalogue after `specifications` (the model
  // entries): on success one sound entry per catalogue entry is appended, in
  // catalogue order, with ids after the highest id passed in. Any fault of the
  // catalogue is 7 (InvalidData) and leaves `specifications` unchanged.
  static std::expected<AudioDemand, std::uint8_t> declare(std::vector<qorv_residency::ResourceSpec>& specifications);
  // The same over `catalogue` text, with the switch given.
  static std::expected<AudioDemand, std::uint8_t> declare_from(
      std::string_view catalogue, std::vector<qorv_residency::ResourceSpec>& specifications, bool disabled);

  // Cancels and forgets every request and releases every lease, visiting
  // every sound in key order: 255, or the first failing code.
  std::uint8_t retire(qorv_residency::ResourceSession& session);

  // The per-frame pass: marks the always-wanted sounds and those `sources`
  // name (unknown names are ignored), lets go of the rest, requests, polls
  // and retains what is demanded. A failing session call fails the pass.
  // Without a sound output nothing is demanded (see set_sound_output).
  std::expected<void, qorv_residency::ResourceError> reconcile(
      qorv_residency::ResourceSession& session, std::span<const qorv_presentation::audio::AudioAssetLocator> sources,
      const ErrorLineSink& errors = {});

  // Whether the host has an audio device to play on (true until told): the
  // residency adopting the declaration sets it from the host. Without one no
  // sound is requested, every sound stands unavailable, and the first
  // reconciliation writes one line that the game runs without sound.
  void set_sound_output(bool available) { sound_output_ = available; }
  bool sound_output() const { return sound_output_; }

  // Audio is on, the sound carries no error and holds a lease.
  bool playable(std::string_view asset) const;
  // The standing of `asset`: unavailable when it is not declared, audio is
  // off or its request failed; pending until it holds a lease.
  AudioResidencyState state_of(std::string_view asset) const;

  const std::map<std::string, AudioAsset, std::less<>>& assets() const { return assets_; }
  bool disabled() const { return disabled_; }

 private:
  // Nothing is requested: audio is switched off or there is no device.
  bool silent() const { return disabled_ || !sound_output_; }

  std::map<std::string, AudioAsset, std::less<>> assets_;
  bool disabled_ = false;
  bool sound_output_ = true;
  bool reported_no_output_ = false;
};

}  // namespace qorv_game_product::model_residency
