// Fuzz target: the PMIC register-initialisation applier over arbitrary
// tables, against a device model of 256 registers where chosen registers
// refuse reads (the primitive then gives 0xFF) and chosen ones ignore
// writes. The table sits in a buffer of exactly Count entries. Each entry
// must read its register (low byte of the register field) once and write it
// at most once, a mask of 0 or an unknown mode must write nothing, the
// written value must keep the bits its mode keeps, and the guarded form must
// hold the guard exactly once around every access.
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "fuzz/fake_firmware.h"
#include "pmic/pmic_register_access.h"

namespace {

struct DeviceModel {
  std::array<uint8_t, 256> registers{};
  std::array<bool, 256> read_fails{};
  std::array<bool, 256> read_only{};
  std::vector<uint8_t> reads;
  std::vector<std::pair<uint8_t, uint8_t>> writes;
  int guard_depth = 0;
  int guards_taken = 0;
  bool guarded_run = false;
};

DeviceModel* gDevice = nullptr;

void CheckGuard() {
  if (gDevice->guarded_run && gDevice->guard_depth != 1) std::abort();
}

}  // namespace

UINT8 PmicRead(PmicDevice, UINT8 Register) {
  CheckGuard();
  gDevice->reads.push_back(Register);
  return gDevice->read_fails[Register] ? kPmicFailedReadValue : gDevice->registers[Register];
}

EFI_STATUS PmicWrite(PmicDevice, UINT8 Register, UINT8 Value) {
  CheckGuard();
  gDevice->writes.push_back({Register, Value});
  if (!gDevice->read_only[Register]) gDevice->registers[Register] = Value;
  return gDevice->read_only[Register] ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

VOID PmicTakeBusGuard() {
  ++gDevice->guard_depth;
  ++gDevice->guards_taken;
}

VOID PmicReleaseBusGuard() { --gDevice->guard_depth; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  DeviceModel device;
  gDevice = &device;
  device.guarded_run = (in.Byte() & 1) != 0;
  for (int i = 0; i < 256; ++i) device.registers[i] = static_cast<uint8_t>(i * 37);
  for (size_t n = in.Byte() % 8; n > 0; --n) device.read_fails[in.Byte()] = true;
  for (size_t n = in.Byte() % 8; n > 0; --n) device.read_only[in.Byte()] = true;

  const size_t count = in.Byte() % 48;
  std::vector<RegisterInitEntry> table(count);
  for (RegisterInitEntry& entry : table) {
    entry.Register = in.Dword();
    const uint8_t mode = in.Byte();
    entry.Mode = mode < 240 ? mode % 5 : in.Dword();  // 4 and beyond: unknown
    entry.Mask = in.Byte();
    entry.Value = in.Byte();
  }
  table.shrink_to_fit();
  const RegisterInitEntry* entries = table.empty() ? nullptr : table.data();

  const DeviceModel before = device;
  const PmicDevice target = {6, 0x5E};
  const EFI_STATUS status = device.guarded_run ? PmicApplyInitTableGuarded(target, entries, static_cast<UINT32>(count))
                                               : PmicApplyInitTable(target, entries, static_cast<UINT32>(count));
  if (status != EFI_SUCCESS) std::abort();
  if (device.guard_depth != 0 || device.guards_taken != (device.guarded_run ? 1 : 0)) std::abort();
  if (device.reads.size() != count) std::abort();

  // Replay: each entry's read, then its write if any, in table order.
  std::array<uint8_t, 256> registers = before.registers;
  size_t write = 0;
  for (size_t i = 0; i < count; ++i) {
    const RegisterInitEntry& e = table[i];
    const uint8_t reg = static_cast<uint8_t>(e.Register);
    if (device.reads[i] != reg) std::abort();
    const uint8_t old = device.read_fails[reg] ? 0xFF : registers[reg];
    const bool writes = e.Mask != 0 && e.Mode <= 3;
    if (!writes) continue;
    if (write >= device.writes.size() || device.writes[write].first != reg) std::abort();
    const uint8_t value = device.writes[write++].second;
    const uint8_t keep = e.Mode == 1 ? 0 : static_cast<uint8_t>(~e.Mask);  // the AND mode keeps nothing
    if ((value & keep) != (old & keep)) std::abort();
    if (e.Mode == 0 && (value & e.Mask) != (e.Value & e.Mask)) std::abort();
    if (e.Mode == 3 && (value & e.Mask) != 0) std::abort();
    if (!device.read_only[reg]) registers[reg] = value;
  }
  if (write != device.writes.size()) std::abort();
  gDevice = nullptr;
  return 0;
}
