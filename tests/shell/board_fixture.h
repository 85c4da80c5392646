// A virtual board with this test program's own copy of the driver code
// bound to it, and the module state pointing at its firmware.
#pragma once

#include <memory>
#include <string>

#include "vboard/board/board.h"
#include "vboard/firmware/firmware.h"

class BoardFixture {
 public:
  explicit BoardFixture(const std::string& scenario_json);
  ~BoardFixture();
  vboard::Board& board() { return *board_; }
  vboard::Firmware& firmware() { return board_->firmware(); }

 private:
  std::unique_ptr<vboard::Board> board_;
};
