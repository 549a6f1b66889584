#pragma once
// Game driven from its title screen: the real program windowed at 640 x 360,
// low tier, its window named for xdotool, and the keys a test sends it. The
// frames are slow on the software device; the host delivers each press in a
// frame of its own, so a key pressed and released between two frames is
// still one press.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_tests {

// The line of the local match's client once QUICK WAR has started it (six a
// team, in its lobby).
inline const std::string kLocalConnected =
    "[network] client connected id=rendered-local player=0 tickRate=30 snapshotRate=20 playersPerTeam=6 "
    "phase=lobby protocol=19\n";

// `program` (a Game) at its title in build/: 640 x 360, windowed, low tier,
// its window named `title`, HOME `home`, plus `extra` in its environment.
qorv_testing::ProcessOptions title_game(const std::string& program, const std::filesystem::path& home,
                                        const std::string& title, const Environment& extra = {});

// Sends an xdotool key action ("key r", "keydown Tab", "type text") to the
// window named `title`.
bool window_keys(const std::string& title, const std::string& action);

// Presses `key` until `line` is written: held for a while each time, then
// let go and pressed again, since a press the interface was not ready for
// (a screen not yet presented) is not repeated while the key is held.
bool press_until(qorv_testing::ChildProcess& game, const std::string& title, const std::string& key,
                 const std::string& line, const Budget& budget);

// Each of `keys` held over a few slow frames, then let go, so that each is
// seen once; what Game writes meanwhile is collected.
void press_in_turn(qorv_testing::ChildProcess& game, const std::string& title, std::initializer_list<const char*> keys);

// The number of frames Game's frame export has written, from its status
// file `status`; 0 before the first.
std::uint64_t exported_frames(const std::filesystem::path& status);

// Waits until Game has exported `count` more frames (its export's status
// file `status`), collecting what it and the processes of `also_read`
// write; false when the budget runs out.
bool frames_pass(qorv_testing::ChildProcess& game, const std::filesystem::path& status, std::uint64_t count,
                 const Budget& budget, std::initializer_list<qorv_testing::ChildProcess*> also_read = {});

// Taps `key` so that one frame sees it: pressed and let go at once (the
// host counts a key pressed between two frames as held for one frame), then
// three more exported frames, by which time a frame has also seen it let go
// and the next press is a press of its own. Needs Game's frame export.
bool tap(qorv_testing::ChildProcess& game, const std::string& title, const std::filesystem::path& status,
         const std::string& key, const Budget& budget,
         std::initializer_list<qorv_testing::ChildProcess*> also_read = {});

// A click of the primary button at window point (`x`, `y`), then three
// exported frames as for `tap`.
bool click(qorv_testing::ChildProcess& game, const std::string& title, const std::filesystem::path& status, int x,
           int y, const Budget& budget, std::initializer_list<qorv_testing::ChildProcess*> also_read = {});

// Waits for `text` from `child` within what is left of `budget`, collecting
// what the processes of `also_read` write meanwhile (a chatty process
// blocks on a full pipe).
bool wait_reading(qorv_testing::ChildProcess& child, const std::string& text, const Budget& budget,
                  std::initializer_list<qorv_testing::ChildProcess*> also_read);

// authority-probe (`probe`) hosting the default arena's match as a LAN host
// on 127.0.0.1:`port` for `seconds`, its content server serving the map
// package `package`; HOME is `home`, the checkout the working directory.
std::unique_ptr<qorv_testing::ChildProcess> lan_host_serving(const std::string& probe, std::uint16_t port,
                                                             const std::string& package, int seconds,
                                                             const std::filesystem::path& home);

}  // namespace game_tests
