// The audio-frame reconciler. The cues arrive sorted by source id; the
// voices sit unsorted in the first n slots, a vanished one replaced by the
// last. OpenAL is touched only for values that changed.
#include "qorv_native/application_audio.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "qorv_native/audio_frame_records.h"
#include "qorv_native/audio_promotion.h"
#include "qorv_native/sounds.h"

namespace qorv_native {

namespace {

// One slot per source id. The applied flags say whether the cached value next to them has reached
// the current sound. Assigning a fresh LiveVoice clears them, so a newly loaded sound gets its
// gain, pitch and attenuation set again even when the cue's numbers did not change.
struct LiveVoice {
  std::uint64_t sourceId = 0;
  std::uint64_t generation = 0;
  char asset[257] = {};
  std::uint32_t assetLength = 0;
  // Owned by the slot: whoever overwrites or drops this pointer must destroy the sound first, as
  // clear_voice and the sweep in applicationAudioCapture do.
  PlayableSound* sound = nullptr;
  // Survives suspend, so a cue that waits several frames does not ask the profile callback again
  // while its asset name stays the same.
  AudioCueProfile profile{};
  bool profileValid = false;
  bool gainApplied = false;
  bool pitchApplied = false;
  bool positionApplied = false;
  bool attenuationApplied = false;
  float gain = 0.0f;
  float pitch = 0.0f;
  float position[3] = {};
  float attenuation[3] = {};
  std::uint32_t looping = 0;
  std::uint32_t relative = 0;
  // Records that the cue's play request was carried out, not that OpenAL is still sounding. A
  // one-shot that has run out keeps this true, which stops it from being restarted every frame.
  bool playing = false;
  // Reported as playback state 1; apply_parameters clears it once a sound is in place.
  bool waiting = false;
  // Compared with the residency status each frame; a mismatch reloads the sound from the other
  // kind of storage.
  bool residentBacked = false;
};

}  // namespace

// Owns both arrays, which are allocated once at full capacity and not moved, so a LiveVoice
// pointer stays usable while one cue is being processed.
struct ApplicationAudio {
  AudioFrameView view{};  // first: the frame callback fills it
  AudioCue* cues = nullptr;
  LiveVoice* voices = nullptr;
  std::uint32_t voiceCount = 0;
  bool performance = false;
};

namespace {

constexpr std::uint32_t kFrameVersion = 1;
constexpr std::uint32_t kFrameSize = 40;

std::string_view cue_name(const AudioCue& cue) { return {cue.assetName, cue.assetNameLength}; }
std::string_view voice_name(const LiveVoice& voice) { return {voice.asset, voice.assetLength}; }

bool flag(std::uint32_t value) { return value <= 1; }

// Compares bit patterns, so 0.0 and -0.0 count as different; the cost is one extra setter call.
bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// A path under assets/: relative, no NUL or backslash, no empty, "." or
// ".." segment.
bool valid_asset_name(std::string_view name) {
  // The leading slash is refused here; the loop below handles the rest. For "a/" the second pass
  // starts at 2, equal to the size, finds an empty segment and refuses the name, which is why the
  // loop condition is <= and not <.
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// Checks a cue before anything reads its name or hands its numbers to OpenAL. Source id 0 is
// refused, and one bad cue makes applicationAudioCapture reject the whole frame.
bool valid_cue(const AudioCue& cue) {
  // The length bound must come before cue_name and the later copies: 256 characters still leave a
  // terminating zero in LiveVoice::asset, which has 257.
  if (cue.sourceId == 0 || cue.assetNameLength < 1 || cue.assetNameLength > 256) return false;
  if (!flag(cue.playing) || !flag(cue.looping) || !flag(cue.relative) || !flag(cue.hasPosition) ||
      !flag(cue.hasAttenuation)) {
    return false;
  }
  // A listener-relative cue may not carry a position, so apply_parameters can treat the two cases
  // separately.
  if (cue.hasPosition == 1 && cue.relative != 0) return false;
  if (!std::isfinite(cue.gain) || cue.gain < 0.0f) return false;
  if (!std::isfinite(cue.pitch) || !(cue.pitch > 0.0f)) return false;
  if (cue.hasPosition == 1 &&
      !(std::isfinite(cue.position[0]) && std::isfinite(cue.position[1]) && std::isfinite(cue.position[2]))) {
    return false;
  }
  if (cue.hasAttenuation == 1) {
    if (!std::isfinite(cue.referenceDistance) || !(cue.referenceDistance > 0.0f)) return false;
    // Equal distances are allowed; a maximum below the reference is not.
    if (!std::isfinite(cue.maximumDistance) || cue.maximumDistance < cue.referenceDistance) return false;
    if (!std::isfinite(cue.rolloffFactor) || cue.rolloffFactor < 0.0f) return false;
  }
  return valid_asset_name(cue_name(cue));
}

// The callback table as the reconciler sees it.
struct Callbacks {
  void* application = nullptr;
  const AudioCallbackTable* table = nullptr;
  std::uint32_t size = 0;
  // The table grows by one 8-byte entry at a time: 16 covers the frame callback, 24 adds profile,
  // 32 residency and 40 playback. A size between these, such as 28, would end inside an entry and
  // is refused, while anything from 40 up is accepted so that entries can be appended.
  bool usable() const {
    return size == 16 || size == 24 || size == 32 || size >= 40;
  }
};

bool tag_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Fills `out` only on success. The callback receives a record prefilled with the cue's asset name
// and may change the settings, but must hand the version, size and name back untouched.
bool fetch_profile(const Callbacks& callbacks, const AudioCue& cue, AudioCueProfile* out) {
  if (!callbacks.usable()) return false;
  AudioCueProfile profile{};
  profile.version = 1;
  profile.size = sizeof(AudioCueProfile);
  profile.assetNameLength = cue.assetNameLength;
  std::memcpy(profile.assetName, cue.assetName, cue.assetNameLength);
  // A table too short for the entry, or one with a null entry, gives the default profile and
  // counts as success.
  if (callbacks.size < 24 || callbacks.table->profile == nullptr) {
    *out = profile;
    return true;
  }
  const AudioCueProfile sent = profile;
  if (callbacks.table->profile(callbacks.application, &profile) != 0) return false;
  if (profile.version != 1 || profile.size != sizeof(AudioCueProfile) ||
      profile.assetNameLength != sent.assetNameLength ||
      std::memcmp(profile.assetName, sent.assetName, sizeof profile.assetName) != 0) {
    return false;
  }
  if (!flag(profile.streamed) || !flag(profile.reverbSend) || !flag(profile.engine)) return false;
  // The negated finite test comes first because a NaN would pass both range comparisons.
  if (!std::isfinite(profile.airAbsorption) || profile.airAbsorption < 0.0f || profile.airAbsorption > 10.0f) {
    return false;
  }
  // The tag is later printed with this length as its precision, so the bound must hold before the
  // loop below reads the characters. An empty tag is fine and turns off the log line.
  if (profile.diagnosticTagLength > 64) return false;
  for (std::uint32_t i = 0; i < profile.diagnosticTagLength; ++i) {
    if (!tag_character(profile.diagnosticTag[i])) return false;
  }
  *out = profile;
  return true;
}

// A version-1 record about `cue` in this frame: the header both the
// residency query and the playback report start with.
template <typename Record>
Record cue_record(std::uint64_t frameGeneration, const AudioCue& cue) {
  // Value initialisation zeroes the name bytes past assetNameLength; query_residency later
  // compares the whole array, not just the used part.
  Record record{};
  record.version = 1;
  record.size = sizeof(Record);
  record.frameGeneration = frameGeneration;
  record.sourceId = cue.sourceId;
  record.sourceGeneration = cue.sourceGeneration;
  record.assetNameLength = cue.assetNameLength;
  std::memcpy(record.assetName, cue.assetName, cue.assetNameLength);
  return record;
}

// Asks the residency callback about the cue's asset; in acquire mode
// `resident` receives the resident resources of a status-3 reply. False for
// a failed or rejected call.
bool query_residency(const Callbacks& callbacks, std::uint64_t frameGeneration, const AudioCue& cue,
                     std::uint32_t* status, ResidentAudioResources** resident) {
  // A null `resident` makes this a plain status question. With a pointer, the callback also gets
  // the resident audio API and a place to put an object, whose reference then passes to the
  // caller.
  if (!callbacks.usable()) return false;
  *status = 0;
  // Without a residency callback the status stays 0, which sends the cue down the file path in
  // load_voice.
  if (callbacks.size < 32 || callbacks.table->residency == nullptr) return true;
  // Kept apart from the copy the callback may write to, so that the echoed fields can be checked
  // against what was asked.
  const auto query_record = cue_record<AudioResidencyQuery>(frameGeneration, cue);
  AudioResidencyQuery query = query_record;
  const AudioResidencyQuery& sent = query_record;
  void* object = nullptr;
  const std::uint32_t result = callbacks.table->residency(
      callbacks.application, &query, resident != nullptr ? qorvResidentAudioApiV1() : nullptr,
      resident != nullptr ? &object : nullptr);
  bool accepted = result == 0 && query.version == sent.version && query.size == sent.size &&
                  query.frameGeneration == sent.frameGeneration && query.sourceId == sent.sourceId &&
                  query.sourceGeneration == sent.sourceGeneration &&
                  query.assetNameLength == sent.assetNameLength &&
                  std::memcmp(query.assetName, sent.assetName, sizeof query.assetName) == 0 && query.status <= 3;
  if (accepted) {
    // Status 3 must name a resident identity and a nonzero second word; each other status must
    // leave the identity and both words zero.
    accepted = query.status == 3 ? query.residentIdentity != 0 && query.words[1] != 0
                                 : query.residentIdentity == 0 && query.words[0] == 0 && query.words[1] == 0;
  }
  // An object must come with status 3 and with no other status, so callers can rely on a non-null
  // pointer after an accepted 3.
  if (accepted && resident != nullptr) accepted = (object != nullptr) == (query.status == 3);
  if (!accepted) {
    // A rejected reply may still have delivered an object; its reference is given back here
    // because the caller will not see it.
    if (object != nullptr) releaseResidentAudio(static_cast<ResidentAudioResources*>(object));
    return false;
  }
  *status = query.status;
  if (resident != nullptr) *resident = static_cast<ResidentAudioResources*>(object);
  return true;
}

bool report_playback(const Callbacks& callbacks, std::uint64_t frameGeneration, const AudioCue& cue,
                     std::uint32_t state) {
  if (!callbacks.usable()) return false;
  // A table without a playback entry is not an error; the report is just dropped.
  if (callbacks.size < 40 || callbacks.table->playback == nullptr) return true;
  auto report = cue_record<AudioPlaybackReport>(frameGeneration, cue);
  report.state = state;
  return callbacks.table->playback(callbacks.application, &report) == 0;
}

// Destroys the sound and resets every field but the source id, without which find_voice could no
// longer match the slot to its cue.
void clear_voice(LiveVoice* voice) {
  destroySound(voice->sound);
  const std::uint64_t id = voice->sourceId;
  *voice = LiveVoice{};
  voice->sourceId = id;
}

// Stops and drops the voice's sound, keeping its source id and profile.
void suspend(LiveVoice* voice, bool waiting) {
  // The profile is copied out first because clear_voice wipes it. With the sound gone, the next
  // frame sees the voice as changed and tries to load again if residency allows.
  const AudioCueProfile profile = voice->profile;
  const bool valid = voice->profileValid;
  clear_voice(voice);
  voice->profile = profile;
  voice->profileValid = valid;
  voice->waiting = waiting;
}

LiveVoice* find_voice(ApplicationAudio* audio, std::uint64_t sourceId) {
  for (std::uint32_t i = 0; i < audio->voiceCount; ++i) {
    if (audio->voices[i].sourceId == sourceId) return &audio->voices[i];
  }
  return nullptr;
}

// Binary search, correct only because applicationAudioCapture has already checked that the ids
// rise strictly.
bool cue_listed(const ApplicationAudio* audio, std::uint32_t count, std::uint64_t sourceId) {
  const AudioCue* end = audio->cues + count;
  const AudioCue* begin = audio->cues;
  const AudioCue* found = std::lower_bound(begin, end, sourceId,
                                           [](const AudioCue& cue, std::uint64_t id) { return cue.sourceId < id; });
  return found != end && found->sourceId == sourceId;
}

// A steady clock, so a change of the system time cannot distort the measured load time.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Expects a voice with a sound. Each group is sent when it has not yet reached this sound or
// differs from the cached value.
void apply_parameters(LiveVoice* voice, const AudioCue& cue) {
  voice->waiting = false;
  if (!voice->gainApplied || !same(voice->gain, cue.gain)) {
    setSoundGain(voice->sound, cue.gain);
    voice->gain = cue.gain;
    voice->gainApplied = true;
  }
  if (!voice->pitchApplied || !same(voice->pitch, cue.pitch)) {
    setSoundPitch(voice->sound, cue.pitch);
    voice->pitch = cue.pitch;
    voice->pitchApplied = true;
  }
  // A non-relative cue without a position is placed at the origin, which also undoes a position
  // sent in an earlier frame. A relative cue leaves the position alone.
  if (cue.hasPosition == 1 || cue.relative == 0) {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    const float* at = cue.hasPosition == 1 ? cue.position : zero;
    if (!voice->positionApplied || !same(voice->position[0], at[0]) || !same(voice->position[1], at[1]) ||
        !same(voice->position[2], at[2])) {
      setSoundPosition(voice->sound, at[0], at[1], at[2]);
      std::copy(at, at + 3, voice->position);
      voice->positionApplied = true;
    }
  }
  // A cue without attenuation gets 1, FLT_MAX and 1, so dropping the attenuation between frames
  // replaces the earlier distances instead of leaving them in force.
  const float attenuation[3] = {cue.hasAttenuation == 1 ? cue.referenceDistance : 1.0f,
                                cue.hasAttenuation == 1 ? cue.maximumDistance : FLT_MAX,
                                cue.hasAttenuation == 1 ? cue.rolloffFactor : 1.0f};
  if (!voice->attenuationApplied || !same(voice->attenuation[0], attenuation[0]) ||
      !same(voice->attenuation[1], attenuation[1]) || !same(voice->attenuation[2], attenuation[2])) {
    setSoundSpatialAttenuation(voice->sound, attenuation[0], attenuation[1], attenuation[2]);
    std::copy(attenuation, attenuation + 3, voice->attenuation);
    voice->attenuationApplied = true;
  }
}

// Turns the cue's wish into start and stop calls. `changed` means the sound was not reused this
// frame; a sound reloaded for a residency change starts as well, because clear_voice reset
// `playing`.
void apply_play_state(LiveVoice* voice, const AudioCue& cue, bool changed) {
  if (cue.playing == 0) {
    if (voice->playing) {
      stopSound(voice->sound);
      voice->playing = false;
    }
  } else {
    // A new generation restarts the sound even while it is playing: a cue going from generation 4
    // to 5 with playing still 1 is stopped and started once.
    if (changed || cue.sourceGeneration != voice->generation || !voice->playing) {
      stopSound(voice->sound);
      playSound(voice->sound);
      if (voice->profileValid && voice->profile.diagnosticTagLength > 0) {
        std::printf("[audio-v1] cue=%.*s source=%llu generation=%llu\n",
                    static_cast<int>(voice->profile.diagnosticTagLength), voice->profile.diagnosticTag,
                    static_cast<unsigned long long>(cue.sourceId),
                    static_cast<unsigned long long>(cue.sourceGeneration));
      }
    } else if (cue.looping == 1 && !isSoundPlaying(voice->sound)) {
      // A looping sound that is no longer playing is started again without a log line; a one-shot
      // in the same position stays finished.
      playSound(voice->sound);
    }
    voice->playing = true;
  }
  // Stored for stopped cues too, so the next comparison is against the latest generation seen.
  voice->generation = cue.sourceGeneration;
}

// Next goes on to the parameters and play state, Report skips them and goes straight to the
// playback report, Stop fails the capture.
enum class Step { Next, Report, Stop };

// Loads the cue's sound into the voice (steps that may suspend it instead).
Step load_voice(ApplicationAudio* audio, const Callbacks& callbacks, LiveVoice* voice, const AudioCue& cue,
                std::uint32_t status) {
  ResidentAudioResources* resident = nullptr;
  // The first query only read the status. This one acquires the object, and the answer may have
  // moved on since, so it is judged afresh.
  if (status == 3) {
    std::uint32_t acquired = 0;
    if (!query_residency(callbacks, audio->view.frameGeneration, cue, &acquired, &resident)) return Step::Stop;
    if (acquired == 0) return Step::Stop;
    // No longer resident: status 1 leaves the voice waiting, status 2 leaves it without a sound
    // and not waiting.
    if (acquired != 3) {
      suspend(voice, acquired == 1);
      return Step::Report;
    }
  }
  SoundOptions options;
  options.looping = cue.looping;
  options.relative = cue.relative;
  options.gain = cue.gain;
  options.streamed = voice->profile.streamed;
  options.reverbSend = voice->profile.reverbSend;
  options.engine = voice->profile.engine;
  options.airAbsorption = voice->profile.airAbsorption;
  const double started = audio->performance ? now_ms() : 0.0;
  PlayableSound* sound = nullptr;
  if (resident != nullptr) {
    sound = loadResidentSound(resident, options);
  } else {
    // Exactly the longest case: 7 characters of "assets/", 256 of name and the terminating zero
    // make 264.
    char path[264];
    const int length = std::snprintf(path, sizeof path, "assets/%.*s", static_cast<int>(cue.assetNameLength),
                                     cue.assetName);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return Step::Stop;
    sound = loadSound(path, options);
  }
  if (audio->performance) {
    const double wallMs = now_ms() - started;
    if (wallMs >= 4.0) {
      std::fprintf(stderr,
                   "[audio-voice-load-anomaly] schema=audio-voice-load-anomaly-v1 source=%llu generation=%llu "
                   "asset=%.*s wallMs=%.6f resident=%d loaded=%d\n",
                   static_cast<unsigned long long>(cue.sourceId),
                   static_cast<unsigned long long>(cue.sourceGeneration), static_cast<int>(cue.assetNameLength),
                   cue.assetName, wallMs, resident != nullptr ? 1 : 0, sound != nullptr ? 1 : 0);
    }
  }
  if (sound == nullptr) {
    // This cue stays without a sound; the others go on.
    releaseResidentAudio(resident);
    suspend(voice, false);
    return Step::Report;
  }
  // The new sound was built from this profile; it is saved across clear_voice, which also destroys
  // the sound being replaced.
  const AudioCueProfile profile = voice->profile;
  clear_voice(voice);
  voice->sound = sound;
  voice->residentBacked = resident != nullptr;
  voice->profile = profile;
  voice->profileValid = true;
  voice->looping = cue.looping;
  voice->relative = cue.relative;
  std::memcpy(voice->asset, cue.assetName, cue.assetNameLength);
  voice->assetLength = cue.assetNameLength;
  releaseResidentAudio(resident);  // the handle holds its own reference
  // A resident sound that came back silent is dropped and marked waiting, so later frames try
  // again. A silent sound loaded from a file is kept and reported as loaded.
  if (status == 3 && !soundHasNativeSource(sound)) {
    suspend(voice, true);
    return Step::Report;
  }
  return Step::Next;
}

// Unset, empty, "0" and "false" mean off; any other value, including "False", means on.
bool perf_logging() {
  const char* value = std::getenv("QORV_PERF_LOG");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

}  // namespace

ApplicationAudio* applicationAudioCreate() {
  auto* audio = new (std::nothrow) ApplicationAudio{};
  if (audio == nullptr) return nullptr;
  audio->cues = new (std::nothrow) AudioCue[kAudioCueCapacity]{};
  audio->voices = new (std::nothrow) LiveVoice[kAudioVoiceCapacity]{};
  // Either array may be the one that failed; deleting the null one is harmless.
  if (audio->cues == nullptr || audio->voices == nullptr) {
    delete[] audio->cues;
    delete[] audio->voices;
    delete audio;
    return nullptr;
  }
  audio->performance = perf_logging();
  return audio;
}

// Stops each sound before destroying it. Only slots below voiceCount are visited, since the sweep
// resets the ones beyond.
void applicationAudioDestroy(ApplicationAudio* audio) {
  if (audio == nullptr) return;
  for (std::uint32_t i = 0; i < audio->voiceCount; ++i) {
    stopSound(audio->voices[i].sound);
    destroySound(audio->voices[i].sound);
  }
  delete[] audio->cues;
  delete[] audio->voices;
  delete audio;
}

// Runs one frame: pull the cues, check them all, drop vanished voices, then load, update and
// report cue by cue. A failure before the sweep leaves the voices as they were. A failure inside
// the cue loop keeps what earlier cues already changed, and the next capture continues from there.
bool applicationAudioCapture(ApplicationAudio* audio, void* application, const void* audioTable) {
  if (audio == nullptr || audioTable == nullptr) return false;
  Callbacks callbacks;
  callbacks.application = application;
  callbacks.table = static_cast<const AudioCallbackTable*>(audioTable);
  callbacks.size = callbacks.table->size;

  // Pull.
  AudioFrameView& view = audio->view;
  // Reset each time because the callback writes into the same view, and the checks after the call
  // must not see the last frame's counts.
  view.version = kFrameVersion;
  view.size = kFrameSize;
  view.cues = audio->cues;
  view.capacity = kAudioCueCapacity;
  view.cuesWritten = 0;
  view.cuesAvailable = 0;
  if (callbacks.size < 16 || callbacks.table->frame == nullptr) return false;
  if (callbacks.table->frame(application, &view) != 0) return false;
  // Fewer cues written than available means the frame was cut short; it is refused, since the
  // sweep would take the missing sources for gone.
  if (view.version != kFrameVersion || view.size != kFrameSize || view.cuesWritten != view.cuesAvailable ||
      view.cuesWritten > kAudioCueCapacity) {
    return false;
  }
  const std::uint32_t count = view.cuesWritten;

  // Validate the whole frame before touching a voice.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!valid_cue(audio->cues[i])) return false;
    // Strictly rising ids rule out duplicates and give cue_listed its sorted input.
    if (i > 0 && audio->cues[i].sourceId <= audio->cues[i - 1].sourceId) return false;
  }

  // Sweep the voices whose sources left.
  for (std::uint32_t i = 0; i < audio->voiceCount;) {
    // The index advances only for a kept voice. After a removal the slot holds the former last
    // voice, which has to be checked too.
    if (cue_listed(audio, count, audio->voices[i].sourceId)) {
      ++i;
      continue;
    }
    stopSound(audio->voices[i].sound);
    destroySound(audio->voices[i].sound);
    audio->voices[i] = audio->voices[--audio->voiceCount];
    audio->voices[audio->voiceCount] = LiveVoice{};
  }

  for (std::uint32_t c = 0; c < count; ++c) {
    const AudioCue& cue = audio->cues[c];
    LiveVoice* voice = find_voice(audio, cue.sourceId);
    bool appended = false;
    if (voice == nullptr) {
      if (audio->voiceCount == kAudioVoiceCapacity) return false;
      voice = &audio->voices[audio->voiceCount++];
      *voice = LiveVoice{};
      voice->sourceId = cue.sourceId;
      appended = true;
    }
    // Looping and relative are fixed when the sound is created, so a change in either needs a new
    // sound, as does another asset. Gain, pitch and position do not.
    const bool reuse = voice->sound != nullptr && voice->looping == cue.looping && voice->relative == cue.relative &&
                       voice_name(*voice) == cue_name(cue);
    const bool changed = !reuse;
    if (changed) {
      // Also true for a suspended voice whose asset is unchanged, so retrying a load costs no
      // profile call.
      const bool cached = voice->profileValid && voice->profile.assetNameLength == cue.assetNameLength &&
                          std::memcmp(voice->profile.assetName, cue.assetName, cue.assetNameLength) == 0;
      if (!cached) {
        AudioCueProfile profile;
        if (!fetch_profile(callbacks, cue, &profile)) {
          // The appended slot is the last one, so taking it back is a plain decrement; an existing
          // voice stays as it was.
          if (appended) audio->voices[--audio->voiceCount] = LiveVoice{};
          return false;
        }
        voice->profile = profile;
        voice->profileValid = true;
      }
    }
    std::uint32_t status = 0;
    if (!query_residency(callbacks, view.frameGeneration, cue, &status, nullptr)) return false;
    Step step = Step::Next;
    if (status == 1 || status == 2) {
      // Runs even when a sound is playing: audio whose status falls back to 1 or 2 is stopped and
      // has to be loaded again later.
      suspend(voice, status == 1);
      step = Step::Report;
    } else if (changed || voice->residentBacked != (status == 3)) {
      step = load_voice(audio, callbacks, voice, cue, status);
      if (step == Step::Stop) return false;
    }
    if (step == Step::Next) {
      apply_parameters(voice, cue);
      apply_play_state(voice, cue, changed);
    }
    // Report.
    voice = find_voice(audio, cue.sourceId);
    if (voice == nullptr) return false;
    // 1 is waiting, 2 is no sound, 3 is a sound in place. Waiting is tested first because a
    // waiting voice has no sound either.
    const std::uint32_t state = voice->waiting ? 1u : voice->sound == nullptr ? 2u : 3u;
    if (!report_playback(callbacks, view.frameGeneration, cue, state)) return false;
  }
  return true;
}

std::uint32_t applicationAudioLoadedVoiceCount(const ApplicationAudio* audio) {
  if (audio == nullptr) return 0;
  std::uint32_t loaded = 0;
  for (std::uint32_t i = 0; i < audio->voiceCount; ++i) loaded += audio->voices[i].sound != nullptr ? 1u : 0u;
  return loaded;
}

// The pointer is borrowed: a later capture may destroy the sound, and applicationAudioDestroy does
// so. Null for an unknown id or a voice without a sound.
PlayableSound* applicationAudioVoiceSound(const ApplicationAudio* audio, std::uint64_t sourceId) {
  if (audio == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < audio->voiceCount; ++i) {
    if (audio->voices[i].sourceId == sourceId) return audio->voices[i].sound;
  }
  return nullptr;
}

// Counts suspended voices too, unlike applicationAudioLoadedVoiceCount.
std::uint32_t applicationAudioVoiceCount(const ApplicationAudio* audio) {
  return audio != nullptr ? audio->voiceCount : 0;
}

}  // namespace qorv_native
