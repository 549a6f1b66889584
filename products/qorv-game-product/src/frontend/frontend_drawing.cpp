// The frontend's drawing: the title, LAN and direct-endpoint panels, the
// title's map selector, the in-match system menu and the title ship. Every
// frame pushes the whole screen again; the first refusal ends it.
#include <string>
#include <vector>

#include "frontend_paint.h"
#include "qorv_arena_data/arena.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "settings/settings_drawing.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product {

namespace frontend::paint {

namespace {
// Error codes of a refused push, by refusal: invalid value, duplicate
// identity, full list.
constexpr std::uint32_t kRefusalCodes[] = {1, 2, 3};
}  // namespace

// The refusal's enumerator value is used directly as the index, so kRefusalCodes has to keep the
// order and length of that enum: value 0 gives code 1, value 2 gives code 3. A new refusal needs
// its own entry here, or the read runs past the table.
Drawn status(const match_ui::PaintStatus& painted) {
  if (painted) return {};
  return std::unexpected(kRefusalCodes[static_cast<std::size_t>(painted.error())]);
}

// Mesh pushes into the draft fail with a PresentationError, not a paint refusal. refusal_of first
// maps it to the same refusals, so a screen returns one set of codes whichever kind of push was
// refused.
Drawn status(const std::expected<void, qorv_presentation::PresentationError>& pushed) {
  if (pushed) return {};
  return std::unexpected(kRefusalCodes[static_cast<std::size_t>(match_ui::refusal_of(pushed.error()))]);
}

// match_ui::text_style takes no letter spacing, so it is set on the finished style. A caller that
// leaves `spacing` out gets the frontend's 0.2, not whatever text_style chose.
qorv_presentation::UiTextStyle style(std::string_view family, float size, float line_height, std::uint16_t weight,
                                     std::uint16_t lines, float spacing) {
  qorv_presentation::UiTextStyle s = match_ui::text_style(family, size, line_height, weight, lines);
  s.letter_spacing = spacing;
  return s;
}

match_ui::PaintStatus outlined(qorv_presentation::UiPaintList& list, std::uint64_t identity, const match_ui::Rect& rect,
                               float radius, std::uint32_t fill, std::uint32_t outline) {
  return match_ui::push_outlined_rect(list, identity, rect, radius, fill, 1.0f, outline);
}

}  // namespace frontend::paint

