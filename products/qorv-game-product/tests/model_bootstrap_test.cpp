// The model catalogue bootstrap: the worker over real catalogue documents,
// its thread and cancellation, and the phase that extends, retires and
// adopts over a scripted host.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_testing/environment.h"
#include "support/scripted_residency.h"

namespace model_bootstrap_test {
namespace {

namespace mr = qorv_game_product::model_residency;
using qorv_game_product_testing::ResidencyHost;
using qorv_game_product_testing::SessionScript;
using qorv_residency::ResourceError;

// The read is binary so that the bytes reach the decoder unchanged on platforms that translate
// line ends. A file that cannot be opened gives an empty string, not a failure at this point, so a
// wrong path shows up later, in the caller's own checks.
std::string file_text(const std::string& relative) {
  std::ifstream in(std::string(QORV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string golden_catalogue() { return file_text("content/zeva-rivoz-erazivedi/tests/data/golden-catalogue.json"); }

// A schema 1 catalogue of the given paths (glb, or compiled for ".qvmt").
std::string catalogue_of(const std::vector<std::string>& paths) {
  // The document is joined from plain text without escaping, so a path must hold no quote or
  // backslash. An empty list still gives valid JSON, with an empty models array.
  std::string doc = R"({"schema":1,"models":[)";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const bool compiled = paths[i].ends_with(".qvmt");
    // The digest is 63 letters a and one character counted up from '0', so entry 0 ends in a0 and
    // entry 1 in a1. That keeps the digests distinct, but they stay hexadecimal for ten paths at
    // most, because the character after '9' is ':'.
    doc += (i ? "," : "") + std::string(R"({"path":")") + paths[i] + R"(","inputBytes":64,"sha256":")" +
           std::string(63, 'a') + static_cast<char>('0' + i) + R"(","format":")" +
           (compiled ? "compiled-model-v1" : "glb") + R"("})";
  }
  return doc + "]}";
}

// Serves fixed bytes, a host error, or waits for the cancel flag.
class CatalogueReader final : public qorv_host_api::WorkerResourceReader {
 public:
  // These fields must be set before the reader goes to a worker thread, since they are plain
  // members without a lock. When several modes are set, waiting wins over absence, and absence
  // wins over the bytes.
  std::string bytes;
  bool absent = false;
  bool wait_for_cancel = false;
  // This is the one field shared between threads while a read runs: the worker raises it and the
  // test polls it, hence the atomic.
  std::atomic<bool> reading{false};

  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(
      veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>* cancel) override {
    buffer.clear();
    if (wait_for_cancel) {
      // The store comes before the wait loop, so a test that sees it raised knows the worker is
      // inside the read and has not yet been told to stop. The loop reads through the cancel
      // pointer, so this mode needs a real flag.
      reading.store(true);
      while (!cancel->load()) std::this_thread::yield();
      return qorv_host_api::WorkerRead::Cancelled;
    }
    if (absent) return qorv_host_api::WorkerRead::Absent;
    // The size is compared before the first byte is pushed, so an oversized document leaves the
    // buffer empty instead of cut short. It also means that there is room for each push below,
    // which is why their results can be dropped.
    if (bytes.size() > buffer.capacity()) {
      return std::unexpected(qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity,
                                                              buffer.capacity(), bytes.size(), 0});
    }
    for (const char c : bytes) (void)buffer.push(static_cast<std::uint8_t>(c));
    return qorv_host_api::WorkerRead::Found;
  }
};

// Runs the worker's body directly on the calling thread, with a flag that stays lowered, so these
// tests need no thread and see the result at once. Tests of absence or cancellation call
// mr::prepare themselves, because they need their own reader or flag.
mr::PreparedResult prepare(const std::string& bytes, bool lod = true) {
  CatalogueReader reader;
  reader.bytes = bytes;
  std::atomic<bool> cancel{false};
  return mr::prepare(reader, mr::kLodBudget, cancel, 255, lod);
}

TEST(ModelBootstrap, WorkerPreparesModelsSoundsAndFamilies) {
  qorv_testing::ScopedEnvironment env;
  // The sound counts below must not depend on what the calling shell has set for this variable.
  env.unset("QORV_AUDIO_DISABLED");
  const auto prepared = prepare(golden_catalogue());
  ASSERT_TRUE(prepared);
  // The first star opens the expected and the second follows the pointer in it, so p stays valid
  // for as long as prepared does.
  const mr::Prepared& p = **prepared;
  // 12 models with ids 1-12, the 34 sounds after them; the primitive only in
  // the extended manifest.
  EXPECT_EQ(p.catalogue_manifest.size(), 46u);
  // The sum is 12 models, 34 sounds and the primitive: 12 + 34 + 1 = 47.
  EXPECT_EQ(p.extended_manifest.size(), 47u);
  EXPECT_EQ(p.extended_manifest.resource(*qorv_residency::ResourceId::try_new(mr::kBootstrapPrimitiveId))->source,
            mr::initial_spec().source);
  // With 12 models, id 13 is the first one free for a sound, and 12 + 34 = 46 is the last, which
  // the next check finds on up-thrust. Together the two checks pin both ends of the sound range.
  EXPECT_EQ(p.catalogue_manifest.resource(*qorv_residency::ResourceId::try_new(13))->source.locator(),
            "sounds/engine.wav");
  EXPECT_EQ(p.audio.assets().at("sounds/up-thrust.wav").resource_id, 46u);
  ASSERT_EQ(p.models.size(), 12u);
  EXPECT_EQ(p.scene.families().size(), 3u);
  // A scene with families reserves the whole budget it was given. The test with no families below
  // passes the same budget and expects 0.
  EXPECT_EQ(p.scene.reserved(), mr::kLodBudget);

  // Level 0 of a family is never optional; its finer levels and carriers are.
  const std::vector<std::pair<std::string, bool>> optional{
      {"models/props/barrel.qvmt", false},        {"models/props/barrel/lod0.glb", false},
      {"models/props/barrel/lod1.glb", true},     {"models/props/barrel/lod2.glb", true},
      {"models/terrain/rock/lod0.glb", false},    {"models/terrain/rock/lod1.glb", true},
      {"models/terrain/rock/carrier0.glb", true}, {"models/terrain/rock/carrier1.glb", true}};
  // The barrel's own compiled model is in the list to show that it stays required although the
  // barrel also has a family of levels.
  for (const auto& [key, flag] : optional) EXPECT_EQ(p.models.at(key).optional, flag) << key;
  EXPECT_EQ(p.models.at("models/props/barrel/lod0.glb").resource_id, 2u);

  // family_index finds a family by its level-0 locator only.
  const auto rock = qorv_presentation::AssetLocator::try_new("models/terrain/rock/lod0.glb");
  const auto rock1 = qorv_presentation::AssetLocator::try_new("models/terrain/rock/lod1.glb");
  const auto barrel = qorv_presentation::AssetLocator::try_new("models/props/barrel/lod0.glb");
  // The second half of the answer is a position in families(): rock is at 2, and families()[2]
  // below does hold the rock's carrier.
  EXPECT_EQ(p.scene.family_index(*rock).second, 2u);
  EXPECT_EQ(p.scene.family_index(*barrel).second, 0u);
  // A first half of 0 means that no family was found. The second half says nothing then, as 0 is
  // also the barrel's real position.
  EXPECT_EQ(p.scene.family_index(*rock1).first, 0);
  EXPECT_EQ(p.scene.families()[2].render[0].as_str(), "models/terrain/rock/carrier0.glb");
  // Errors must not shrink from one level to the next coarser one. Equal values are accepted.
  EXPECT_GE(p.scene.families()[2].policy.level_errors[2], p.scene.families()[2].policy.level_errors[1]);
}

TEST(ModelBootstrap, ShippedCatalogueGivesTheSoundsTheIdsAfterItsModels) {
  // The golden document is a small fixture, while this is the catalogue under assets, so the
  // numbers below have to be updated whenever models or sounds are added to it or taken out.
  const auto prepared = prepare(file_text("assets/catalogues/qorv-runtime-models-v1.json"));
  ASSERT_TRUE(prepared);
  const mr::Prepared& p = **prepared;
  EXPECT_EQ(p.models.size(), 88u);
  EXPECT_EQ(p.models.at("models/cube.glb").resource_id, 3u);
  EXPECT_EQ(p.catalogue_manifest.size(), 122u);
  // The sounds are keyed by asset name, so their ids come in no useful order and both ends have to
  // be searched for. An empty map would leave lowest at its starting value and fail the check.
  std::uint32_t lowest = 0xFFFFFFFFu;
  std::uint32_t highest = 0;
  for (const auto& [asset, sound] : p.audio.assets()) {
    lowest = std::min(lowest, sound.resource_id);
    highest = std::max(highest, sound.resource_id);
  }
  // With 88 models the sounds start at 89, and 34 of them end at 89 + 33 = 122, which is also the
  // size of the manifest.
  EXPECT_EQ(lowest, 89u);
  EXPECT_EQ(highest, 122u);
}

TEST(ModelBootstrap, CelestialBodiesAreOptionalAndAnEmptySceneHasNoStorage) {
  // The path is what sets this entry apart: the cube goes through the same helper and stays
  // required.
  const std::string body = "models/generated/celestial-body-v1/" + std::string(64, 'c') + "/body-512.qvmt";
  const auto prepared = prepare(catalogue_of({"models/cube.glb", body}));
  ASSERT_TRUE(prepared);
  EXPECT_TRUE((*prepared)->models.at(body).optional);
  EXPECT_FALSE((*prepared)->models.at("models/cube.glb").optional);
  EXPECT_EQ((*prepared)->celestial_bodies.size(), 1u);
  EXPECT_TRUE((*prepared)->scene.families().empty());
  EXPECT_EQ((*prepared)->scene.reserved(), 0u);
  EXPECT_EQ((*prepared)->scene.family_index(*qorv_presentation::AssetLocator::try_new("models/cube.glb")).first, 0);
}

TEST(ModelBootstrap, WorkerFailuresAreCode90) {
  // Over 1 MiB, unreadable, absent, undecodable.
  const auto over = prepare(std::string(mr::kCatalogueReadBytes + 1, ' '));
  EXPECT_EQ(over.error(), 90u);
  CatalogueReader absent;
  absent.absent = true;
  std::atomic<bool> cancel{false};
  // The code is 90 for each of these failures, so a caller cannot tell them apart by the number.
  // For a decode failure the stage is told on stderr instead.
  EXPECT_EQ(mr::prepare(absent, mr::kLodBudget, cancel, 0, true).error(), 90u);

  testing::internal::CaptureStderr();
  // This is well-formed JSON whose schema number is not accepted, so the refusal comes from the
  // decode stage and not from the JSON syntax.
  const auto undecodable = prepare(R"({"schema":3,"models":[]})");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(undecodable.error(), 90u);
  // The fixed prefix alone is compared, which leaves the wording of the decoder's error free to
  // change.
  EXPECT_TRUE(err.starts_with("[model-catalogue-error] stage=decode error=")) << err;
  EXPECT_EQ(err.back(), '\n');

  // A raised flag stops the body before it reads.
  CatalogueReader reader;
  reader.bytes = golden_catalogue();
  // The document is the golden one that prepares without error elsewhere, so the raised flag is
  // the one reason left for the failure.
  std::atomic<bool> raised{true};
  EXPECT_EQ(mr::prepare(reader, mr::kLodBudget, raised, 0, true).error(), 90u);
}

TEST(ModelBootstrap, ReservedIdAndDuplicateLocators) {
  // A catalogue manifest holding the primitive's id cannot take it.
  auto resource_spec = mr::initial_spec();
  const auto taken = qorv_residency::ResourceManifest::try_new({resource_spec});
  ASSERT_TRUE(taken);
  EXPECT_EQ(mr::with_bootstrap_primitive(*taken).error(), 90u);

  // Of two entries with one locator the later is kept.
  auto first = mr::initial_spec();
  first.id = *qorv_residency::ResourceId::try_new(3);
  auto second = first;
  second.id = *qorv_residency::ResourceId::try_new(9);
  auto other = first;
  other.id = *qorv_residency::ResourceId::try_new(5);
  other.source = *qorv_residency::ResourceSource::try_new(18, "models/a.glb");
  // Ids 3 and 9 share a locator and 5 has its own. Three specs therefore give two models, and the
  // shared locator ends up with id 9.
  const auto models = mr::model_map(std::vector{first, other, second});
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models.at(std::string(first.source.locator())).resource_id, 9u);
  // The map is ordered by locator and not by input position: models/a.glb was passed second and
  // still comes first.
  EXPECT_EQ(models.begin()->first, "models/a.glb");
}

