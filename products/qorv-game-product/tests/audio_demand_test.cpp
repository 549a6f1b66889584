// The client's sounds as residency resources: the compiled-in catalogue,
// the catalogue rules, the environment switch, the per-frame reconciliation
// over a scripted session, and retirement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_game_product/model_residency/audio.h"
#include "qorv_testing/environment.h"
#include "support/scripted_residency.h"

namespace audio_demand_test {
namespace {

namespace mr = qorv_game_product::model_residency;
using qorv_game_product_testing::ScriptedSession;
using qorv_game_product_testing::SessionScript;
using qorv_presentation::audio::AudioAssetLocator;
using qorv_residency::ResidencyState;
using qorv_residency::ResourceError;
using qorv_residency::ResourceSpec;

// Every model gets the same empty digest, format 1 and limits of 1, so the list still makes a
// manifest, which wants one set of limits for one file in one format. The try_new results are
// dereferenced unchecked, so the id has to be one that ResourceId accepts.
ResourceSpec model_spec(std::uint32_t id) {
  return ResourceSpec{.id = *qorv_residency::ResourceId::try_new(id),
                      .source = *qorv_residency::ResourceSource::try_new(18, "models/m" + std::to_string(id) + ".glb"),
                      .digest = {},
                      .kind = qorv_residency::resource_kind::kGltfModel,
                      .format = 1,
                      .limits = {.input_bytes = 1, .prepared_bytes = 1, .device_bytes = 1},
                      .dependencies = {}};
}

// A one-entry catalogue whose entry members are given as JSON text.
std::string entry(const std::string& asset, const std::string& format, const std::string& buffering,
                  const std::string& extra = "") {
  // The digest and the limits 10, 20 and 30 are fixed, so two entries of one format agree on their
  // limits and a refusal comes from the part a case varies. The extra text goes in just before the
  // closing brace and has to bring its own leading comma.
  return R"({"asset":")" + asset + R"(","sha256":")" + std::string(64, 'A') + R"(","format":")" + format +
         R"(","buffering":")" + buffering + R"(","inputBytes":10,"preparedBytes":20,"deviceBytes":30)" + extra + "}";
}
// A wav entry of the file whose digest is 64 `digit`s, with its limits.
std::string sized(const std::string& asset, char digit, const std::string& input, const std::string& prepared,
                  const std::string& device) {
  // The limits come in as text, not as integers, so a case can spell out values right at the edge
  // of 64 bits.
  return R"({"asset":")" + asset + R"(","sha256":")" + std::string(64, digit) +
         R"(","format":"wav","buffering":"single","inputBytes":)" + input + R"(,"preparedBytes":)" + prepared +
         R"(,"deviceBytes":)" + device + "}";
}
std::string catalogue(const std::vector<std::string>& entries, const std::string& schema = "1") {
  // The schema version is pasted in as raw JSON, and an empty entry list gives an empty assets
  // array, which the "no sounds" case relies on.
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
  return R"({"schemaVersion":)" + schema + R"(,"assets":[)" + list + "]}";
}

// Names must be well-formed locators, since the result of try_new is dereferenced unchecked. They
// need not be in the catalogue: "sounds/none.wav" is used below as an unknown sound.
std::vector<AudioAssetLocator> sources(std::initializer_list<const char*> names) {
  std::vector<AudioAssetLocator> out;
  for (const char* n : names) out.push_back(*AudioAssetLocator::try_new(n));
  return out;
}

