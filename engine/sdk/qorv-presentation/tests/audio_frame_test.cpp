// The audio frame: locator rules, source validation, replacement in a full
// frame, publication order and generations, and clearing.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "qorv_presentation/audio_frame.h"
#include "veva_varu/panic.h"

namespace audio_frame_test {
namespace {

using namespace qorv_presentation::audio;

// Stops at once on a refused path, so a bad fixture is not mistaken for a failure of the rule
// under test.
AudioAssetLocator sound(std::string_view path) {
  auto locator = AudioAssetLocator::try_new(path);
  if (!locator) veva_varu::panic("fixture sound refused");
  return *locator;
}

// A source that passes validation as it stands. Tests change a field or two of it, so a refusal
// can be put down to that change.
AudioSource source(AudioSourceId id) {
  AudioSource s;
  s.id = id;
  s.asset = sound("sounds/engine.wav");
  s.gain = 0.5f;
  return s;
}

TEST(AudioAssetLocator, Rules) {
  // The texts are std::string, not plain literals, so the zero byte case keeps its full 13 bytes:
  // seven for the folder and slash, one zero, five for the name. Built from the literal alone it
  // would end at the zero and merely repeat the trailing slash case. The runs of 256 and 257
  // letters sit on either side of the length limit.
  const std::pair<std::string, bool> cases[] = {
      {"sounds/ui/click.wav", true},
      {std::string(256, 's'), true},
      {std::string(257, 's'), false},
      {" sounds/x.wav", false},
      {"sounds/x.wav ", false},
      {"sounds/x.wav\xc2\xa0", false},  // no-break space
      {"/sounds/x.wav", false},
      {"sounds//x.wav", false},
      {"sounds/../x.wav", false},
      {"sounds/./x.wav", false},
      {"sounds/", false},
      {"sounds\\x.wav", false},
      {std::string("sounds/\0x.wav", 13), false},
      {"sounds/\x1f.wav", false},
      {"sounds/\xc2\x85x.wav", false},  // C1 control
      {"", false},
      {"sounds/\xff.wav", false},
      {"sounds/m\xc3\xa9lodie.ogg", true},
  };
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text);
    const auto locator = AudioAssetLocator::try_new(text);
    EXPECT_EQ(locator.has_value(), accepted);
    if (locator) {
      // An accepted path has to come back byte for byte, so trimming or rewriting it would fail
      // here.
      EXPECT_EQ(locator->as_str(), text);
    } else {
      EXPECT_EQ(locator.error(), AudioTextError::InvalidAssetLocator);
    }
  }
  ASSERT_TRUE(AudioDiagnosticTag::try_new("music/combat"));
  EXPECT_EQ(AudioDiagnosticTag::try_new("music/combat")->as_str(), "music/combat");
  EXPECT_FALSE(AudioDiagnosticTag::try_new(std::string(65, 't')));
}

