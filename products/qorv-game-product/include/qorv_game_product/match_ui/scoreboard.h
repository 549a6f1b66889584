#pragma once
// The full-screen scoreboard: live while the scoreboard key is held (own
// team first), and the result after the match (CROWN first, with the
// verdict, the reason and the redeployment countdown).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/match_ui/input_copy.h"
#include "qorv_game_product/match_ui/primitives.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::match_ui::scoreboard {

struct ScoreRow {
  std::uint8_t player_id = 0;
  std::uint8_t team = 0;
  std::string_view display_name;  // into the MatchUi's lobby
  bool human = false;
  std::array<std::uint32_t, 4> counters{};  // kills, deaths, team kills, penalty points
  std::int64_t net() const;
};

struct TeamCard {
  Rect rect;
  std::string_view title;
  std::string_view tag;
  std::vector<ScoreRow> rows;
  std::uint64_t base = 0;
  std::int64_t score = 0;
  std::uint32_t accent = 0;
  std::uint8_t team = 0;
  bool winner = false;
  bool compact = false;
};

std::vector<ScoreRow> visible_team_rows(const MatchUi& ui, std::uint8_t team, bool visible);
PaintStatus publish(const MatchUi& ui, qorv_presentation::PresentationDraft& draft, bool result);
PaintStatus publish_team(bool viewer_present, std::uint8_t viewer_player_id,
                         qorv_presentation::PresentationDraft& draft, const TeamCard& card);
PaintStatus publish_table_header(qorv_presentation::UiPaintList& list, std::uint64_t first_id,
                                 const std::array<Rect, 7>& columns);
PaintStatus publish_empty_team(qorv_presentation::UiPaintList& list, const TeamCard& card);
PaintStatus publish_stat(qorv_presentation::UiPaintList& list, std::uint64_t id, const Rect& rect,
                         std::uint32_t value, std::uint32_t colour, const qorv_presentation::UiTextStyle& style);
PaintStatus publish_header_identity(qorv_presentation::UiPaintList& list, std::string_view kicker,
                                    std::string_view title, std::uint32_t title_colour);
PaintStatus publish_live_footer(const ActionPrompt& prompt, qorv_presentation::UiPaintList& list);
PaintStatus publish_result_footer(const MatchUi& ui, qorv_presentation::UiPaintList& list,
                                  std::uint32_t countdown_ms, std::uint8_t winner);

namespace formatting {
// "+N" above 0, the plain decimal otherwise.
std::string format_net_score(std::int64_t value);

// The size of the header's score "{} : {}" with `digits` digits in all, so
// that it fits a box `width` pixels wide: 30 (the display style's size)
// while the widest digits fit, else the largest whole size below that does,
// down to 8. Sized for the display face's widest digit (0.69 of the size),
// its " : " (0.77) and the style's 0.2 letter spacing, with 2 pixels spare,
// in windows down to 640 x 360, where the renderer's rounding of the pixel
// size up counts for 3.2 canvas units more.
float score_text_size(std::size_t digits, std::int32_t width);
}  // namespace formatting

}  // namespace qorv_game_product::match_ui::scoreboard