TEST(AudioDemand, EmbeddedCatalogueDeclaresTheSoundsAfterTheModels) {
  qorv_testing::ScopedEnvironment env;
  // Cleared before declare, so that the check of disabled() at the end does not depend on the
  // environment the tests are started in.
  env.unset("QORV_AUDIO_DISABLED");
  std::vector<ResourceSpec> specs;
  // With 100 models in the list, the sounds continue at id 101. Index and id stay one apart, so
  // specs[133] is the sound with id 134.
  for (std::uint32_t id = 1; id <= 100; ++id) specs.push_back(model_spec(id));
  const auto demand = mr::AudioDemand::declare(specs);
  ASSERT_TRUE(demand);
  ASSERT_EQ(specs.size(), 134u);
  EXPECT_EQ(demand->assets().size(), 34u);
  // Catalogue order: ids 101 to 134.
  EXPECT_EQ(specs[100].source.locator(), "sounds/engine.wav");
  EXPECT_EQ(specs[109].source.locator(), "sounds/music/battle-box.mp3");
  EXPECT_EQ(specs[133].source.locator(), "sounds/up-thrust.wav");
  std::vector<std::string> always;
  for (std::size_t i = 100; i < specs.size(); ++i) {
    const ResourceSpec& s = specs[i];
    EXPECT_EQ(s.id.get(), 1 + i);
    EXPECT_EQ(s.source.kind(), 20u);
    EXPECT_EQ(s.kind, qorv_residency::resource_kind::kSound);
    const bool music = s.source.locator().starts_with("sounds/music/");
    EXPECT_EQ(s.format, music ? 0x010202u : 0x010101u) << s.source.locator();
    // The limits bound the files as shipped.
    EXPECT_GT(s.limits.input_bytes, 0u);
    // This ratio is a property of the shipped catalogue and not a rule of the parser: the
    // handwritten entries in the tests below use 10 input and 20 prepared bytes and are accepted.
    EXPECT_GT(s.limits.prepared_bytes, 2 * s.limits.input_bytes);
    const auto& asset = demand->assets().at(std::string(s.source.locator()));
    EXPECT_EQ(asset.resource_id, s.id.get());
    if (asset.always_wanted) always.emplace_back(s.source.locator());
  }
  // The names were gathered in id order, so this also fixes their order. The catalogue text has no
  // field for being always wanted; the mark follows from the asset name, as the otherwise equal
  // entries in Frame show.
  EXPECT_EQ(always, (std::vector<std::string>{"sounds/explosion-impact.wav", "sounds/explosion-ship.wav",
                                              "sounds/laser-beam-start.wav", "sounds/laser-beam-tail.wav",
                                              "sounds/rocket-launch.wav"}));
  EXPECT_FALSE(demand->disabled());
  // The whole list makes a manifest.
  EXPECT_TRUE(qorv_residency::ResourceManifest::try_new(specs));
}