TEST(AudioFrame, SourceValidation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each entry breaks one rule on an otherwise valid source. Position and relative are each
  // accepted alone further down; only the pair is refused.
  const std::pair<const char*, std::function<void(AudioSource&)>> invalid[] = {
      {"pitch 0", [](AudioSource& s) { s.pitch = 0.0f; }},
      {"gain negative", [](AudioSource& s) { s.gain = -0.1f; }},
      {"gain NaN", [&](AudioSource& s) { s.gain = nan; }},
      {"position NaN", [&](AudioSource& s) { s.position = std::array<float, 3>{0, nan, 0}; }},
      {"positioned and relative", [](AudioSource& s) { s.position = std::array<float, 3>{1, 2, 3}, s.relative = 1; }},
      {"min distance 0", [](AudioSource& s) { s.attenuation = AudioAttenuation{0.0f, 10.0f, 1.0f}; }},
      {"min above max", [](AudioSource& s) { s.attenuation = AudioAttenuation{11.0f, 10.0f, 1.0f}; }},
      {"negative rolloff", [](AudioSource& s) { s.attenuation = AudioAttenuation{1.0f, 10.0f, -1.0f}; }},
  };
  for (const auto& [name, change] : invalid) {
    SCOPED_TRACE(name);
    // A new frame for each case, so the empty check below speaks only about this source.
    AudioFrame frame(4);
    AudioSource s = source(1);
    change(s);
    EXPECT_EQ(frame.set_source(s).error().kind, AudioFrameErrorKind::InvalidSource);
    EXPECT_TRUE(frame.sources().empty());
  }
  // The accepted edge values share one frame: zero gain, relative without a position, and equal
  // minimum and maximum distance with zero rolloff. Four places for three sources keep capacity
  // out of the result.
  AudioFrame frame(4);
  AudioSource quiet = source(1);
  quiet.gain = 0.0f;
  EXPECT_TRUE(frame.set_source(quiet));
  AudioSource relative = source(2);
  relative.relative = 1;
  EXPECT_TRUE(frame.set_source(relative));
  AudioSource equal = source(3);
  equal.position = std::array<float, 3>{1, 2, 3};
  equal.attenuation = AudioAttenuation{5.0f, 5.0f, 0.0f};
  EXPECT_TRUE(frame.set_source(equal));
}

TEST(AudioFrame, ReplacesInPlaceAndRefusesNewIdsWhenFull) {
  AudioFrame frame(2);
  // The ids go in as 9 then 3, out of order on purpose: the replaced source has to stay at index
  // 0, which shows that setting a source does not sort.
  ASSERT_TRUE(frame.set_source(source(9)));
  ASSERT_TRUE(frame.set_source(source(3)));
  AudioSource louder = source(9);
  louder.gain = 2.0f;
  louder.asset = sound("sounds/boost.wav");
  EXPECT_TRUE(frame.set_source(louder));
  ASSERT_EQ(frame.sources().size(), 2u);
  EXPECT_EQ(frame.sources()[0].gain, 2.0f);
  EXPECT_EQ(frame.sources()[0].asset.as_str(), "sounds/boost.wav");
  // Id 5 is new and both places are taken, so it is refused, although replacing id 9 in the same
  // full frame worked. The error carries the number 2.
  const auto full = frame.set_source(source(5));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), (AudioFrameError{AudioFrameErrorKind::Capacity, 2}));
}

TEST(AudioFrame, PublishSortsAndCountsGenerations) {
  AudioFrame frame(8);
  // Set as 9, 3, 5 and expected as 3, 5, 9 after publishing.
  for (const AudioSourceId id : {9u, 3u, 5u}) ASSERT_TRUE(frame.set_source(source(id)));
  EXPECT_EQ(frame.generation(), 0u);
  frame.publish();
  ASSERT_EQ(frame.sources().size(), 3u);
  EXPECT_EQ(frame.sources()[0].id, 3u);
  EXPECT_EQ(frame.sources()[1].id, 5u);
  EXPECT_EQ(frame.sources()[2].id, 9u);
  EXPECT_EQ(frame.generation(), 1u);
  // Nothing was set in between, yet the generation still rises: it counts publications, not
  // changes.
  frame.publish();
  EXPECT_EQ(frame.generation(), 2u);

  // Clearing keeps the capacity and the generation; the next publication
  // carries only what was set after it.
  frame.clear();
  EXPECT_TRUE(frame.sources().empty());
  // Checks that the storage stays reserved after clearing, with the 8 places given at
  // construction.
  EXPECT_EQ(frame.sources().capacity(), 8u);
  EXPECT_EQ(frame.generation(), 2u);
  ASSERT_TRUE(frame.set_source(source(4)));
  frame.publish();
  EXPECT_EQ(frame.generation(), 3u);
  // Ids 3, 5 and 9 must not return after the clear, so the new source is alone.
  ASSERT_EQ(frame.sources().size(), 1u);
  EXPECT_EQ(frame.sources()[0].id, 4u);
}

}  // namespace

}  // namespace audio_frame_test
