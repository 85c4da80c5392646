/*
 * Models the chip's seven I2C controllers and the PCI functions and windows they decode through. A
 * write of a command word queues it with the time and target it was queued under; every register
 * access first catches the controller up with the simulated clock, moving each queued command onto
 * the wire once its start time has passed and finishing it once its last bit has. A finished
 * command either refuses (a missing acknowledge, which aborts and flushes) or moves one byte to or
 * from the bus device, growing the current access, which is traced when a stop or a new transfer
 * ends it. The controller set builds the controllers, registers their configuration functions, and
 * maps, moves or unmaps each window whenever its command register or BARs change. All controllers
 * share one phase counter for the "Nth phase is refused" faults.
 */
#include "vboard/chip/i2c_controller_model.h"

#include <algorithm>

#include "vboard/board/board.h"
#include "vboard/chip/chip.h"
#include "vboard/chip/i2c_wire_observer.h"
#include "vboard/devices/i2c_devices.h"

namespace vboard {
namespace {

// Controller registers.
constexpr uint64_t kControl = 0x00;
constexpr uint64_t kTarget = 0x04;
constexpr uint64_t kDataCommand = 0x10;
constexpr uint64_t kRawInterrupt = 0x34;
constexpr uint64_t kReceiveThreshold = 0x38;
constexpr uint64_t kClearAbort = 0x54;
constexpr uint64_t kEnable = 0x6C;
constexpr uint64_t kStatus = 0x70;
constexpr uint64_t kTransmitLevel = 0x74;
constexpr uint64_t kReceiveLevel = 0x78;
constexpr uint64_t kEnableStatus = 0x9C;

// Control and timing registers take writes only while the enable bit is
// clear; written while it is set they keep their value. The target register
// is not among them: this controller family updates it while enabled, which
// the transfers' fast path relies on.
constexpr uint64_t kFixedWhileEnabled[] = {kControl, 0x14, 0x18, 0x1C, 0x20, 0x7C, 0x94};

// Command word bits above the data byte; only bits 10:0 of a written word are kept.
constexpr uint32_t kCommandRead = 0x100;
constexpr uint32_t kCommandStop = 0x200;
constexpr uint32_t kCommandRestart = 0x400;
constexpr uint32_t kRawAbort = 0x40;
constexpr uint32_t kRawTransmitEmpty = 0x10;
constexpr uint32_t kRawReceiveFull = 0x04;

// Bits on the wire: a start or restart, an address byte with its
// acknowledge (two for a 10-bit address), a data byte with its acknowledge, a stop.
constexpr uint64_t kStartBits = 1;
// Eight data bits plus the acknowledge bit.
constexpr uint64_t kByteBits = 9;
constexpr uint64_t kStopBits = 1;

// PCI configuration of a controller function.
constexpr uint64_t kPciCommand = 0x04;
constexpr uint64_t kPciBar0 = 0x10;
constexpr uint64_t kPciBar1 = 0x14;
constexpr uint32_t kPciMemorySpace = 0x2;
constexpr uint32_t kBarMask = 0xFFFFF000;
constexpr uint32_t kI2cPciDevice = 24;
// Function-disable bit of controller n is bit 25 + n: controller 0 uses bit 25, controller 6 bit
// 31.
constexpr uint32_t kFirstDisableBit = 25;

// Fixed window of a hidden controller: controller 2, for example, decodes at 0xFE930000.
constexpr uint64_t kDefaultWindow0 = 0xFE910000;
constexpr uint64_t kWindowStride = 0x10000;

// Adds n to the upper half of the word: controller 0 reads 0x0F410000, controller 1 reads
// 0x0F420000.
uint32_t Identity(uint32_t n) { return 0x0F410000u + (n << 16); }

// A controller's configuration space: BARs are 4 KiB memory windows, the
// identity word is read-only, and decoding follows the command register.
class I2cPciFunction : public PciFunction {
 public:
  I2cPciFunction(I2cControllers& owner, uint32_t n) : owner_(owner), n_(n) { Set32(0x00, Identity(n)); }

