// The server host over the stub application: what the process tests run when
// they need the application to misbehave on purpose (see
// stub_server_application.h for HEADLESS_STUB_BEHAVIOUR).
#include "qorv_headless/skelvarn_entry.h"
#include "stub_server_application.h"
#include "stub_telemetry.h"

int main(int argc, char** argv) {
  qorv_headless_testing::configure_from_environment();
  qorv_headless_testing::configure_telemetry_from_environment();
  return qorv_headless::run_skelvarn<qorv_headless_testing::StubServerApplication>(argc, argv);
}
