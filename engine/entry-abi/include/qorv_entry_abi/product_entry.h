#pragma once
// The entry functions of one application type A, generic over A: create,
// initialize, update, shutdown, destroy and the three residency functions.
// Nothing thrown inside the application crosses them: each catches every
// exception, running out of memory included, and returns status 5. All are
// noexcept, so whatever might still escape ends the process instead of
// unwinding into the native caller.
//
// A is default-constructible and implements qorv_host_api::ProductApplication;
// its destructor may throw (noexcept(false)).
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_status.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/residency_bridge.h"
#include "qorv_host_api/product_application.h"
#include "qorv_host_api/resource_grants.h"

namespace qorv_entry_abi {

// The entry table's user data: what `create` moves into the application's
// host. Consumed once.
struct EntryConstructor {
  std::optional<residency::NativeResidencyHost> bootstrap_residency;
  std::optional<qorv_host_api::ResourceGrantSet> grants;
  bool unconsumed = true;
};

// Writes "[product-error] code=<code>" to standard error.
void print_product_error(std::uint32_t code);
// Writes "[resource-residency-error] frame=<frame> nowNanoseconds=<now>
// error=<name>" to standard error.
void print_residency_error(std::uint64_t frame_number, std::uint64_t now_nanoseconds, residency::ResourceError error);

// The residency part of the entry, shared by every application type.
namespace entry_residency {
std::uint32_t install(RawProductHost& host, const void* residency_descriptor);
std::uint32_t advance(RawProductHost& host, std::uint64_t now_nanoseconds, std::uint64_t frame_number);
std::uint32_t resolve(RawProductHost* host, std::uint64_t identifier, std::uint32_t slot, std::uint32_t generation,
                      const void* render_table, void** out);
}  // namespace entry_residency

template <typename A>
concept EntryApplication = requires { ::new A(); } && std::derived_from<A, qorv_host_api::ProductApplication>;

// The single heap block behind an application handle: the application, then
// its host. Both are placed by `create` and torn down one by one by `destroy`,
// application first.
template <EntryApplication A>
struct Owner {
  alignas(A) unsigned char application_storage[sizeof(A)];
  alignas(RawProductHost) unsigned char host_storage[sizeof(RawProductHost)];

  A& application() { return *std::launder(reinterpret_cast<A*>(application_storage)); }
  RawProductHost& host() { return *std::launder(reinterpret_cast<RawProductHost*>(host_storage)); }
};

template <EntryApplication A>
struct ProductEntry {
  using Block = Owner<A>;

  static Block* block(void* handle) { return static_cast<Block*>(handle); }

  // Drops the application, then its host, then frees the block; false when a
  // destructor failed (the rest is still torn down).
  static bool tear_down(Block* b) noexcept {
    bool clean = true;
    try {
      std::destroy_at(&b->application());
    } catch (...) {
      clean = false;
    }
    try {
      std::destroy_at(&b->host());
    } catch (...) {
      clean = false;
    }
    delete b;
    return clean;
  }

  static void* create(void* user_data, const void* host_services, std::uint32_t* status_out) noexcept {
    std::uint32_t result = status::kOk;
    void* handle = create_checked(user_data, host_services, result);
    if (status_out) *status_out = result;
    return handle;
  }

  static void* create_checked(void* user_data, const void* host_services, std::uint32_t& result) noexcept {
    if (user_data == nullptr) {
      result = status::kInvalidArgument;
      return nullptr;
    }
    auto& constructor = *static_cast<EntryConstructor*>(user_data);
    const bool was_unconsumed = std::exchange(constructor.unconsumed, false);
    Block* b = nullptr;
    bool application_made = false, host_made = false;
    try {
      // Taken out first: every return below drops them.
      std::optional<residency::NativeResidencyHost> bootstrap =
          std::exchange(constructor.bootstrap_residency, std::nullopt);
      std::optional<qorv_host_api::ResourceGrantSet> grants = std::exchange(constructor.grants, std::nullopt);
      if (!was_unconsumed || host_services == nullptr) {
        result = status::kInvalidArgument;
        return nullptr;
      }
      b = new Block;
      ::new (static_cast<void*>(b->application_storage)) A();
      application_made = true;
      auto host = RawProductHost::read(host_services);
      if (!host) {
        // Cleared first: a drop that fails here must not be repeated below.
        application_made = false;
        std::destroy_at(&b->application());
        delete std::exchange(b, nullptr);
        result = host.error();
        return nullptr;
      }
      ::new (static_cast<void*>(b->host_storage)) RawProductHost(std::move(*host));
      host_made = true;
      const bool grants_ok = !grants || b->host().install_grant_set(std::move(*grants));
      const bool residency_ok = grants_ok && (!bootstrap || b->host().install_residency(std::move(*bootstrap), {}));
      if (!residency_ok) {
        print_product_error(1);
        tear_down(std::exchange(b, nullptr));
        result = status::kApplicationError;
        return nullptr;
      }
      result = status::kOk;
      return b;
    } catch (...) {
      if (host_made) {
        tear_down(b);
      } else if (b != nullptr) {
        if (application_made) {
          try {
            std::destroy_at(&b->application());
          } catch (...) {
          }
        }
        delete b;
      }
      result = status::kApplicationFailed;
      return nullptr;
    }
  }

