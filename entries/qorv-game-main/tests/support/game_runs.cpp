/*
 * Prepares Game's child processes, reads back what they leave behind, and steers the server's
 * clock through its console. Environment settings build up as an ordered list in ProcessOptions:
 * removals first, then defaults, then the test's own values, with write_mix_to adding to a
 * finished list. fast_forward and run_ahead both queue steps, ask for the simulated time and
 * resume once it is reached. The rest picks log lines apart, copies the packaged files and
 * compares exported frames with approved pictures.
 */
#include "game_runs.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"

extern char** environ;

namespace game_tests {

namespace fs = std::filesystem;

qorv_testing::ProcessOptions game_process(std::vector<std::string> arguments, const std::string& directory,
                                          const Environment& environment) {
  qorv_testing::ProcessOptions options;
  options.arguments = std::move(arguments);
  options.directory = directory;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name.rfind("QORV_", 0) == 0 || name.rfind("TESSIVAR_", 0) == 0) {
      // An entry without a value stands for a variable to remove, so that settings of the shell
      // running the tests do not reach Game.
      options.environment.emplace_back(name, std::nullopt);
    }
  }
  // OpenAL Soft's null back end: the runs have sound whatever the machine's
  // audio hardware.
  options.environment.emplace_back("ALSOFT_DRIVERS", "null");
  // A test's home brings the XDG directories below it, before the test's
  // own variables (which may name others).
  for (const auto& [name, value] : environment) {
    if (name != "HOME") continue;
    for (auto& [variable, place] : qorv_testing::home_environment(value)) {
      options.environment.emplace_back(std::move(variable), std::move(place));
    }
  }
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  return options;
}

void write_mix_to(qorv_testing::ProcessOptions& options, const fs::path& directory, const fs::path& mix) {
  const fs::path configuration = directory / "alsoft.conf";
  std::ofstream(configuration) << "drivers = wave\n[wave]\nfile = " << mix.string() << "\n";
  options.environment.emplace_back("ALSOFT_CONF", configuration.string());
  // The configuration file chooses the back end.
  options.environment.emplace_back("ALSOFT_DRIVERS", std::nullopt);
}

Mix read_mix(const fs::path& mix) {
  Mix out;
  SF_INFO info{};
  // With no file, or one that cannot be opened, the result keeps its empty channel and a rate of
  // 0.
  SNDFILE* file = fs::exists(mix) ? sf_open(mix.c_str(), SFM_READ, &info) : nullptr;
  if (file == nullptr) return out;
  if (info.channels > 0) {
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * channels);
    const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
    // Sized by the frames really read, which may be fewer than the header announces. In a stereo
    // file frame i has its channel 0 sample at interleaved[2 * i].
    out.channel.resize(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)));
    for (std::size_t i = 0; i < out.channel.size(); ++i) out.channel[i] = interleaved[i * channels];
    out.rate = info.samplerate;
  }
  sf_close(file);
  return out;
}

std::size_t audible(const std::vector<float>& mix) {
  std::size_t count = 0;
  // A thousandth of full scale is about -60 dB; samples at or below it count as silence.
  for (const float sample : mix) count += std::fabs(sample) > 0.001f ? 1 : 0;
  return count;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : qorv_testing::ChildProcess::lines(text)) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

std::string last_lines(const std::string& text, const std::size_t count) {
  std::size_t start = text.size();
  // Walks back over count + 1 newlines, as the text's closing one counts too: for "a\nb\nc\n" and
  // 2 it stops at the newline after a and returns "\nb\nc\n", that newline included. A text with
  // fewer newlines is returned whole.
  for (std::size_t seen = 0; start > 0 && seen <= count;) {
    --start;
    if (text[start] == '\n') ++seen;
  }
  return text.substr(start);
}

std::string field(const std::string& line, const std::string& key) {
  // The space in front keeps a key from matching the end of a longer one, such as time in
  // sim_time, so a field at the very start of a line is not found.
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() + 2;
  // For a line's last field find gives npos, and substr then stops at the end of the line.
  return line.substr(start, line.find(' ', start) - start);
}

