#pragma once
// The systems archive's panel on the left of the screen, in its four
// parts: the subject's copy (header, navigation, name, role, engineering
// and the support chain), the focused part with the product line, the
// product state, and the action row with the help line. The rows below the
// copy move down with the support chain and the state block, so the panel
// and the archive's pointer share one layout.
#include <cstdint>
#include <string_view>

#include "../frontend_paint.h"
#include "qorv_game_product/frontend/systems_archive.h"

namespace qorv_game_product::frontend::archive {

// Where a subject's lower rows sit on the canvas.
struct PanelRows {
  std::int32_t focus = 469;    // the focus pill's top (m)
  std::int32_t actions = 580;  // the action row's top (a)
};
// 469 and 580 for a plain subject; with a support chain the focus row
// moves to 499 + 15 per line, and a subject with states adds its state
// block (247 instead of 111 down to the actions).
PanelRows panel_rows(const Subject& subject);

// `text` cut to the most one text push carries (512 bytes), never inside
// a character.
std::string_view fit_text(std::string_view text);

// Steps of the panel, in drawing order; each returns the first refusal.
// The archive's indices must already be in range (see
// `publish_archive_panel`, which checks them).
paint::Drawn publish_archive_subject_copy(qorv_presentation::UiPaintList& list, const SystemsArchive& archive);
paint::Drawn publish_archive_focus(qorv_presentation::UiPaintList& list, const SystemsArchive& archive,
                                   const qorv_arena_data::PreparedArena* arena,
                                   const vevo_daza_dove::PreparedShip* ship);
// Nothing for a subject without states.
paint::Drawn publish_archive_state(qorv_presentation::UiPaintList& list, const SystemsArchive& archive);
paint::Drawn publish_archive_actions(qorv_presentation::UiPaintList& list, const SystemsArchive& archive);

}  // namespace qorv_game_product::frontend::archive
