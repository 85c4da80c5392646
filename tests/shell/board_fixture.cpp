/*
 * Builds a board from scenario text, binds this program's driver code to its hardware and resets
 * module state; destruction unbinds and resets again.
 */
#include "tests/shell/board_fixture.h"

#include "hw/module_state.h"
#include "shell/module_state.h"
#include "vboard/host_backend/host_hardware.h"

extern "C" void VboardBindHardware(const HostHardware* hardware);

BoardFixture::BoardFixture(const std::string& scenario_json)
    : board_(std::make_unique<vboard::Board>(vboard::ParseScenarioText(scenario_json))) {
  VboardBindHardware(board_->hardware());
  ResetShellState();
  ResetHwState();
  KeepBootServicesTables(reinterpret_cast<EFI_HANDLE>(0x1000), board_->firmware().SystemTable());
  KeepRuntimeServicesTable(nullptr, board_->firmware().SystemTable());
}

BoardFixture::~BoardFixture() {
  // Unbinding comes first because the board, and the hardware it exposes, is destroyed only after
  // this body returns.
  VboardBindHardware(nullptr);
  ResetShellState();
}