TEST(AudioDemand, CatalogueRulesRefuseWithInvalidDataAndLeaveTheListAlone) {
  // These two share a digest but differ in format, so they count as two resources. Accepting them
  // first shows that the helpers build valid text, and that the cases below are refused for what
  // they change.
  const std::string wav = entry("sounds/a.wav", "wav", "single");
  const std::string mp3 = entry("sounds/music/a.mp3", "mp3", "queued");
  std::vector<ResourceSpec> accepted;
  ASSERT_TRUE(mr::AudioDemand::declare_from(catalogue({wav, mp3}), accepted, false));
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"mp3 outside sounds/music/", catalogue({entry("sounds/a.mp3", "mp3", "queued")})},
      {"wav queued", catalogue({entry("sounds/a.wav", "wav", "queued")})},
      {"mp3 single", catalogue({entry("sounds/music/a.mp3", "mp3", "single")})},
      {"a space", catalogue({entry("sounds/a b.wav", "wav", "single")})},
      {"upper-case extension", catalogue({entry("sounds/a.WAV", "wav", "single")})},
      {"extension is the whole name", catalogue({entry("sounds/.wav", "wav", "single")})},
      {"outside sounds/", catalogue({entry("music/a.wav", "wav", "single")})},
      {"unknown format", catalogue({entry("sounds/a.ogg", "ogg", "single")})},
      {"unknown field", catalogue({entry("sounds/a.wav", "wav", "single", R"(,"loop":true)")})},
      {"repeated field", catalogue({entry("sounds/a.wav", "wav", "single", R"(,"inputBytes":10)")})},
      {"missing field", catalogue({R"({"asset":"sounds/a.wav","format":"wav","buffering":"single","inputBytes":1,)"
                                   R"("preparedBytes":1,"deviceBytes":1})"})},
      {"short digest", catalogue({R"({"asset":"sounds/a.wav","sha256":"abc","format":"wav","buffering":"single",)"
                                  R"("inputBytes":1,"preparedBytes":1,"deviceBytes":1})"})},
      {"zero bytes", catalogue({R"({"asset":"sounds/a.wav","sha256":")" + std::string(64, 'f') +
                                R"(","format":"wav","buffering":"single","inputBytes":0,"preparedBytes":1,"deviceBytes":1})"})},
      {"same asset twice", catalogue({wav, wav})},
      // One file in one format is one resource to the manifest, which takes
      // it only with one set of limits.
      {"one file with two prepared limits",
       catalogue({sized("sounds/a.wav", 'b', "10", "20", "30"), sized("sounds/b.wav", 'B', "10", "21", "30")})},
      {"one file with two device limits",
       catalogue({sized("sounds/a.wav", 'b', "10", "20", "30"), sized("sounds/b.wav", 'b', "10", "20", "31")})},
      {"input and prepared bytes past 64 bits",
       catalogue({sized("sounds/a.wav", 'b', "10", "18446744073709551606", "30")})},
      {"schema 2", catalogue({wav}, "2")},
      {"no sounds", catalogue({})},
      {"trailing text", catalogue({wav}) + " x"},
      {"not JSON", "schemaVersion=1"},
  };
  for (const auto& c : cases) {
    // The list starts with one model, so a refusal that cleared the list would be noticed just as
    // well as one that left sounds behind.
    std::vector<ResourceSpec> specs{model_spec(4)};
    const auto demand = mr::AudioDemand::declare_from(c.text, specs, false);
    ASSERT_FALSE(demand) << c.what;
    // The code is 7 for every case in the table, whether the JSON, a field, a path or a limit is
    // at fault.
    EXPECT_EQ(demand.error(), 7) << c.what;
    EXPECT_EQ(specs.size(), 1u) << c.what;
  }
  // One file named twice with the same limits, and a file in both formats,
  // make a manifest; so do limits that fill 64 bits exactly.
  {
    std::vector<ResourceSpec> specs{model_spec(4)};
    // The digests of 'b' and 'B' are the same file, as hex digits compare without regard to case.
    // For c.wav, 10 + 18446744073709551605 is 2^64 - 1, the largest sum that fits; one more byte
    // is the refused case above. The last entry also shows that a wav may lie in sounds/music/,
    // while an mp3 must.
    ASSERT_TRUE(mr::AudioDemand::declare_from(
        catalogue({sized("sounds/a.wav", 'b', "10", "20", "30"), sized("sounds/b.wav", 'B', "10", "20", "30"),
                   sized("sounds/c.wav", 'c', "10", "18446744073709551605", "30"), mp3,
                   entry("sounds/music/b.wav", "wav", "single")}),
        specs, false));
    EXPECT_EQ(specs.size(), 6u);
    EXPECT_TRUE(qorv_residency::ResourceManifest::try_new(specs));
  }
  // Ids run out after 4,294,967,295.
  std::vector<ResourceSpec> specs{model_spec(4'294'967'294u)};
  // The sound takes the highest id in the list plus one, here 4,294,967,294 + 1, the last value 32
  // bits can hold.
  EXPECT_TRUE(mr::AudioDemand::declare_from(catalogue({wav}), specs, false));
  EXPECT_EQ(specs.back().id.get(), 4'294'967'295u);
  std::vector<ResourceSpec> full{model_spec(4'294'967'295u)};
  // One further id would wrap to 0, so the declaration is refused with the same code as bad
  // catalogue text.
  EXPECT_EQ(mr::AudioDemand::declare_from(catalogue({wav}), full, false).error(), 7);
}

TEST(AudioDemand, EnvironmentSwitchesAudioOff) {
  // The variable switches audio off, so "off" counts as a yes here and disables the sound. An
  // empty value, "0" and the three spellings of "false" behave like an unset variable.
  const struct {
    std::optional<const char*> value;
    bool disabled;
  } cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"false", false}, {"FALSE", false},
               {"False", false},      {"1", true}, {"yes", true}, {"true", true},  {"off", true}};
  for (const auto& c : cases) {
    qorv_testing::ScopedEnvironment env;
    // Each pass either sets or unsets the variable before declare reads it, so no case depends on
    // the one before.
    if (c.value) {
      env.set("QORV_AUDIO_DISABLED", *c.value);
    } else {
      env.unset("QORV_AUDIO_DISABLED");
    }
    std::vector<ResourceSpec> specs;
    const auto demand = mr::AudioDemand::declare(specs);
    ASSERT_TRUE(demand);
    EXPECT_EQ(demand->disabled(), c.disabled) << c.value.value_or("(unset)");
    // Every sound is declared either way.
    EXPECT_EQ(specs.size(), 34u);
  }
}

// A demand over three sounds together with the session it talks to. The script has to be declared
// before the session, which is built from it; tests then change the script between passes to steer
// what the session answers.
struct Frame {
  SessionScript script;
  ScriptedSession session{script};
  mr::AudioDemand demand;
  std::vector<std::string> errors;
  // Sounds: 1 "sounds/a.wav", 2 "sounds/explosion-impact.wav" (always
  // wanted), 3 "sounds/music/a.mp3".
  explicit Frame(bool disabled = false) {
    // The list starts empty, so the sounds get the ids 1, 2 and 3 in catalogue order. It is
    // dropped after the constructor, as reconcile works from the demand alone.
    std::vector<ResourceSpec> specs;
    demand = *mr::AudioDemand::declare_from(
        catalogue({entry("sounds/a.wav", "wav", "single"), entry("sounds/explosion-impact.wav", "wav", "single"),
                   entry("sounds/music/a.mp3", "mp3", "queued")}),
        specs, disabled);
  }
  std::expected<void, ResourceError> run(const std::vector<AudioAssetLocator>& named) {
    // One call is one frame's pass. The lines are copied into strings because a string_view need
    // not outlive the callback.
    return demand.reconcile(session, named, [this](std::string_view line) { errors.emplace_back(line); });
  }
};

TEST(AudioDemand, ReconcileRequestsWhatIsNamedAndLetsGoOfTheRest) {
  Frame f;
  // The always-wanted sound named by a source too is requested once, at 64;
  // music at 192, other effects at 128; unknown names are ignored.
  ASSERT_TRUE(f.run(sources({"sounds/explosion-impact.wav", "sounds/music/a.mp3", "sounds/a.wav", "sounds/none.wav"})));
  // The calls come in id order, not in the order the sources were named.
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"request 1 p128", "request 2 p64", "request 3 p192"}));

  // Resident: retained, the request forgotten, the lease kept.
  f.script.set_state(1, ResidencyState::Resident);
  // Sound 3 is left pending on purpose, so the next pass polls it and does nothing more.
  f.script.set_state(2, ResidencyState::Resident);
  f.script.calls.clear();
  ASSERT_TRUE(f.run(sources({"sounds/a.wav", "sounds/music/a.mp3"})));
  // The lease is taken before the request is forgotten, so the sound is held throughout. Sound 2
  // is treated alike although no source names it in this pass.
  EXPECT_EQ(f.script.calls,
            (std::vector<std::string>{"poll 1", "retain 1", "forget 1", "poll 2", "retain 2", "forget 2", "poll 3"}));
  EXPECT_TRUE(f.demand.playable("sounds/a.wav"));
  EXPECT_FALSE(f.demand.playable("sounds/music/a.mp3"));

  // No longer named: the lease is released, the pending music cancelled and
  // forgotten; the always-wanted sound stays.
  f.script.calls.clear();
  ASSERT_TRUE(f.run({}));
  // Sound 2 appears in no call: once a lease is held, the sound is neither polled nor requested
  // again. Sound 3 is cancelled without a poll first, and the cancel comes before the forget.
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"release lease1", "cancel 3", "forget 3"}));
  EXPECT_TRUE(f.demand.playable("sounds/explosion-impact.wav"));
  EXPECT_FALSE(f.demand.playable("sounds/a.wav"));
  EXPECT_TRUE(f.errors.empty());
}

