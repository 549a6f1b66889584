// The audio-frame reconciler over a fake callback table, with real sounds on
// OpenAL Soft's null back end: frame refusals, reloads, restarts, the sweep,
// residency and the playback reports.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qorv_native/application_audio.h"
#include "qorv_native/audio_context.h"
#include "qorv_native/audio_frame_records.h"
#include "qorv_native/audio_promotion.h"
#include "qorv_native/sounds.h"
#include "sound_test_support.h"

namespace qorv_native {
namespace application_audio_test {
namespace {

// Value-initialises the record, so every flag a test leaves alone is zero: no loop, no position,
// no attenuation, not relative. The defaults form a cue the reconciler accepts, which lets a test
// change one field and know what caused the result. The name has to fit assetName, as nothing here
// checks its length.
AudioCue cue(std::uint64_t id, const char* name, std::uint64_t generation = 1) {
  AudioCue c{};
  c.sourceId = id;
  c.sourceGeneration = generation;
  c.assetNameLength = static_cast<std::uint32_t>(std::strlen(name));
  // Copied without a terminating NUL; assetNameLength alone marks where the name ends.
  std::memcpy(c.assetName, name, c.assetNameLength);
  c.playing = 1;
  c.gain = 1.0f;
  c.pitch = 1.0f;
  return c;
}

// The logic side: the frame to publish, the residency answers, the profile
// tag and what was reported back.
struct FakeLogic {
  std::vector<AudioCue> cues;
  std::map<std::string, std::uint32_t> residency;  // by asset name; absent: 0
  // Needs an entry for each name given residency 3, because residency_call looks it up with at(),
  // which throws when the name is absent.
  std::map<std::string, ResidentAudioResources*> resident;
  std::uint32_t profileStreamed = 0;
  std::string tag = "cue-tag";
  std::map<std::uint64_t, std::uint32_t> reports;  // last state per source
  int profileCalls = 0;
  bool failFrame = false;

