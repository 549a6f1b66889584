// The world-probe script reader: what each command carries, and the lines it
// refuses with the reason it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "output.h"
#include "script.h"

namespace world_probe_script_test {
namespace wp = world_probe;

namespace {

// Parses text that must hold exactly one command and returns that command. A refused script is
// reported with the reader's own message, without ending the test. After a refusal or a wrong
// count the result is a ResetCommand, so a caller's std::get for another command type throws
// std::bad_variant_access and the test fails there, and front() is not reached on an empty script.
wp::Command only(const std::string& text) {
  const auto script = wp::parse_script(text);
  EXPECT_TRUE(script.has_value()) << (script ? "" : wp::message(script.error()));
  if (!script || script->size() != 1) return wp::ResetCommand{};
  return script->front();
}

TEST(WorldProbeScript, ShipLinesCarryTheirDefaultsAndOptions) {
  // The eight bare values are the slot, X Y Z and QW QX QY QZ; what is checked beyond them is the
  // reader's defaults.
  const auto plain = std::get<wp::ShipCommand>(only("ship 3 1 2 3 1 0 0 0"));
  EXPECT_EQ(plain.slot, 3);
  EXPECT_EQ(plain.position, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(plain.rotation, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(plain.team, 1);
  EXPECT_EQ(plain.hull, 100.0f);
  EXPECT_TRUE(plain.present);
  EXPECT_FALSE(plain.queued);
  EXPECT_FALSE(plain.materialization);

  // The orientation is given w first, stored w last and normalised.
  const auto full = std::get<wp::ShipCommand>(
      only("ship 23 0 0 0 0 0 2 0 vel=30,0,-1.5 team=2 hull=40 present=0 queued=1 pitch=-0.25 mat=120  # note"));
  // The line gives w=0, x=0, y=2, z=0, a quaternion of length 2. Divided by its length and stored
  // as x, y, z, w it becomes (0, 1, 0, 0). The note after the # must be cut off first, or it would
  // be refused as an unknown ship option.
  EXPECT_EQ(full.rotation, (std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(full.velocity, (std::array<float, 3>{30.0f, 0.0f, -1.5f}));
  EXPECT_EQ(full.team, 2);
  EXPECT_EQ(full.hull, 40.0f);
  EXPECT_FALSE(full.present);
  EXPECT_TRUE(full.queued);
  EXPECT_EQ(full.pitch, -0.25f);
  EXPECT_EQ(full.materialization, 120);
}

TEST(WorldProbeScript, FrameLinesCarryTheInputOfOneUpdate) {
  const auto plain = std::get<wp::FrameCommand>(only("frame 0.016666668"));
  // EXPECT_EQ on floats is exact, so the text must be read to the nearest float with no rounding
  // step of its own.
  EXPECT_EQ(plain.delta, 0.016666668f);
  EXPECT_EQ(plain.view, 0);
  EXPECT_FALSE(plain.cycle || plain.focus || plain.force);
  EXPECT_FALSE(plain.target || plain.ticks || plain.sample);

  const auto full = std::get<wp::FrameCommand>(
      only("frame -0.5 view=3 cycle focus force target=7 ticks=2 sample=9,995,1000,1,180,-40"));
  // A negative frame time passes through unchanged: the reader neither clamps nor refuses it.
  EXPECT_EQ(full.delta, -0.5f);
  EXPECT_EQ(full.view, 3);
  EXPECT_TRUE(full.cycle && full.focus && full.force);
  EXPECT_EQ(full.target, 7);
  EXPECT_EQ(full.ticks, 2u);
  // The six integers keep the order TICK, SHIELD10, ARMOUR10, FLAG, IVX10, IVZ10 and are not
  // scaled here, so 995 stays 995.
  EXPECT_EQ(full.sample, (wp::AuthoritySample{9, 995, 1000, 1, 180, -40}));

  // A frame delta may be anything the presentation must survive.
  EXPECT_TRUE(std::isnan(std::get<wp::FrameCommand>(only("frame nan")).delta));
}

TEST(WorldProbeScript, CommentsBlankLinesAndTheOtherCommands) {
  // Thirteen lines go in and ten commands come out: the comment, the empty line and the line of
  // spaces yield nothing. The owner line ends in \r\n, so the carriage return must not become part
  // of the slot number.
  const auto script = wp::parse_script(
      "# a probe\n\n   \nowner 4\r\ndrop 4 # gone\ndisplay 1920 1080\nfacts on\nfacts off\nreplay\nreset\nretire\n"
      "preference tactical \npreference\n");
  ASSERT_TRUE(script) << wp::message(script.error());
  // The indexed reads below rely on this count, so a mismatch has to end the test here.
  ASSERT_EQ(script->size(), 10u);
  EXPECT_EQ(std::get<wp::OwnerCommand>((*script)[0]).slot, 4);
  EXPECT_EQ(std::get<wp::DropCommand>((*script)[1]).slot, 4);
  EXPECT_EQ(std::get<wp::DisplayCommand>((*script)[2]).width, 1920u);
  EXPECT_EQ(std::get<wp::DisplayCommand>((*script)[2]).height, 1080u);
  EXPECT_TRUE(std::get<wp::FactsCommand>((*script)[3]).on);
  EXPECT_FALSE(std::get<wp::FactsCommand>((*script)[4]).on);
  EXPECT_TRUE(std::holds_alternative<wp::ReplayCommand>((*script)[5]));
  EXPECT_TRUE(std::holds_alternative<wp::ResetCommand>((*script)[6]));
  EXPECT_TRUE(std::holds_alternative<wp::RetireCommand>((*script)[7]));
  // The preference text is kept exactly, trailing space included.
  EXPECT_EQ(std::get<wp::PreferenceCommand>((*script)[8]).text, "tactical ");
  // A bare preference is an empty text and not an error, unlike a bare owner, which is refused for
  // its missing slot.
  EXPECT_EQ(std::get<wp::PreferenceCommand>((*script)[9]).text, "");
}

TEST(WorldProbeScript, EffectLinesBecomeTheRecordsTheRelayQueues) {
  namespace gw = qorv_game_product::world;
  const auto script = wp::parse_script(
      "launch 4 2 1 2 3 0 0 1 strength=700\nshieldhit 0x30001 1 2 3 strength=1001\nhullhit 1 2 3 0 -1 0\n"
      "launch 5 3 0 0 0 0 0 1 attached=0\ndetonate 1 1 2 3 0 1 0 4 5 6 nan 4294967295\n");
  ASSERT_TRUE(script) << wp::message(script.error());
  ASSERT_EQ(script->size(), 5u);
  const auto record = [&](std::size_t i) { return std::get<wp::EffectCommand>((*script)[i]).record; };

  // Launches and detonations are numbered in script order; the record type
  // follows the projectile kind.
  const auto rocket = std::get<gw::LaunchRecord>(record(0));
  // Slot 4, strength 700 and kind 2 come from the line and close the record. Kind 2 gives type 1,
  // while kind 3 further down gives type 2. The line does not mention attached, which is therefore
  // true.
  EXPECT_EQ(rocket, (gw::LaunchRecord{1, 1.0f, 1, 1, {1, 2, 3}, {0, 0, 1}, true, 4, 700, 2}));
  // The id is read as hexadecimal: 0x30001 is socket 3 in the upper 16 bits and 1 in the lower.
  // The strength of 1001 is kept as written.
  EXPECT_EQ(std::get<gw::ShieldStrikeRecord>(record(1)), (gw::ShieldStrikeRecord{0x30001, {1, 2, 3}, 1001}));
  // Without a strength option the record holds 0.
  EXPECT_EQ(std::get<gw::HullImpactRecord>(record(2)), (gw::HullImpactRecord{{1, 2, 3}, {0, -1, 0}, 0}));
  const auto flare = std::get<gw::LaunchRecord>(record(3));
  EXPECT_EQ(flare.type, 2);
  EXPECT_EQ(flare.event_sequence, 2u);
  EXPECT_FALSE(flare.attached);
  // This is the fifth command but has sequence 3: the two launches took 1 and 2, and the shield
  // and hull hits between them use up no number.
  const auto detonation = std::get<gw::DetonationRecord>(record(4));
  EXPECT_EQ(detonation.event_sequence, 3u);
  EXPECT_EQ(detonation.profile, 1);
  EXPECT_EQ(detonation.velocity, (std::array<float, 3>{4, 5, 6}));
  // The size may be nan, while a launch direction with inf is refused.
  EXPECT_TRUE(std::isnan(detonation.size));
  // 4294967295 is the largest 32-bit unsigned value, so the salt must not pass through a signed
  // 32-bit integer.
  EXPECT_EQ(detonation.salt, 4294967295u);
}

TEST(WorldProbeScript, WorldLinesCarryProjectilesControlsAndSwitches) {
  const auto script = wp::parse_script(
      "projectile 255 1 1 2 3 4 5 6 size=0 opacity=1.7 owner=9\ndrop-projectile 255\neliminate 3 attacker=4\n"
      "controls lift=2 boost=1 forward=-1 yaw=1\ncontrols none\ninstalled 0\nworld-frame off\n"
      "arena rift-crucible\ncounters\npublish\n"
      "ship 1 0 0 0 1 0 0 0 beam=3 beamtarget=2 range=nan dim=1 charge=1200\n");
  ASSERT_TRUE(script) << wp::message(script.error());
  ASSERT_EQ(script->size(), 11u);
  const auto projectile = std::get<wp::ProjectileCommand>((*script)[0]);
  EXPECT_EQ(projectile.slot, 255);
  // Size 0 and opacity 1.7 stay as scripted. Bounding them is left to the publication, which draws
  // such a projectile at scale 0.01 and opacity 1.
  EXPECT_EQ(projectile.projectile, (qorv_game_product::world::RelayProjectile{255, {1, 2, 3}, {4, 5, 6}, 1, true, 9,
                                                                             0.0f, 1.7f}));
  EXPECT_EQ(std::get<wp::DropProjectileCommand>((*script)[1]).slot, 255);
  EXPECT_EQ(std::get<wp::EliminateCommand>((*script)[2]).attacker, 4);
  // The fourth control is not named on the line and stays 0.
  EXPECT_EQ(std::get<wp::ControlsCommand>((*script)[3]).controls, (wp::LocalControls{2, 1, -1, 0, 1}));
  // With none the command holds no controls at all, which differs from controls that are all zero.
  EXPECT_FALSE(std::get<wp::ControlsCommand>((*script)[4]).controls);
  EXPECT_FALSE(std::get<wp::InstalledCommand>((*script)[5]).on);
  EXPECT_FALSE(std::get<wp::WorldFrameCommand>((*script)[6]).on);
  EXPECT_EQ(std::get<wp::ArenaCommand>((*script)[7]).id, "rift-crucible");
  EXPECT_TRUE(std::holds_alternative<wp::CountersCommand>((*script)[8]));
  EXPECT_TRUE(std::holds_alternative<wp::PublishCommand>((*script)[9]));
  const auto ship = std::get<wp::ShipCommand>((*script)[10]);
  // The beam is kept as a whole byte and not reduced to on or off, so a script can reach the
  // publication with values such as 3.
  EXPECT_EQ(ship.beam, 3);
  EXPECT_EQ(ship.beam_target, 2);
  // A beam range may be nan although a ship position may not. NaN is unequal to itself, so the
  // check needs isnan.
  EXPECT_TRUE(std::isnan(ship.beam_range));
  EXPECT_TRUE(ship.beam_dimmed);
  // The charge is not capped: 500 publishes as a level of 0.5, so 1200 is beyond full.
  EXPECT_EQ(ship.charge, 1200);
}

TEST(WorldProbeScript, MalformedLinesAreRefusedWithTheirNumberAndReason) {
  // The wording depends on which check stops the value. A team of 256 does not fit its integer and
  // is a bad integer, while a projectile slot of 256 is read first and then found outside 0..255.
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"fly 1", "unknown command 'fly'"},
      {"owner", "'owner' takes S"},
      {"owner 24", "slot 24 is outside 0..23"},
      {"owner -1", "bad integer '-1'"},
      {"drop 1 2", "'drop' takes S"},
      {"ship 1 0 0 0 1 0 0", "'ship' takes S X Y Z QW QX QY QZ [options]"},
      {"ship 1 0 nan 0 1 0 0 0", "number 'nan' is not finite"},
      {"ship 1 0 0 0 0 0 0 0", "the orientation has no length"},
      {"ship 1 0 0 0 1 0 0 0 vel=1,2", "expected X,Y,Z, not '1,2'"},
      {"ship 1 0 0 0 1 0 0 0 present=2", "expected 0 or 1, not '2'"},
      {"ship 1 0 0 0 1 0 0 0 team=256", "bad integer '256'"},
      {"ship 1 0 0 0 1 0 0 0 mat=-3", "bad integer '-3'"},
      {"ship 1 0 0 0 1 0 0 0 colour=red", "unknown ship option 'colour=red'"},
      {"ship 1 0 0 0 1 0 0 0 fast", "unknown ship option 'fast'"},
      {"frame", "'frame' takes DT [options]"},
      {"frame 1/60", "bad number '1/60'"},
      {"frame 0.1 view=7", "view 7 is outside 0..6"},
      {"frame 0.1 target=30", "slot 30 is outside 0..23"},
      {"frame 0.1 ticks=-1", "bad integer '-1'"},
      {"frame 0.1 sample=1,2,3", "sample needs TICK,SHIELD10,ARMOUR10,FLAG,IVX10,IVZ10"},
      {"frame 0.1 sample=1,2,3,4,40000,0", "bad integer '40000'"},
      {"frame 0.1 slow", "unknown frame option 'slow'"},
      {"display 1920", "'display' takes W H"},
      {"facts maybe", "'facts' takes on or off"},
      {"replay now", "'replay' takes no arguments"},
      {"ship 1 0 0 0 1 0 0 0 beamtarget=24", "slot 24 is outside 0..23"},
      {"projectile 256 0 0 0 0 0 0 0", "256 is outside 0..255"},
      {"projectile 1 4 0 0 0 0 0 0", "4 is outside 0..3"},
      {"projectile 1 0 0 0 0 0 0", "'projectile' takes SLOT KIND X Y Z VX VY VZ [options]"},
      {"projectile 1 0 0 0 0 0 0 0 spin=1", "unknown projectile option 'spin=1'"},
      {"drop-projectile", "'drop-projectile' takes SLOT"},
      {"launch 1 0 0 0 0 0 0 inf", "number 'inf' is not finite"},
      {"launch 1 0 0 0 0 0 0 1 attached", "unknown launch option 'attached'"},
      {"shieldhit 0xZZ 0 0 0", "bad integer '0xZZ'"},
      {"hullhit 0 0 0 0 1 0 strength=70000", "bad integer '70000'"},
      {"detonate 2 0 0 0 0 1 0 0 0 0 1 1", "2 is outside 0..1"},
      {"detonate 0 0 0 0 0 1 0 0 0 0 1", "'detonate' takes PROFILE X Y Z DX DY DZ VX VY VZ SIZE SALT"},
      {"eliminate 1 by=2", "unknown eliminate option 'by=2'"},
      {"controls lift=3", "3 is outside 0..2"},
      {"controls forward=2", "2 is outside -1..1"},
      {"installed yes", "expected 0 or 1, not 'yes'"},
      {"world-frame", "'world-frame' takes on or off"},
      {"arena ../secrets", "arena id '../secrets' is not lower-case letters, digits and dashes"},
      {"publish now", "'publish' takes no arguments"},
  };
  for (const auto& c : cases) {
    // The tested line always stands third, after a comment that counts as a line and a valid
    // command. One bad line refuses the whole script, even with valid commands on both sides.
    const auto script = wp::parse_script("# header\nowner 1\n" + std::string(c.line) + "\nreset\n");
    // An accepted line ends the test, since error() may only be read from a refused script; a
    // wrong reason below lets the remaining cases run.
    ASSERT_FALSE(script) << c.line;
    EXPECT_EQ(wp::message(script.error()), "line 3: " + std::string(c.reason)) << c.line;
  }
}

TEST(WorldProbeScript, NumbersPrintInTheirShortestRoundTripForm) {
  EXPECT_EQ(wp::number(1.0f), "1");
  EXPECT_EQ(wp::number(0.271f), "0.271");
  // The sign of negative zero survives, since 0 would read back as a different float.
  EXPECT_EQ(wp::number(-0.0f), "-0");
  // Eight digits are needed here: 0.3333333 would read back as a neighbouring float.
  EXPECT_EQ(wp::number(1.0f / 3.0f), "0.33333334");
  // Small values switch to an exponent of at least two digits, and the three numbers are joined by
  // commas without spaces.
  EXPECT_EQ(wp::triple({10.5f, -30.0f, 1e-7f}), "10.5,-30,1e-07");
}

}  // namespace

}  // namespace world_probe_script_test
