// Fuzz target: the I2C bus device-path matcher over arbitrary paths. The
// path sits in a buffer of exactly its size, so any read past its end node
// or a node's claimed length is an ASan report. A path that plainly names
// the bus must match; whatever matches must be an Expanded ACPI node inside
// the path with the asked CID and, for CID 0, the asked name.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <string>

#include "battery_gate/i2c_bus_device_path.h"
#include "battery_gate/i2c_bus_name.h"
#include "fuzz/device_path_builder.h"
#include "fuzz/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t controller = in.Byte() % 7;
  CHAR8 name[kI2cBusNameBufferSize];
  BuildI2cBusName(controller, name);
  const uint8_t cid_kind = in.Byte();
  const uint32_t cid = cid_kind < 200 ? 0 : in.Dword();

  FakeFirmware firmware;
  FakeBusHandle* handle = firmware.AddHandle();
  const BuiltDevicePath built = BuildDevicePath(in, name);
  handle->path = built.bytes;
  handle->path.shrink_to_fit();

  const auto* node = reinterpret_cast<const uint8_t*>(MatchI2cBusDevicePath(handle, cid, name));
  if (node == nullptr) {
    if (cid == 0 && built.names_bus) std::abort();  // a plain match was missed
    return 0;
  }
  const uint8_t* begin = handle->path.data();
  const uint8_t* end = begin + handle->path.size();
  if (node < begin || node + 16 > end) std::abort();
  const size_t length = node[2] | (node[3] << 8);
  if (node[0] != 2 || node[1] != 2 || length < 16 || node + length > end) std::abort();
  uint32_t node_cid = 0;
  memcpy(&node_cid, node + 12, 4);
  if (node_cid != cid) std::abort();
  if (cid == 0) {
    const std::string wanted = std::string(name) + '\0';
    const std::string body(reinterpret_cast<const char*>(node + 16), length - 16);
    if (body.find(wanted) == std::string::npos) std::abort();
  }
  return 0;
}