  // Plays the frame callback: a nonzero return means the pull failed, and the view is then left
  // untouched.
  static std::uint32_t frame(void* application, void* view) {
    auto* logic = static_cast<FakeLogic*>(application);
    auto* frame = static_cast<AudioFrameView*>(view);
    if (logic->failFrame) return 1;
    const auto count = static_cast<std::uint32_t>(logic->cues.size());
    // The copy stops at the capacity, but the counts below stay unclamped. With 513 cues and room
    // for 512 the view claims 513 written, which is the overrun RefusedPulls wants to see refused.
    for (std::uint32_t i = 0; i < count && i < frame->capacity; ++i) frame->cues[i] = logic->cues[i];
    frame->cuesWritten = count;
    frame->cuesAvailable = count;
    ++frame->frameGeneration;
    return 0;
  }
  // Leaves assetName as it arrived, since a reply that names another asset is refused. The tag
  // must fit diagnosticTag, and profileCalls lets the tests see how often the reconciler asks.
  static std::uint32_t profile(void* application, void* record) {
    auto* logic = static_cast<FakeLogic*>(application);
    auto* profile = static_cast<AudioCueProfile*>(record);
    ++logic->profileCalls;
    profile->streamed = logic->profileStreamed;
    profile->diagnosticTagLength = static_cast<std::uint32_t>(logic->tag.size());
    std::memcpy(profile->diagnosticTag, logic->tag.data(), logic->tag.size());
    return 0;
  }
  // Answers 0 for a name with no entry, which sends the reconciler to the file on disk. Status 3
  // also needs a nonzero identity to be accepted. Resources are handed over only when the caller
  // passes an api, and the reconciler then owns one reference that it must release.
  static std::uint32_t residency_call(void* application, void* record, const void* api, void** out) {
    auto* logic = static_cast<FakeLogic*>(application);
    auto* query = static_cast<AudioResidencyQuery*>(record);
    const std::string name(query->assetName, query->assetNameLength);
    const auto found = logic->residency.find(name);
    query->status = found != logic->residency.end() ? found->second : 0;
    if (query->status == 3) {
      query->residentIdentity = 7;
      query->words[1] = 1;
      if (api != nullptr) {
        ResidentAudioResources* resources = logic->resident.at(name);
        retainResidentAudio(resources);  // the reference handed over
        *out = resources;
      }
    }
    return 0;
  }
  // Keeps the last state per source, so the map's size counts distinct sources reported, not
  // calls. Tests that need to see fresh reports clear it first.
  static std::uint32_t playback(void* application, void* record) {
    auto* report = static_cast<AudioPlaybackReport*>(record);
    static_cast<FakeLogic*>(application)->reports[report->sourceId] = report->state;
    return 0;
  }
};

// The size field tells the reconciler how many callbacks it may read: 8 bytes of version and size
// plus four 8-byte pointers make 40, and a table that ends after the frame pointer has size 16.
AudioCallbackTable full_table() {
  return {1, 40, &FakeLogic::frame, &FakeLogic::profile, &FakeLogic::residency_call, &FakeLogic::playback};
}

// Gives each test a fresh context, reconciler and fake logic. The context has to exist before any
// sound is made and has to outlive the reconciler, so TearDown undoes SetUp in reverse.
class Reconciler : public testing::Test {
 protected:
  void SetUp() override {
    sound_test::reset_audio_environment();
    folder_ = sound_test::scratch_folder();
    // Cues name their files without the assets folder, and the files are written under assets in
    // this scratch folder, so loading depends on it being the working directory.
    std::filesystem::current_path(folder_);
    sound_test::write_wav(folder_ / "assets/a.wav", SF_FORMAT_PCM_16, 1, 22050);
    sound_test::write_wav(folder_ / "assets/sfx/b.wav", SF_FORMAT_PCM_16, 1, 22050);
    // Keeps whatever the context prints out of the test output. The capture must end before a test
    // starts its own, because gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    context_ = createAudioContext();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(context_, nullptr);
    audio_ = applicationAudioCreate();
    ASSERT_NE(audio_, nullptr);
  }
  void TearDown() override {
    // Runs first so that the live count below shows whether the reconciler freed every sound it
    // made. The pointer may be null here: the resident fixture destroys the reconciler itself and
    // clears it.
    applicationAudioDestroy(audio_);
    EXPECT_EQ(getLiveSoundCount(), 0u);
    destroyAudioContext(context_);
    sound_test::reset_audio_environment();
  }
  // Passes the members by address, so a test can edit logic_ or table_ between two captures and
  // the next one sees the change.
  bool capture() { return applicationAudioCapture(audio_, &logic_, &table_); }
  // Captures and returns what was printed on standard output.
  std::string capture_printing(bool* result) {
    testing::internal::CaptureStdout();
    *result = capture();
    return testing::internal::GetCapturedStdout();
  }
  // Looks the source up on each call instead of caching it, because a reload may give the voice
  // another sound.
  ALuint source(std::uint64_t id) { return soundSourceId(applicationAudioVoiceSound(audio_, id)); }