// A model residency whose bootstrap is at `phase`, over a scripted session.
struct Residency {
  // The order of these members matters. They are destroyed from last to first, so the residency
  // and the session inside it go while the script they write to is still alive.
  SessionScript script;
  ResidencyHost host;
  std::unique_ptr<mr::GameModelResidency> residency;

  explicit Residency(std::optional<mr::Phase> phase) {
    // The host keeps a pointer to the script member, so a Residency must stay where it was built
    // and not be moved.
    host.session_script = &script;
    // The current manifest starts with nothing but the primitive, the same state that open leaves
    // behind before its first step.
    auto initial = qorv_residency::ResourceManifest::try_new({mr::initial_spec()});
    residency = std::make_unique<mr::GameModelResidency>(
        std::make_unique<qorv_game_product_testing::ScriptedSession>(script),
        std::make_shared<const qorv_residency::ResourceManifest>(*initial), std::move(phase), mr::ProgressiveScene());
  }
};

// The numbers match the index of the phase variant, so the table can compare them with
// phase()->index(). Index 0 is the working phase, which needs a live worker and is therefore not
// built here.
mr::Phase phase_at(std::size_t index) {
  auto prepared = std::move(*prepare(catalogue_of({"models/cube.glb"})));
  switch (index) {
    case 1:
      return mr::phase::Prepared{std::move(prepared)};
    case 2:
      return mr::phase::Extending{std::move(prepared)};
    case 3:
      return mr::phase::Extended{std::move(prepared)};
    default:
      return mr::phase::Retiring{std::move(prepared)};
  }
}

