// The archive's compiled-in catalogue: the twenty subjects, their focus
// parts, product states and model placements, the three categories, and the
// operations of `SystemsArchive` and the product line that read them.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product {
namespace frontend::archive {
namespace {

// The engineering copy, also the load-path description of the structures'
// shared parts.
constexpr std::string_view kEngineering0 =
    "A shallow lifting body wraps the protected flight core; replaceable dorsal equipment, one enclosed guided-weapon "
    "magazine and three aft plasma throats keep service loads outside the pilot volume.";
// The number at the end of a name is the subject's index in kSubjects, and kPartsN, kModelsN and
// kStatesN follow the same scheme. The compiler does not check the pairing, so putting a subject
// in the middle means renumbering the tables after it and adjusting kCategories.
constexpr std::string_view kEngineering1 =
    "A replaceable over-wing assembly keeps recoil, service access and the pitch joint outside the pressure hull.";
// The three rounds and single outlet described here are repeated in kParts2 and in the subject's
// name and role, so a change to the launcher needs all of those texts changed together.
constexpr std::string_view kEngineering2 =
    "An enclosed dorsal magazine locks into the secondary hardpoint; its three ordered round positions share one "
    "compiled launch outlet, keeping the reserve rounds protected inside the hull.";
constexpr std::string_view kEngineering3 =
    "The narrow body reserves its centreline for propulsion and guidance while external fins provide readable control "
    "authority.";
constexpr std::string_view kEngineering4 =
    "Two centre-meeting leaves retract below deck before one fixed-size cradle and tower rise through a calculated "
    "collar and sealed well.";
// General copy for the shielded relay. The conditions it describes, a working field, a drained one
// and a missing supporting child, are shown one at a time through kStates5.
constexpr std::string_view kEngineering5 =
    "The field is one analytic sphere fitted to the commissioned tower assembly. Hostile rounds drain it before hull, "
    "while ships and friendly outbound fire pass through. Loss of the supporting child collapses the field "
    "immediately; restored support reboots and recharges it.";
constexpr std::string_view kEngineering6 =
    "A broader footing, deeper load rails and wider chamber carry a larger reactor envelope; it is a distinct recipe, "
    "not a stretched relay.";
constexpr std::string_view kEngineering7 =
    "A low protected reactor keeps the critical ENERGY volume below direct approach fire while its upper channels "
    "remain readable across the arena.";
constexpr std::string_view kEngineering8 =
    "A recessed armoured carrier protects the luminous transmission channel and terminates at declared socket edges "
    "rather than crossing machinery apertures.";
constexpr std::string_view kEngineering9 =
    "The compact hub contains the change in direction and presents reinforced faces to each incoming conduit.";
// The names introduced here, such as Phase-Regulator Bank, Field-Feed Riser and Deck Run, come
// back in the part descriptions of kParts10. Keep the wording the same in both places.
constexpr std::string_view kEngineering10 =
    "The protected Hangar Root Bus supplies eight separately isolated Bay Reconstruction Channels. Each Bay Phase "
    "Sequencer charges one cassette Pulse-Energy Buffer, shapes amplitude, carrier phase and discharge timing through "
    "its Phase-Regulator Bank, then proves phase-lock, emitter-axis and volume agreement through its Coherence "
    "Stabiliser. A hosted Field-Feed Riser crosses a sealed Service Elbow into the pad-centred Deck Run and drives the "
    "paired Reconstruction Emitter Aperture. The aperture establishes the cylindrical Materialisation Volume for "
    "lattice, structural and surface resolve before a Controlled Field Quench and the Launch-Release Interlock. Shell, "
    "machinery, combat camera and exact semantic sockets compile as one modular arena product; the plant follows spawn "
    "authority and never creates it.";
// From here to kEngineering19 the copy appears twice for its subject: as the engineering text in
// kSubjects and, through structure_parts, as the description of the load-path part. It has to read
// well in both places.
constexpr std::string_view kEngineering11 =
    "A joined armour course and buried luminous inlays resist depth fighting while leaving repeatable end interfaces.";
constexpr std::string_view kEngineering12 =
    "Long joined extrusion courses preserve hard edges and consistent surface density across the complete span.";
constexpr std::string_view kEngineering13 =
    "Two load-bearing legs share one engineered corner rather than overlapping independent wall primitives.";
constexpr std::string_view kEngineering14 =
    "Deep buttresses carry impact loads into the deck while the raised cap remains visible from chase-camera height.";
constexpr std::string_view kEngineering15 =
    "A second structural course increases protected volume without changing the standard foundation or service "
    "interface.";
constexpr std::string_view kEngineering16 =
    "The raised roof protects upper plant behind a continuous shell while semantic panels retain a consistent physical "
    "texel scale.";
constexpr std::string_view kEngineering17 =
    "The broad compiled deck preserves a consistent panel scale while amortising structure across a four-cell span.";
constexpr std::string_view kEngineering18 =
    "Separated armour islands reveal a bounded substrate product; the remaining deck keeps deliberate load paths and "
    "safe traversable joins.";
constexpr std::string_view kEngineering19 =
    "The deepest profile course and reinforced knees carry the tall spine without losing the family's engineered "
    "silhouette.";

// Descriptions several parts share.
constexpr std::string_view kWholeAssembly =
    "Every visible component is an immutable product in one bounded assembly record.";
// Shared, like kWholeAssembly, kEnergyChamber and kCrown, by subjects 4, 5 and 6. The text must
// stay true of the deployment system, the relay tower and the power core alike.
constexpr std::string_view kLoadFrame =
    "Corner rails and open brace courses move tower loads around the ENERGY chamber.";
constexpr std::string_view kEnergyChamber =
    "The protected luminous volume makes ownership and power state readable without becoming structural geometry.";
constexpr std::string_view kCrown =
    "The crown closes the load path and protects the small commissioning/status beacon above it.";
// Used by the single-part subjects 7, 8 and 9.
constexpr std::string_view kFieldedProduct = "The fielded product is shown at its authored proportions.";

// The three parts every structure subject (11..19) carries: the whole
// product, its structural course (described by the subject's engineering
// copy) and its arena interface, each at the subject's own point.
constexpr std::array<FocusPart, 3> structure_parts(std::string_view engineering, Point3 overview, Point3 load_path,
                                                   Point3 interface) {
  // The three parts are fixed points, so focus_anchor needs no ship for them. Yaw and pitch stay
  // zero, and the parts differ in point, text and zoom (1.0, 0.58 and 0.62). The strings are views
  // of literals, which lets the whole array be built at compile time.
  return {{
      {target_kind::kPoint, overview, "overview", "Complete product",
       "One immutable render product carries the current fielded silhouette and semantic surface regions.",
       0.0f, 0.0f, 1.0f},
      {target_kind::kPoint, load_path, "load-path", "Structural course", engineering, 0.0f, 0.0f, 0.58f},
      {target_kind::kPoint, interface, "interface", "Arena interface",
       "The footprint, collision and navigation interface remain compiler-owned and separate from this explanatory "
       "view.",
       0.0f, 0.0f, 0.62f},
  }};
}

// Focus parts {target kind, target point, id, name, description, yaw, pitch,
// zoom}, in the order the panel counts them; part 0 is the overview.
constexpr std::array<FocusPart, 5> kParts0 = {{
    {target_kind::kPoint, {0.0f, 0.2f, 0.0f}, "overview", "Complete airframe",
     "The unified hull carries semantic material zones while replaceable equipment remains a bounded assembly "
     "attachment.",
     0.0f, 0.0f, 1.0f},
    {target_kind::kPoint, {0.0f, 0.55f, 0.8f}, "flight-core", "Protected flight core",
     "The central hull volume concentrates control, power conversion and survivability between the wing roots.",
     0.0f, 0.0f, 0.58f},
    {target_kind::kCannon, {0.0f, 0.0f, 0.0f}, "plasma-cannon", "Dorsal plasma cannon",
     "A serviceable pitch joint aligns the primary weapon without deforming the compiled hull.",
     0.0f, 0.0f, 0.48f},
    {target_kind::kMainEngine, {0.0f, 0.0f, 0.0f}, "propulsion", "Three-throat propulsion",
     "Paired main drives flank a central boost throat so normal thrust and boost remain visually distinct.",
     0.0f, 0.0f, 0.55f},
    {target_kind::kRocketCell, {0.0f, 0.0f, 0.0f}, "ordnance", "Guided-weapon cassette",
     "One enclosed dorsal magazine keeps three rounds near the centre of mass and feeds a single armoured launch "
     "outlet.",
     0.0f, 0.0f, 0.52f},
}};
// Both parts are fixed points along the barrel axis, z 2.46 for the whole cannon and z 6.0 for the
// emitter. They do not follow the ship data, so a cannon of another length needs these numbers
// changed by hand.
constexpr std::array<FocusPart, 2> kParts1 = {{
    {target_kind::kPoint, {0.0f, 0.0f, 2.46f}, "overview", "Complete cannon",
     "The replaceable cannon is shown at authored proportions, clear of the archive stage.",
     0.0f, 0.0f, 1.0f},
    {target_kind::kPoint, {0.0f, 0.0f, 6.0f}, "emitter", "Plasma emitter",
     "The forward emitter defines the compiled muzzle axis used by the firing system.",
     0.0f, 0.0f, 0.58f},
}};
// The zero points are placeholders: focus_anchor reads the point for kPoint parts alone and looks
// these up in the ship. The overview and the cells use the same rocket-cell centre and differ in
// zoom, 0.9 against 0.58. Without a ship, the three anchors all fall back to the origin.
constexpr std::array<FocusPart, 3> kParts2 = {{
    {target_kind::kRocketCell, {0.0f, 0.0f, 0.0f}, "overview", "Installed launcher",
     "The complete compiled Rorarizivo provides truthful scale, access and load-path context for the centreline "
     "cassette.",
     0.0f, 0.0f, 0.9f},
    {target_kind::kRocketCell, {0.0f, 0.0f, 0.0f}, "cells", "Shared launch outlet",
     "Three ordered rocket-cell frames share the same outlet; the firing system selects the next round without "
     "exposing three separate launch mouths.",
     0.0f, 0.0f, 0.58f},
    {target_kind::kLauncherSocket, {0.0f, 0.0f, 0.0f}, "socket", "Dorsal hardpoint",
     "The replaceable cassette locks below this secondary socket and routes its structural load into the hull "
     "crossmember.",
     0.0f, 0.0f, 0.65f},
}};
// Points are in product space, after the scale of 4 that kModels3 applies: z 2.2 lies 0.55 from
// the centre in the model's own units. A change of that scale means moving the guidance and motor
// points too. The last part repeats the overview's point and zoom and differs in its text.
constexpr std::array<FocusPart, 4> kParts3 = {{
    {target_kind::kPoint, {0.0f, 0.0f, 0.0f}, "overview", "Complete round",
     "Guidance, warhead and motor remain one bounded flight article.",
     0.0f, 0.0f, 1.0f},
    {target_kind::kPoint, {0.0f, 0.0f, 2.2f}, "guidance", "Guidance head",
     "The forward package owns target sensing and course correction.",
     0.0f, 0.0f, 0.62f},
    {target_kind::kPoint, {0.0f, 0.0f, -2.2f}, "motor", "Motor and fins",
     "The aft motor supplies impulse while the fin set makes steering readable at combat distance.",
     0.0f, 0.0f, 0.62f},
    {target_kind::kPoint, {0.0f, 0.0f, 0.0f}, "flight-presentation", "Orange kinetic signature",
     "In battle this exact article carries an 18-metre HDR orange tracer; at combat distance that presentation "
     "intentionally dominates the small body shown here.",
     0.0f, 0.0f, 1.0f},
}};
// kStates4 refers to the ids "hatch" and "overview" by name. Renaming or removing either makes
// preferred_focus_index throw when one of those states is selected. Reordering is harmless to that
// lookup, but part 0 must stay the overview because it is the default focus.
constexpr std::array<FocusPart, 7> kParts4 = {{
    {target_kind::kPoint, {0.0f, 20.46f, 0.0f}, "overview", "Complete system",
     kWholeAssembly,
     0.0f, 0.0f, 1.0f},
    {target_kind::kPoint, {0.0f, 0.0f, 0.0f}, "hatch", "Two-leaf hatch",
     "Two leaves meet at one centre seam, then park inside the declared under-deck sweep.",
     0.0f, 0.0f, 1.0f},
    {target_kind::kPoint, {0.0f, 1.0f, 0.0f}, "well", "Collar and sealed well",
     "The continuous collar carries deck loads around a real recessed liner and dark occlusion floor.",
     0.0f, 0.0f, 0.58f},
    {target_kind::kPoint, {0.0f, 10.0f, 0.0f}, "lift", "Fixed-size lift",
     "The complete tower rides one cradle at constant scale; construction never stretches the shell.",
     0.0f, 0.0f, 0.62f},
    {target_kind::kPoint, {0.0f, 18.15f, 0.0f}, "load-frame", "Tapered load frame",
     kLoadFrame,
     0.0f, 0.0f, 0.58f},
    {target_kind::kPoint, {0.0f, 22.44f, 0.0f}, "energy", "ENERGY chamber",
     kEnergyChamber,
     0.0f, 0.0f, 0.48f},
    {target_kind::kPoint, {0.0f, 40.0f, 0.0f}, "crown", "Crown and beacon",
     kCrown,
     0.0f, 0.0f, 0.52f},
}};
// The states in kStates5 name "relay-shield", found here at index 4, so resetting this subject's
// view opens on that part and not on the overview. Its zoom of 1.18 is the one value above 1 in
// the part tables.
constexpr std::array<FocusPart, 5> kParts5 = {{
    {target_kind::kPoint, {0.0f, 39.6f, 0.0f}, "overview", "Complete system",
     kWholeAssembly,
     0.0f, 0.0f, 1.0f},
    {target_kind::kPoint, {0.0f, 18.15f, 0.0f}, "load-frame", "Tapered load frame",
     kLoadFrame,
     0.0f, 0.0f, 0.58f},
    {target_kind::kPoint, {0.0f, 22.44f, 0.0f}, "energy", "ENERGY chamber",
     kEnergyChamber,
     0.0f, 0.0f, 0.48f},
    {target_kind::kPoint, {0.0f, 40.0f, 0.0f}, "crown", "Crown and beacon",
     kCrown,
     0.0f, 0.0f, 0.52f},
    {target_kind::kPoint, {0.0f, 18.15f, 0.0f}, "relay-shield", "Root-directed grid shield",
     "A powered friendly child farther from the Hangar Root screens this relay. The outer frontier stays exposed, so "
     "attackers can break the support chain.",
     0.0f, 0.0f, 1.18f},
}};
// The overview and the crown share the point at height 52 and are told apart by zoom, 1.0 against
// 0.52.
constexpr std::array<FocusPart, 4> kParts6 = {{
    {target_kind::kPoint, {0.0f, 52.0f, 0.0f}, "overview", "Complete system",
     kWholeAssembly,
     0.0f, 0.0f, 1.0f},
    {target_kind::kPoint, {0.0f, 24.75f, 0.0f}, "load-frame", "Tapered load frame",
     kLoadFrame,
     0.0f, 0.0f, 0.58f},
    {target_kind::kPoint, {0.0f, 30.6f, 0.0f}, "energy", "ENERGY chamber",
     kEnergyChamber,
     0.0f, 0.0f, 0.48f},
    {target_kind::kPoint, {0.0f, 52.0f, 0.0f}, "crown", "Crown and beacon",
     kCrown,
     0.0f, 0.0f, 0.52f},
}};
// A subject needs at least this one part, because resetting the view of a subject without states
// selects focus 0. Subjects 8 and 9 follow the same pattern.
constexpr std::array<FocusPart, 1> kParts7 = {{
    {target_kind::kPoint, {0.0f, 18.0f, 0.0f}, "overview", "Complete product",
     kFieldedProduct,
     0.0f, 0.0f, 1.0f},
}};
constexpr std::array<FocusPart, 1> kParts8 = {{
    {target_kind::kPoint, {0.0f, 2.4f, 0.0f}, "overview", "Complete product",
     kFieldedProduct,
     0.0f, 0.0f, 1.0f},
}};
constexpr std::array<FocusPart, 1> kParts9 = {{
    {target_kind::kPoint, {0.0f, 3.25f, 0.0f}, "overview", "Complete product",
     kFieldedProduct,
     0.0f, 0.0f, 1.0f},
}};
// The conditioning, field-feed and emitter parts are the ones in the tables with a yaw and pitch
// of their own. They also have by far the smallest zooms, 0.1 to 0.13, against a subject distance
// of 420, because they show details inside a very large model. Point, angles and zoom belong
// together: moving one of these points alone can leave the detail out of view.
constexpr std::array<FocusPart, 5> kParts10 = {{
    {target_kind::kPoint, {0.0f, 46.2f, 0.0f}, "overview", "Hangar reconstruction plant",
     "Eight independent Bay Reconstruction Channels connect the protected Hangar Root Bus to materialisation and "
     "launch handoff inside one compiled shell.",
     0.0f, 0.0f, 0.92f},
    {target_kind::kPoint, {-76.0f, 12.0f, -20.0f}, "conditioning", "Phase-field conditioning cassette",
     "The Pulse-Energy Buffer isolates one high-output cycle; the Phase-Regulator Bank shapes its discharge and the "
     "Coherence Stabiliser proves phase lock.",
     -1.3792f, 0.05f, 0.12f},
    {target_kind::kPoint, {-66.0f, -2.0f, -20.0f}, "field-feed", "Field-feed service run",
     "The team-coloured Field-Feed Riser crosses a sealed Service Elbow into the pad-centred Deck Run; the complete "
     "hosted path cannot cross-feed a neighbouring bay.",
     -1.3792f, 0.05f, 0.1f},
    {target_kind::kPoint, {-42.0f, -12.0f, -20.0f}, "emitter", "Reconstruction emitter aperture",
     "The flattened annular pad aperture converts the conditioned feed into a cylindrical Materialisation Volume for "
     "lattice, structural and surface resolve.",
     -1.3792f, 0.35f, 0.13f},
    {target_kind::kPoint, {0.0f, -6.0f, 54.0f}, "interlocks", "Quench and release interlocks",
     "Authority reserves a clear bay before phase lock; a Controlled Field Quench precedes pilot release and the "
     "compiled forward-clearance handoff.",
     0.0f, 0.0f, 0.58f},
}};
// The heights passed to structure_parts keep one proportion in kParts11 to kParts19: the load path
// lies at 7/6 of the overview height and the interface at 3/8 of it. Here 12.48 x 7/6 = 14.56 and
// 12.48 x 3/8 = 4.68. If a structure's height changes, scale the three together.
constexpr auto kParts11 = structure_parts(kEngineering11,
                                          {0.0f, 12.48f, 0.0f}, {0.0f, 14.56f, 0.0f}, {0.0f, 4.68f, 16.8f});
constexpr auto kParts12 = structure_parts(kEngineering12,
                                          {0.0f, 12.48f, 0.0f}, {0.0f, 14.56f, 0.0f}, {0.0f, 4.68f, 16.8f});
// The z of the interface point follows the second figure of the footprint in the subject's
// subtitle, at 16.8 per unit. The 2X2 corner gives 2 x 16.8 = 33.6, while the 1X1 and 2X1 barriers
// above both use 16.8.
constexpr auto kParts13 = structure_parts(kEngineering13,
                                          {0.0f, 15.36f, 0.0f}, {0.0f, 17.92f, 0.0f}, {0.0f, 5.76f, 33.6f});
// The 1X4 boundary puts its interface at 4 x 16.8 = 67.2. Its viewing distance in kSubjects also
// grows with the footprint: subjects 11 to 19 use 87 times the larger figure, here 4 x 87 = 348.
constexpr auto kParts14 = structure_parts(kEngineering14,
                                          {0.0f, 21.12f, 0.0f}, {0.0f, 24.64f, 0.0f}, {0.0f, 7.92f, 67.2f});
constexpr auto kParts15 = structure_parts(kEngineering15,
                                          {0.0f, 35.52f, 0.0f}, {0.0f, 41.44f, 0.0f}, {0.0f, 13.32f, 33.6f});
constexpr auto kParts16 = structure_parts(kEngineering16,
                                          {0.0f, 38.4f, 0.0f}, {0.0f, 44.8f, 0.0f}, {0.0f, 14.4f, 33.6f});
// The lowest of the nine structures, with the same proportions: 4.8 x 7/6 = 5.6 and 4.8 x 3/8 =
// 1.8. The 4X4 footprint again gives 67.2 for the interface.
constexpr auto kParts17 = structure_parts(kEngineering17, {0.0f, 4.8f, 0.0f}, {0.0f, 5.6f, 0.0f}, {0.0f, 1.8f, 67.2f});
constexpr auto kParts18 = structure_parts(kEngineering18,
                                          {0.0f, 8.256f, 0.0f}, {0.0f, 9.632f, 0.0f}, {0.0f, 3.096f, 67.2f});
constexpr auto kParts19 = structure_parts(kEngineering19,
                                          {0.0f, 39.36f, 0.0f}, {0.0f, 45.92f, 0.0f}, {0.0f, 14.76f, 33.6f});

// Product states {id, name, description, focus part, target permille, shield
// mode} of the relay deployment system (4) and the relay tower (5).
constexpr std::array<ProductState, 3> kStates4 = {{
    {"sealed", "Bay sealed",
     "Two centre-meeting leaves close flush over the dark maintenance well.",
     "hatch", 0.0f, 2},
    {"hatch-open", "Hatch open",
     "Both leaves retract below the collar before the lift is permitted to rise.",
     "hatch", 200.0f, 2},
    {"deployed", "Tower deployed",
     "The complete fixed-size assembly reaches its commissioned field position.",
     "overview", 1000.0f, 2},
}};
// The target permille is 1000 in the three states, so cycling them changes the shield mode and
// text but not the target or the focus. Mode 0 goes with the working field, 1 with the drained one
// and 2 with no field, which is also the mode of the states in kStates4.
constexpr std::array<ProductState, 3> kStates5 = {{
    {"grid-shielded", "Grid Shielded",
     "A powered friendly child farther from the Hangar Root supplies the fitted field at full demonstrated integrity.",
     "relay-shield", 1000.0f, 0},
    {"shield-depleted", "Shield Depleted",
     "Hostile fire has exhausted the field. The relay hull is exposed while the support chain remains eligible for "
     "reboot and recharge.",
     "relay-shield", 1000.0f, 1},
    {"frontier-exposed", "Frontier / Absent",
     "No farther powered friendly relay screens this node. Its hull is deliberately exposed as the attackable "
     "frontier.",
     "relay-shield", 1000.0f, 2},
}};

// Subject 5 is the one entry in kSubjects that sets a support title and lines; the others pass an
// empty optional and an empty list. Supply both together.
constexpr std::string_view kSupportTitle = "ROOT-DIRECTED SUPPORT";
// The lines form one small diagram read from top to bottom: power flows outwards from the root,
// the screen points back inwards, and losing the frontier relay exposes the inner one.
constexpr std::array<std::string_view, 3> kSupportLines = {
    "HANGAR ROOT --POWER--> INNER RELAY --POWER--> FRONTIER RELAY",
    "FRONTIER RELAY --SCREENS--> INNER RELAY",
    "BREAK FRONTIER --EXPOSES--> INNER RELAY HULL",
};

// Model placements {asset path, position, scale}, drawn in order.
constexpr std::array<ModelPlacement, 1> kModels3 = {{
    {"models/ordnance/guided-rocket-v1.glb", {0.0f, 0.0f, 0.0f}, {4.0f, 4.0f, 4.0f}},
}};
// Both hatch leaves use one asset. The second sits at x = 5 with an x scale of -1, which mirrors
// the first at x = -5. A negative scale on one axis reverses triangle winding, so the renderer has
// to cope with that. The two positions must stay opposite for the leaves to meet in the centre.
constexpr std::array<ModelPlacement, 6> kModels4 = {{
    {"models/modules/relay-deployment-bay-well.glb", {0.0f, -2.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {"models/modules/relay-deployment-bay-collar.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {"models/modules/relay-deployment-hatch-leaf.glb", {-5.0f, 0.5f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {"models/modules/relay-deployment-hatch-leaf.glb", {5.0f, 0.5f, 0.0f}, {-1.0f, 1.0f, 1.0f}},
    {"models/modules/relay-deployment-lift.glb", {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
    {"models/modules/relay-tower.glb", {0.0f, 4.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
// The same tower asset that stands at height 4 in kModels4, here placed at the origin without bay
// or lift. A change to the asset therefore shows in both subjects.
constexpr std::array<ModelPlacement, 1> kModels5 = {{
    {"models/modules/relay-tower.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels6 = {{
    {"models/modules/power-core-tower.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels7 = {{
    {"models/modules/hangar-power-core.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
// Uneven scale: the conduit is stretched to 80 along x and 4 across. Uniform scaling would lose
// the long thin shape that the viewing distance of 105 is paired with.
constexpr std::array<ModelPlacement, 1> kModels8 = {{
    {"models/modules/power-conduit.glb", {0.0f, 0.0f, 0.0f}, {80.0f, 4.0f, 4.0f}},
}};
// Scaled by 4 on the three axes, matching the 4 used across the conduit in kModels8, so the two
// keep the same relation in thickness.
constexpr std::array<ModelPlacement, 1> kModels9 = {{
    {"models/modules/power-junction.glb", {0.0f, 0.0f, 0.0f}, {4.0f, 4.0f, 4.0f}},
}};
// The long directory name is part of the path as stored, so a replacement model in another
// directory needs this string edited. The scale is 1, so the far-off points in kParts10 are in the
// model's own coordinates.
constexpr std::array<ModelPlacement, 1> kModels10 = {{
    {"models/generated/structure/9ae4f667034ab13eaa5f0fbc74c710b909f019d848827f250c852474f771ab30/"
     "hangar-complex-v1-gameplay.glb",
     {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
// From here to kModels19 a subject is a single model at the origin with scale 1, so the points in
// its parts can be read directly as model coordinates. File names differ from subject ids
// ("fab-barrier-short" uses barrier-straight-short-1x1); this table is what links the two.
constexpr std::array<ModelPlacement, 1> kModels11 = {{
    {"models/modules/barrier-straight-short-1x1.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels12 = {{
    {"models/modules/barrier-straight-long-2x1.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels13 = {{
    {"models/modules/barrier-corner-l-2x2.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels14 = {{
    {"models/modules/boundary-1x4.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels15 = {{
    {"models/modules/hab-block-2x2-l2-flat.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels16 = {{
    {"models/modules/hab-block-2x2-l2-raised.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels17 = {{
    {"models/modules/platform-4x4.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels18 = {{
    {"models/modules/platform-4x4-exposed-rock-deck.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};
constexpr std::array<ModelPlacement, 1> kModels19 = {{
    {"models/modules/industrial-ridge-tall-2x2.glb", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
}};

// {support title, support lines, id, name, subtitle,
//  field role,
//  engineering, models, parts, states, kind, assembly kind, asset identity,
//  distance, yaw, pitch, category, stage}
constexpr std::array<Subject, kSubjectCount> kSubjects = {{
    // 0
    {std::nullopt, {}, "re-d2-erozivadev", "PF-V2 RORARIZIVO", "GRID-CAPACITOR INTERCEPTOR",
     "Fast multirole combat craft for branch defence, relay placement and guided strikes.",
     kEngineering0, {}, kParts0, {}, product_kind::kShip, 0, std::nullopt,
     26.0f, -0.64f, 0.22f, 0, false},
    // 1
    {std::nullopt, {}, "plasma-cannon-left", "VX-1 PLASMA CANNON", "ARTICULATED ENERGY WEAPON",
     "Converts ship capacitor charge into the Rorarizivo's primary plasma fire.",
     kEngineering1, {}, kParts1, {}, product_kind::kCannon, 0, std::nullopt,
     13.0f, -1.25f, 0.24f, 0, false},
    // 2
    {std::nullopt, {}, "three-cell-guided-rocket-launcher", "SINGLE-OUTLET GUIDED-ROCKET LAUNCHER",
     "REPLACEABLE GUIDED-WEAPON CASSETTE",
     "Holds three guided rounds and ejects them through the PF-V2's single armoured launch outlet.",
     kEngineering2, {}, kParts2, {}, product_kind::kShipWithLauncher, 0, std::nullopt,
     26.0f, -0.64f, 0.72f, 0, false},
    // 3
    {std::nullopt, {}, "guided-rocket-v1", "GUIDED ORDNANCE ROUND", "KINETIC / GUIDANCE FLIGHT ARTICLE",
     "Carries a bounded guided strike after ejection from one Rorarizivo launcher cell.",
     kEngineering3, kModels3, kParts3, {}, product_kind::kModels, 0, "guided-rocket-v1",
     13.0f, -0.64f, 0.24f, 0, false},
    // 4
    {std::nullopt, {}, "relay-deployment-system", "RELAY DEPLOYMENT SYSTEM",
     "TWO-LEAF HATCH / LIFT / COMMISSIONING BAY",
     "Deploys a strategic relay from a permanent neutral socket without changing the arena's authoritative geometry.",
     kEngineering4, kModels4, kParts4, kStates4, product_kind::kAssembly, 0, std::nullopt,
     150.0f, -0.64f, 0.31f, 1, false},
    // 5
    {kSupportTitle, kSupportLines, "relay-tower", "FIELD RELAY TOWER", "BRANCH POWER / TERRITORY NODE",
     "Extends a team's powered branch. A relay with a powered friendly child farther from its Hangar Root gains a "
     "spherical grid shield; the frontier child remains hull-exposed.",
     kEngineering5, kModels5, kParts5, kStates5, product_kind::kAssembly, 0, std::nullopt,
     115.0f, -0.64f, 0.22f, 1, true},
    // 6
    {std::nullopt, {}, "power-core-tower", "CENTRE POWER CORE", "CONTESTED REACTOR / GRID ANCHOR",
     "Provides the central strategic objective and a heavier power-grid silhouette.",
     kEngineering6, kModels6, kParts6, {}, product_kind::kAssembly, 1, std::nullopt,
     157.5f, -0.64f, 0.22f, 1, true},
    // 7
    {std::nullopt, {}, "hangar-power-core", "HANGAR POWER CORE", "FORTIFICATION REACTOR",
     "Makes hangar defence state visible and supplies a clear strategic damage target.",
     kEngineering7, kModels7, kParts7, {}, product_kind::kModels, 0, "hangar-power-core",
     150.0f, -0.64f, 0.24f, 1, true},
    // 8
    {std::nullopt, {}, "power-conduit", "POWER CONDUIT", "GRID TRANSMISSION SEGMENT",
     "Shows the exact routed connection between strategic sockets.",
     kEngineering8, kModels8, kParts8, {}, product_kind::kModels, 0, "power-route/conduit-v1",
     105.0f, -1.05f, 0.24f, 1, false},
    // 9
    {std::nullopt, {}, "power-junction", "POWER JUNCTION", "ROUTE INTERFACE / LOAD DISTRIBUTOR",
     "Makes branch changes and multi-direction grid interfaces legible.",
     kEngineering9, kModels9, kParts9, {}, product_kind::kModels, 0, "power-route/junction-v1",
     78.0f, -0.78f, 0.24f, 1, false},
    // 10
    {std::nullopt, {}, "spawn-hangar-complex", "TEAM SPAWN HANGAR / COMPILED", "HANGAR / 4X4 RECONSTRUCTION FACILITY",
     "Provides the protected materialisation bays, launch spine, shielded objective chamber and arena handoff fielded "
     "at both ends of every published arena.",
     kEngineering10, kModels10, kParts10, {}, product_kind::kModels, 0,
     "power-grid-industrial@1.5.0/spawn-hangar-complex",
     420.0f, 2.95f, 0.1f, 2, false},
    // 11
    {std::nullopt, {}, "fab-barrier-short", "FABRICATED BARRIER / SHORT", "FIELD-FABRICATED / 1X1 MODULAR COVER",
     "Creates a compact line-of-sight break for ships and projectiles.",
     kEngineering11, kModels11, kParts11, {}, product_kind::kModels, 0, "power-grid-industrial@1.5.0/fab-barrier-short",
     87.0f, -0.64f, 0.24f, 2, true},
    // 12
    {std::nullopt, {}, "fab-barrier-long", "FABRICATED BARRIER / LONG", "FIELD-FABRICATED / 2X1 MODULAR COVER",
     "Extends a tactical screen without multiplying isolated cover pieces.",
     kEngineering12, kModels12, kParts12, {}, product_kind::kModels, 0, "power-grid-industrial@1.5.0/fab-barrier-long",
     174.0f, -0.64f, 0.24f, 2, true},
    // 13
    {std::nullopt, {}, "fab-barrier-corner", "FABRICATED BARRIER / CORNER", "FIELD-FABRICATED / 2X2 L-JUNCTION COVER",
     "Turns a barrier field while retaining one open tactical quadrant.",
     kEngineering13, kModels13, kParts13, {}, product_kind::kModels, 0,
     "power-grid-industrial@1.5.0/fab-barrier-corner",
     174.0f, -0.64f, 0.24f, 2, true},
    // 14
    {std::nullopt, {}, "boundary", "PLATFORM BOUNDARY", "STRUCTURE / 1X4 PERIMETER BULKHEAD",
     "Defines the readable and physical edge of the combat platform.",
     kEngineering14, kModels14, kParts14, {}, product_kind::kModels, 0, "power-grid-industrial@1.5.0/boundary",
     348.0f, -0.64f, 0.24f, 2, true},
    // 15
    {std::nullopt, {}, "hab-l2-flat", "HAB BLOCK / L2 FLAT", "HAB / 2X2 TWO-LEVEL HABITATION",
     "Creates taller sightline interruption on dense industrial maps.",
     kEngineering15, kModels15, kParts15, {}, product_kind::kModels, 0, "power-grid-industrial@1.5.0/hab-l2-flat",
     174.0f, -0.64f, 0.24f, 2, true},
    // 16
    {std::nullopt, {}, "hab-l2-raised", "HAB BLOCK / L2 RAISED", "HAB / 2X2 TWO-LEVEL HABITATION",
     "Creates the tallest current Hab-family cover silhouette.",
     kEngineering16, kModels16, kParts16, {}, product_kind::kModels, 0, "power-grid-industrial@1.5.0/hab-l2-raised",
     174.0f, -0.64f, 0.24f, 2, true},
    // 17
    {std::nullopt, {}, "platform-4x4", "INDUSTRIAL PLATFORM / 4X4", "STRUCTURE / LARGE DECK PRODUCT",
     "Provides the common modular foundation for arena composition.",
     kEngineering17, kModels17, kParts17, {}, product_kind::kModels, 0, "power-grid-industrial@1.5.0/platform-4x4",
     348.0f, -0.64f, 0.24f, 2, false},
    // 18
    {std::nullopt, {}, "fractured-platform", "FRACTURED PLATFORM", "STRUCTURE / 4X4 DECK / PLANETARY SUBSTRATE",
     "Shows authored battle damage and exposed terrain without changing the walkable module contract.",
     kEngineering18, kModels18, kParts18, {}, product_kind::kModels, 0,
     "power-grid-industrial@1.5.0/fractured-platform",
     348.0f, -0.64f, 0.24f, 2, false},
    // 19
    {std::nullopt, {}, "ridge-tall", "INDUSTRIAL RIDGE / TALL", "STRUCTURE / 2X2 PROFILE LANDMARK",
     "Creates a strong vertical landmark and substantial visibility break.",
     kEngineering19, kModels19, kParts19, {}, product_kind::kModels, 0, "power-grid-industrial@1.5.0/ridge-tall",
     174.0f, -0.64f, 0.24f, 2, true},
}};

// Describes one unbroken run of kSubjects: the index where it starts and how many subjects it
// covers.
struct Category {
  std::string_view name;
  std::string_view description;
  std::size_t first;
  std::size_t size;
};
// The runs must join without gaps and cover the whole list: 0 + 4 = 4, 4 + 6 = 10 and 10 + 10 =
// 20. They must also agree with the category number stored in each subject, 0 for subjects 0 to 3,
// 1 for 4 to 9 and 2 for 10 to 19. Moving a subject to another category means changing both
// tables.
constexpr std::array<Category, kCategoryCount> kCategories = {{
    {"FLEET", "FLIGHT SYSTEMS / ORDNANCE / CREW INTERFACES", 0, 4},
    {"INFRASTRUCTURE", "POWER ROUTING / DEPLOYMENT / STRATEGIC MACHINERY", 4, 6},
    {"STRUCTURES", "HABITATION / COVER / PLATFORM ENGINEERING", 10, 10},
}};

// The product line's names of the infrastructure product kinds.
constexpr std::array<std::string_view, 4> kInfrastructureKindNames = {"relay", "power_core", "utility", "hangar_root"};

// "{ship product}/{ship revision}": the ship id and the artifact id.
std::string ship_identity(const vevo_daza_dove::PreparedShip& ship) {
  return ship.manifest().ship_id + "/" + ship.manifest().artifact_id;
}

// "{ship product}/{module id}:{module revision}@{ship revision}" of the
// module in the secondary launcher socket, whose revision is the versioned
// equipment type the socket names ("guided-rocket-cassette-3-v1"). None when
// the socket, its module or the module's record is missing.
std::optional<std::string> launcher_identity(const vevo_daza_dove::PreparedShip& ship) {
  const auto& manifest = ship.manifest();
  for (const auto& socket : manifest.equipment_sockets) {
    if (socket.id != "hardpoint-secondary-launcher") continue;
    // An empty hardpoint gives no identity. product_identity then falls back to the identity of
    // the ship.
    if (!socket.installed_module_id || !socket.installed_module) return std::nullopt;
    for (const auto& module : manifest.modules) {
      // The installed module id has to match a module record as well, so a socket that names an
      // unknown module yields nothing and not a half-built string.
      if (module.id == *socket.installed_module_id) {
        return manifest.ship_id + "/" + module.id + ":" + *socket.installed_module + "@" + manifest.artifact_id;
      }
    }
    // Ends the search at the first socket with the launcher id; a later duplicate is not tried.
    return std::nullopt;
  }
  return std::nullopt;
}

// "{kind name}/{product id}/{compiler identity}" of the arena's first
// infrastructure product of `kind`: its profile and its product digest.
std::optional<std::string> assembly_identity(const qorv_arena_data::PreparedArena& arena, std::uint8_t kind) {
  for (const auto& product : arena.data.infrastructure_products) {
    // Inside the loop this local hides the product_kind namespace used elsewhere in the file. It
    // holds the infrastructure kind, not the kind of archive subject.
    const auto product_kind = static_cast<std::uint8_t>(product.socket_kind);
    // The second test keeps the value inside kInfrastructureKindNames before it is used as an
    // index. Kind 0 gives "relay" and kind 1 "power_core". Subjects 4 and 5 both ask for kind 0,
    // so they show the same identity for a given arena.
    if (product_kind != kind || product_kind >= kInfrastructureKindNames.size()) continue;
    return std::string(kInfrastructureKindNames[product_kind]) + "/" + product.profile + "/" + product.product_sha256;
  }
  return std::nullopt;
}

}  // namespace

std::span<const Subject> subjects() { return kSubjects; }

// Checked access: an index past the end throws std::out_of_range. Callers holding an unchecked
// index must test it first, as cycle_state does.
const Subject& subject(std::size_t index) { return kSubjects.at(index); }

// An unknown category gives an empty view and no error, as does category_description.
std::string_view category_name(std::uint8_t category) {
  return category < kCategoryCount ? kCategories[category].name : std::string_view();
}

std::string_view category_description(std::uint8_t category) {
  return category < kCategoryCount ? kCategories[category].description : std::string_view();
}

// For an unknown category this returns the end of the list, and category_size returns 0, so a loop
// built from the pair simply does nothing.
std::size_t category_first(std::uint8_t category) {
  return category < kCategoryCount ? kCategories[category].first : kSubjectCount;
}

std::size_t category_size(std::uint8_t category) { return category < kCategoryCount ? kCategories[category].size : 0; }

// Finds the identity text of a subject from the most specific source available. Ship-based kinds
// need the ship and assemblies need the arena; both pointers may be null. When a source or a
// record in it is missing, the switch breaks and the subject's own id is returned. An index past
// the list gives an empty string.
std::string product_identity(std::size_t index, const qorv_arena_data::PreparedArena* arena,
                             const vevo_daza_dove::PreparedShip* ship) {
  if (index >= kSubjectCount) return {};
  const Subject& entry = kSubjects[index];
  switch (entry.kind) {
    case product_kind::kModels:
      // Catalogue models need neither arena nor ship. The rows of this kind currently all set an
      // asset identity, so the id is a fallback for a row added without one.
      return std::string(entry.asset_identity.value_or(entry.id));
    case product_kind::kShip:
      if (ship) return ship_identity(*ship);
      break;
    case product_kind::kCannon:
      if (!ship) break;
      // The cannon's identity uses the digest of its render resource, so it changes when that
      // resource does, even if the ship id stays the same.
      if (const auto cannon = cannon_resource(*ship))
        return ship->manifest().ship_id + "/plasma-cannon@" + cannon->digest;
      break;
    case product_kind::kShipWithLauncher:
      // Two fallbacks in turn: launcher, then ship. The subject's id is used only when there is no
      // ship at all.
      if (ship) return launcher_identity(*ship).value_or(ship_identity(*ship));
      break;
    case product_kind::kAssembly:
      if (!arena) break;
      // Moves the string out of the local optional to avoid copying it.
      if (auto identity = assembly_identity(*arena, entry.assembly_kind)) return std::move(*identity);
      break;
    default:
      break;
  }
  // Shared fallback for the cases that broke out above and for unknown kinds, so a valid index
  // yields its catalogue id at the least.
  return std::string(entry.id);
}

// Follows three links in the manifest: the "cannon-pitch" joint names its child node, the node
// names a render resource, and that resource holds the path and digest. A break in any link
// returns none. Going through the joint means the model is found by its role, whatever its node or
// resource is called.
std::optional<CannonResource> cannon_resource(const vevo_daza_dove::PreparedShip& ship) {
  const auto& manifest = ship.manifest();
  const auto joint =
      std::ranges::find(manifest.joints, std::string_view("cannon-pitch"), &vevo_daza_dove::ShipJoint::id);
  if (joint == manifest.joints.end()) return std::nullopt;
  // The child node is the side of the joint that moves with the pitch.
  const auto node = std::ranges::find(manifest.nodes, joint->child_node_id, &vevo_daza_dove::ShipNode::id);
  if (node == manifest.nodes.end()) return std::nullopt;
  const auto resource =
      std::ranges::find(manifest.render_resources, node->render_resource_id, &vevo_daza_dove::ShipRenderResource::id);
  // Must be tested before the dereference below: a node can name a resource that the manifest does
  // not list.
  if (resource == manifest.render_resources.end()) return std::nullopt;
  return CannonResource{resource->path, resource->sha256};
}

}  // namespace frontend::archive

namespace {

// The subject's default orbit, at rest.
void reset_orbit(SystemsArchive& archive, const frontend::archive::Subject& subject) {
  // Copies the default angles from the catalogue and ends manual orbiting. The zoom goes back to 1
  // whatever the focus part's own zoom is; that value stays in the catalogue.
  archive.yaw = subject.yaw;
  archive.pitch = subject.pitch;
  archive.zoom = 1.0f;
  archive.manual_orbit = false;
}

}  // namespace

// Steps to the next product state and wraps at the end. Only the target permille is set;
// presentation_permille keeps its value, so the display can travel from where it is. For subject
// 4, going from state 0 to 1 sets focus 1 and target 200, the next step gives focus 0 and target
// 1000, and a third returns to focus 1 and target 0.
void SystemsArchive::cycle_state() {
  // Tested here because the catalogue lookup below throws on a bad index; cycling with no valid
  // subject does nothing.
  if (subject >= frontend::archive::kSubjectCount) return;
  const auto& entry = frontend::archive::subject(subject);
  // Also prevents a modulo by zero, as most subjects have no states.
  if (entry.states.empty()) return;
  state = (state + 1) % entry.states.size();
  // Must follow the state change, since it looks up the part named by the new state.
  focus = preferred_focus_index(subject, state);
  target_permille = entry.states[state].target_permille;
  reset_orbit(*this, entry);
}

// Starts the current subject afresh, so the subject field must be set before the call. It has no
// range test of its own, and an index past the list throws from the lookup. Unlike cycle_state, it
// sets the presentation and target permille to the same value, so the subject appears at once in
// its first state without moving there.
void SystemsArchive::reset_subject_view() {
  const auto& entry = frontend::archive::subject(subject);
  state = 0;
  if (entry.states.empty()) {
    focus = 0;
    // A subject without states is shown at 1000, the value that kStates4 uses for the fully
    // deployed tower.
    presentation_permille = target_permille = 1000.0f;
  } else {
    focus = preferred_focus_index(subject, 0);
    // For subject 4 this is 0, the sealed bay; for subject 5 it is 1000.
    presentation_permille = target_permille = entry.states[0].target_permille;
  }
  reset_orbit(*this, entry);
}

// Translates the part id named by a state into an index into the subject's parts. The parameters
// hide the members of the same names, so the answer depends on the arguments and not on the
// current selection. For subject 4, state 0 names "hatch" and gives 1, while state 2 names
// "overview" and gives 0.
std::size_t SystemsArchive::preferred_focus_index(std::size_t subject, std::size_t state) {
  if (subject >= frontend::archive::kSubjectCount) return 0;
  const auto& entry = frontend::archive::subject(subject);
  // A subject without states, a state index past its list or a state that names no part falls back
  // to the overview at index 0. Only a name that is present but unmatched reaches the throw below.
  if (state >= entry.states.size() || !entry.states[state].focus_part) return 0;
  const std::string_view part = *entry.states[state].focus_part;
  for (std::size_t i = 0; i < entry.parts.size(); ++i) {
    if (entry.parts[i].id == part) return i;
  }
  // The catalogue is constant: a state naming no part of its subject is a
  // mistake in the table above.
  throw std::logic_error("Archive state focus identities are catalogue-owned");
}

}  // namespace qorv_game_product