  std::filesystem::path folder_;
  AudioContext* context_ = nullptr;
  ApplicationAudio* audio_ = nullptr;
  FakeLogic logic_;
  AudioCallbackTable table_ = full_table();
};

TEST_F(Reconciler, ABadCueRefusesTheWholeFrameAndLeavesTheVoices) {
  logic_.cues = {cue(3, "a.wav"), cue(7, "sfx/b.wav")};
  ASSERT_TRUE(capture());
  // These pointers are compared after every refused frame: the same addresses show that the voices
  // were neither rebuilt nor swept.
  PlayableSound* three = applicationAudioVoiceSound(audio_, 3);
  PlayableSound* seven = applicationAudioVoiceSound(audio_, 7);
  ASSERT_NE(three, nullptr);

  // Takes the cue by value, so each case starts from a valid cue and differs from it in the one
  // respect named.
  auto with = [](AudioCue c, auto change) {
    change(c);
    return c;
  };
  struct Case {
    const char* what;
    std::vector<AudioCue> cues;
  };
  // Ids must be nonzero and strictly ascending, which rules out both 5, 5 and 7, 3. Names must be
  // relative paths with forward slashes and no empty, dot or dot-dot segment.
  const Case cases[] = {
      {"ids 5, 5", {cue(5, "a.wav"), cue(5, "a.wav")}},
      {"ids 7, 3", {cue(7, "a.wav"), cue(3, "a.wav")}},
      {"id 0", {cue(0, "a.wav")}},
      {"dot-dot segment", {cue(3, "../a.wav")}},
      {"dot segment", {cue(3, "sfx/./b.wav")}},
      {"empty segment", {cue(3, "sfx//b.wav")}},
      {"trailing slash", {cue(3, "sfx/")}},
      {"leading slash", {cue(3, "/a.wav")}},
      {"backslash", {cue(3, "sfx\\b.wav")}},
      {"NUL in the name", {with(cue(3, "a.wav"), [](AudioCue& c) { c.assetName[1] = '\0'; })}},
      {"empty name", {with(cue(3, "a.wav"), [](AudioCue& c) { c.assetNameLength = 0; })}},
      {"pitch 0", {with(cue(3, "a.wav"), [](AudioCue& c) { c.pitch = 0.0f; })}},
      {"negative gain", {with(cue(3, "a.wav"), [](AudioCue& c) { c.gain = -0.1f; })}},
      {"NaN gain", {with(cue(3, "a.wav"), [](AudioCue& c) { c.gain = std::nanf(""); })}},
      {"playing 2", {with(cue(3, "a.wav"), [](AudioCue& c) { c.playing = 2; })}},
      {"positional and relative", {with(cue(3, "a.wav"), [](AudioCue& c) {
         c.relative = 1;
         c.hasPosition = 1;
       })}},
      {"infinite position", {with(cue(3, "a.wav"), [](AudioCue& c) {
         c.hasPosition = 1;
         c.position[1] = INFINITY;
       })}},
      {"maximum below reference", {with(cue(3, "a.wav"), [](AudioCue& c) {
         c.hasAttenuation = 1;
         c.referenceDistance = 5.0f;
         c.maximumDistance = 4.0f;
       })}},
      {"reference 0", {with(cue(3, "a.wav"), [](AudioCue& c) {
         // referenceDistance keeps the zero that cue() gave it, so a maximum of 4 is above it and
         // only the zero reference can cause the refusal.
         c.hasAttenuation = 1;
         c.maximumDistance = 4.0f;
       })}},
  };
  for (const Case& c : cases) {
    logic_.cues = c.cues;
    // Drops the reports of the first, accepted capture; otherwise the emptiness check below would
    // fail on leftovers.
    logic_.reports.clear();
    EXPECT_FALSE(capture()) << c.what;
    // Most of these frames lack source 7. Had one been applied even in part, the sweep would have
    // dropped that voice and the count would not be 2.
    EXPECT_EQ(applicationAudioVoiceCount(audio_), 2u) << c.what;
    EXPECT_EQ(applicationAudioVoiceSound(audio_, 3), three) << c.what;
    EXPECT_EQ(applicationAudioVoiceSound(audio_, 7), seven) << c.what;
    EXPECT_TRUE(logic_.reports.empty()) << c.what;
  }

  // The lower bound of gain is inclusive: -0.1 is refused above and 0 passes, whereas pitch must
  // be greater than 0.
  logic_.cues = {with(cue(3, "a.wav"), [](AudioCue& c) { c.gain = 0.0f; })};
  EXPECT_TRUE(capture()) << "gain 0 is accepted";
}

TEST_F(Reconciler, RefusedPulls) {
  logic_.cues.assign(513, cue(1, "a.wav"));
  // Gives the cues ids 1 to 513 so that they ascend; with equal ids the frame would be refused for
  // its order and the capacity would go untested.
  for (std::uint64_t i = 0; i < 513; ++i) logic_.cues[i].sourceId = i + 1;
  EXPECT_FALSE(capture()) << "more cues than the capacity";
  EXPECT_EQ(applicationAudioVoiceCount(audio_), 0u);
  // Exactly the capacity is still accepted, so the limit lies between 512 and 513.
  logic_.cues.resize(512);
  EXPECT_TRUE(capture());
  EXPECT_EQ(applicationAudioVoiceCount(audio_), 512u);
  EXPECT_EQ(logic_.reports.size(), 512u);

  // A failed pull is not an empty frame: the 512 voices stay, whereas an empty frame would sweep
  // them all.
  logic_.failFrame = true;
  EXPECT_FALSE(capture());
  EXPECT_EQ(applicationAudioVoiceCount(audio_), 512u);
  table_.frame = nullptr;
  // Cleared so that the null callback is the only thing left that can make this capture fail.
  logic_.failFrame = false;
  EXPECT_FALSE(capture());
}

TEST_F(Reconciler, GenerationRestartsAndChangesApplyInPlace) {
  logic_.cues = {cue(4, "a.wav", 4)};
  bool ok = false;
  // A start prints one line with the profile's tag, so the printed text shows exactly which
  // captures started or restarted the sound.
  EXPECT_EQ(capture_printing(&ok), "[audio-v1] cue=cue-tag source=4 generation=4\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(logic_.reports[4], 3u);
  EXPECT_EQ(logic_.profileCalls, 1);
  PlayableSound* sound = applicationAudioVoiceSound(audio_, 4);
  EXPECT_TRUE(isSoundPlaying(sound));

  // 0.5 has an exact float representation, so the gain read back from OpenAL can be compared for
  // equality.
  logic_.cues[0].gain = 0.5f;
  EXPECT_EQ(capture_printing(&ok), "") << "same generation: no restart";
  ALfloat gain = 0.0f;
  alGetSourcef(source(4), AL_GAIN, &gain);
  EXPECT_EQ(gain, 0.5f);
  EXPECT_EQ(applicationAudioVoiceSound(audio_, 4), sound);

  logic_.cues[0].sourceGeneration = 5;
  EXPECT_EQ(capture_printing(&ok), "[audio-v1] cue=cue-tag source=4 generation=5\n");
  EXPECT_EQ(applicationAudioVoiceSound(audio_, 4), sound) << "a restart keeps the sound";

  // Looping is fixed when a sound is loaded, so changing it forces a reload, and the start line
  // appears again although the generation is still 5.
  logic_.cues[0].looping = 1;
  EXPECT_EQ(capture_printing(&ok), "[audio-v1] cue=cue-tag source=4 generation=5\n") << "a reload restarts";
  ALint looping = 0;
  alGetSourcei(source(4), AL_LOOPING, &looping);
  EXPECT_EQ(looping, AL_TRUE) << "the reloaded sound loops";
  // Four captures have run by now, including a restart and a reload, and the profile from the
  // first one served them all.
  EXPECT_EQ(logic_.profileCalls, 1) << "the profile is fetched once per asset";

  // Clearing playing stops the sound but does not unload it, so the voice still counts as loaded.
  logic_.cues[0].playing = 0;
  EXPECT_EQ(capture_printing(&ok), "");
  EXPECT_FALSE(isSoundPlaying(applicationAudioVoiceSound(audio_, 4)));
  EXPECT_EQ(applicationAudioLoadedVoiceCount(audio_), 1u);
}

TEST_F(Reconciler, PositionAndAttenuationDefaults) {
  AudioCue positioned = cue(1, "a.wav");
  positioned.hasPosition = 1;
  positioned.position[0] = 3.0f;
  positioned.hasAttenuation = 1;
  positioned.referenceDistance = 2.0f;
  positioned.maximumDistance = 40.0f;
  positioned.rolloffFactor = 0.5f;
  // The second cue sets neither position nor attenuation, so one capture shows both the values
  // passed on and the defaults.
  logic_.cues = {positioned, cue(2, "a.wav")};
  ASSERT_TRUE(capture());
  ALfloat position[3] = {};
  alGetSource3f(source(1), AL_POSITION, &position[0], &position[1], &position[2]);
  EXPECT_EQ(position[0], 3.0f);
  ALfloat reference = 0.0f;
  ALfloat maximum = 0.0f;
  alGetSourcef(source(1), AL_REFERENCE_DISTANCE, &reference);
  alGetSourcef(source(1), AL_MAX_DISTANCE, &maximum);
  EXPECT_EQ(reference, 2.0f);
  EXPECT_EQ(maximum, 40.0f);
  // Reuses the variable that held 40, so the result also shows that source 1's distance did not
  // carry over to source 2.
  alGetSourcef(source(2), AL_MAX_DISTANCE, &maximum);
  EXPECT_EQ(maximum, FLT_MAX) << "no attenuation: the largest distance";
  EXPECT_EQ(logic_.reports.size(), 2u);
}

TEST_F(Reconciler, ASourceThatLeavesStopsAndFreesItsSlot) {
  logic_.cues = {cue(1, "a.wav"), cue(2, "sfx/b.wav"), cue(3, "a.wav")};
  ASSERT_TRUE(capture());
  // Sources 1 and 3 name the same file and still get a sound each: three cues, two files, three
  // live sounds.
  EXPECT_EQ(getLiveSoundCount(), 3u);
  // Removes the middle id, so the sweep has to close a gap between voices that stay instead of
  // trimming the end.
  logic_.cues = {cue(1, "a.wav"), cue(3, "a.wav")};
  ASSERT_TRUE(capture());
  EXPECT_EQ(applicationAudioVoiceCount(audio_), 2u);
  EXPECT_EQ(getLiveSoundCount(), 2u);
  EXPECT_EQ(applicationAudioVoiceSound(audio_, 2), nullptr);
  logic_.cues.clear();
  EXPECT_TRUE(capture()) << "an empty frame silences everything";
  EXPECT_EQ(applicationAudioVoiceCount(audio_), 0u);
  EXPECT_EQ(getLiveSoundCount(), 0u);
}

TEST_F(Reconciler, MissingFileIsASilentLoadedSound) {
  logic_.cues = {cue(1, "missing.wav"), cue(2, "a.wav")};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(capture());
  testing::internal::GetCapturedStderr();
  // A missing file does not fail the capture. The source reports 3 like any loaded one, and only
  // the lack of a native source tells them apart.
  EXPECT_EQ(logic_.reports[1], 3u) << "a silent handle is a loaded sound";
  EXPECT_FALSE(soundHasNativeSource(applicationAudioVoiceSound(audio_, 1)));
  EXPECT_EQ(logic_.reports[2], 3u);
}

TEST_F(Reconciler, ShortTablesAndBadSizes) {
  logic_.cues = {cue(1, "a.wav")};
  // The later pointers are still set in the table, so the zero counts below show that the size
  // alone decides which callbacks are used.
  table_.size = 16;  // frame only: zero profile, from disk, no reports
  EXPECT_TRUE(capture());
  EXPECT_EQ(logic_.profileCalls, 0);
  EXPECT_TRUE(logic_.reports.empty());
  EXPECT_EQ(applicationAudioLoadedVoiceCount(audio_), 1u);
  // Both sizes end inside a pointer: 20 is 4 bytes past the frame callback and 36 is 4 bytes short
  // of the full 40. A size must end on a whole callback.
  for (std::uint32_t size : {20u, 36u}) {
    table_.size = size;
    logic_.cues = {cue(2, "a.wav")};
    EXPECT_FALSE(capture()) << size;
  }
}

// Replies the reconciler must not accept: each stops the capture, and a
// voice appended for the cue is dropped again.
std::uint32_t renaming_profile(void*, void* record) {
  // The record arrives with the cue's asset name filled in; this turns a.wav into x.wav, and a
  // profile for another asset is refused.
  static_cast<AudioCueProfile*>(record)->assetName[0] = 'x';
  return 0;
}
std::uint32_t bad_tag_profile(void*, void* record) {
  auto* profile = static_cast<AudioCueProfile*>(record);
  profile->diagnosticTagLength = 1;
  // A tag of one space has a valid length, so the refusal comes from the character itself.
  profile->diagnosticTag[0] = ' ';
  return 0;
}
std::uint32_t failing_profile(void*, void*) { return 1; }
std::uint32_t resident_without_identity(void*, void* record, const void*, void**) {
  // Claims the audio is resident but leaves residentIdentity as it came, which the reconciler must
  // not take for a usable answer.
  static_cast<AudioResidencyQuery*>(record)->status = 3;
  return 0;
}
std::uint32_t status_four(void*, void* record, const void*, void**) {
  // The other tests use the statuses 0 to 3; this is the first value above them.
  static_cast<AudioResidencyQuery*>(record)->status = 4;
  return 0;
}
std::uint32_t failing_playback(void*, void*) { return 1; }

TEST_F(Reconciler, RejectedRepliesStopTheCapture) {
  struct Case {
    const char* what;
    AudioProfileCallback profile;
    AudioResidencyCallback residency;
    AudioPlaybackCallback playback;
    std::uint32_t voicesLeft;
  };
  // The step that fails decides what is left. A refused profile leaves no voice, while a refused
  // residency answer or report leaves the voice in place. Only with the failed report had the
  // sound already been loaded.
  const Case cases[] = {
      {"renamed profile", &renaming_profile, &FakeLogic::residency_call, &FakeLogic::playback, 0},
      {"bad tag", &bad_tag_profile, &FakeLogic::residency_call, &FakeLogic::playback, 0},
      {"failed profile", &failing_profile, &FakeLogic::residency_call, &FakeLogic::playback, 0},
      {"resident without identity", &FakeLogic::profile, &resident_without_identity, &FakeLogic::playback, 1},
      {"status 4", &FakeLogic::profile, &status_four, &FakeLogic::playback, 1},
      {"failed report", &FakeLogic::profile, &FakeLogic::residency_call, &failing_playback, 1},
  };
  for (const Case& c : cases) {
    // Each case needs a new reconciler: profiles are fetched once per asset, so a kept one could
    // skip the profile callback under test.
    applicationAudioDestroy(audio_);
    audio_ = applicationAudioCreate();
    table_.profile = c.profile;
    table_.residency = c.residency;
    table_.playback = c.playback;
    logic_.cues = {cue(1, "a.wav")};
    EXPECT_FALSE(capture()) << c.what;
    EXPECT_EQ(applicationAudioVoiceCount(audio_), c.voicesLeft) << c.what;
    // Wrapping one side in std::string compares the text; two const char pointers would be
    // compared by address.
    EXPECT_EQ(applicationAudioLoadedVoiceCount(audio_), c.what == std::string("failed report") ? 1u : 0u) << c.what;
  }
}

// Resident audio made the way the residency runtime makes it: a promotion of
// PCM into one buffer over the audio context, wrapped in a resident record.
class ResidentReconciler : public Reconciler {
 protected:
  void SetUp() override {
    // The base comes first because the promotion device is built on the context it creates.
    Reconciler::SetUp();
    device_ = createAudioPromotionDeviceForContext(audioContextOpenAL(context_));
    ASSERT_NE(device_, nullptr);
    pcm_.assign(4410, 1000);
    // 4410 mono samples at 22050 Hz are 0.2 seconds, or 8820 bytes of PCM, far below the limits of
    // 1 << 20 passed below, so a single step uploads it all.
    const AudioPreparationView view{pcm_.data(), pcm_.size(), 1, 22050, 0, 0};
    ASSERT_EQ(audioPromotionBegin(device_, &view, 1, 1 << 20, 1024, 1 << 20, &promotion_), 0u);
    std::uint64_t uploaded = 0;
    ASSERT_EQ(audioPromotionStep(device_, promotion_, 1 << 20, &uploaded), 0u);
    ASSERT_EQ(residentAudioCreate(device_, promotion_, 1024, &owner_, &FakeOwner::retain, &FakeOwner::release,
                                  &resident_),
              0u);
    logic_.resident["a.wav"] = resident_;
  }
  void TearDown() override {
    // The reconciler goes before the resident record, since its voices may hold references to it.
    // The promotion and its device follow once the owner count is back at 0, and the context they
    // use goes last, in the base.
    applicationAudioDestroy(audio_);
    // Stops the base TearDown from destroying the same reconciler a second time.
    audio_ = nullptr;
    releaseResidentAudio(resident_);
    EXPECT_EQ(owner_.references, 0) << "every reference handed over was released";
    audioPromotionDestroy(device_, promotion_);
    audioPromotionReleaseDevice(device_);
    Reconciler::TearDown();
  }
  // Stands in for whatever keeps the promoted audio alive, and only counts: a leaked reference
  // leaves the count above 0, an extra release takes it below.
  struct FakeOwner {
    int references = 0;
    static void retain(void* owner) { ++static_cast<FakeOwner*>(owner)->references; }
    static void release(void* owner) { --static_cast<FakeOwner*>(owner)->references; }
  };

  AudioPromotionDevice* device_ = nullptr;
  AudioPromotion* promotion_ = nullptr;
  ResidentAudioResources* resident_ = nullptr;
  FakeOwner owner_;
  std::vector<std::int16_t> pcm_;
};

TEST_F(ResidentReconciler, WaitsThenLoadsTheResidentSound) {
  logic_.cues = {cue(1, "a.wav")};
  // Status 1 means the audio is not ready yet. The voice exists without a sound, although a file
  // of that name is on disk.
  logic_.residency["a.wav"] = 1;
  ASSERT_TRUE(capture());
  EXPECT_EQ(logic_.reports[1], 1u);
  EXPECT_EQ(getLiveSoundCount(), 0u) << "no sound while waiting";
  EXPECT_EQ(applicationAudioLoadedVoiceCount(audio_), 0u);

  logic_.residency["a.wav"] = 3;
  ASSERT_TRUE(capture());
  EXPECT_EQ(logic_.reports[1], 3u);
  PlayableSound* sound = applicationAudioVoiceSound(audio_, 1);
  ASSERT_TRUE(soundHasNativeSource(sound));
  EXPECT_TRUE(isSoundPlaying(sound));
  ALint size = 0;
  ALint buffer = 0;
  alGetSourcei(source(1), AL_BUFFER, &buffer);
  // AL_SIZE is in bytes: 4410 samples of 2 bytes give 8820.
  alGetBufferi(static_cast<ALuint>(buffer), AL_SIZE, &size);
  EXPECT_EQ(size, 4410 * 2) << "the promoted buffer plays";

  // Leaving status 3 for 2 unloads a sound that was already playing, so residency is checked on
  // every capture and not only at the first load.
  logic_.residency["a.wav"] = 2;
  ASSERT_TRUE(capture());
  EXPECT_EQ(logic_.reports[1], 2u);
  EXPECT_EQ(applicationAudioLoadedVoiceCount(audio_), 0u);
}

TEST_F(ResidentReconciler, ACueWithoutAHandleReportsNoSoundAndTheOthersGoOn) {
  logic_.profileStreamed = 1;  // the resident audio is one buffer: no handle
  logic_.cues = {cue(1, "a.wav"), cue(2, "sfx/b.wav")};
  // Only a.wav is resident. The other name has no entry, so it gets status 0 and loads from its
  // file.
  logic_.residency["a.wav"] = 3;
  EXPECT_TRUE(capture());
  EXPECT_EQ(logic_.reports[1], 2u);
  EXPECT_EQ(logic_.reports.count(2), 1u) << "the next cue is still processed";
  EXPECT_EQ(applicationAudioVoiceSound(audio_, 1), nullptr);
  // The one reference left belongs to the fixture's own resident_, which TearDown releases.
  EXPECT_EQ(owner_.references, 1) << "the acquired reference was released";
}

TEST(AudioCaptureFailures, ReportedAtPowersOfTwo) {
  std::vector<std::uint64_t> reported;
  // 40 lies between 32 and 64, so the range holds six powers of two and plenty of numbers that
  // must stay unreported.
  for (std::uint64_t n = 1; n <= 40; ++n) {
    if (audioCaptureFailureReported(n)) reported.push_back(n);
  }
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32}));
  // Zero needs its own check, because the usual bit test, n & (n - 1) equal to 0, would let it
  // through as a power of two.
  EXPECT_FALSE(audioCaptureFailureReported(0));
}

}  // namespace
}  // namespace application_audio_test
}  // namespace qorv_native
