// The client's model residency under the desktop host, through the real
// residency-probe program (bootstrap --native): the shipped model catalogue
// bootstraps to adoption, the sounds take the ids after the models, and the
// five always-wanted sounds are prepared and promoted into OpenAL Soft's null
// back end. Mesa's software device under the test's virtual X server,
// validation layer on, 320 x 180, low tier; runs in build/, whose assets/ is
// the runtime asset root (the shipped catalogue, the committed effects and
// the soundtrack the build wrote).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

extern char** environ;

namespace residency_probe_bootstrap_test {

namespace {

TEST(ResidencyProbeBootstrap, TheShippedCatalogueIsAdoptedAndTheAlwaysWantedSoundsBecomeResident) {
  static const qorv_testing::ProgramCopy copy(QORV_BIN_DIR, "residency-probe");
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(copy.path()), "bootstrap", "--native"};
  options.directory = QORV_BUILD_DIR;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name.rfind("QORV_", 0) == 0 || name.rfind("TESSIVAR_", 0) == 0) options.environment.emplace_back(name, std::nullopt);
  }
  options.environment.emplace_back("QORV_WINDOW_WIDTH", "320");
  options.environment.emplace_back("QORV_WINDOW_HEIGHT", "180");
  options.environment.emplace_back("QORV_RENDER_QUALITY", "low");
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  const std::string out = child.output();
  const std::string err = child.error();
  ASSERT_EQ(exit.status, 0) << out << err;

  std::vector<std::string> lines;
  const std::string prefix = "[residency-probe] ";
  for (const std::string& l : qorv_testing::ChildProcess::lines(out)) {
    if (l.rfind(prefix, 0) == 0) lines.push_back(l.substr(prefix.size()));
  }
  // Eighty-eight catalogue models take ids 1-88; the 34 sounds 89-122 in catalogue order.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "open manifest=1",
                       "adopted models=88 highestModel=88 sounds=34 firstSound=89 lastSound=122 manifest=122",
                       "resident asset=sounds/explosion-impact.wav id=91",
                       "resident asset=sounds/explosion-ship.wav id=92",
                       "resident asset=sounds/laser-beam-start.wav id=93",
                       "resident asset=sounds/laser-beam-tail.wav id=95",
                       "resident asset=sounds/rocket-launch.wav id=116"}))
      << out << err;
  EXPECT_EQ(err.find("null back end is unavailable"), std::string::npos) << err;
  EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
  EXPECT_EQ(err.find("Validation"), std::string::npos) << err;
  EXPECT_NE(out.find("[runtime-exit] reason=product-exit-request "), std::string::npos) << out;
  EXPECT_NE(out.find("[runtime] shutdown complete\n"), std::string::npos) << out;
}

}  // namespace

}  // namespace residency_probe_bootstrap_test
