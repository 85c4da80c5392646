#include "vboard/firmware/service_faults.h"

namespace vboard {

// Each row's service must equal its index, so ServiceName and Calls can index kServices and calls_
// directly.
static_assert([] {
  for (size_t i = 0; i < kServices.size(); ++i) {
    if (static_cast<size_t>(kServices[i].service) != i) return false;
  }
  return true;
}(), "kServices is indexed by Service");

std::optional<Service> ServiceNamed(std::string_view name) {
  for (const ServiceInfo& info : kServices) {
    if (name == info.name) return info.service;
  }
  return std::nullopt;
}

const char* ServiceName(Service service) { return kServices[static_cast<size_t>(service)].name; }

ServiceFault SingleCallFault(std::string service, uint64_t call, EFI_STATUS status, std::string source) {
  ServiceFault fault{std::move(service), {}, status, std::move(source)};
  fault.schedule.calls = {call};
  return fault;
}

ServiceFaults::ServiceFaults(const std::vector<ServiceFault>& faults) {
  for (const ServiceFault& f : faults) {
    // The scenario parser has checked the name.
    if (const auto service = ServiceNamed(f.service)) planned_.push_back({*service, f});
  }
}

std::optional<ServiceFaults::Hit> ServiceFaults::Inject(Service service) {
  // Every call is counted, failed or not, and the pre-increment numbers them from 1 as schedules
  // expect.
  const uint64_t call = ++calls_[static_cast<size_t>(service)];
  // When several entries fail the same call, the first one in scenario order wins.
  for (const Planned& p : planned_) {
    if (p.service == service && p.fault.schedule.Hits(call)) return Hit{&p.fault, call};
  }
  return std::nullopt;
}

}  // namespace vboard