TEST(ModelBootstrap, PhaseTable) {
  using Answer = std::optional<std::expected<void, ResourceError>>;
  // Both marks lie outside the phase indices 1 to 4, so an end state cannot be mistaken for a
  // phase.
  constexpr std::size_t kAdopted = 99;
  constexpr std::size_t kFailed = 90;
  const Answer none;
  const Answer done = std::expected<void, ResourceError>();
  const auto refused = [](ResourceError e) { return Answer(std::unexpected(e)); };
  const struct {
    std::size_t from;  // 1 Prepared, 2 Extending, 3 Extended, 4 Retiring
    Answer answer;     // the queue answer (none: success) or the completion
    std::size_t to;
  } cases[] = {
      {1, done, 2},         {1, refused(ResourceError::Busy), 1},         {1, refused(ResourceError::Budget), kFailed},
      {2, none, 2},         {2, done, 3},                                 {2, refused(ResourceError::Busy), 1},
      {2, refused(ResourceError::Io), kFailed},                           {3, done, 4},
      {3, refused(ResourceError::Busy), 3},                               {3, refused(ResourceError::Unavailable), kFailed},
      {4, none, 4},         {4, done, kAdopted},                          {4, refused(ResourceError::Busy), 3},
      {4, refused(ResourceError::InvalidData), kFailed},
  };
  // A fresh residency and host for each row keep the answers scripted for one row from leaking
  // into the next. Busy sends a step back to where the work can be queued again: from 2 to 1 for
  // the extension and from 4 to 3 for the retirement.
  for (const auto& c : cases) {
    Residency r(phase_at(c.from));
    // Phases 1 and 3 hand work to the host, while 2 and 4 ask whether that work is done. The
    // scripted answer has to go into the matching queue or the step would not see it.
    const bool queue = c.from == 1 || c.from == 3;
    if (queue) {
      if (c.answer) r.host.queue_answers.push_back(*c.answer);
    } else {
      // The optional is pushed as it is, because an empty one has a meaning here: the work is not
      // finished and the phase stays.
      r.host.completions.push_back(c.answer);
    }
    const auto outcome = r.residency->step_bootstrap(r.host);
    const std::string label = std::to_string(c.from) + " -> " + std::to_string(c.to);
    if (c.to == kFailed) {
      EXPECT_EQ(outcome.error(), 90u) << label;
      continue;
    }
    ASSERT_TRUE(outcome) << label;
    if (c.to == kAdopted) {
      EXPECT_EQ(*outcome, mr::PhaseOutcome::Finished) << label;
      EXPECT_FALSE(r.residency->bootstrapping());
      EXPECT_TRUE(r.residency->ready());
      EXPECT_EQ(r.residency->current_manifest()->size(), 35u);  // one model, 34 sounds, no primitive
      EXPECT_EQ(r.residency->models().size(), 1u);
      EXPECT_EQ(r.residency->audio().assets().size(), 34u);
      continue;
    }
    EXPECT_EQ(*outcome, mr::PhaseOutcome::Waiting) << label;
    EXPECT_EQ(r.residency->phase()->index(), c.to) << label;
  }
}

