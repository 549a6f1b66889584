/*
 * Decodes a model catalogue from text and lists its models as residency resources. decode limits
 * the size, reads the document, checks schema and counts, then each model, and only then admits
 * the progressive families, since their lookup bisects the model list whose order the model check
 * establishes. residency_specs builds on those checks: it numbers the models by position and
 * treats a digest that does not decode as a broken invariant, not as bad input.
 */
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

#include <algorithm>
#include <limits>

#include "text_forms.h"
#include "veva_varu/path_text.h"
#include "veva_varu/hex.h"
#include "veva_varu/panic.h"

namespace zeva_rivoz_erazivedi {
namespace {

using qorv_residency::ManifestError;
using qorv_residency::ManifestErrorCode;

CatalogueResidencyError error(CatalogueErrorCode code) { return CatalogueResidencyError::of(code); }

bool path_holds(const RuntimeModel& model) {
  const std::string_view path = model.path;
  if (path.size() < 7 || !path.starts_with("models/")) return false;
  const std::string_view extension = model.format == RuntimeModelFormat::Glb ? ".glb" : ".qvmt";
  if (!path.ends_with(extension)) return false;
  return veva_varu::path_text::in_alphabet(path) && veva_varu::path_text::has_sound_segments(path);
}

// The model rules in their order; `previous` is the model listed before.
std::expected<void, CatalogueResidencyError> check_model(const RuntimeModel& model, const RuntimeModel* previous) {
  if (!path_holds(model)) return std::unexpected(error(CatalogueErrorCode::InvalidModelPath));
  // The strict comparison rules out duplicate paths as well as wrong order.
  if (previous != nullptr && !(previous->path < model.path)) {
    return std::unexpected(error(CatalogueErrorCode::InvalidModelPath));
  }
  const std::uint64_t max_bytes =
      model.format == RuntimeModelFormat::Glb ? kMaxGlbInputBytes : kMaxCompiledModelInputBytes;
  if (model.input_bytes < 1 || model.input_bytes > max_bytes) {
    return std::unexpected(error(CatalogueErrorCode::InvalidInputLength));
  }
  if (!text_forms::is_lower_digest(model.sha256)) return std::unexpected(error(CatalogueErrorCode::InvalidDigest));
  return {};
}

}  // namespace

std::expected<RuntimeModelCatalogue, CatalogueResidencyError> RuntimeModelCatalogue::decode(std::string_view bytes) {
  if (bytes.size() > kMaxCatalogueBytes) return std::unexpected(error(CatalogueErrorCode::InvalidModelCount));
  auto document = read_document(bytes);
  // A reading failure is reported as InvalidModelPath, whichever member was at fault.
  if (!document) return std::unexpected(error(CatalogueErrorCode::InvalidModelPath));
  // Schema 1 must come without families and schema 2 with at least one, so schema 2 with an empty
  // list is refused.
  const bool families_fit_schema = (document->schema == 1 && document->progressive_families.empty()) ||
                                   (document->schema == 2 && !document->progressive_families.empty());
  if (!families_fit_schema || document->models.empty() || document->models.size() > kMaxCatalogueModels) {
    return std::unexpected(error(CatalogueErrorCode::InvalidModelCount));
  }
  const RuntimeModel* previous = nullptr;
  for (const RuntimeModel& model : document->models) {
    if (auto checked = check_model(model, previous); !checked) return std::unexpected(checked.error());
    // Points into document->models, which stays unchanged until the move at the end.
    previous = &model;
  }
  auto families = progressive::admit(*document);
  if (!families) return std::unexpected(families.error());
  return RuntimeModelCatalogue(std::move(*document), std::move(*families));
}

std::expected<std::vector<qorv_residency::ResourceSpec>, CatalogueResidencyError>
RuntimeModelCatalogue::residency_specs(std::uint32_t source_kind, std::uint32_t format_code,
                                       std::uint64_t glb_prepared_limit, std::uint64_t promotion_limit) const {
  std::vector<qorv_residency::ResourceSpec> resources;
  resources.reserve(document_.models.size());
  for (std::size_t i = 0; i < document_.models.size(); ++i) {
    const RuntimeModel& model = document_.models[i];
    // Identifiers are the position plus one, so model 0 gets 1. The bound keeps i + 1 within 32
    // bits; without it position 4294967295 would wrap to 0.
    const auto id = i < std::numeric_limits<std::uint32_t>::max()
                        ? qorv_residency::ResourceId::try_new(static_cast<std::uint32_t>(i + 1))
                        : std::nullopt;
    if (!id) return std::unexpected(error(CatalogueErrorCode::InvalidModelCount));
    const bool glb = model.format == RuntimeModelFormat::Glb;
    // glb_prepared_limit applies to glb models only; compiled ones take a fixed limit, and the
    // argument has no effect on them.
    const std::uint64_t prepared = glb ? glb_prepared_limit : kCompiledModelPreparedLimit;
    // Guarantees that prepared + input_bytes fits in 64 bits; subtracting keeps the test itself
    // from overflowing.
    if (prepared == 0 || prepared > std::numeric_limits<std::uint64_t>::max() - model.input_bytes) {
      return std::unexpected(
          CatalogueResidencyError::manifest(ManifestError::of(ManifestErrorCode::InvalidLimits, *id)));
    }
    const auto digest = veva_varu::hex::decode_lower(model.sha256);
    // check_model accepted only 64 lower-case hex digits, which decode to 32 bytes, so a mismatch
    // is a program error. The size also bounds the copy into resource.digest below.
    if (!digest || digest->size() != 32) veva_varu::panic("decoded catalogue digests are 64 lower-case hex digits");
    const auto source = qorv_residency::ResourceSource::try_new(source_kind, model.path);
    if (!source) {
      return std::unexpected(CatalogueResidencyError::manifest(ManifestError::of(ManifestErrorCode::InvalidSource)));
    }
    qorv_residency::ResourceSpec resource{
        .id = *id,
        .source = *source,
        .digest = {},
        .kind = glb ? qorv_residency::resource_kind::kGltfModel : qorv_residency::resource_kind::kCompiledModel,
        .format = format_code,
        .limits = {.input_bytes = model.input_bytes, .prepared_bytes = prepared, .device_bytes = promotion_limit},
        .dependencies = {},
    };
    std::copy(digest->begin(), digest->end(), resource.digest.begin());
    resources.push_back(std::move(resource));
  }
  return resources;
}

}  // namespace zeva_rivoz_erazivedi
