// Fuzz target: the fuel-gauge path with arbitrary firmware answers: the
// handle search's status, instances with any device paths, open and request
// statuses, the block the device returns, a pool allocation that fails, and
// any offset and controller. Every pool block it takes must be returned, at
// most one request is sent, and the two bytes come out only on success,
// from inside the 90-byte block of the instance that answered.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "battery_gate/battery_readings.h"
#include "battery_gate/fuel_gauge.h"
#include "battery_gate/i2c_bus_name.h"
#include "fuzz/device_path_builder.h"
#include "fuzz/fake_firmware.h"

namespace {

size_t RequestsSent(const FakeFirmware& firmware) {
  size_t total = 0;
  for (const FakeBusHandle* h : firmware.handles) total += h->requests;
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FakeFirmware firmware;
  firmware.locate_status = PickStatus(in.Byte());
  firmware.pool_fail_at = in.Byte() % 8;
  const uint8_t controller = in.Byte() % 9;  // 7 and 8 are no controller
  const uint8_t offset = in.Byte();
  CHAR8 name[kI2cBusNameBufferSize];
  BuildI2cBusName(controller % 7, name);
  const size_t instances = in.Byte() % 4;
  for (size_t i = 0; i < instances; ++i) {
    FakeBusHandle* h = firmware.AddHandle();
    h->path = BuildDevicePath(in, name).bytes;
    h->path.shrink_to_fit();
    h->open_status = PickStatus(in.Byte());
    h->request_status = PickStatus(in.Byte());
    size_t got = 0;
    const uint8_t* block = in.Take(in.Byte() % 128, &got);
    h->block.assign(block, block + got);
  }

  UINT8 out[2] = {0xA5, 0x5A};
  const EFI_STATUS status = FuelGaugeRead(controller, kFuelGaugeAddress, offset, sizeof(out), out);
  if (!firmware.live_blocks.empty()) std::abort();  // a block leaked
  if (RequestsSent(firmware) > 1) std::abort();
  const bool written = out[0] != 0xA5 || out[1] != 0x5A;
  if (EFI_ERROR(status) || offset > kFuelGaugeBlockSize - 2) {
    if (written) std::abort();
  } else {
    const FakeBusHandle* answered = nullptr;
    for (const FakeBusHandle* h : firmware.handles) {
      if (h->requests == 1) answered = h;
    }
    if (answered == nullptr) std::abort();  // success without a request
    for (int i = 0; i < 2; ++i) {
      const size_t at = offset + i;
      const uint8_t expected = at < answered->block.size() ? answered->block[at] : 0;
      if (out[i] != expected) std::abort();
    }
  }

  // The gate's two readings go the same way and must return their blocks too.
  firmware.pool_fail_at = 0;
  (void)ReadStateOfCharge();
  (void)ReadChargerStatus();
  if (!firmware.live_blocks.empty()) std::abort();
  return 0;
}