namespace {

namespace mu = match_ui;
namespace qp = qorv_presentation;
using frontend::paint::outlined;
using frontend::paint::status;
using frontend::paint::style;
using mu::Rect;
namespace palette = frontend::paint::palette;

// Interface identities of the frontend's elements.
namespace id {
// The standard panel and the system menu share these numbers for different elements. That works
// because publish draws one screen per frame; within a screen each push needs its own number,
// since a duplicate identity is refused and ends the frame's drawing.
constexpr std::uint64_t kDim = 6000;
constexpr std::uint64_t kPanel = 6001;
constexpr std::uint64_t kTitle = 6002;
constexpr std::uint64_t kSubtitle = 6003;
constexpr std::uint64_t kPillText = 6004;
constexpr std::uint64_t kBody = 6005;
constexpr std::uint64_t kMapButtons = 6010;  // previous, current, next; texts + 20
// Row i takes 6100 + i for its fill and 6200 + i for its text. A list must therefore stay at 100
// rows or fewer: row 100 would put its fill on row 0's text identity and its text on kStatus.
constexpr std::uint64_t kRowFill = 6100;
constexpr std::uint64_t kRowText = 6200;
constexpr std::uint64_t kStatus = 6300;
constexpr std::uint64_t kHelp = 6301;
constexpr std::uint64_t kWarStatus = 6302;
// Mesh identities: these two go to the draft's meshes through push_mesh, while the numbers above
// go to the interface paint list.
constexpr std::uint64_t kHull = 0xB000000000000001ull;
constexpr std::uint64_t kCannon = 0xB000000000000002ull;
}  // namespace id

constexpr std::array<float, 4> kHullAccent = {0.08f, 0.9f, 0.58f, 1.0f};
// The material class of the title ship's hull accent.
constexpr std::uint32_t kHullAccentClass = 5;

// Only a count of one drops the plural, so an empty catalogue reads "0 MAPS".
std::string map_count(std::size_t count) { return count == 1 ? "1 MAP" : std::to_string(count) + " MAPS"; }

// A ship-data coordinate as a float, held to the finite range.
float saturated(double value) {
  // The largest finite float. Clamping while the value is still a double keeps a large coordinate
  // from becoming infinite when narrowed: 1e39 comes out as about 3.4028e38.
  constexpr double kLimit = 3.4028234663852886e38;
  return veva_varu::numeric::f64_to_f32(value > kLimit ? kLimit : value < -kLimit ? -kLimit : value);
}

// Draws the three boxes above the title's rows. The outer two are hit-tested by pointer_step with
// its own copy of these edges (x 48 to 202 and 420 to 576, y 132 to 176), so a change here has to
// be made there too. They are drawn even with fewer than two maps, when a click on them does
// nothing.
std::expected<void, std::uint32_t> publish_map_selector(const GameFrontend& frontend, qp::UiPaintList& list,
                                                        const qorv_arena_data::PreparedArena* arena) {
  const ArenaSelection selection = frontend.arena_selection(arena);
  // The selection's index counts from 0 and is shown from 1: index 0 of 3 maps reads "1 OF 3". A
  // count of 0 has no name or index worth showing and gets a fixed text.
  const std::string current = selection.count == 0
                                  ? std::string("MAP // NO COMPATIBLE MAPS // 0 MAPS")
                                  : "MAP // " + frontend::rendering::upper_case(selection.name) + " // " +
                                        std::to_string(selection.index + 1) + " OF " + std::to_string(selection.count);
  // `text` is a view, and the middle button's points into `current`. That string has to stay alive
  // and unchanged until the loop has pushed the texts.
  const struct {
    std::int32_t x;
    std::int32_t width;
    std::string_view text;
    std::uint32_t colour;
  } buttons[] = {{48, 154, "< PREVIOUS MAP", palette::kLightText},
                 {206, 210, current, palette::kAccent},
                 {420, 156, "NEXT MAP >", palette::kLightText}};
  const qp::UiTextStyle text_style = style("ui", 12.0f, 16.0f, 600);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& b = buttons[i];
    const std::uint64_t identity = id::kMapButtons + i;
    if (auto r = status(outlined(list, identity, {b.x, 132, b.width, 44}, 6.0f, palette::kRowFill, palette::kOutline));
        !r) {
      return r;
    }
    if (auto r =
            status(mu::push_text(list, identity + 20, {b.x + 12, 145, b.width - 24, 18}, text_style, b.colour, b.text));
        !r) {
      return r;
    }
  }
  return {};
}