TEST(AudioDemand, FailuresAreReportedOnceAndBusyIsRetried) {
  Frame f;
  f.script.refuse_request[1] = ResourceError::Busy;
  f.script.refuse_request[3] = ResourceError::Budget;
  ASSERT_TRUE(f.run(sources({"sounds/a.wav", "sounds/music/a.mp3"})));
  // Budget is final and gets a line at once, while Busy for sound 1 stays silent because the next
  // pass asks again.
  EXPECT_EQ(f.errors, (std::vector<std::string>{"[audio-residency] status=failed asset=sounds/music/a.mp3 error=Budget"}));
  f.script.refuse_request.clear();
  f.script.set_state(2, ResidencyState::Failed);  // the always-wanted sound fails without an error of its own
  f.script.calls.clear();
  ASSERT_TRUE(f.run(sources({"sounds/a.wav", "sounds/music/a.mp3"})));
  // Busy was retried; the refused music is never asked again.
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"request 1 p128", "poll 2", "forget 2"}));
  // The session gave no error for the failed sound, so the line falls back to InvalidData.
  EXPECT_EQ(f.errors.back(), "[audio-residency] status=failed asset=sounds/explosion-impact.wav error=InvalidData");
  f.script.calls.clear();
  ASSERT_TRUE(f.run(sources({"sounds/explosion-impact.wav"})));
  // Sound 2 is named again but has already failed, so it is not requested a second time. Sound 1
  // is no longer named and its open request is withdrawn.
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"cancel 1", "forget 1"}));
  EXPECT_EQ(f.errors.size(), 2u);

  // A retain that cannot be served waits on Busy and fails the pass otherwise.
  Frame g;
  ASSERT_TRUE(g.run({}));
  g.script.set_state(2, ResidencyState::Resident);
  g.script.refuse["retain"] = ResourceError::Busy;
  // Busy leaves the request in place and the pass succeeds; the next run reaches retain again,
  // which is how the StaleHandle below comes to light.
  EXPECT_TRUE(g.run({}));
  g.script.refuse["retain"] = ResourceError::StaleHandle;
  EXPECT_EQ(g.run({}).error(), ResourceError::StaleHandle);
  g.script.refuse.clear();
  g.script.refuse["poll"] = ResourceError::Unavailable;
  // The request outlived the failed retain, so this pass polls it again, and an error from poll
  // ends the pass as well.
  EXPECT_EQ(g.run({}).error(), ResourceError::Unavailable);
}

