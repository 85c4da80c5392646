/*
 * Implements the fake firmware the header declares. Every boot-service callback finds its state
 * through the one live FakeFirmware that Current() returns. The constructor wires its tables into
 * the drivers' globals, and the destructor frees owned handles and any pool blocks still live,
 * then clears those globals. Drivers may therefore run only while an instance exists. Pool, handle
 * and request calls update counters and sets that fuzz targets inspect afterwards.
 */
#include "fuzz/fake_firmware.h"

#include <cstdlib>
#include <cstring>

#include "efi/efi_guids.h"
#include "shell/module_state.h"

FakeFirmware* FakeFirmware::current_ = nullptr;

// Selectors below 160 give success; above that the index is selector mod 11, e.g. 160 gives
// EFI_NOT_FOUND, 164 the warning 1, and 176 success again.
EFI_STATUS PickStatus(uint8_t selector) {
  static constexpr EFI_STATUS kStatuses[] = {
      EFI_SUCCESS,        EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_NOT_READY, EFI_DEVICE_ERROR,
      EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND,       EFI_TIMEOUT,     EFI_ABORTED,   EFI_NO_RESPONSE,
      1 /* a warning */,
  };
  // Mostly success, so the deeper paths get their share.
  if (selector < 160) return EFI_SUCCESS;
  return kStatuses[selector % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
}

namespace {

bool SameGuid(const EFI_GUID* a, const EFI_GUID& b) { return std::memcmp(a, &b, sizeof(EFI_GUID)) == 0; }

FakeBusHandle* AsHandle(EFI_HANDLE handle) {
  for (FakeBusHandle* h : FakeFirmware::Current()->handles) {
    if (h == handle) return h;
  }
  // Any handle not added through AddHandle ends the run.
  std::abort();  // the driver made up a handle
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  FakeFirmware* fw = FakeFirmware::Current();
  ++fw->allocations;
  // Allocations count from 1 and the failing call still counts; with pool_fail_at 0 nothing ever
  // fails.
  if (fw->allocations == fw->pool_fail_at) return EFI_OUT_OF_RESOURCES;
  // A zero-size request still gets a distinct block, so FreePool can track it.
  void* block = std::malloc(size == 0 ? 1 : size);
  std::memset(block, 0xAF, size);  // pool is not zeroed
  fw->live_blocks.insert(block);
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  FakeFirmware* fw = FakeFirmware::Current();
  // A double free, or freeing a pointer that did not come from here, aborts.
  if (fw->live_blocks.erase(buffer) != 1) std::abort();  // not a live pool block
  std::free(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  FakeBusHandle* h = AsHandle(handle);
  if (!SameGuid(protocol, kEfiDevicePathProtocolGuid) || h->path.empty()) return EFI_UNSUPPORTED;
  *interface = h->path.data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface, EFI_HANDLE, EFI_HANDLE,
                               UINT32) {
  FakeBusHandle* h = AsHandle(handle);
  if (!SameGuid(protocol, kI2cBusProtocolGuid)) std::abort();
  // A warning is not an error: the interface is handed out and the warning returned.
  if (EFI_ERROR(h->open_status)) return h->open_status;
  *interface = &h->bus;
  return h->open_status;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID* protocol, VOID*, UINTN* count,
                                     EFI_HANDLE** buffer) {
  FakeFirmware* fw = FakeFirmware::Current();
  if (!SameGuid(protocol, kI2cBusProtocolGuid)) std::abort();
  if (EFI_ERROR(fw->locate_status)) return fw->locate_status;
  if (fw->handles.empty()) return EFI_NOT_FOUND;
  VOID* block = nullptr;
  // The handle buffer goes through the fake pool, so it counts toward pool_fail_at and must be
  // freed by the caller.
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, fw->handles.size() * sizeof(EFI_HANDLE), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* handles = static_cast<EFI_HANDLE*>(block);
  for (size_t i = 0; i < fw->handles.size(); ++i) handles[i] = fw->handles[i];
  *count = fw->handles.size();
  *buffer = handles;
  return fw->locate_status;
}

EFI_STATUS EFIAPI SubmitRequest(I2C_BUS_PROTOCOL* bus, UINTN, UINTN, I2cBusRequestPacket* packet, VOID*) {
  // Valid because the interface is the first member of FakeBusHandle.
  auto* h = reinterpret_cast<FakeBusHandle*>(bus);
  ++h->requests;
  if (packet == nullptr) std::abort();
  // A producer writes ReadLength bytes; ASan catches a buffer shorter than that.
  if (!EFI_ERROR(h->request_status) && packet->ReadBuffer != nullptr) {
    for (UINT32 i = 0; i < packet->ReadLength; ++i) {
      // Bytes past the stored block read back as 0.
      packet->ReadBuffer[i] = i < h->block.size() ? h->block[i] : 0;
    }
  }
  return h->request_status;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
  // The volatile index keeps the loop from being optimised away, so ASan sees a read past an
  // unterminated string.
  volatile size_t n = 0;
  while (text[n] != 0) n = n + 1;  // reads the whole string, as a console does
  return EFI_SUCCESS;
}

}  // namespace

FakeFirmware::FakeFirmware() {
  // A second live instance aborts.
  if (current_ != nullptr) std::abort();
  current_ = this;
  boot_services_.AllocatePool = AllocatePool;
  boot_services_.FreePool = FreePool;
  boot_services_.HandleProtocol = HandleProtocol;
  boot_services_.OpenProtocol = OpenProtocol;
  boot_services_.LocateHandleBuffer = LocateHandleBuffer;
  console_.OutputString = OutputString;
  system_table_.BootServices = &boot_services_;
  system_table_.ConOut = &console_;
  gSystemTable = &system_table_;
  gBootServices = &boot_services_;
}

FakeFirmware::~FakeFirmware() {
  for (FakeBusHandle* h : owned_) delete h;
  for (void* block : live_blocks) std::free(block);
  gSystemTable = nullptr;
  gBootServices = nullptr;
  current_ = nullptr;
}

FakeBusHandle* FakeFirmware::AddHandle() {
  auto* h = new FakeBusHandle();
  h->bus.SubmitRequest = SubmitRequest;
  owned_.push_back(h);
  handles.push_back(h);
  return h;
}