  static std::uint32_t initialize(void* handle) noexcept {
    if (handle == nullptr) return status::kInvalidArgument;
    Block* b = block(handle);
    b->host().begin_initialize();
    try {
      const auto r = b->application().initialize(b->host());
      b->host().end_initialize();
      if (!r) {
        print_product_error(r.error());
        return status::kApplicationError;
      }
      return status::kOk;
    } catch (...) {
      b->host().end_initialize();
      return status::kApplicationFailed;
    }
  }

  static std::uint32_t update(void* handle, double time_seconds, float delta_seconds) noexcept {
    if (handle == nullptr) return status::kInvalidArgument;
    Block* b = block(handle);
    try {
      const auto r = b->application().update(b->host(), time_seconds, delta_seconds);
      if (!r) {
        print_product_error(r.error());
        return status::kApplicationError;
      }
      return status::kOk;
    } catch (...) {
      return status::kApplicationFailed;
    }
  }

  static std::uint32_t shutdown(void* handle) noexcept {
    if (handle == nullptr) return status::kInvalidArgument;
    Block* b = block(handle);
    try {
      b->application().shutdown(b->host());
      return status::kOk;
    } catch (...) {
      return status::kApplicationFailed;
    }
  }

  static std::uint32_t destroy(void** handle) noexcept {
    if (handle == nullptr) return status::kInvalidArgument;
    if (*handle == nullptr) return status::kOk;
    Block* b = block(*handle);
    *handle = nullptr;
    return tear_down(b) ? status::kOk : status::kApplicationFailed;
  }

  static std::uint32_t install_residency(void* handle, const void* residency_descriptor) noexcept {
    if (!bytes::aligned8(residency_descriptor)) return status::kInvalidArgument;
    if (bytes::load_u32(residency_descriptor, 4) != 120) return status::kUnsupported;
    if (handle == nullptr) return status::kInvalidArgument;
    try {
      return entry_residency::install(block(handle)->host(), residency_descriptor);
    } catch (...) {
      return status::kApplicationFailed;
    }
  }

  static std::uint32_t advance_residency(void* handle, std::uint64_t now_nanoseconds,
                                         std::uint64_t frame_number) noexcept {
    if (handle == nullptr) return status::kInvalidArgument;
    try {
      return entry_residency::advance(block(handle)->host(), now_nanoseconds, frame_number);
    } catch (...) {
      return status::kApplicationFailed;
    }
  }

  static std::uint32_t resolve_residency(void* handle, std::uint64_t identifier, std::uint32_t slot,
                                         std::uint32_t generation, const void* render_table, void** out) noexcept {
    try {
      return entry_residency::resolve(handle ? &block(handle)->host() : nullptr, identifier, slot, generation,
                                      render_table, out);
    } catch (...) {
      return status::kApplicationFailed;
    }
  }
};

// The entry functions of A over `constructor`, with optional callback tables.
template <EntryApplication A>
EntryFunctions product_entry_functions(EntryConstructor* constructor, const void* presentation = nullptr,
                                       const void* audio = nullptr) {
  using E = ProductEntry<A>;
  static_assert(noexcept(E::create(nullptr, nullptr, nullptr)) && noexcept(E::initialize(nullptr)) &&
                    noexcept(E::update(nullptr, 0.0, 0.0f)) && noexcept(E::shutdown(nullptr)) &&
                    noexcept(E::destroy(nullptr)) && noexcept(E::install_residency(nullptr, nullptr)) &&
                    noexcept(E::advance_residency(nullptr, 0, 0)) &&
                    noexcept(E::resolve_residency(nullptr, 0, 0, 0, nullptr, nullptr)),
                "an entry function must not let an exception unwind into the native caller");
  return EntryFunctions{constructor,  &E::create,        &E::initialize,        &E::update,
                        &E::shutdown, &E::destroy,       presentation,          audio,
                        &E::install_residency, &E::advance_residency, &E::resolve_residency};
}

}  // namespace qorv_entry_abi
