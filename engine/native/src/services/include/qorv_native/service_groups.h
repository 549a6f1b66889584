#pragma once
// The native functions behind each capability group of the host-services
// table. The host's start asks for a group's functions when it builds the
// table. The text measurement and clipboard groups are records of the
// presentation service, not of this table: they give no functions here.
#include <array>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/host_services_layout.h"
#include "qorv_native/content_commit_worker.h"
#include "qorv_native/physics_host_world.h"

namespace qorv_native {

// A group's functions in table order; null where none exists.
using GroupFunctions = std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions>;

// The functions of `group`.
GroupFunctions native_group_functions(qorv_host_api::HostGroup group);

// The functions of the physics, physics compound and body-variant groups;
// none for any other group.
GroupFunctions physics_group_functions(qorv_host_api::HostGroup group);

// A host-services table that offers only the content download, the content
// server (null context) and, over `worker`, the content store and its writer:
// what a program needs to move map packages through RawProductHost without
// starting an application host. `worker` must outlive every use of the table.
qorv_entry_abi::HostServicesTableV1 content_services_table(ContentCommitWorker* worker);

}  // namespace qorv_native