TEST(ModelBootstrap, OpenBootstrapsTheCatalogueToAdoption) {
  qorv_testing::ScopedEnvironment env;
  env.unset("QORV_RENDER_LOD");
  SessionScript script;
  ResidencyHost host;
  host.session_script = &script;
  auto reader = std::make_shared<CatalogueReader>();
  reader->bytes = golden_catalogue();
  // Setting the reader is what grants the host its catalogue. The same call without it is refused
  // in the next test.
  host.catalogue = reader;
  host.graphics = qorv_host_api::GraphicsSettings{};
  // The host is busy once for the extension and once for its completion.
  host.queue_answers = {std::unexpected(ResourceError::Busy), {}, {}};
  host.completions = {std::nullopt, std::unexpected(ResourceError::Busy), std::expected<void, ResourceError>(),
                      std::expected<void, ResourceError>()};

  auto opened = mr::GameModelResidency::open(host, qorv_residency::ResidencyLimits{});
  ASSERT_TRUE(opened);
  // The reference points into opened, which must outlive the loop and the checks.
  mr::GameModelResidency& residency = **opened;
  EXPECT_FALSE(residency.ready());
  // Opening does not wait for the worker. Until adoption the residency serves a manifest of one
  // resource.
  EXPECT_EQ(residency.current_manifest()->size(), 1u);
  EXPECT_TRUE(residency.scene().enabled());
  // Index 0 waits on a real thread, so the loop yields there. The later phases move on scripted
  // answers, one host call a step, and need no pause.
  for (;;) {
    const auto outcome = residency.step_bootstrap(host);
    ASSERT_TRUE(outcome);
    if (*outcome == mr::PhaseOutcome::Finished) break;
    if (residency.phase()->index() == 0) std::this_thread::yield();
  }
  // The first extend is refused as busy and repeated. The first take finds nothing, the second
  // reports busy and leads to a third extend, and then extend, retire and both their completions
  // succeed.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"grant 17", "open 1", "extend", "extend", "take", "take", "extend",
                                                  "take", "retire", "take"}));
  // Refused attempts are recorded too, which gives three extensions of 47. The retirement then
  // asks for 46, the same set without the primitive.
  EXPECT_EQ(host.queued_sizes, (std::vector<std::size_t>{47, 47, 47, 46}));
  EXPECT_EQ(residency.current_manifest()->size(), 46u);
  EXPECT_EQ(residency.models().size(), 12u);
  EXPECT_EQ(residency.scene().families().size(), 3u);
  EXPECT_EQ(residency.audio().assets().size(), 34u);
  EXPECT_TRUE(script.calls.empty());
}

