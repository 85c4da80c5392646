/*
 * Implements the firmware model's services behind its system table: the constructor builds the
 * tables, publishes an optional HOB list and TSC frequency value as configuration tables, seeds a
 * Setup variable, and installs the model protocols. Pool blocks are tracked in a map, so frees,
 * leaks and the pool-backed handle buffers can all be counted. Handles are addresses of
 * HandleRecords owned by the firmware, and protocol lookups walk them in creation order. Most
 * services report what they do as trace events on the board. Configuration table entries point
 * into members such as hob_list_ and tsc_table_value_, so those members must stay in place while
 * the Firmware lives.
 */
#include "vboard/firmware/firmware.h"

#include <cstdlib>
#include <cstring>

#include "efi/efi_guids.h"
#include "efi/efi_hob.h"
#include "shell/firmware_tables.h"
#include "vboard/board/board.h"
#include "vboard/firmware/i2c_bus_model.h"
#include "vboard/firmware/platform_protocols.h"

namespace vboard {
namespace {

// Compares the raw bytes, so two GUIDs match only when every field is equal.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// Starts from the scenario's own faults and, when pool_fail_at is set, adds a single-call
// AllocatePool fault that fails with EFI_OUT_OF_RESOURCES and is tagged with the config field that
// asked for it.
std::vector<ServiceFault> ScenarioFaults(const FirmwareConfig& config) {
  std::vector<ServiceFault> faults = config.faults;
  if (config.pool_fail_at) {
    faults.push_back(SingleCallFault(ServiceName(Service::kAllocatePool), *config.pool_fail_at, EFI_OUT_OF_RESOURCES,
                                     "firmware.pool_fail_at"));
  }
  return faults;
}

}  // namespace

Firmware::Firmware(Board& board, const FirmwareConfig& config)
    : board_(board), config_(config), service_faults_(ScenarioFaults(config)) {
  BuildTables();
  BuildConsole();
  if (config_.hob_list) {
    BuildHobList();
    // The table points into hob_list_'s storage, so nothing may append to hob_list_ after this or
    // the published pointer would dangle.
    SetConfigurationTable(kEfiHobListGuid, hob_list_.data());
  }
  if (config_.tsc_table) {
    // Copied into a member so the published table pointer stays valid for the Firmware's whole
    // lifetime.
    tsc_table_value_ = *config_.tsc_table;
    SetConfigurationTable(kTscFrequencyTableGuid, &tsc_table_value_);
  }
  if (config_.setup) {
    // Starts from size zero bytes and overwrites only the listed indexes; each index must be below
    // size, because data[index] is not bounds-checked.
    std::vector<uint8_t> data(config_.setup->size, 0);
    for (const auto& [index, byte] : config_.setup->bytes) data[index] = byte;
    variables_.push_back(Variable{kSetupVariableGuid, u"Setup", std::move(data)});
  }
  InstallPlatformProtocols();
  InstallI2cBusProtocols();
}

Firmware::~Firmware() {
  // Frees only pool blocks that are still outstanding, including any that configuration tables
  // still point at; kept_ and handles_ release their memory through their unique_ptrs.
  for (auto& [block, size] : pool_) std::free(block);
}

// Returns a zero-filled block owned by kept_; the caller must not free it.
uint8_t* Firmware::KeepBytes(size_t size) {
  kept_.push_back(std::make_unique<uint8_t[]>(size));
  std::memset(kept_.back().get(), 0, size);
  return kept_.back().get();
}

// --- HOB list -----------------------------------------------------------

void Firmware::BuildHobList() {
  auto append = [this](const void* bytes, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    hob_list_.insert(hob_list_.end(), p, p + size);
  };
  // Example: with platform_info of size 16, total is the PHIT plus a GUID HOB header plus 16
  // record bytes plus the end header; without platform_info it is just PHIT plus end header.
  const size_t record_size = config_.platform_info ? config_.platform_info->size : 0;
  const size_t total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) +
                       (config_.platform_info ? sizeof(EFI_HOB_GUID_TYPE) + record_size : 0) +
                       sizeof(EFI_HOB_GENERIC_HEADER);
  // Exactly the list's bytes: a read past its end is a read outside the
  // allocation, which the sanitizers report.
  hob_list_.reserve(total);

