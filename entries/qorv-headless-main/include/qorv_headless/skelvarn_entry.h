#pragma once
// The entry point of Skelvarn: hands the server's descriptor ("qorv-headless",
// "QORV Headless", capabilities 0xfe000, headless) and the entry functions of
// application type A, with no presentation and no audio table, to
// qorvRunHeadlessV1. The process status is the run's result when it is below
// 256, else 1; an argument vector that cannot cross the boundary ends the
// process with status 2 before anything runs.
#include <string>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_headless/headless_host.h"

namespace qorv_headless {

template <qorv_entry_abi::EntryApplication A>
int run_skelvarn(int count, char** vector) {
  const std::vector<std::string> arguments(vector, vector + count);
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<A>(arguments, qorv_entry_abi::kHeadlessDescriptor, constructor, nullptr,
                                              nullptr, &qorvRunHeadlessV1);
}

}  // namespace qorv_headless
