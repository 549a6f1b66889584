/*
 * Builds everything the client needs to switch from the single bootstrap primitive to the full
 * model and audio catalogue, on a worker thread. Bootstrap::start creates the cancel flag and
 * spawns the worker, whose closure runs prepare; prepare reads and decodes the catalogue, then
 * derives the specifications, the model map, the audio demand, two manifests and the scene from
 * it. The cancel flag is looked at between the larger steps. Each failure, cancellation included,
 * ends as the same kBootstrapError, so only a decode failure leaves a line on stderr to tell it
 * apart.
 */
#include "qorv_game_product/model_residency/bootstrap.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "veva_varu/bounded_vec.h"
#include "veva_varu/panic.h"
#include "zeva_rivoz_erazivedi/primitive_model.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace qorv_game_product::model_residency {

namespace {

namespace zeva = zeva_rivoz_erazivedi;
using Fail = std::unexpected<std::uint32_t>;

bool raised(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_acquire); }

void print_decode_error(const zeva::CatalogueResidencyError& error) {
  const std::string line = "[model-catalogue-error] stage=decode error=" + zeva::debug_string(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Generated celestial bodies are compiled models the body parser accepts.
bool celestial_body(const qorv_residency::ResourceSpec& resource_spec) {
  return resource_spec.kind == qorv_residency::resource_kind::kCompiledModel &&
         qorv_game_presentation::celestial_body::asset_identity(resource_spec.source.locator()).has_value();
}

}  // namespace

// Every input is a compile-time constant, so a failure here means the constants themselves are
// inconsistent. That is why it panics instead of returning an error.
qorv_residency::ResourceSpec initial_spec() {
  auto resource_spec =
      zeva::residency_spec(zeva::PrimitiveModel::Cube, *qorv_residency::ResourceId::try_new(kBootstrapPrimitiveId),
                           kModelSourceKind, kModelFormatCode, kModelPreparedLimit, kModelDeviceLimit);
  if (!resource_spec) veva_varu::panic("fixed bootstrap declaration");
  return std::move(*resource_spec);
}

ModelMap model_map(std::span<const qorv_residency::ResourceSpec> specifications) {
  std::vector<std::pair<std::string, Model>> list;
  list.reserve(specifications.size());
  for (const auto& resource_spec : specifications) {
    Model model;
    model.resource_id = resource_spec.id.get();
    model.optional = celestial_body(resource_spec);
    list.emplace_back(std::string(resource_spec.source.locator()), model);
  }
  // When two specifications share a locator, the later one wins. With ids 4 and 9 under one
  // locator, the stable sort keeps 4 before 9, and insert_or_assign then replaces 4 with 9; an
  // unstable sort could leave either.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ModelMap models;
  for (auto& [key, model] : list) models.insert_or_assign(std::move(key), model);
  return models;
}

std::expected<qorv_residency::ResourceManifest, std::uint32_t> with_bootstrap_primitive(
    const qorv_residency::ResourceManifest& catalogue) {
  // The primitive's id is reserved: a catalogue that already declares it is refused before the
  // extension is tried.
  if (catalogue.resource(*qorv_residency::ResourceId::try_new(kBootstrapPrimitiveId)) != nullptr) {
    return Fail(kBootstrapError);
  }
  auto extended = catalogue.try_extend({initial_spec()});
  if (!extended) return Fail(kBootstrapError);
  return std::move(*extended);
}

PreparedResult prepare(qorv_host_api::WorkerResourceReader& reader, std::uint64_t budget,
                       const std::atomic<bool>& cancel, std::uint8_t render_quality_tier, bool lod_enabled) {
  if (raised(cancel)) return Fail(kBootstrapError);
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kCatalogueReadBytes);
  if (raised(cancel)) return Fail(kBootstrapError);
  const auto read = reader.read(buffer, &cancel);
  // A read that succeeds but reports something other than Found is a failure too, so decode only
  // sees a buffer the reader filled.
  if (!read || *read != qorv_host_api::WorkerRead::Found) return Fail(kBootstrapError);
  if (raised(cancel)) return Fail(kBootstrapError);

  auto catalogue = zeva::RuntimeModelCatalogue::decode(
      std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
  if (!catalogue) {
    print_decode_error(catalogue.error());
    return Fail(kBootstrapError);
  }
  if (raised(cancel)) return Fail(kBootstrapError);

  auto specs = catalogue->residency_specs(kModelSourceKind, kModelFormatCode, kModelPreparedLimit, kModelDeviceLimit);
  if (!specs) return Fail(kBootstrapError);
  if (raised(cancel)) return Fail(kBootstrapError);

  qorv_game_presentation::celestial_body::CelestialBodyCache bodies(render_quality_tier, *specs);

  // The bodies and the model map are taken before AudioDemand::declare receives the same vector by
  // mutable reference. Specifications added there reach the manifest built afterwards, but never
  // become entries in the model map.
  ModelMap models = model_map(*specs);

  auto audio = AudioDemand::declare(*specs);
  if (!audio) return Fail(kBootstrapError);
  auto catalogue_manifest = qorv_residency::ResourceManifest::try_new(*specs);
  if (!catalogue_manifest) return Fail(kBootstrapError);
  auto scene = ProgressiveScene::create(catalogue->families(), *catalogue_manifest, budget, lod_enabled);
  if (!scene) return Fail(kBootstrapError);

  // The finer members of a family are optional; its level 0 is not.
  for (const Family& family : scene->families()) {
    // For levels a0, a1, a2 this collects a1 and a2, plus each render entry other than a0. The
    // flag is only ever set here, so a celestial body that model_map already marked stays
    // optional.
    std::vector<std::string_view> members{family.levels[1].as_str(), family.levels[2].as_str()};
    for (const auto& render : family.render) {
      if (!(render == family.levels[0])) members.push_back(render.as_str());
    }
    for (const std::string_view member : members) {
      const auto it = models.find(member);
      if (it != models.end()) it->second.optional = true;
    }
  }

  if (raised(cancel)) return Fail(kBootstrapError);
  auto extended = with_bootstrap_primitive(*catalogue_manifest);
  if (!extended) return Fail(kBootstrapError);
  if (raised(cancel)) return Fail(kBootstrapError);

  return std::make_unique<Prepared>(Prepared{std::move(*scene), std::move(*audio), std::move(*catalogue_manifest),
                                             std::move(*extended), std::move(bodies), std::move(models)});
}

std::expected<BootstrapWorker, std::uint32_t> Bootstrap::start(qorv_host_api::ResourceReadGrant reader,
                                                               std::uint64_t budget, std::uint8_t render_quality_tier,
                                                               bool lod_enabled) {
  if (!reader) return std::unexpected(kBootstrapError);
  veva_varu::CancelFlag flag;
  // An exception while creating the flag is turned into the ordinary error code, so callers have
  // one failure path.
  try {
    flag = veva_varu::new_cancel_flag();
  } catch (...) {
    return std::unexpected(kBootstrapError);
  }
  // The closure owns the read grant, so the reader lives as long as the worker needs it, even
  // after start has returned.
  auto worker = BootstrapWorker::spawn(
      std::string(kBootstrapThread), std::move(flag),
      [reader = std::move(reader), budget, render_quality_tier, lod_enabled](const std::atomic<bool>& cancel) {
        return prepare(*reader, budget, cancel, render_quality_tier, lod_enabled);
      });
  if (!worker) return std::unexpected(kBootstrapError);
  return std::move(*worker);
}

}  // namespace qorv_game_product::model_residency