// Draws the title, LAN directory and direct endpoint screens from one layout. It reads the state
// without changing it, so the rows show what the last update left, and the highlighted row is the
// one activate would act on.
std::expected<void, std::uint32_t> publish_standard_panel(const GameFrontend& frontend, qp::UiPaintList& list,
                                                          const qorv_arena_data::PreparedArena* arena) {
  const GameFrontend::State& state = frontend.state;
  const bool title = state.screen == screen::kTitle;
  // The title's panel sits at the left edge; the others are centred on the 2048-unit canvas (664 +
  // 720 + 664). Rows are inset by 16 on both sides, giving x 48 to 576 on the title and 680 to
  // 1368 elsewhere, the ranges pointer_step tests.
  const std::int32_t x = title ? 32 : 664;
  const std::int32_t width = title ? 560 : 720;
  // The title's panel ends at y 616, below its eighth row's end at 592. The taller one ends at
  // 736, which holds eleven rows: the eleventh spans y 652 to 696.
  const std::int32_t height = title ? 500 : 620;

  if (auto r = status(mu::push_text(list, id::kTitle, {32, 24, 720, 48}, style("ui-display", 44.0f, 48.0f, 700),
                                    palette::kAccent, "VORTANIS"));
      !r) {
    return r;
  }
  // The last choice stands for the direct endpoint, because publish sends just three screens here.
  const std::string_view subtitle = title                                   ? "POWER GRID  /  PERSISTENT WAR"
                                    : state.screen == screen::kLanDirectory ? "LOCAL NETWORK"
                                                                            : "DIRECT TRUSTED-LAN ENDPOINT";
  if (auto r = status(mu::push_text(list, id::kSubtitle, {32, 78, 720, 22}, style("ui", 14.0f, 18.0f, 600),
                                    palette::kSecondaryText, subtitle));
      !r) {
    return r;
  }
  if (auto r =
          status(outlined(list, id::kPanel, {x, 116, width, height}, 10.0f, palette::kPanelFill, palette::kOutline));
      !r) {
    return r;
  }
  if (title) {
    if (auto r = publish_map_selector(frontend, list, arena); !r) return r;
  }

  // The position in this list is the row number held in `state.selected`. Order and length must
  // agree with activate and option_count, or a highlighted row would do another row's work.
  std::vector<std::string> options;
  if (title) {
    const ArenaSelection selection = frontend.arena_selection(arena);
    // For a team size of 12 the row reads "12V12 // 24 COMBATANTS"; both teams are counted.
    const unsigned n = state.team_size;
    options = {
        "QUICK WAR // " + selection.name + " // " + map_count(selection.count),
        "TEAM SIZE // " + std::to_string(n) + "V" + std::to_string(n) + " // " + std::to_string(2 * n) + " COMBATANTS",
        "LAN WAR",
        "DIRECT CONNECT",
        "OFFICIAL SERVERS",
        "SETTINGS // AUDIO / CONTROLS / GRAPHICS",
        "SYSTEMS ARCHIVE // SHIPS / INFRASTRUCTURE / STRUCTURES",
        "QUIT TO DESKTOP"};
  } else if (state.screen == screen::kLanDirectory) {
    options.push_back("HOST LAN WAR // " + std::to_string(state.team_size) + " PER TEAM");
    options.emplace_back("REFRESH LAN DIRECTORY");
    // Servers start at row 2, after the host and refresh rows, so activate reads lan_rows[selected
    // - 2]. BACK then lands on row lan_rows.size() + 2.
    for (const LanServerRow& row : state.lan_rows) options.push_back(row.label);
    options.emplace_back("BACK");
  } else {
    options.push_back("SERVER // " + state.direct_endpoint_text);
  }

  // The title's rows start lower to clear the map selector, which ends at y 176. These tops, the
  // step of 52 and the height of 44 are repeated in pointer_step and band.
  const std::int32_t top = title ? 184 : 132;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::int32_t y = top + 52 * static_cast<std::int32_t>(i);
    const bool selected = i == state.selected;
    const bool quit = title && i == 7;
    // Transparent rows let the panel show through. The title's quit row turns red once it is
    // selected and looks like its neighbours before that.
    const std::uint32_t fill = !selected ? palette::kTransparent : quit ? palette::kDanger : palette::kAccent;
    const std::uint32_t text_colour = !selected ? palette::kLightText : quit ? palette::kWhite : palette::kDarkText;
    if (auto r = status(outlined(list, id::kRowFill + i, {x + 16, y, width - 32, 44}, 6.0f, fill, palette::kOutline));
        !r) {
      return r;
    }
    // A text 18 high, set 13 below the row's top, leaves 13 under it, so it sits in the middle of
    // the 44-unit row.
    if (auto r = status(mu::push_text(list, id::kRowText + i, {x + 32, y + 13, width - 64, 18},
                                      style("ui", 14.0f, 18.0f, selected ? 700 : 500), text_colour, options[i]));
        !r) {
      return r;
    }
  }

  // Until the title environment is resident, the loading text replaces the stored status without
  // overwriting it. status_color makes the same substitution, so colour and text belong together.
  const std::string_view status_line =
      title && !state.title_resident ? std::string_view("LOADING ENVIRONMENT") : std::string_view(state.status_copy);
  // The line sits 12 units under the title's panel and 16 under the taller one. Its height of 42
  // holds the two lines of 18 the style allows.
  if (auto r = status(mu::push_text(list, id::kStatus, {32, title ? 628 : 752, 720, 42},
                                    style("ui", 12.0f, 18.0f, 600, 2), frontend.status_color(), status_line));
      !r) {
    return r;
  }
  if (auto r = status(mu::push_text(list, id::kHelp, {32, 1094, 720, 18}, style("ui", 12.0f, 16.0f, 500),
                                    palette::kSecondaryText, frontend.help()));
      !r) {
    return r;
  }
  if (title) {
    return status(mu::push_text(list, id::kWarStatus, {32, 1122, 720, 16}, style("ui", 11.0f, 15.0f, 500),
                                palette::kOutline, "WAR STATUS: BOTS ACTIVE  \u2022  OPERATORS MAY TAKE CONTROL"));
  }
  return {};
}

