// The official screen's drawing: the document, synchronised from the
// frontend when it has painted nothing yet, published onto the frame's
// interface canvas.
#include "official_document.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/panic.h"

namespace qorv_game_product {
namespace {

// The draft's refusal code of an invalid value.
constexpr std::uint32_t kInvalidValue = 1;

}  // namespace

std::expected<void, std::uint32_t> GameFrontend::publish_official(qorv_presentation::PresentationDraft& draft) const {
  if (official_taken_) veva_varu::panic("official screen document taken twice");
  official_taken_ = true;
  struct Release {
    bool& taken;
    ~Release() { taken = false; }
  } release{official_taken_};

  if (!official_.has_paints() &&
      official_.synchronize(OfficialView::from_frontend(*this, official_.party_code_visible, std::nullopt), nullptr)) {
    return std::unexpected(kInvalidValue);
  }
  OfficialUi::Document& document = official_.document();
  const auto& paints = document.document.paints();
  if (!paints) return {};
  const auto published =
      document.publisher.publish_paints(*paints, static_cast<std::int32_t>(kOfficialCanvasWidth),
                                        static_cast<std::int32_t>(kOfficialCanvasHeight), draft.ui(), 1.0f, 1.0f);
  if (!published) return std::unexpected(kInvalidValue);
  return {};
}

}  // namespace qorv_game_product
