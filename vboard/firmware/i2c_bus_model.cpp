/*
 * Models the I2C bus protocol that firmware images see. The constructor adds one instance per
 * configured decoy and then one per configured controller. Each instance gets a new handle that
 * carries its own protocol table and a hand-built ACPI device path. An image calls an instance's
 * SubmitRequest, which goes through BusSubmitRequest and Board::Current() into
 * I2cBusModel::SubmitRequest. That method checks the request, finds the device by controller and
 * address, raises the TPL to notify, advances the board clock by the wire time, moves the bytes,
 * records and traces the request, and finally restores the TPL so that held-off timers run.
 */
#include "vboard/firmware/i2c_bus_model.h"

#include <algorithm>
#include <cstring>

#include "efi/efi_guids.h"
#include "vboard/board/board.h"
#include "vboard/devices/fuel_gauge.h"
#include "vboard/devices/i2c_devices.h"
#include "vboard/firmware/firmware.h"
#include "vboard/waveform/i2c_bus_request_turns.h"

namespace vboard {
namespace {

constexpr uint32_t kRootBridgeHid = 0x0A0341D0;  // EISA "PNP0A03"
constexpr uint8_t kHardwarePathType = 0x01;
constexpr uint8_t kPciSubtype = 0x01;
constexpr uint8_t kAcpiHidSubtype = 0x01;
constexpr uint8_t kShortNodeLength = 2;  // below the 4-byte header
constexpr const char* kHidString = "SOCI2C";

// The protocol holds no model pointer, so the call reaches the current board's model through the
// firmware.
EFI_STATUS EFIAPI BusSubmitRequest(I2C_BUS_PROTOCOL* self, UINTN address_word, UINTN third,
                                   I2cBusRequestPacket* packet, VOID* fifth) {
  if (auto fault = Board::Current().firmware().InjectedFault(Service::kSubmitRequest)) return *fault;
  return Board::Current().firmware().i2c_bus_model()->SubmitRequest(self, address_word, third, packet, fifth);
}

// Little-endian: 0x1234 is appended as 0x34 then 0x12.
void AppendU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A device path node header is type, subtype, then a 16-bit length that includes these 4 bytes.
void AppendNode(std::vector<uint8_t>& out, uint8_t type, uint8_t subtype, uint16_t length) {
  out.push_back(type);
  out.push_back(subtype);
  AppendU16(out, length);
}

// Appends the text followed by a NUL byte; an empty string gives one zero byte.
void AppendString(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Bits on the wire: a start and the address byte for each direction used,
// nine bits for every byte, and the stop.
uint64_t WireBits(uint32_t write_length, uint32_t read_length) {
  // Writing 1 byte and reading 2 gives 1 + (10 + 9) + (10 + 18) = 48 bits. With nothing to
  // transfer it is the stop bit alone.
  uint64_t bits = 1;
  if (write_length != 0) bits += 10 + 9ull * write_length;
  if (read_length != 0) bits += 10 + 9ull * read_length;
  return bits;
}

}  // namespace

// Decoys are added first, so they take indices 0 to n-1 and controllers follow. A decoy has no
// controller, and its cidstr defaults to the fuel gauge controller's bus name.
I2cBusModel::I2cBusModel(Board& board, Firmware& firmware, const I2cBusConfig& config)
    : board_(board), config_(config) {
  for (const I2cBusDecoy& decoy : config_.decoys) {
    AddInstance(firmware, std::nullopt, decoy.cid, decoy.cidstr.empty() ? BusName(FuelGauge::kController) : decoy.cidstr,
                decoy.short_node);
  }
  for (uint32_t controller : config_.controllers) AddInstance(firmware, controller, 0, BusName(controller), false);
}

// Controller 3 gives "I2C03\SFFFF", and controller 12 gives "I2C012\SFFFF".
std::string I2cBusModel::BusName(uint32_t controller) { return "I2C0" + std::to_string(controller) + "\\SFFFF"; }

I2cBusModel::Instance& I2cBusModel::AddInstance(Firmware& firmware, std::optional<uint32_t> controller, uint32_t cid,
                                                const std::string& cidstr, bool short_node) {
  Instance& instance = instances_.emplace_back();
  instance.protocol.SubmitRequest = BusSubmitRequest;
  instance.controller = controller;
  // index is the instance's position and is what requests record.
  instance.index = instances_.size() - 1;
  const uint32_t uid = controller.value_or(0);

  std::vector<uint8_t>& path = instance.device_path;
  // The first node is 12 bytes: the 4-byte header, HID, and a UID of 0.
  AppendNode(path, ACPI_DEVICE_PATH, kAcpiHidSubtype, 12);
  AppendU32(path, kRootBridgeHid);
  AppendU32(path, 0);
  if (short_node) {
    // A node whose length cannot even hold its header.
    AppendNode(path, kHardwarePathType, kPciSubtype, kShortNodeLength);
  }
  const std::string uid_string = std::to_string(uid);
  // The length is the string offset plus "SOCI2C" and its NUL (7), the UID text and its NUL, and
  // cidstr and its NUL. UID 3 with "I2C03\SFFFF" gives the offset + 7 + 2 + 12.
  const size_t expanded_length = kExpandedAcpiStringsOffset + std::strlen(kHidString) + 1 + uid_string.size() + 1 +
                                 cidstr.size() + 1;
  AppendNode(path, ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, static_cast<uint16_t>(expanded_length));
  AppendU32(path, 0);    // HID
  AppendU32(path, uid);  // UID
  AppendU32(path, cid);  // CID
  AppendString(path, kHidString);
  AppendString(path, uid_string);
  AppendString(path, cidstr);
  // A 4-byte end node closes the path.
  AppendNode(path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);

  instance.handle = firmware.CreateHandle();
  firmware.InstallProtocol(instance.handle, kI2cBusProtocolGuid, &instance.protocol);
  // The installed pointer points into device_path's buffer, so that vector must not grow after
  // this.
  firmware.InstallProtocol(instance.handle, kEfiDevicePathProtocolGuid, instance.device_path.data());
  return instance;
}

// --- requests -----------------------------------------------------------------

EFI_STATUS I2cBusModel::SubmitRequest(I2C_BUS_PROTOCOL* self, UINTN address_word, UINTN third,
                                      I2cBusRequestPacket* packet, VOID* fifth) {
  // The instance is found by the address of its protocol table. If self matches none, the request
  // records index instances_.size().
  Instance* instance = nullptr;
  for (auto& candidate : instances_) {
    if (&candidate.protocol == self) instance = &candidate;
  }
  Request request;
  request.instance = instance != nullptr ? instance->index : instances_.size();
  request.address_word = address_word;
  request.third_argument = third;
  request.packet_given = packet != nullptr;
  if (packet != nullptr) request.packet = *packet;
  request.fifth_argument_null = fifth == nullptr;

  // The flag bit is stripped to get the address. Its presence is required by the check below.
  const uint32_t address = static_cast<uint32_t>(address_word & ~UINTN{kI2cBusAddressFlag});
  const uint32_t write_length = packet != nullptr ? packet->WriteLength : 0;
  const uint32_t read_length = packet != nullptr ? packet->ReadLength : 0;
  Json written = Json::array();
  // Written bytes are copied only when a buffer exists, so a rejected request with a nonzero
  // length and no buffer traces an empty write.
  if (packet != nullptr && packet->WriteBuffer != nullptr) {
    for (uint32_t i = 0; i < write_length; ++i) written.push_back(packet->WriteBuffer[i]);
  }

  EFI_STATUS status = EFI_SUCCESS;
  std::optional<EFI_TPL> raised_from;
  Json delivered = Json::object();  // what the device's answer meant, for readers of the trace
  // Bad arguments are rejected before anything else. A configured error status comes next and
  // returns without touching a device or the clock.
  if (instance == nullptr || packet == nullptr || third != 0 || fifth != nullptr ||
      (address_word & kI2cBusAddressFlag) == 0 || (write_length != 0 && packet->WriteBuffer == nullptr) ||
      (read_length != 0 && packet->ReadBuffer == nullptr)) {
    status = EFI_INVALID_PARAMETER;
  } else if (config_.status && EFI_ERROR(*config_.status)) {
    status = *config_.status;
  } else {
    // A decoy has no controller, so it never finds a device, and every request to it ends with
    // EFI_NO_RESPONSE.
    I2cDevice* device = instance->controller ? board_.i2c_devices().Find(*instance->controller, address) : nullptr;
    const bool refused_by_fault = device != nullptr && board_.i2c_devices().CountTransfer(*device);
    // A request with no write bytes asks the device to acknowledge a read addressing; otherwise it
    // asks for a write.
    const bool answered = device != nullptr && !refused_by_fault && device->Acknowledges(write_length == 0);
    // The transfer keeps the bus, and the processor, until it has ended.
    raised_from = board_.firmware().RaiseTpl(TPL_NOTIFY);
    // Nobody answers: the stop, a start and the address byte without acknowledge.
    const uint64_t bits = answered ? WireBits(write_length, read_length) : WireBits(0, 0) + 10;
    const uint64_t started_ps = board_.clock().NowPs();
    board_.Advance(bits * kPsPerSecond / kBusHz);
    if (answered) {
      // The first written byte sets the device's register pointer, and later bytes are data.
      if (write_length != 0) device->SetPointer(packet->WriteBuffer[0]);
      for (uint32_t i = 1; i < write_length; ++i) device->WriteData(packet->WriteBuffer[i]);
    }
    // After a write, a read needs a second read addressing, which the device must acknowledge
    // again.
    if (answered && read_length != 0 && write_length != 0 && !device->Acknowledges(true)) {
      status = EFI_NO_RESPONSE;  // the read after the register byte was refused
    } else if (answered) {
      for (uint32_t i = 0; i < read_length; ++i) packet->ReadBuffer[i] = device->ReadData();
      // A configured non-error status is returned in place of success after the read.
      status = config_.status.value_or(EFI_SUCCESS);
      device->AddRequestFacts(delivered);
    } else {
      status = EFI_NO_RESPONSE;  // nobody acknowledged the address
    }
    // The wire is drawn only with an observer and a real controller. Read bytes are drawn only
    // when the request succeeded.
    if (I2cWireObserver* wire = board_.i2c_wire_observer(); wire && instance->controller) {
      DrawBusRequest(*wire, {I2cWireId::Path::kBusProtocol, *instance->controller}, started_ps, kPsPerSecond / kBusHz,
                     address, {packet->WriteBuffer, write_length},
                     status == EFI_SUCCESS ? std::span<const uint8_t>{packet->ReadBuffer, read_length}
                                           : std::span<const uint8_t>{},
                     answered);
    }
  }
  request.status = status;
  requests_.push_back(request);
  Json controller = nullptr;
  if (instance != nullptr && instance->controller) controller = *instance->controller;
  Json fields = {{"instance", request.instance},
                 {"controller", controller},
                 {"address", address},
                 {"write", written},
                 {"read_length", read_length},
                 {"status", StatusName(status)}};
  // Facts from the device are merged into the trace and overwrite any key of the same name.
  for (auto& [key, value] : delivered.items()) fields[key] = value;
  board_.trace().Emit("i2c_bus_request", std::move(fields));
  // Timer notifications held off by the transfer run now, after it.
  if (raised_from) board_.firmware().RestoreTpl(*raised_from);
  return status;
}

// Building the model creates and installs every instance, so the handles exist once this returns.
void Firmware::InstallI2cBusProtocols() {
  i2c_bus_model_ = std::make_unique<I2cBusModel>(board_, *this, config_.i2c_bus);
}

}  // namespace vboard
