#include "qorv_game_product/frontend/official_ui.h"

#include "qorv_game_product/community/community_snapshot.h"
#include "qorv_game_product/frontend/game_frontend.h"

namespace qorv_game_product {

struct OfficialUi::Document {};

OfficialUi::OfficialUi() : document_(std::make_unique<Document>()) {}
OfficialUi::~OfficialUi() = default;
OfficialUi::OfficialUi(OfficialUi&&) noexcept = default;
OfficialUi& OfficialUi::operator=(OfficialUi&&) noexcept = default;

bool OfficialUi::synchronize(OfficialView view, qorv_host_api::ProductHost*) {
  last_view_ = std::move(view);
  rebuild_ = false;
  return false;
}

qorv_ui::UiTextEditState* OfficialUi::active_field() {
  if (!last_view_) return nullptr;
  if (last_view_->code_mode == official_code_mode::kDeviceLink) return &device_code;
  if (last_view_->code_mode == official_code_mode::kPartyInvite) return &party_code;
  return nullptr;
}

const qorv_ui::UiTextEditState* OfficialUi::active_field() const {
  return const_cast<OfficialUi*>(this)->active_field();
}

bool OfficialUi::has_paints() const { return last_view_.has_value(); }

bool OfficialUi::focus_code_field() { return false; }

OfficialView OfficialView::from_frontend(const GameFrontend&, bool, std::optional<std::string_view>) { return {}; }

std::pair<OfficialOption, std::string> official_party_primary(bool placement_ready, const CommunitySnapshot& party) {
  if (placement_ready) return {OfficialOption::JoinPlaced, "JOIN AS TEAM // PLACEMENT READY"};
  const std::string count = std::to_string(party.member_count);
  if (party.role == community_role::kLeader) return {OfficialOption::PlaceParty, "PLACE PARTY // " + count + " OPERATOR(S)"};
  return {OfficialOption::CheckPlacement, "CHECK PLACEMENT // " + count + " OPERATOR(S)"};
}

}  // namespace qorv_game_product