TEST(ModelBootstrap, OpenFailuresAndTheLevelOfDetailSwitch) {
  {
    // No catalogue grant, or no residency: 90.
    SessionScript script;
    // Each of the two hosts lacks exactly one thing, the catalogue here and the session below, so
    // each refusal has a single cause.
    ResidencyHost host;
    host.session_script = &script;
    EXPECT_EQ(mr::GameModelResidency::open(host, {}).error(), 90u);
    ResidencyHost no_session;
    no_session.catalogue = std::make_shared<CatalogueReader>();
    EXPECT_EQ(mr::GameModelResidency::open(no_session, {}).error(), 90u);
  }
  const struct {
    std::optional<const char*> value;
    bool enabled;
  } cases[] = {{std::nullopt, true}, {"0", false}, {"off", false}, {"OFF", true}, {"false", true}, {"1", true}};
  // Only the exact texts 0 and off turn the switch off. The match is case-sensitive, and OFF or
  // false leaves it on.
  for (const auto& c : cases) {
    qorv_testing::ScopedEnvironment env;
    if (c.value) {
      env.set("QORV_RENDER_LOD", *c.value);
    } else {
      env.unset("QORV_RENDER_LOD");
    }
    SessionScript script;
    ResidencyHost host;
    host.session_script = &script;
    auto reader = std::make_shared<CatalogueReader>();
    reader->bytes = golden_catalogue();
    host.catalogue = reader;
    // Two completions are enough, one for the extension and one for the retirement, since the
    // queue calls succeed when nothing is scripted for them.
    host.completions = {std::expected<void, ResourceError>(), std::expected<void, ResourceError>()};
    auto opened = mr::GameModelResidency::open(host, {});
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->scene().enabled(), c.enabled) << c.value.value_or("(unset)");
    // The worker passes the switch on to the catalogue's scene.
    while (*(*opened)->step_bootstrap(host) != mr::PhaseOutcome::Finished) std::this_thread::yield();
    EXPECT_EQ((*opened)->scene().enabled(), c.enabled) << c.value.value_or("(unset)");
  }
}