  EFI_HOB_HANDOFF_INFO_TABLE phit{};
  phit.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(phit), 0};
  phit.Version = 9;
  append(&phit, sizeof(phit));

  if (config_.platform_info) {
    EFI_HOB_GUID_TYPE guid_hob{};
    // HobLength covers the header plus the record so a walker steps straight to the end HOB; it is
    // narrowed to UINT16, so a record whose sum exceeds 65535 would wrap.
    guid_hob.Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(guid_hob) + record_size), 0};
    guid_hob.Name = kPlatformInfoHobGuid;
    append(&guid_hob, sizeof(guid_hob));
    std::vector<uint8_t> data(record_size, 0);
    // Each field is written only when the record reaches its offset, so a shorter record simply
    // leaves that field out.
    if (record_size > kPlatformInfoBoardVariantOffset) data[kPlatformInfoBoardVariantOffset] = config_.platform_info->board_variant;
    if (record_size > kPlatformInfoBoardTypeOffset) data[kPlatformInfoBoardTypeOffset] = config_.platform_info->board_type;
    append(data.data(), data.size());
  }
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  // Because capacity was reserved up front, no append reallocated, and the end address computed
  // next is one past this end HOB in the same buffer that gets published.
  append(&end, sizeof(end));
  // The PHIT records where the list ends.
  reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(hob_list_.data())->EfiEndOfHobList =
      reinterpret_cast<uintptr_t>(hob_list_.data() + hob_list_.size());
}

// --- configuration table ---------------------------------------------------

void Firmware::SyncConfigurationTable() {
  // Must run after every change to config_tables_, since a push_back can move its storage; an
  // empty list publishes a null pointer.
  system_table_.NumberOfTableEntries = config_tables_.size();
  system_table_.ConfigurationTable = config_tables_.empty() ? nullptr : config_tables_.data();
}

// Keeps one entry per GUID: a non-null table replaces or appends, a null table erases, and a null
// table for an absent GUID changes nothing; the return right after erase keeps the invalidated
// iterator from being used.
void Firmware::SetConfigurationTable(const EFI_GUID& guid, VOID* table) {
  for (auto it = config_tables_.begin(); it != config_tables_.end(); ++it) {
    if (SameGuid(it->VendorGuid, guid)) {
      if (table == nullptr) config_tables_.erase(it);
      else it->VendorTable = table;
      SyncConfigurationTable();
      return;
    }
  }
  if (table != nullptr) config_tables_.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  SyncConfigurationTable();
}

EFI_STATUS Firmware::InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  // Traced before the lookup below, so a removal that fails with EFI_NOT_FOUND still appears in
  // the trace.
  board_.trace().Emit("config_table", {{"guid", GuidToString(*guid)}, {"action", table ? "install" : "remove"}});
  if (table == nullptr) {
    bool found = false;
    for (const auto& entry : config_tables_) found = found || SameGuid(entry.VendorGuid, *guid);
    if (!found) return EFI_NOT_FOUND;
  }
  SetConfigurationTable(*guid, table);
  return EFI_SUCCESS;
}

// --- service faults ----------------------------------------------------------

std::optional<EFI_STATUS> Firmware::InjectedFault(Service service) {
  // Inject counts the call whether or not a fault applies; only a hit is traced and returned.
  const std::optional<ServiceFaults::Hit> hit = service_faults_.Inject(service);
  if (!hit) return std::nullopt;
  board_.trace().Emit("fault", {{"service", ServiceName(service)},
                                {"call", hit->call},
                                {"status", StatusName(hit->fault->status)},
                                {"source", hit->fault->source}});
  return hit->fault->status;
}

// --- pool -----------------------------------------------------------------