TEST(AudioDemand, DisabledAudioRequestsNothingAndReleasesWhatItHeld) {
  Frame f(true);
  ASSERT_TRUE(f.run(sources({"sounds/a.wav"})));
  // Even the always-wanted sound is not requested when audio is disabled.
  EXPECT_TRUE(f.script.calls.empty());
  EXPECT_FALSE(f.demand.playable("sounds/explosion-impact.wav"));
}

// A host without an audio device: no sound is asked of the session, every
// one stands unavailable, and one line (not one a sound) says so, once.
TEST(AudioDemand, WithoutAnAudioDeviceNothingIsRequestedAndOneLineSaysSo) {
  Frame f;
  // A new demand assumes there is a sound output until it is told otherwise.
  EXPECT_TRUE(f.demand.sound_output());
  f.demand.set_sound_output(false);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(f.run(sources({"sounds/a.wav", "sounds/music/a.mp3"})));
  }
  EXPECT_TRUE(f.script.calls.empty());
  // The count of 3 covers the two named sounds and the always-wanted one. Three passes leave a
  // single line.
  EXPECT_EQ(f.errors, (std::vector<std::string>{
                          "[audio-residency] status=no-device sounds=3 no audio device: the game runs without sound"}));
  for (const char* asset : {"sounds/a.wav", "sounds/explosion-impact.wav", "sounds/music/a.mp3"}) {
    EXPECT_FALSE(f.demand.playable(asset)) << asset;
    EXPECT_EQ(f.demand.state_of(asset).standing, mr::AudioStanding::Unavailable) << asset;
  }
  // Switched off as well: the player asked for silence, nothing to say.
  Frame off(true);
  off.demand.set_sound_output(false);
  ASSERT_TRUE(off.run(sources({"sounds/a.wav"})));
  // The switch takes precedence over the missing device when it comes to reporting.
  EXPECT_TRUE(off.errors.empty());
  EXPECT_TRUE(off.script.calls.empty());
}

TEST(AudioDemand, RetireVisitsEverySoundAndReportsTheFirstFailure) {
  Frame f;
  // The state is set before the sound is requested. The first pass only sends the request, and the
  // second finds it resident and takes the lease.
  f.script.set_state(2, ResidencyState::Resident);
  ASSERT_TRUE(f.run(sources({"sounds/a.wav"})));  // requests 1 and 2
  ASSERT_TRUE(f.run(sources({"sounds/a.wav"})));  // 2 becomes a lease
  f.script.calls.clear();
  f.script.refuse["cancel"] = ResourceError::StaleHandle;
  // The result is the code of the first failure, here 11 for StaleHandle from sound 1. The walk
  // goes on regardless and releases lease1, which belongs to sound 2 because leases are numbered
  // in the order they are taken.
  EXPECT_EQ(f.demand.retire(f.session), 11);
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"cancel 1", "release lease1"}));
  f.script.refuse.clear();
  f.script.calls.clear();
  // 255 means that nothing failed. Sound 1 kept its request after the refused cancel, so a second
  // retire can finish it, and the lease already released is not released twice.
  EXPECT_EQ(f.demand.retire(f.session), 255);
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"cancel 1", "forget 1"}));
  EXPECT_TRUE(f.script.live_leases.empty());
}

}  // namespace

}  // namespace audio_demand_test