namespace {

// The simulated time of the server's newest status line, asked for now;
// none when it does not answer.
std::optional<double> simulated_seconds(qorv_testing::ChildProcess& server) {
  server.write("status\n");
  if (!server.wait_for_output("Status: ", std::chrono::seconds(5))) return std::nullopt;
  (void)server.wait_for_output("\n", std::chrono::seconds(1));
  // The output holds earlier answers too, so the last line is taken; the wait for a newline gives
  // that line time to arrive whole.
  const std::string last = lines_starting(server.output(), "Status: ").back();
  const std::size_t at = last.find("sim_time=");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(last.substr(at + 9));
}

bool resume(qorv_testing::ChildProcess& server) {
  server.write("resume\n");
  return server.wait_for_output("Simulation resumed\n", std::chrono::seconds(5));
}

}  // namespace

bool fast_forward(qorv_testing::ChildProcess& server, const double seconds, const std::chrono::seconds deadline) {
  // 18.5 seconds make 1110 steps, plus one to spare against rounding in the simulated time.
  const auto steps = static_cast<long long>(std::ceil(seconds * 60.0)) + 1;
  server.write("step " + std::to_string(steps) + "\n");
  if (!server.wait_for_output("Queued ", std::chrono::seconds(5))) return false;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    const std::optional<double> now = simulated_seconds(server);
    if (!now) return false;
    // Only here does the server go back to real time: when no answer comes or the deadline passes,
    // no resume is sent.
    if (*now >= seconds) return resume(server);
    server.collect(std::chrono::milliseconds(200));
  }
  return false;
}

bool run_ahead(qorv_testing::ChildProcess& server, const double seconds, const double pace,
               const std::chrono::milliseconds deadline, std::initializer_list<qorv_testing::ChildProcess*> also) {
  constexpr int kSlice = 30;
  // Wall time for one slice: 30 steps are half a simulated second, so a pace of 3 gives about 167
  // ms. `pace` must be above zero.
  const auto slice = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kSlice / 60.0 / pace));
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    const std::optional<double> now = simulated_seconds(server);
    if (!now) return false;
    if (*now >= seconds) return resume(server);
    server.write("step " + std::to_string(kSlice) + "\n");
    // Steps a slow server has not run yet wait in its queue: the pace is an
    // upper bound.
    const auto next = std::chrono::steady_clock::now() + slice;
    while (std::chrono::steady_clock::now() < next) {
      server.collect(std::chrono::milliseconds(5));
      for (qorv_testing::ChildProcess* process : also) process->collect(std::chrono::milliseconds(5));
    }
  }
  return false;
}

void stage_packaged_layout(const fs::path& directory) {
  const fs::path bin = QORV_BIN_DIR;
  fs::create_directories(directory / "Maps");
  // copy_file without options throws when its target exists, so the directory must not hold these
  // files yet.
  for (const std::string& file : {std::string("MapCatalogue.json"), std::string("CommunityClientConfig.json")}) {
    fs::copy_file(bin / file, directory / file);
  }
  // The list and every packaged arena.
  for (const auto& entry : fs::directory_iterator(bin / "Maps")) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), directory / "Maps" / entry.path().filename());
  }
}

void expect_arena_picture(const fs::path& frame, const fs::path& golden, const std::string& regenerate,
                          unsigned width, unsigned height, PixelSpots deck, PixelSpots sky) {
  // Done before the comparison, which then sees the new picture; the size checks and probes below
  // still judge the frame itself.
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
    fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(qorv_testing::golden_mismatch(frame, golden, regenerate), "");
  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, width);
  ASSERT_EQ(picture->height, height);
  for (const auto& [x, y] : deck) {
    const auto pixel = qorv_testing::probe_pixel(*picture, x, y);
    EXPECT_GE(pixel[0] + pixel[1] + pixel[2], 120) << "deck " << x << "," << y;
    EXPECT_GT(pixel[2], pixel[0]) << "deck " << x << "," << y;
  }
  for (const auto& [x, y] : sky) {
    const auto pixel = qorv_testing::probe_pixel(*picture, x, y);
    EXPECT_GE(pixel[0] + pixel[1] + pixel[2], 60) << "sky " << x << "," << y;
    EXPECT_GT(pixel[2], pixel[0]) << "sky " << x << "," << y;
  }
}

}  // namespace game_tests
