/*
 * Builds the platform protocols at firmware start and answers the SMM base calls. The constructor
 * installs each protocol on a handle of its own: the controller-address and policy-flag interfaces
 * only when the config gives them, then the SMM base 2 protocol and the four
 * configuration-database interfaces in every case. The SMM entry points handed to images reach the
 * single PlatformProtocols through the current board. They check for an injected fault first and
 * only then delegate to the member methods, which count their calls.
 */
#include "vboard/firmware/platform_protocols.h"

#include <cstring>

#include "efi/efi_guids.h"
#include "vboard/board/board.h"
#include "vboard/firmware/firmware.h"

namespace vboard {
namespace {

// Controller n's 64-bit base sits at 0x1F8 + 16 n; controller 2's, for example, is at 0x218.
constexpr size_t kAreaFirstOffset = 0x1F8;
constexpr size_t kAreaStride = 16;
constexpr size_t kPolicyInterfaceSize = 24;
constexpr size_t kPcdInterfaceSize = 64;
constexpr size_t kSmstSize = 256;

// The entry points get nothing but the protocol pointer, so they find the object through the board
// that is running now.
PlatformProtocols& Protocols() { return *Board::Current().firmware().platform_protocols(); }

EFI_STATUS EFIAPI SmmInSmm(const EFI_SMM_BASE2_PROTOCOL*, BOOLEAN* in_smram) {
  // A faulted call returns before InSmm runs, so in_smm_calls() does not count it; the same holds
  // for GetSmstLocation below.
  if (auto fault = Board::Current().firmware().InjectedFault(Service::kInSmm)) return *fault;
  return Protocols().InSmm(in_smram);
}
EFI_STATUS EFIAPI SmmGetSmstLocation(const EFI_SMM_BASE2_PROTOCOL*, VOID** smst) {
  if (auto fault = Board::Current().firmware().InjectedFault(Service::kGetSmstLocation)) return *fault;
  return Protocols().GetSmstLocation(smst);
}

EFI_HANDLE InstallOnNewHandle(Firmware& firmware, const EFI_GUID& guid, void* interface) {
  EFI_HANDLE handle = firmware.CreateHandle();
  firmware.InstallProtocol(handle, guid, interface);
  return handle;
}

}  // namespace

PlatformProtocols::PlatformProtocols(Firmware& firmware, const FirmwareConfig& config) : in_smm_(config.smm) {
  if (config.controller_area) {
    area_ = firmware.KeepBytes(kAreaSize);
    for (const auto& [controller, base] : *config.controller_area) SetControllerBase(controller, base);
    // The interface's first member points to the area.
    uint8_t* interface = firmware.KeepBytes(sizeof(void*));
    // Copies the area's address, not its contents, so later SetControllerBase writes show through
    // the installed interface.
    std::memcpy(interface, &area_, sizeof(void*));
    InstallOnNewHandle(firmware, kControllerAddressProtocolGuid, interface);
  }
  if (config.policy_flag) {
    uint8_t* interface = firmware.KeepBytes(kPolicyInterfaceSize);
    interface[kPolicyFlagOffset] = *config.policy_flag;
    InstallOnNewHandle(firmware, kPolicyFlagProtocolGuid, interface);
  }
  smm_protocol_.InSmm = SmmInSmm;
  smm_protocol_.GetSmstLocation = SmmGetSmstLocation;
  smst_ = firmware.KeepBytes(kSmstSize);
  InstallOnNewHandle(firmware, kEfiSmmBase2ProtocolGuid, &smm_protocol_);

  // This order is the order pcd_interfaces() reports.
  const EFI_GUID* const pcd_guids[4] = {&kPcdAccessProtocolGuid, &kEfiPcdProtocolGuid, &kPcdAccessInfoProtocolGuid,
                                        &kEfiGetPcdInfoProtocolGuid};
  for (size_t i = 0; i < 4; ++i) {
    pcd_[i] = firmware.KeepBytes(kPcdInterfaceSize);
    InstallOnNewHandle(firmware, *pcd_guids[i], pcd_[i]);
  }
}

void PlatformProtocols::SetControllerBase(uint32_t controller, uint64_t base) {
  // Controller 6 is the last one whose 8 bytes fit: 0x1F8 + 16 * 6 = 0x258, which ends exactly at
  // kAreaSize 0x260. Higher numbers, and any call made without the protocol, are ignored.
  if (area_ == nullptr || controller > 6) return;
  std::memcpy(area_ + kAreaFirstOffset + kAreaStride * controller, &base, sizeof(base));
}

EFI_STATUS PlatformProtocols::InSmm(BOOLEAN* in_smram) {
  ++in_smm_calls_;
  // The call is counted before the null check, so rejected calls still show in in_smm_calls().
  if (in_smram == nullptr) return EFI_INVALID_PARAMETER;
  *in_smram = in_smm_ ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS PlatformProtocols::GetSmstLocation(VOID** smst) {
  ++get_smst_calls_;
  if (smst == nullptr) return EFI_INVALID_PARAMETER;
  // Outside SMM the caller's pointer is left untouched.
  if (!in_smm_) return EFI_UNSUPPORTED;
  *smst = smst_;
  return EFI_SUCCESS;
}

void Firmware::InstallPlatformProtocols() { platform_protocols_ = std::make_unique<PlatformProtocols>(*this, config_); }

}  // namespace vboard