EFI_STATUS Firmware::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  // Rejected calls are not counted, but oversized ones below are, because the counter moves first.
  if (buffer == nullptr || type > EfiConventionalMemory) return EFI_INVALID_PARAMETER;
  ++pool_allocations_;
  // Requests above 1 GiB (1 << 30 = 1073741824 bytes) fail without allocating.
  if (size > (1u << 30)) return EFI_OUT_OF_RESOURCES;
  // Fresh pool holds whatever was there before: make that visible, not zero.
  VOID* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(block, 0xAF, size);
  pool_[block] = size;
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::FreePool(VOID* buffer) {
  auto it = pool_.find(buffer);
  // Any pointer not in the map, including a block that was already freed, counts as an invalid
  // free and is left untouched.
  if (it == pool_.end()) {
    ++invalid_frees_;
    return EFI_INVALID_PARAMETER;
  }
  std::free(it->first);
  pool_.erase(it);
  return EFI_SUCCESS;
}

// A block counts as leaked unless some configuration table entry points at its exact start.
// Example: a block passed to InstallConfigurationTable is not leaked, while a LocateHandleBuffer
// result is leaked until it is freed.
size_t Firmware::LeakedAllocations() const {
  size_t leaked = 0;
  for (const auto& [block, size] : pool_) {
    bool published = false;
    for (const auto& entry : config_tables_) published = published || entry.VendorTable == block;
    if (!published) ++leaked;
  }
  return leaked;
}

// --- handles and protocols -------------------------------------------------

EFI_HANDLE Firmware::CreateHandle() {
  // A handle is the address of its record; each record lives in its own unique_ptr, so the address
  // stays fixed as more handles are added.
  handles_.push_back(std::make_unique<HandleRecord>());
  return handles_.back().get();
}

bool Firmware::IsHandle(EFI_HANDLE handle) const {
  for (const auto& h : handles_) {
    if (h.get() == handle) return true;
  }
  return false;
}

void Firmware::NameImageHandle(EFI_HANDLE handle, const std::string& image) {
  // Does not check the handle, so it must come from CreateHandle.
  static_cast<HandleRecord*>(handle)->image = image;
}

std::string Firmware::ImageName(EFI_HANDLE handle) const {
  return IsHandle(handle) ? static_cast<const HandleRecord*>(handle)->image : std::string();
}

std::vector<EFI_HANDLE> Firmware::HandlesWithProtocol(const EFI_GUID& guid) const {
  std::vector<EFI_HANDLE> found;
  for (const auto& h : handles_) {
    for (const auto& entry : h->protocols) {
      if (SameGuid(entry.first, guid)) {
        found.push_back(h.get());
        // The break lists each handle at most once, even if it carries the GUID twice.
        break;
      }
    }
  }
  return found;
}

void Firmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, VOID* interface) {
  // Duplicates are kept; lookups take the first entry, so a second install of the same GUID on one
  // handle is never found.
  static_cast<HandleRecord*>(handle)->protocols.emplace_back(guid, interface);
}