TEST(ModelBootstrap, CancelStopsTheWorkerAtItsNextCheck) {
  auto reader = std::make_shared<CatalogueReader>();
  reader->wait_for_cancel = true;
  auto worker = mr::Bootstrap::start(reader, mr::kLodBudget, 255, true);
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->name(), "qorv-game-model-catalogue");
  Residency r(mr::Phase{mr::phase::Working{std::move(*worker)}});
  while (!reader->reading.load()) std::this_thread::yield();
  // A step taken while the worker is still reading returns at once instead of blocking the frame.
  EXPECT_EQ(*r.residency->step_bootstrap(r.host), mr::PhaseOutcome::Waiting);
  r.residency->cancel_bootstrap();
  // Starting from Waiting makes the loop run at least once. Several steps may be needed, because
  // the worker thread takes time to notice the flag and end.
  std::expected<mr::PhaseOutcome, std::uint32_t> outcome = mr::PhaseOutcome::Waiting;
  while (outcome && *outcome == mr::PhaseOutcome::Waiting) outcome = r.residency->step_bootstrap(r.host);
  EXPECT_EQ(outcome.error(), 90u);

  // Dropping the residency while the worker reads cancels and joins it.
  auto blocked = std::make_shared<CatalogueReader>();
  blocked->wait_for_cancel = true;
  auto second = mr::Bootstrap::start(blocked, mr::kLodBudget, 255, true);
  ASSERT_TRUE(second);
  {
    Residency dropped(mr::Phase{mr::phase::Working{std::move(*second)}});
    while (!blocked->reading.load()) std::this_thread::yield();
  }
  // The worker shares ownership of the reader. A count of 1 right after the scope shows that its
  // share is gone, so the thread is not still running with it.
  EXPECT_EQ(blocked.use_count(), 1);
}

}  // namespace

}  // namespace model_bootstrap_test
