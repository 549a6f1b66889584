// The client's per-frame residency work in its steady state: every shown
// model and sound resident, one sector group being prefetched; and the
// bootstrap worker's preparation of the shipped model catalogue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "qorv_game_product/model_residency/game_model_residency.h"

namespace {

namespace mr = qorv_game_product::model_residency;
using qorv_residency::ResourceError;

// Everything is resident; a prefetch (handle above 1000) keeps reading.
class ResidentSession final : public qorv_residency::ResourceSession {
 public:
  // Slots count up from 1, and poll reads a slot above 1000 as a prefetch. Ordinary requests must
  // therefore stay at 1,000 or fewer in a run, or the later ones would be reported as Reading.
  std::uint32_t next = 1;
  std::expected<std::shared_ptr<qorv_residency::SourceMemoryBudget>, ResourceError> source_memory_budget() override {
    return std::unexpected(ResourceError::Unavailable);
  }
  std::expected<qorv_residency::RequestHandle, ResourceError> request(qorv_residency::ResourceId,
                                                                      const qorv_residency::RequestOptions&) override {
    return qorv_residency::RequestHandle{1, 1, next++};
  }
  std::expected<qorv_residency::RequestHandle, ResourceError> prefetch(qorv_residency::ResourceId,
                                                                       std::uint8_t) override {
    // Every prefetch gets the same slot, 1001, the first that poll reports as Reading, so a
    // prefetch never completes however many frames run.
    return qorv_residency::RequestHandle{1, 1, 1001};
  }
  std::expected<qorv_residency::RequestStatus, ResourceError> poll(const qorv_residency::RequestHandle& h) override {
    return qorv_residency::RequestStatus{
        h.slot > 1000 ? qorv_residency::ResidencyState::Reading : qorv_residency::ResidencyState::Resident,
        std::nullopt, false};
  }
  std::expected<void, ResourceError> cancel(const qorv_residency::RequestHandle&) override { return {}; }
  std::expected<void, ResourceError> forget(const qorv_residency::RequestHandle&) override { return {}; }
  std::expected<qorv_residency::LeaseHandle, ResourceError> retain(const qorv_residency::RequestHandle& h) override {
    // The lease reuses the request's slot, so separate requests get separate leases without any
    // table in the session.
    return qorv_residency::LeaseHandle{1, 1, h.slot};
  }
  std::expected<void, ResourceError> release(const qorv_residency::LeaseHandle&) override { return {}; }
  std::expected<void, ResourceError> visit_blob(const qorv_residency::LeaseHandle&,
                                                qorv_residency::BlobVisitor&) override {
    // No bytes stand behind the leases, so a visit is refused instead of handing out an empty
    // blob.
    return std::unexpected(ResourceError::InvalidRequest);
  }
  std::expected<qorv_residency::ResidencyMetrics, ResourceError> metrics() override { return {}; }
};

qorv_residency::ResourceSpec model(std::uint32_t id) {
  return qorv_residency::ResourceSpec{
      .id = *qorv_residency::ResourceId::try_new(id),
      .source = *qorv_residency::ResourceSource::try_new(18, "models/m" + std::to_string(id) + ".glb"),
      .digest = veva_varu::sha256::digest(std::to_string(id)),
      .kind = qorv_residency::resource_kind::kGltfModel,
      .format = 1,
      .limits = {.input_bytes = 32, .prepared_bytes = 64, .device_bytes = 128},
      .dependencies = {}};
}

void BM_SteadyResidencyFrame(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  auto owned = std::make_unique<ResidentSession>();
  // Taken before the pointer is moved into the residency, because the frame passes the session to
  // the audio reconcile directly. It is valid only while the residency keeps the session.
  ResidentSession& session = *owned;
  std::vector<qorv_residency::ResourceSpec> specs;
  for (std::uint32_t id = 1; id <= count; ++id) specs.push_back(model(id));
  // The audio declaration gets its own copy, so specs remains the plain list of models that the
  // key loop walks.
  auto all = specs;
  mr::GameModelResidency residency(std::move(owned),
                                   std::make_shared<const qorv_residency::ResourceManifest>(
                                       *qorv_residency::ResourceManifest::try_new(specs)),
                                   std::nullopt, mr::ProgressiveScene());
  std::vector<std::string> keys;
  for (const auto& resource_spec : specs) {
    mr::Model m;
    m.resource_id = resource_spec.id.get();
    keys.emplace_back(resource_spec.source.locator());
    // Keyed by locator, the same string the frame later passes to demand; the entry leads back to
    // the manifest through its resource id.
    residency.models().emplace(keys.back(), m);
  }
  residency.audio() = *mr::AudioDemand::declare_from(mr::audio::embedded_catalogue(), all, false);
  auto grid = std::make_shared<qorv_game_product::arena_sector_residency::SectorResidencyManifest>();
  for (std::uint16_t g = 0; g < 64; ++g) {
    // Ids 5000 to 5063 lie clear of the model ids, which start at 1 and reach 512 in the larger
    // run. Group 3, for example, gets id 5003 and the sector {3, 6, 0, 7, 1}.
    grid->group_resource_ids.push_back(*qorv_residency::ResourceId::try_new(5000u + g));
    grid->sectors.push_back({g, 2 * g, 0, 2 * g + 1, 1});
  }
  residency.activate_arena(grid, 255, 1);
  // Marks the grid as already admitted by setting the fields directly. This comes after
  // activate_arena so that nothing that call writes can replace it.
  residency.sectors().admitted = grid;
  residency.sectors().admitted_is_wanted = true;
  const std::array<float, 3> camera{-40.0f, 0.0f, 0.5f};
  const std::vector<qorv_presentation::audio::AudioAssetLocator> sounds{
      *qorv_presentation::audio::AudioAssetLocator::try_new("sounds/engine.wav"),
      *qorv_presentation::audio::AudioAssetLocator::try_new("sounds/music/starfall.mp3")};
  // Demands belong between the beginning and the end of the model pass; the sounds are reconciled
  // afterwards against the same session.
  const auto frame = [&] {
    (void)residency.begin_model_pass();
    for (const auto& key : keys) benchmark::DoNotOptimize(residency.demand(key));
    (void)residency.finish_model_pass(camera);
    (void)residency.audio().reconcile(session, sounds);
  };
  // Two untimed frames come first, so that the first requests for models and sounds are not
  // counted as steady work.
  frame();
  frame();
  for (auto _ : state) frame();
}
BENCHMARK(BM_SteadyResidencyFrame)->Arg(64)->Arg(512);

void BM_PrepareShippedCatalogue(benchmark::State& state) {
  std::ifstream in(std::string(QORV_SOURCE_DIR) + "/assets/catalogues/qorv-runtime-models-v1.json");
  std::stringstream text;
  text << in.rdbuf();
  // Serves the catalogue from memory, which keeps the file access out of the timing.
  struct Reader final : qorv_host_api::WorkerResourceReader {
    std::string bytes;
    std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(
        veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>*) override {
      // Each read replaces the contents; without the clear, a reused buffer would hold the
      // catalogue twice.
      buffer.clear();
      for (const char c : bytes) (void)buffer.push(static_cast<std::uint8_t>(c));
      return qorv_host_api::WorkerRead::Found;
    }
  } reader;
  reader.bytes = text.str();
  // Stays false throughout, so no iteration is cut short by cancellation.
  std::atomic<bool> cancel{false};
  for (auto _ : state) benchmark::DoNotOptimize(mr::prepare(reader, mr::kLodBudget, cancel, 255, true));
}
BENCHMARK(BM_PrepareShippedCatalogue);

}  // namespace