EFI_STATUS Firmware::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* guid, VOID* interface) {
  if (handle == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // A null handle asks for a new one, which is returned through *handle.
  if (*handle == nullptr) *handle = CreateHandle();
  else if (!IsHandle(*handle)) return EFI_INVALID_PARAMETER;
  InstallProtocol(*handle, *guid, interface);
  // Only the images call this service; the models install theirs directly.
  const std::string image = ImageName(*handle);
  board_.trace().Emit("protocol", {{"action", "install"},
                                   {"guid", GuidToString(*guid)},
                                   {"image", image.empty() ? Json(nullptr) : Json(image)}});
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface) {
  if (guid == nullptr || interface == nullptr || !IsHandle(handle)) return EFI_INVALID_PARAMETER;
  // The first matching entry wins; on a miss the output is cleared and EFI_UNSUPPORTED returned.
  for (const auto& [g, iface] : static_cast<HandleRecord*>(handle)->protocols) {
    if (SameGuid(g, *guid)) {
      *interface = iface;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS Firmware::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface, UINT32 attributes) {
  // Any other attribute value, including combinations with GET_PROTOCOL, is refused without
  // touching *interface.
  if (attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL) return EFI_UNSUPPORTED;
  return HandleProtocol(handle, guid, interface);
}

EFI_STATUS Firmware::LocateProtocol(const EFI_GUID* guid, VOID** interface) {
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  // The earliest-created handle carrying the GUID wins.
  for (const auto& h : handles_) {
    for (const auto& [g, iface] : h->protocols) {
      if (SameGuid(g, *guid)) {
        *interface = iface;
        return EFI_SUCCESS;
      }
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, UINTN* count,
                                        EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (type != ByProtocol || guid == nullptr) return EFI_UNSUPPORTED;
  // The outputs are cleared before the early return, so a caller sees 0 and null on EFI_NOT_FOUND.
  const std::vector<EFI_HANDLE> found = HandlesWithProtocol(*guid);
  *count = 0;
  *buffer = nullptr;
  if (found.empty()) return EFI_NOT_FOUND;
  VOID* block = nullptr;
  // The buffer is pool memory, so the caller frees it with FreePool; three handles take 3 *
  // sizeof(EFI_HANDLE) bytes.
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(block, found.data(), found.size() * sizeof(EFI_HANDLE));
  *count = found.size();
  *buffer = static_cast<EFI_HANDLE*>(block);
  return EFI_SUCCESS;
}

// --- variables ---------------------------------------------------------------

EFI_STATUS Firmware::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                 VOID* data) {
  // Stays EFI_NOT_FOUND when no variable matches both name and GUID; the trace below records every
  // outcome.
  EFI_STATUS status = EFI_NOT_FOUND;
  const std::string name_text = Utf16ToUtf8(name);
  if (name == nullptr || guid == nullptr || size == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else {
    for (const auto& var : variables_) {
      if (var.name != std::u16string(name) || !SameGuid(var.guid, *guid)) continue;
      // The size check comes before the data check, so a caller can pass *size 0 and a null buffer
      // to learn the needed size; for a 128-byte Setup that returns EFI_BUFFER_TOO_SMALL with
      // *size 128.
      if (*size < var.data.size()) {
        *size = var.data.size();
        status = EFI_BUFFER_TOO_SMALL;
      } else if (data == nullptr) {
        status = EFI_INVALID_PARAMETER;
      } else {
        std::memcpy(data, var.data.data(), var.data.size());
        *size = var.data.size();
        if (attributes != nullptr) *attributes = 0x7;  // non-volatile, boot and runtime access
        status = EFI_SUCCESS;
      }
      break;
    }
  }
  board_.trace().Emit("variable_read", {{"name", name_text}, {"status", StatusName(status)}});
  return status;
}

// Attributes are ignored; an existing variable is removed first, and a nonzero size re-adds it at
// the end, so size 0 deletes and deleting a missing variable still succeeds.
EFI_STATUS Firmware::SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32, UINTN size, const VOID* data) {
  if (name == nullptr || guid == nullptr || (size != 0 && data == nullptr)) return EFI_INVALID_PARAMETER;
  for (auto it = variables_.begin(); it != variables_.end(); ++it) {
    if (it->name == std::u16string(name) && SameGuid(it->guid, *guid)) {
      variables_.erase(it);
      break;
    }
  }
  if (size != 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    variables_.push_back(Variable{*guid, name, std::vector<uint8_t>(bytes, bytes + size)});
  }
  return EFI_SUCCESS;
}

// --- runtime ----------------------------------------------------------------

void Firmware::ResetSystem(EFI_RESET_TYPE type) {
  static const char* const kNames[] = {"cold", "warm", "shutdown", "platform_specific"};
  // The names follow the reset type values 0 to 3; any larger value is traced as unknown.
  board_.trace().Emit("reset", {{"type", type <= EfiResetPlatformSpecific ? kNames[type] : "unknown"}});
  // Only a shutdown ends as Outcome::Shutdown; cold, warm and platform-specific resets all end as
  // Outcome::Reset.
  board_.Halt(type == EfiResetShutdown ? Outcome::Shutdown : Outcome::Reset);
}

EFI_STATUS Firmware::ConvertPointer(UINTN, VOID** address) {
  if (address == nullptr || *address == nullptr) return EFI_INVALID_PARAMETER;
  const uint64_t before = reinterpret_cast<uintptr_t>(*address);
  // Disposition is ignored and the sum wraps modulo 2^64; for example 0x1000 becomes
  // 0xFFFF800000001000.
  const uint64_t after = before + kVirtualAddressOffset;
  *address = reinterpret_cast<VOID*>(after);
  board_.trace().Emit("convert_pointer", {{"before", before}, {"after", after}});
  return EFI_SUCCESS;
}

}  // namespace vboard
