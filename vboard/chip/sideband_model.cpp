/*
 * Models the sideband message bus as a map of 32-bit registers keyed by port and register number.
 * The registers are reached through a host-bridge PCI function: a write to its control dword runs
 * one operation on its data dword. The constructor seeds the registers from the scenario and
 * forces the in-use bit of the mode register. A write to the semaphore register starts or
 * withdraws a request, and UpdateArbiter grants it lazily whenever a register is read or an
 * operation runs.
 */
#include "vboard/chip/sideband_model.h"

#include "vboard/board/board.h"
#include "vboard/chip/chip.h"

namespace vboard {
namespace {

constexpr uint8_t kPort = 4;
constexpr uint32_t kModeRegister = 0x104;
constexpr uint32_t kInUse = 0x100;
constexpr uint32_t kSemaphore = 0x10E;
constexpr uint32_t kOwned = 0x1;
constexpr uint32_t kRequest = 0x2;
constexpr uint8_t kOpRead = 0x06;
constexpr uint8_t kOpWrite = 0x07;

constexpr uint64_t kMessageControl = 0xD0;
constexpr uint64_t kMessageData = 0xD4;
constexpr uint64_t kMessageExtended = 0xD8;

// Bus 0, device 0, function 0: the host bridge that carries the message-bus registers.
class HostBridge : public PciFunction {
 public:
  explicit HostBridge(SidebandBus& bus) : bus_(bus) { Set32(0x00, 0x0F000000); }

 protected:
  void OnWrite(uint64_t offset, unsigned, uint64_t) override {
    // Masking the low two bits lets a write to any byte from 0xD0 to 0xD3 start an operation,
    // using whatever the data and extended dwords hold at that moment.
    if ((offset & ~uint64_t{3}) != kMessageControl) return;
    uint32_t data = Get32(kMessageData);
    bus_.Execute(Get32(kMessageControl), Get32(kMessageExtended), &data);
    // Written back for writes too, where the value is unchanged.
    Set32(kMessageData, data);
  }

 private:
  SidebandBus& bus_;
};

}  // namespace

SidebandBus::SidebandBus(Board& board, const Scenario& scenario) : board_(board) {
  for (const auto& [reg, value] : scenario.sideband) registers_[Key(kPort, reg)] = value;
  uint32_t& mode = registers_[Key(kPort, kModeRegister)];
  // Only the in-use bit is forced; any other bits the scenario gave the mode register stay.
  mode = scenario.chip.semaphore.in_use ? (mode | kInUse) : (mode & ~kInUse);
  if (scenario.chip.semaphore.grant_after_us) grant_after_ps_ = *scenario.chip.semaphore.grant_after_us * kPsPerUs;
}

void SidebandBus::UpdateArbiter() {
  if (!request_since_ps_ || !grant_after_ps_) return;
  // With no grant delay configured, a request is never granted.
  if (board_.clock().NowPs() < *request_since_ps_ + *grant_after_ps_) return;
  uint32_t& value = registers_[Key(kPort, kSemaphore)];
  value = (value | kOwned) & ~kRequest;
  request_since_ps_.reset();
}

uint32_t SidebandBus::Get(uint8_t port, uint32_t reg) {
  UpdateArbiter();
  auto it = registers_.find(Key(port, reg));
  return it == registers_.end() ? 0 : it->second;
}

void SidebandBus::Set(uint8_t port, uint32_t reg, uint32_t value) { registers_[Key(port, reg)] = value; }

void SidebandBus::Execute(uint32_t control, uint32_t extended_address, uint32_t* data) {
  const uint8_t opcode = static_cast<uint8_t>(control >> 24);
  const uint8_t port = static_cast<uint8_t>(control >> 16);
  // For example, control 0x06040E00 with extended address 0x100 is a read of port 4 register
  // 0x10E.
  const uint32_t reg = (extended_address & 0xFFFFFF00u) | ((control >> 8) & 0xFF);
  if (opcode != kOpRead && opcode != kOpWrite) return;
  ++operations_;
  UpdateArbiter();
  if (opcode == kOpRead) {
    *data = Get(port, reg);
  } else {
    registers_[Key(port, reg)] = *data;
    if (port == kPort && reg == kSemaphore) {
      // A request while not owned starts the other master's grant delay;
      // anything else withdraws a pending request.
      if ((*data & kRequest) && !(*data & kOwned)) {
        // A repeated request keeps its first start time, so rewriting the request bit does not
        // restart the delay.
        if (!request_since_ps_) request_since_ps_ = board_.clock().NowPs();
      } else {
        request_since_ps_.reset();
      }
      UpdateArbiter();
    }
  }
  board_.trace().EmitFields("sideband", {{"op", opcode == kOpRead ? "read" : "write"},
                                         {"port", port},
                                         {"register", reg},
                                         {"value", *data}});
}

void Chip::InstallSideband() {
  sideband_ = std::make_unique<SidebandBus>(board_, board_.scenario());
  AddPciFunction(0, 0, 0, std::make_unique<HostBridge>(*sideband_));
}

}  // namespace vboard
