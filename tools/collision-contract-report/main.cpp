// collision-contract-report: the shipped ship's collision contract report,
// written as Game and Skelvarn write it for "--collision-contract-report".
//   collision-contract-report PATH
//   collision-contract-report --collision-contract-report PATH
// Writes one JSON line to PATH and prints nothing (exit 0). Every failure is
// the report's own line on standard error with exit status 1:
// "collision contract report: product evidence rejected",
// "... document capacity exceeded", "... cannot open output path",
// "... output write failed", or the usage line for a wrong argument count.
// See docs/collision-contract-report.md.
#include <string_view>
#include <vector>

#include "qorv_native/collision_contract_report.h"
#include "qorv_tool/tool_io.h"

int main(int argc, char** argv) {
  return qorv_tool::run_guarded("collision-contract-report", [&] {
    if (qorv_native::collisionContractReportRequested(argc, argv)) {
      return qorv_native::collisionContractReportRun(argc, argv);
    }
    // The tool's own form: the option is implied.
    std::vector<const char*> arguments;
    arguments.push_back(argc > 0 ? argv[0] : nullptr);
    arguments.push_back(qorv_native::kCollisionContractReportOption.data());
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return qorv_native::collisionContractReportRun(static_cast<int>(arguments.size() - 1), arguments.data());
  });
}