 protected:
  // Runs after each stored write: it restores the identity word and clears the low 12 bits of both
  // BARs (a write of 0xFE910ABC to BAR0 reads back 0xFE910000), then lets the owner re-decode the
  // window.
  void OnWrite(uint64_t, unsigned, uint64_t) override {
    Set32(0x00, Identity(n_));
    Set32(kPciBar0, Get32(kPciBar0) & kBarMask);
    Set32(kPciBar1, Get32(kPciBar1) & kBarMask);
    owner_.UpdateDecode(n_);
  }

 private:
  I2cControllers& owner_;
  uint32_t n_;
};

}  // namespace

// --- controller ----------------------------------------------------------------

I2cController::I2cController(Board& board, uint32_t index, const I2cFaultConfig& faults,
                             bool fifo_holds_until_ack, I2cPhaseCounts& phases)
    : board_(board), index_(index), faults_(faults), fifo_holds_until_ack_(fifo_holds_until_ack), phases_(phases) {}

I2cDevice* I2cController::FindDevice(uint32_t address) { return board_.i2c_devices().Find(index_, address); }

// Speed field 2 gives 400 kHz and 3 gives 1 MHz; 0 and 1 both give 100 kHz. A control word of 0x65
// gives (0x65 >> 1) & 3 = 2, so 400 kHz.
uint64_t I2cController::BusHz() const {
  switch ((registers_.Get32(kControl) >> 1) & 0x3) {
    case 2: return 400000;
    case 3: return 1000000;
    default: return 100000;
  }
}

// While this is false, queued commands stay in the FIFO and nothing goes out.
bool I2cController::Sending() const { return enable_ && !faults_.never_enables && !faults_.never_drains; }

// bus_open_ counts as busy: after a command without a stop the controller keeps holding the bus.
bool I2cController::Busy() const { return faults_.never_idle || !tx_.empty() || on_wire_ || bus_open_; }

void I2cController::EmitAccess(const Access& access, bool ack) {
  Json data = Json::array();
  for (uint8_t b : access.data) data.push_back(b);
  Json reg = access.reg ? Json(*access.reg) : Json(nullptr);
  board_.trace().Emit("i2c", {{"controller", index_},
                              {"address", access.address},
                              {"op", access.read ? "read" : "write"},
                              {"register", reg},
                              {"data", data},
                              {"ack", ack}});
}

// Traces the pending access as acknowledged and drops it; does nothing when none is pending.
void I2cController::FinishAccess() {
  if (access_) EmitAccess(*access_, true);
  access_.reset();
}

void I2cController::CatchUp() { CatchUpTo(board_.clock().NowPs()); }

// A command starts at the later of its queue time and the end of the previous command: queued at 5
// us with the wire free at 8 us, it starts at 8 us. The loop ends when nothing can start yet or
// the command on the wire has not finished by now.
void I2cController::CatchUpTo(uint64_t now) {
  for (;;) {
    if (!on_wire_) {
      if (tx_.empty() || !Sending()) return;
      const uint64_t start = std::max(tx_.front().queued_ps, wire_free_ps_);
      if (start > now) return;
      // The command starts on the wire: it has left the FIFO.
      on_wire_ = tx_.front();
      on_wire_start_ps_ = start;
      tx_.pop_front();
    }
    if (!FinishCommandOnWire(now)) return;
  }
}

// The wire is free again one stop bit after the abort point.
void I2cController::Abort(uint64_t at_ps, uint64_t bit_ps) {
  // The controller stops the bus and flushes its FIFO until the abort is cleared.
  tx_.clear();
  on_wire_.reset();
  abort_ = true;
  bus_open_ = false;
  wire_free_ps_ = at_ps + kStopBits * bit_ps;
}

// A refused turn always ends with a stop on the wire, whatever the command word asked for.
void I2cController::Refuse(I2cWireTurn turn, const Access& refused, uint64_t nak_at) {
  turn.stop = true;
  if (I2cWireObserver* wire = board_.i2c_wire_observer()) wire->OnTurn({I2cWireId::Path::kController, index_}, turn);
  EmitAccess(refused, false);
  Abort(nak_at, turn.bit_ps);
}

bool I2cController::FinishCommandOnWire(uint64_t now) {
  // Bit time from the current speed field, read again for each command, so a speed change affects
  // commands not yet finished.
  const uint64_t bit_ps = kPsPerSecond / BusHz();
  const Command command = *on_wire_;
  const uint64_t start = on_wire_start_ps_;
  const bool read = (command.word & kCommandRead) != 0;
  const uint32_t address = TargetAddress(command.target);
  // Without a new address phase, the command continues the open transfer with a data byte only; a
  // restart, a change of direction or a change of target forces one.
  const bool addressing = !bus_open_ || (command.word & kCommandRestart) || read != bus_read_ ||
                          command.target != bus_target_;
  I2cDevice* device = FindDevice(address);
  uint64_t bits = 0;
  // A 7-bit address phase costs 1 + 9 = 10 bits and a 10-bit one (target bit 12) costs 1 + 18 =
  // 19.
  if (addressing) bits += kStartBits + ((command.target & 0x1000) ? 2 * kByteBits : kByteBits);
  // nak_at is 1-based over address phases on all controllers: nak_at 3 refuses the third address
  // phase, on whichever controller it comes.
  const bool refused_by_chip = addressing && phases_.nak_at == phases_.seen + 1;
  const bool refused_by_device_fault =
      addressing && device != nullptr && board_.i2c_devices().FaultRefusesNext(*device);
  I2cWireTurn turn;
  turn.start_ps = start;
  turn.bit_ps = bit_ps;
  turn.opening = !addressing ? I2cWireTurn::Opening::kNone
                 : bus_open_ ? I2cWireTurn::Opening::kRepeatedStart
                             : I2cWireTurn::Opening::kStart;
  turn.address = address;
  turn.ten_bit = (command.target & 0x1000) != 0;
  turn.read = read;
  I2cWireObserver* wire = board_.i2c_wire_observer();
  if (addressing && (device == nullptr || refused_by_chip || refused_by_device_fault || !device->Acknowledges(read))) {
    // The abort rises at the address's acknowledge bit.
    const uint64_t nak_at = start + bits * bit_ps;
    // Until the acknowledge bit has passed, the command stays on the wire and is evaluated again
    // at the next catch-up.
    if (nak_at > now) return false;
    // A refused address phase still counts, and the access left over from the previous transfer
    // ends as acknowledged before the refused one is traced.
    ++phases_.seen;
    FinishAccess();
    if (device != nullptr) board_.i2c_devices().CountTransfer(*device);
    if (refused_by_chip) TraceI2cDeviceFault(board_.trace(), index_, address, "nak", phases_.seen, "chip.i2c_nak_at");
    turn.address_ack = false;
    Access refused;
    refused.address = address;
    refused.read = read;
    Refuse(turn, refused, nak_at);
    return true;
  }
  bits += kByteBits;
  const uint8_t written = static_cast<uint8_t>(command.word);
  // The first byte of a write, the one its address phase carries, selects the register.
  const bool register_byte = !read && addressing;
  // device is non-null here: an address phase with no device returned above.
  if (register_byte &&
      (!device->AcknowledgesRegister(written) || phases_.register_nak_at == phases_.register_bytes + 1)) {
    // The abort rises at the register byte's acknowledge bit.
    const uint64_t nak_at = start + bits * bit_ps;
    if (nak_at > now) return false;
    ++phases_.seen;
    board_.i2c_devices().CountTransfer(*device);
    // The counter rises before the comparison, so equality marks the chip's register fault rather
    // than the device's own refusal.
    ++phases_.register_bytes;
    if (phases_.register_nak_at == phases_.register_bytes) {
      TraceI2cDeviceFault(board_.trace(), index_, address, "nak_register", phases_.register_bytes,
                          "chip.i2c_register_nak_at");
    }
    FinishAccess();
    turn.data = written;
    turn.data_ack = false;
    Access refused;
    refused.address = address;
    refused.reg = written;
    Refuse(turn, refused, nak_at);
    return true;
  }
  // A later byte of a write, checked against the device's current register pointer.
  if (!read && !register_byte && device != nullptr && !device->AcknowledgesData(device->pointer())) {
    // A refused data byte aborts at its acknowledge bit; it does not stick.
    const uint64_t nak_at = start + bits * bit_ps;
    if (nak_at > now) return false;
    turn.data = written;
    turn.data_ack = false;
    // The access its address phase opened, with the bytes up to the refused one.
    Access refused = access_.value_or(Access{});
    access_.reset();
    refused.address = address;
    refused.data.push_back(written);
    Refuse(turn, refused, nak_at);
    return true;
  }
  // A device with an answer delay stretches the clock before each byte it sends.
  const uint64_t stretch_ps = read ? device->answer_delay_us() * kPsPerUs : 0;
  const bool stop = (command.word & kCommandStop) != 0;
  // Example: a new 7-bit write with a stop is 10 + 9 + 1 = 20 bits, 200 us at 100 kHz.
  if (stop) bits += kStopBits;
  const uint64_t end = start + bits * bit_ps + stretch_ps;
  if (end > now) return false;
  // From here on the command has completed; it leaves the wire and counts as done.
  on_wire_.reset();
  if (register_byte) ++phases_.register_bytes;
  if (addressing) {
    ++phases_.seen;
    board_.i2c_devices().CountTransfer(*device);
    // A register byte written, then a restart to read: one read access.
    const bool register_then_read = access_ && !access_->read && access_->address == address && access_->reg &&
                                    access_->data.empty() && read;
    if (register_then_read) {
      access_->read = true;
    } else {
      FinishAccess();
      access_ = Access{};
      access_->address = address;
      access_->read = read;
      // A read access starting without a register byte records the device's pointer as its
      // register.
      if (read) access_->reg = device->pointer();
    }
    bus_open_ = true;
    bus_read_ = read;
    bus_target_ = command.target;
  }
  const uint8_t byte = read ? device->ReadData() : written;
  if (read) {
    access_->data.push_back(byte);
    // Read bytes always join the traced access, but the receive FIFO drops them under the
    // no_read_data fault or once it holds 32.
    if (!faults_.no_read_data && rx_.size() < kFifoDepth) rx_.push_back(byte);
  } else {
    // The first written byte of an access selects the register and moves the device's pointer;
    // every later one is data.
    if (!access_->reg) {
      access_->reg = byte;
      device->SetPointer(byte);
    } else {
      access_->data.push_back(byte);
      device->WriteData(byte);
    }
  }
  if (wire) {
    // The controller acknowledges every byte it reads but the last before the stop.
    turn.stretch_ps = stretch_ps;
    turn.data = byte;
    turn.data_ack = !(read && stop);
    turn.stop = stop;
    wire->OnTurn({I2cWireId::Path::kController, index_}, turn);
  }
  if (stop) {
    FinishAccess();
    bus_open_ = false;
  }
  // The next command cannot start before this one's end.
  wire_free_ps_ = end;
  return true;
}

uint32_t I2cController::Read32(uint64_t reg) {
  switch (reg) {
    case kDataCommand: {
      // An empty receive FIFO reads 0; a non-empty one pops one byte per read.
      if (rx_.empty()) return 0;
      const uint8_t byte = rx_.front();
      rx_.pop_front();
      return byte;
    }
    case kRawInterrupt: {
      // Computed from the live state on each read. The receive bit needs more bytes than the
      // threshold: threshold 0 sets it with one byte held.
      uint32_t value = abort_ ? kRawAbort : 0;
      if (FifoLevel() == 0) value |= kRawTransmitEmpty;
      if (rx_.size() > registers_.Get32(kReceiveThreshold)) value |= kRawReceiveFull;
      return value;
    }
    case kClearAbort: {
      // Reading this register clears the abort and returns 1 if one was pending.
      const uint32_t was = abort_ ? 1 : 0;
      abort_ = false;
      return was;
    }
    case kEnable: return enable_ ? 1 : 0;
    case kEnableStatus: return enable_status_ ? 1 : 0;
    // The tx_full fault makes the level read as a full 32.
    case kTransmitLevel: return faults_.tx_full ? kFifoDepth : static_cast<uint32_t>(FifoLevel());
    case kReceiveLevel: return static_cast<uint32_t>(rx_.size());
    case kStatus: {
      const bool full = faults_.tx_full || FifoLevel() >= kFifoDepth;
      uint32_t value = 0;
      if (Busy()) value |= 0x01 | 0x20;  // activity, master activity
      if (!full) value |= 0x02;
      if (FifoLevel() == 0 && !faults_.tx_full) value |= 0x04;
      if (!rx_.empty()) value |= 0x08;
      if (rx_.size() >= kFifoDepth) value |= 0x10;
      return value;
    }
    default: return registers_.Get32(reg);
  }
}

void I2cController::Write32(uint64_t reg, uint32_t value) {
  switch (reg) {
    case kDataCommand: {
      // Every written command is traced, even one the conditions below drop without notice.
      board_.trace().Emit("i2c_cmd", {{"controller", index_}, {"word", value & 0x7FF}});
      const bool accepted =
          enable_ && !faults_.never_enables && !abort_ && !faults_.tx_full && FifoLevel() < kFifoDepth;
      // The target is captured at queue time, so a target write while enabled affects only
      // commands queued after it.
      if (accepted) tx_.push_back(Command{value & 0x7FF, board_.clock().NowPs(), registers_.Get32(kTarget)});
      return;
    }
    case kEnable: {
      enable_ = (value & 1) != 0;
      if (enable_) {
        // never_enables keeps the status bit clear after enabling; never_disables below keeps it
        // set after disabling.
        enable_status_ = !faults_.never_enables;
      } else {
        if (!faults_.never_disables) enable_status_ = false;
        // Disabling flushes both FIFOs and lets go of the bus.
        tx_.clear();
        on_wire_.reset();
        rx_.clear();
        FinishAccess();
        // The observer learns of the release only if a transfer held the bus, at no earlier than
        // the end of the last command.
        if (bus_open_ && board_.i2c_wire_observer()) {
          board_.i2c_wire_observer()->OnRelease({I2cWireId::Path::kController, index_},
                                                std::max(board_.clock().NowPs(), wire_free_ps_));
        }
        bus_open_ = false;
      }
      return;
    }
    default: {
      const bool fixed = std::find(std::begin(kFixedWhileEnabled), std::end(kFixedWhileEnabled), reg) !=
                         std::end(kFixedWhileEnabled);
      if (fixed && enable_) {
        board_.trace().Emit("i2c_write_ignored", {{"controller", index_}, {"register", reg}, {"value", value}});
        return;
      }
      registers_.Set32(reg, value);
    }
  }
}

// Catching up first makes status and levels reflect the current time. A one-byte read at 0x71
// returns bits 15:8 of the 0x70 register; any read touching 0x10 or 0x54 has their side effects.
uint64_t I2cController::Read(uint64_t offset, unsigned width) {
  CatchUp();
  const uint64_t reg = offset & ~uint64_t{3};
  const uint64_t value = Read32(reg) >> (8 * (offset & 3));
  return width >= 4 ? value : value & ((1ULL << (8 * width)) - 1);
}

void I2cController::Write(uint64_t offset, unsigned width, uint64_t value) {
  CatchUp();
  const uint64_t reg = offset & ~uint64_t{3};
  if (width >= 4 && (offset & 3) == 0) {
    Write32(reg, static_cast<uint32_t>(value));
    return;
  }
  // A narrow write merges into the register as it stands.
  const unsigned shift = 8 * (offset & 3);
  // Example: a 2-byte write at offset 2 gives shift 16 and mask 0xFFFF0000.
  const uint64_t mask = ((width >= 4 ? 0xFFFFFFFFull : ((1ULL << (8 * width)) - 1)) << shift) & 0xFFFFFFFFull;
  // The data-command and enable registers are never stored by Write32, so their merge starts from
  // the unwritten register value.
  const uint32_t merged = static_cast<uint32_t>((registers_.Get32(reg) & ~mask) | ((value << shift) & mask));
  Write32(reg, merged);
}

// --- the set of controllers --------------------------------------------------------

I2cControllers::I2cControllers(Chip& chip) : chip_(chip) {
  const ChipConfig& config = chip.config();
  const uint32_t disabled = config.function_disable;
  phases_.nak_at = config.i2c_nak_at;
  phases_.register_nak_at = config.i2c_register_nak_at;
  // Every controller gets a fault set; when several entries name the same controller the last one
  // wins, and none gives defaults.
  for (uint32_t n = 0; n < 7; ++n) {
    I2cFaultConfig faults;
    faults.controller = n;
    for (const auto& f : config.i2c_faults) {
      if (f.controller == n) faults = f;
    }
    controllers_.push_back(
        std::make_unique<I2cController>(chip.board(), n, faults, config.i2c_fifo_holds_until_ack, phases_));
  }

  for (uint32_t n = 0; n < 7; ++n) {
    // A disabled controller is gone: no configuration, no window.
    if (disabled & (1u << (kFirstDisableBit + n))) continue;
    // A hidden controller gets no PCI function; its pci_ slot stays null.
    const bool hidden = std::find(config.pci_hidden.begin(), config.pci_hidden.end(), n) != config.pci_hidden.end();
    if (hidden) {
      // Set up by earlier firmware and hidden since: it decodes where the
      // controller-address area says, or at its fixed window.
      std::optional<uint64_t> base = kDefaultWindow0 + kWindowStride * n;
      const auto& area = chip.board().scenario().firmware.controller_area;
      // An area entry of 0 leaves the fixed window in place.
      if (area && area->count(n) && area->at(n) != 0) base = area->at(n);
      Map(n, base);
      continue;
    }
    auto function = std::make_unique<I2cPciFunction>(*this, n);
    pci_[n] = function.get();
    // A preset controller starts with its BARs loaded and command 0x6, which includes the
    // memory-space bit, so it decodes at BAR0 at once.
    for (const auto& m : config.memory_enabled) {
      if (m.controller != n) continue;
      function->Set32(kPciBar0, m.bar0 & kBarMask);
      function->Set32(kPciBar1, m.bar1 & kBarMask);
      function->Set32(kPciCommand, 0x6);
    }
    // Ownership moves to the chip; pci_ keeps only the raw pointer.
    chip.AddPciFunction(0, kI2cPciDevice, n + 1, std::move(function));
    UpdateDecode(n);
  }
}

void I2cControllers::UpdateDecode(uint32_t n) {
  // The slot is null for hidden and disabled controllers, which then keep their mapping as it is.
  PciFunction* f = pci_.at(n);
  if (f == nullptr) return;
  if (f->Get32(kPciCommand) & kPciMemorySpace) {
    Map(n, f->Get32(kPciBar0) & kBarMask);
  } else {
    Map(n, std::nullopt);
  }
}

// Repeated decodes of the same base do nothing; otherwise the window is unmapped, moved or newly
// mapped, never with write tracing.
void I2cControllers::Map(uint32_t n, std::optional<uint64_t> base) {
  if (mapped_at_[n] == base) return;
  I2cController* device = controllers_[n].get();
  if (!base) {
    chip_.UnmapMmio(device);
  } else if (mapped_at_[n]) {
    chip_.MoveMmio(device, *base);
  } else {
    chip_.MapMmio(*base, I2cController::kWindowSize, device, false);
  }
  mapped_at_[n] = base;
}

void Chip::InstallI2cControllers() { i2c_ = std::make_unique<I2cControllers>(*this); }

}  // namespace vboard
