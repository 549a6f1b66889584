/*
 * Collects the audio sources of one frame, at most one per identifier, within a fixed capacity.
 * set_source validates a source, then replaces or appends it. publish puts the held sources in
 * identifier order and advances the generation, while clear empties the list and leaves the
 * generation alone.
 */
#include "qorv_presentation/audio_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qorv_presentation::audio {

std::string_view message(const AudioFrameError& error) {
  switch (error.kind) {
    case AudioFrameErrorKind::Capacity: return "audio frame is full";
    case AudioFrameErrorKind::DuplicateIdentity: return "audio source identifier is already in the frame";
    case AudioFrameErrorKind::InvalidSource: return "audio source is invalid";
  }
  return "audio source is invalid";
}

namespace {

bool valid_source(const AudioSource& s) {
  if (!std::isfinite(s.gain) || s.gain < 0.0f) return false;
  if (!std::isfinite(s.pitch) || !(s.pitch > 0.0f)) return false;
  if (s.position) {
    for (const float c : *s.position) {
      if (!std::isfinite(c)) return false;
    }
    // A source with a position must have relative at zero; a nonzero value is accepted only
    // without a position.
    if (s.relative != 0) return false;
  }
  if (s.attenuation) {
    const AudioAttenuation& a = *s.attenuation;
    if (!std::isfinite(a.min_distance) || !std::isfinite(a.max_distance) || !std::isfinite(a.rolloff)) return false;
    // Equal distances pass, but a minimum of zero does not.
    if (!(a.min_distance > 0.0f) || a.min_distance > a.max_distance || a.rolloff < 0.0f) return false;
  }
  return true;
}

}  // namespace

AudioFrame::AudioFrame(std::size_t capacity) : sources_(veva_varu::BoundedVec<AudioSource>::with_capacity(capacity)) {}

std::expected<void, AudioFrameError> AudioFrame::set_source(const AudioSource& source) {
  if (!valid_source(source)) return std::unexpected(AudioFrameError{AudioFrameErrorKind::InvalidSource, 0});
  // The search precedes the capacity test, so a full frame still accepts an update to a source it
  // holds.
  for (AudioSource& held : sources_) {
    if (held.id == source.id) {
      held = source;
      return {};
    }
  }
  if (sources_.full()) return std::unexpected(AudioFrameError{AudioFrameErrorKind::Capacity, sources_.capacity()});
  (void)sources_.push(source);
  return {};
}

void AudioFrame::publish() {
  // Identifiers are unique here, so the sorted order does not depend on the order of insertion.
  std::sort(sources_.begin(), sources_.end(),
            [](const AudioSource& a, const AudioSource& b) { return a.id < b.id; });
  // Stops at the largest value instead of wrapping to zero, so the generation never goes
  // backwards.
  if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
}

void AudioFrame::clear() { sources_.clear(); }

}  // namespace qorv_presentation::audio
