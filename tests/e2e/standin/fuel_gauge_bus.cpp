#include "tests/e2e/standin/fuel_gauge_bus.h"

#include "efi/efi_guids.h"
#include "efi/efi_protocols.h"
#include "efi/i2c_bus_protocol.h"
#include "hw/register_access.h"
#include "shell/module_state.h"

namespace {

constexpr UINT8 kGaugeController = 0;
constexpr UINTN kGaugeAddressWord = 0x78 | kI2cBusAddressFlag;
constexpr UINT32 kGaugeBlockBytes = 90;
constexpr UINT32 kRequestParameter = 1000;
constexpr UINTN kChargeRegister = 44;
constexpr UINTN kStatusRegister = 46;
constexpr UINT16 kFullCharge = 100;

// Bus names the way the platform's bus driver spells them in CIDSTR.
struct BusDescription {
  UINT8 Controller;
  UINT32 Cid;
  const char* CidStr;
  BOOLEAN HasGauge;
};

// Controllers 0 to 6 at the standard speed, the gauge behind controller 0;
// then two look-alikes of controller 0 that must never be picked: the same
// bus under its 400 kHz name, and the right name under a non-zero CID.
constexpr BusDescription kBuses[] = {
    {kGaugeController, 0, "I2C00\\SFFFF", TRUE}, {1, 0, "I2C01\\SFFFF", FALSE},
    {2, 0, "I2C02\\SFFFF", FALSE},         {3, 0, "I2C03\\SFFFF", FALSE},
    {4, 0, "I2C04\\SFFFF", FALSE},         {5, 0, "I2C05\\SFFFF", FALSE},
    {6, 0, "I2C06\\SFFFF", FALSE},         {0, 0, "I2C00\\SFFFF\\400K", FALSE},
    {0, 1, "I2C00\\SFFFF", FALSE},
};
constexpr UINTN kBusCount = sizeof(kBuses) / sizeof(kBuses[0]);

constexpr UINTN kDevicePathBytes = 64;

struct BusInstance {
  I2C_BUS_PROTOCOL Protocol;  // first: the requester's This is the instance
  const BusDescription* Bus;
  EFI_HANDLE Handle;
  BOOLEAN PathInstalled;
  BOOLEAN BusInstalled;
  alignas(8) UINT8 DevicePath[kDevicePathBytes];
};

struct GaugeState {
  FuelGaugeSetting Setting;
  BOOLEAN Started;
  UINT64 FirstRequestTsc;
  FuelGaugeCounts Counts;
};

constinit BusInstance gBusInstances[kBusCount] = {};
constinit GaugeState gGauge = {};

UINTN AsciiLength(const char* Text) {
  UINTN n = 0;
  while (Text[n] != '\0') ++n;
  return n;
}

UINT8* PutNode(UINT8* At, UINT8 Type, UINT8 SubType, UINT16 Length) {
  At[0] = Type;
  At[1] = SubType;
  At[2] = static_cast<UINT8>(Length);
  At[3] = static_cast<UINT8>(Length >> 8);
  return At + 4;
}

UINT8* PutU32(UINT8* At, UINT32 Value) {
  for (int i = 0; i < 4; ++i) At[i] = static_cast<UINT8>(Value >> (8 * i));
  return At + 4;
}

UINT8* PutString(UINT8* At, const char* Text) {
  const UINTN n = AsciiLength(Text);
  for (UINTN i = 0; i <= n; ++i) At[i] = static_cast<UINT8>(Text[i]);
  return At + n + 1;
}

// PciRoot(0) / Expanded ACPI node naming the bus / End.
VOID BuildBusDevicePath(BusInstance& Instance) {
  constexpr UINT32 kPciRootHid = 0x0A0341D0;  // EISA PNP0A03
  const char* hidStr = "I2CBUS";
  char uidStr[2] = {static_cast<char>('0' + Instance.Bus->Controller), '\0'};
  UINT8* at = Instance.DevicePath;
  at = PutNode(at, ACPI_DEVICE_PATH, ACPI_DP, 12);
  at = PutU32(at, kPciRootHid);
  at = PutU32(at, 0);
  const UINT16 expandedLength = static_cast<UINT16>(kExpandedAcpiStringsOffset + AsciiLength(hidStr) + 1 +
                                                    AsciiLength(uidStr) + 1 + AsciiLength(Instance.Bus->CidStr) + 1);
  at = PutNode(at, ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, expandedLength);
  at = PutU32(at, 0);                            // HID: named by HIDSTR
  at = PutU32(at, Instance.Bus->Controller);     // UID
  at = PutU32(at, Instance.Bus->Cid);            // CID
  at = PutString(at, hidStr);
  at = PutString(at, uidStr);
  at = PutString(at, Instance.Bus->CidStr);
  PutNode(at, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);
}

UINT16 ChargeAt(UINT64 Tsc) {
  const FuelGaugeSetting& s = gGauge.Setting;
  if (!gGauge.Started || s.ChargerStatus == 0 || s.RisePerSecond == 0 || s.TscHz == 0 || s.Charge >= kFullCharge) {
    return s.Charge;
  }
  const UINT64 seconds = (Tsc - gGauge.FirstRequestTsc) / s.TscHz;
  const UINT64 charge = s.Charge + seconds * s.RisePerSecond;
  return charge >= kFullCharge ? kFullCharge : static_cast<UINT16>(charge);
}

// The gauge's register block 0 to 89 at this moment. Registers the battery
// gate does not read hold a pattern, so a read at the wrong offset shows.
VOID FillGaugeBlock(UINT8* Block, UINT16 Charge) {
  for (UINTN i = 0; i < kGaugeBlockBytes; ++i) Block[i] = static_cast<UINT8>(0xA0 + i);
  Block[kChargeRegister] = static_cast<UINT8>(Charge);
  Block[kChargeRegister + 1] = static_cast<UINT8>(Charge >> 8);
  // Charger status in bits 7:6; the low bits carry the gauge's other flags.
  Block[kStatusRegister] = static_cast<UINT8>((gGauge.Setting.ChargerStatus << 6) | 0x15);
  Block[kStatusRegister + 1] = 0x3C;
}

BOOLEAN IsGaugeRead(UINTN AddressWord, UINTN Zero, const I2cBusRequestPacket* Packet, const VOID* Reserved) {
  return AddressWord == kGaugeAddressWord && Zero == 0 && Reserved == nullptr && Packet != nullptr &&
         Packet->WriteLength == 1 && Packet->WriteBuffer != nullptr && Packet->WriteBuffer[0] == 0 &&
         Packet->ReadLength == kGaugeBlockBytes && Packet->ReadBuffer != nullptr &&
         Packet->Parameter == kRequestParameter;
}

EFI_STATUS EFIAPI SubmitRequest(I2C_BUS_PROTOCOL* This, UINTN AddressWord, UINTN Zero, I2cBusRequestPacket* Packet,
                                VOID* Reserved) {
  const BusInstance* instance = reinterpret_cast<const BusInstance*>(This);
  if (instance == nullptr || !instance->Bus->HasGauge) {
    ++gGauge.Counts.OtherBusRequests;
    return EFI_DEVICE_ERROR;  // nothing answers on this bus
  }
  if (!IsGaugeRead(AddressWord, Zero, Packet, Reserved)) {
    ++gGauge.Counts.MalformedRequests;
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 now = ReadTimeStampCounter();
  if (!gGauge.Started) {
    gGauge.Started = TRUE;
    gGauge.FirstRequestTsc = now;
  }
  const UINT16 charge = ChargeAt(now);
  FillGaugeBlock(Packet->ReadBuffer, charge);
  ++gGauge.Counts.GaugeRequests;
  gGauge.Counts.LastCharge = charge;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallI2cBusInstances(const FuelGaugeSetting& Setting) {
  gGauge = GaugeState{};
  gGauge.Setting = Setting;
  gGauge.Counts.LastCharge = Setting.Charge;
  for (UINTN i = 0; i < kBusCount; ++i) {
    BusInstance& instance = gBusInstances[i];
    instance = BusInstance{};
    instance.Protocol.SubmitRequest = SubmitRequest;
    instance.Bus = &kBuses[i];
    BuildBusDevicePath(instance);
    EFI_STATUS status = gBootServices->InstallProtocolInterface(&instance.Handle, &kEfiDevicePathProtocolGuid,
                                                                EFI_NATIVE_INTERFACE, instance.DevicePath);
    if (EFI_ERROR(status)) return status;
    instance.PathInstalled = TRUE;
    status = gBootServices->InstallProtocolInterface(&instance.Handle, &kI2cBusProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &instance.Protocol);
    if (EFI_ERROR(status)) return status;
    instance.BusInstalled = TRUE;
  }
  return EFI_SUCCESS;
}

VOID RemoveI2cBusInstances() {
  // The instances live in this application's image: they must be gone
  // before it exits, or a later requester would call into freed memory.
  for (UINTN i = 0; i < kBusCount; ++i) {
    BusInstance& instance = gBusInstances[i];
    if (instance.BusInstalled) {
      gBootServices->UninstallProtocolInterface(instance.Handle, &kI2cBusProtocolGuid, &instance.Protocol);
      instance.BusInstalled = FALSE;
    }
    if (instance.PathInstalled) {
      gBootServices->UninstallProtocolInterface(instance.Handle, &kEfiDevicePathProtocolGuid, instance.DevicePath);
      instance.PathInstalled = FALSE;
    }
  }
}

UINTN I2cBusInstanceCount() { return kBusCount; }

FuelGaugeCounts ReadFuelGaugeCounts() { return gGauge.Counts; }

UINT16 FuelGaugeChargeNow() { return ChargeAt(ReadTimeStampCounter()); }
