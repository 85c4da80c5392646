// Protocols of other platform drivers: SMM base, controller-address area,
// policy flag, configuration-database protocols.
//
// - Controller-address protocol (firmware.controller_area; absent when null):
//   the interface's first member points to an area holding controller n's
//   64-bit register base at 0x1F8 + 16 n.
// - Policy-flag protocol (firmware.policy_flag; absent when null): the flag
//   byte at offset 16 of the interface.
// - SMM base 2: always present; InSmm answers firmware.smm, GetSmstLocation
//   gives a table of the model's.
// - The four configuration-database protocols: always present, each with an
//   interface of its own, so their conversions show.
#pragma once

#include <array>
#include <cstdint>

#include "efi/efi_protocols.h"
#include "vboard/scenario/scenario.h"

namespace vboard {

class Firmware;

class PlatformProtocols {
 public:
  static constexpr size_t kAreaSize = 0x260;
  static constexpr size_t kPolicyFlagOffset = 16;

  PlatformProtocols(Firmware& firmware, const FirmwareConfig& config);

  // The controller-address area, null without the protocol; tests may move windows in it.
  uint8_t* controller_area() { return area_; }
  void SetControllerBase(uint32_t controller, uint64_t base);
  const EFI_SMM_BASE2_PROTOCOL* smm_base() const { return &smm_protocol_; }
  void* smst() const { return smst_; }
  // The interfaces in the order PcdAccess, Pcd, PcdAccessInfo, GetPcdInfo.
  const std::array<void*, 4>& pcd_interfaces() const { return pcd_; }
  size_t in_smm_calls() const { return in_smm_calls_; }
  size_t get_smst_calls() const { return get_smst_calls_; }

  // Entry points of the SMM base protocol.
  EFI_STATUS InSmm(BOOLEAN* in_smram);
  EFI_STATUS GetSmstLocation(VOID** smst);

 private:
  bool in_smm_;
  uint8_t* area_ = nullptr;
  EFI_SMM_BASE2_PROTOCOL smm_protocol_{};
  void* smst_ = nullptr;
  std::array<void*, 4> pcd_{};
  size_t in_smm_calls_ = 0;
  size_t get_smst_calls_ = 0;
};

}  // namespace vboard
