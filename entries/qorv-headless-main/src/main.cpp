// Skelvarn, the headless dedicated server: ServerApplication behind the native
// server host, with the application's control exports bound for the host.
#include "qorv_headless/control.h"
#include "qorv_headless/skelvarn_entry.h"
#include "qorv_headless/worker_files.h"
#include "qorv_headless_ffi/control.h"
#include "qorv_headless_ffi/population.h"
#include "qorv_server/server_application.h"

const qorv_headless::HeadlessControlExports qorv_headless::kControlExports = {
    &qorvHeadlessOwnsRuntimeV1,          &qorvHeadlessActivateTransportV1,
    &qorvHeadlessSetFreshAdmissionOpenV1, &qorvHeadlessSetNetworkSuspendedV1,
    &qorvHeadlessDebugKillAllV1,          &qorvHeadlessDebugKillPlayerV1,
    &qorvHeadlessDebugRequestHandshakeV1, &qorvHeadlessDebugSubmitInputV1,
};

const qorv_headless::HeadlessPopulationExports qorv_headless::kPopulationExports = {&qorvHeadlessReadPopulationV1};

int main(int argc, char** argv) { return qorv_headless::run_skelvarn<qorv_server::ServerApplication>(argc, argv); }
