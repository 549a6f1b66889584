/*
 * Draws the local ship's combat readout in separate blocks, plus the connection banner. The weapon
 * and ordnance blocks take small structs whose fields also appear in CombatFacts, while the vitals
 * take CombatFacts whole. Those three write to the draft; the meter and banner go into the
 * caller's paint list.
 */
#pragma once
// The local ship's combat panel (vitals meters, weapon block, ordnance
// block) and the connection banner.
#include <array>
#include <cstdint>
#include <string_view>

#include "qorv_game_product/match_ui/combat_facts.h"
#include "qorv_game_product/match_ui/primitives.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_game_product {
class MatchUi;
}
namespace qorv_game_product::match_ui {
struct Interruption;
}

namespace qorv_game_product::match_ui::combat {

PaintStatus publish_vitals(const MatchUi& ui, qorv_presentation::PresentationDraft& draft, const CombatFacts& facts);
PaintStatus publish_meter(qorv_presentation::UiPaintList& list, std::uint64_t base, std::int32_t y,
                          std::string_view label, std::uint16_t value, std::uint32_t colour);

struct WeaponFacts {
  std::uint16_t meter = 0;
  // Starts at 7 because 0 is kBeamStarved, so a zeroed status would report a starved beam.
  std::uint8_t status = kCannonReady;
  bool beam_mode = false;
  bool lit = false;
  bool warning = false;
};
PaintStatus publish_weapon(qorv_presentation::PresentationDraft& draft, const WeaponFacts& weapon, std::int32_t y);

// The banner while the link is interrupted or a join was refused.
PaintStatus publish_connection_interruption(qorv_presentation::UiPaintList& list, std::uint32_t width,
                                            std::uint32_t height, const Interruption& interruption);

namespace ordnance {
struct OrdnanceFacts {
  bool committed = false;
  // Zero is also a valid cell, so this means something only while `committed` is true.
  std::uint8_t committed_cell = 0;
  // {1000, 250, 0, 2} reads as full, quarter, empty, then a launch-recovery count of 2, not
  // permille.
  std::array<std::uint16_t, 4> cells{};
  bool emp_warhead = false;
  std::uint8_t charge_source = 0;
};
PaintStatus publish_ordnance(qorv_presentation::PresentationDraft& draft, const OrdnanceFacts& facts,
                             std::int32_t y);
}  // namespace ordnance

}  // namespace qorv_game_product::match_ui::combat