// Draws the menu over a running match. The panel is centred on the canvas: 764 + 520 + 764 is 2048
// and 373 + 406 + 373 is 1152.
std::expected<void, std::uint32_t> publish_system_menu(const GameFrontend& frontend, qp::UiPaintList& list) {
  // Covers the whole canvas in black at alpha 0x48, about 28 percent, so the match stays visible
  // behind the menu.
  if (auto r = status(mu::push_rect(list, id::kDim, {0, 0, 2048, 1152}, 0.0f, 0.0f, palette::kDim)); !r) return r;
  if (auto r = status(outlined(list, id::kPanel, {764, 373, 520, 406}, 6.0f, palette::kPanelFill, palette::kOutline));
      !r) {
    return r;
  }
  if (auto r = status(mu::push_text(list, id::kTitle, {780, 389, 488, 36},
                                    style("ui-display", 30.0f, 36.0f, 700, 1, 1.0f), palette::kAccent, "SYSTEM MENU"));
      !r) {
    return r;
  }
  // 9, not the style's 12: the renderer sets each text's pixel size rounded
  // up, and at 12 the pill's text runs past its box in a 1280 x 720 window
  // and is cut to "LIVE MATCH // NO", which reads as the opposite.
  qp::UiTextStyle pill_style = style("ui", 9.0f, 16.0f, 400);
  pill_style.alignment = mu::kCentre;
  // The pill takes two identities, one for its box and one for its text. kSubtitle is free for
  // this because the menu has no subtitle.
  const mu::LabelPill pill{{780, 429, 178, 24}, "LIVE MATCH  //  NO PAUSE", id::kSubtitle,     id::kPillText,
                           pill_style,          palette::kWarningWash,      palette::kWarning, palette::kWarning};
  if (auto r = status(mu::push_label_pill(list, pill)); !r) return r;
  if (auto r = status(mu::push_text(list, id::kBody, {780, 465, 488, 44}, style("ui", 16.0f, 22.0f, 400, 2),
                                    palette::kSecondaryText,
                                    "The battle, network session, music, and simulation continue while this menu is "
                                    "open."));
      !r) {
    return r;
  }
  // The order matches the system menu cases in activate, and the length matches the 4 that
  // option_count returns for this screen.
  constexpr std::string_view kRows[] = {"RESUME", "SETTINGS", "RETURN TO TITLE", "QUIT TO DESKTOP"};
  for (std::size_t i = 0; i < 4; ++i) {
    // Here y is the top of the text; the box starts 13 higher. The first box thus begins at 521,
    // the top pointer_step passes to band for this menu.
    const std::int32_t y = 534 + 52 * static_cast<std::int32_t>(i);
    const bool selected = i == frontend.state.selected;
    std::uint32_t fill = selected ? palette::kAccent : palette::kTransparent;
    std::uint32_t outline = selected ? palette::kAccent : palette::kOutline;
    std::uint32_t text = selected ? palette::kDarkText : palette::kLightText;
    std::uint16_t weight = selected ? 700 : 500;
    // Set after the selection's colours so that it overrides them: this quit row is red whether
    // selected or not, unlike the title's.
    if (i == 3) {
      fill = palette::kDanger;
      outline = palette::kDanger;
      text = palette::kWhite;
      weight = 500;
    }
    if (auto r = status(outlined(list, id::kRowFill + i, {780, y - 13, 488, 44}, 6.0f, fill, outline)); !r) return r;
    if (auto r = status(mu::push_text(list, id::kRowText + i, {796, y, 456, 18}, style("ui", 14.0f, 18.0f, weight),
                                      text, kRows[i]));
        !r) {
      return r;
    }
  }
  // A rectangle one unit high serves as the dividing line. It borrows kStatus, since this menu has
  // no status line.
  if (auto r = status(mu::push_rect(list, id::kStatus, {780, 733, 488, 1}, 0.0f, 0.0f, palette::kOutline)); !r) {
    return r;
  }
  return status(mu::push_text(list, id::kHelp, {780, 746, 488, 16}, style("ui", 12.0f, 16.0f, 400),
                              palette::kSecondaryText, "UP/DOWN SELECT  \u2022  ENTER CONFIRM  \u2022  ESC RESUME"));
}

// Fills in what the hull and the cannon have in common. Rotation and position keep their defaults
// until the caller sets them, and a mesh with `visible` false is still a complete instance that
// can be pushed.
qp::MeshInstance title_mesh(std::uint64_t identity, const qp::AssetLocator& locator, bool visible) {
  qp::MeshInstance mesh;
  mesh.id = identity;
  mesh.locator = locator;
  // All 64 bits are set, so the mask leaves out no render component.
  mesh.resources.render_component_mask = ~0ull;
  mesh.material.debug_colour = kHullAccent;
  mesh.material.lod_class = kHullAccentClass;
  mesh.visible = visible ? 1 : 0;
  return mesh;
}

