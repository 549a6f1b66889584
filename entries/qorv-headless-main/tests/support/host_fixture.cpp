/*
 * Builds a launch record for the requested mode, encodes it and starts an application host on it
 * with the stub's entry functions, all within the constructor. The outcome is kept in started_,
 * and the destructor stops the host and then releases its runtime.
 */
#include "host_fixture.h"

#include "qorv_entry_abi/entry_table.h"
#include "qorv_native/application_host.h"
#include "qorv_server/launch.h"
#include "stub_server_application.h"

namespace qorv_headless_testing {

StubHost::StubHost(std::uint32_t mode, qorv_entry_abi::AdvanceResidencyFunction advance)
    : host_(std::make_unique<qorv_native::ApplicationHostContext>()) {
  environment_.set_home(home_.path());
  QorvHeadlessLaunchFieldsV1 fields{};
  fields.mode = mode;
  // Value initialisation leaves null pointers here, so each text becomes an empty string before
  // the mode fills in its own.
  for (const char*& text : fields.texts) text = "";
  switch (mode) {
    case qorv_headless::launch_mode::kListen:
      fields.texts[3] = "Test Server";
      fields.texts[8] = "6";
      break;
    case qorv_headless::launch_mode::kClient:
      fields.flags = qorv_server::launch::flags::kTransportExplicit;
      fields.client_port = 47000;
      fields.texts[0] = "127.0.0.1";
      fields.texts[1] = "Client";
      break;
    default:
      fields.flags = qorv_server::launch::flags::kTransportExplicit;
      if (mode == qorv_headless::launch_mode::kOffline) fields.texts[8] = "6";
      break;
  }
  std::uint8_t record[512];
  std::size_t size = 0;
  // A record that does not encode leaves started_ false, with the host neither reset nor started.
  if (qorvHeadlessLaunchEncodeV1(&fields, record, sizeof record, &size) != 1) return;
  qorv_entry_abi::EntryFunctions functions = stub_entry_functions(&constructor_);
  if (advance != nullptr) functions.advance_residency = advance;
  descriptor_.emplace(qorv_entry_abi::RawApplicationDescriptorV1::from(qorv_entry_abi::kHeadlessDescriptor));
  entry_.emplace(qorv_entry_abi::ApplicationEntryTableV1::encode(functions));
  qorvApplicationHostReset(host_.get());
  started_ = qorvApplicationHostStart(host_.get(), descriptor_->data(), entry_->data(), nullptr, record,
                                      static_cast<std::uint32_t>(size));
}

// host_ is declared after descriptor_ and entry_, so it is also destroyed before the tables it
// refers to.
StubHost::~StubHost() {
  qorvApplicationHostStop(host_.get());
  qorvApplicationHostReleaseRuntime(host_.get());
}

}  // namespace qorv_headless_testing