// The title ship, unless the ship is not the one the title shows: that
// ship is left out and the rest of the frontend drawn.
std::expected<void, std::uint32_t> publish_showcase(qp::PresentationDraft& draft,
                                                    const vevo_daza_dove::PreparedShip& ship, const Vec3& position,
                                                    bool visible) {
  // publish_title_ship refuses another ship as an invalid value, which would end the frame's
  // drawing. Testing first turns that case into success with nothing pushed.
  if (ship.manifest().ship_id != world::kShipId) return {};
  return publish_title_ship(draft, ship, position, visible);
}

}  // namespace

// Pushes the hull, then the cannon in its place on it. A wrong ship, a bad hull locator or a
// refused push is an error; a cannon that cannot be resolved is not, and leaves the hull alone on
// screen.
std::expected<void, std::uint32_t> publish_title_ship(qp::PresentationDraft& draft,
                                                      const vevo_daza_dove::PreparedShip& ship, const Vec3& position,
                                                      bool visible) {
  if (ship.manifest().ship_id != world::kShipId) return std::unexpected(frontend::paint::kInvalidValue);
  const auto hull_locator = qp::AssetLocator::try_new(world::kShipHull);
  if (!hull_locator) return std::unexpected(frontend::paint::kInvalidValue);
  qp::MeshInstance hull = title_mesh(id::kHull, *hull_locator, visible);
  hull.position = position;
  // The hull goes in before the cannon is looked up, so the early successful returns below still
  // show a ship.
  if (auto r = status(draft.push_mesh(hull)); !r) return r;

  const auto cannon = world::ship::cannon_model(ship);
  if (!cannon) return {};
  // The cannon is posed at a pitch of zero. Its frame gives both the rotation and the position
  // used below.
  const auto frame = ship.cannon_pitch_node_frame(0.0f);
  if (!frame) return {};
  const auto rotation = world::ship::ship_frame_rotation(*frame);
  if (!rotation) return {};
  qp::MeshInstance mesh = title_mesh(id::kCannon, cannon->locator, visible);
  mesh.rotation = *rotation;
  // The hull has a position but no rotation set here, so adding the ship's position to the
  // cannon's own offset keeps the two together: an offset of 1.5 on a ship at 2 gives 3.5.
  mesh.position = {saturated(frame->position.x) + position[0], saturated(frame->position.y) + position[1],
                   saturated(frame->position.z) + position[2]};
  return status(draft.push_mesh(mesh));
}

// Pushes meshes first, then the interface of the current screen, and returns the first error.
// Without a ship the ship meshes are skipped; without a client the settings screen is drawn with
// default controller input.
std::expected<void, std::uint32_t> GameFrontend::publish(qp::PresentationDraft& draft, const ClientApplication* client,
                                                         const vevo_daza_dove::PreparedShip* ship,
                                                         const qorv_arena_data::PreparedArena& arena) const {
  switch (state.screen) {
    case screen::kLiveMatch:
      return {};
    // The systems archive: its product, then its panel.
    case screen::kSystemsArchive:
      if (auto r = frontend::archive::publish_archive_product(draft, state.archive, &arena, ship); !r) return r;
      return frontend::archive::publish_archive_panel(draft.ui(), state.archive, &arena, ship);
    default:
      break;
  }
  if (ship != nullptr) {
    // The cinematic supplies the ship's place and whether the current shot shows it. In the other
    // branch the ship is pushed at the origin but marked invisible, so its meshes are in the draft
    // without being seen.
    if (state.screen == screen::kTitle && state.title_camera) {
      if (auto r = publish_showcase(draft, *ship, state.cinematic.ship_position, state.cinematic.ship_shot); !r)
        return r;
    } else if (state.status_text) {
      if (auto r = publish_showcase(draft, *ship, {0.0f, 0.0f, 0.0f}, false); !r) return r;
    }
  }
  qp::UiPaintList& list = draft.ui();
  switch (state.screen) {
    case screen::kOfficial:
      return publish_official(draft);
    case screen::kSettings: {
      // The settings rows read only the controllers of the frame's input.
      SettingsInput input;
      if (client != nullptr) input.controllers = client->input_controllers();
      return frontend::settings::publish_settings_screen(list, state.settings_menu, input, status_color());
    }
    case screen::kSystemMenu:
      return publish_system_menu(*this, list);
    case screen::kTitle:
    case screen::kLanDirectory:
    case screen::kDirectEndpoint:
      return publish_standard_panel(*this, list, &arena);
    // A screen with no drawing of its own succeeds with an empty interface.
    default:
      return {};
  }
}

}  // namespace qorv_game_product
