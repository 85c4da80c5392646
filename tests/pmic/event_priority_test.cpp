// Sets 1 and 2 read (and acknowledge) their event register at TPL_HIGH_LEVEL:
// a timer notification that falls due meanwhile runs only once the caller's
// priority is back, after the read and, for the acknowledge, after the
// write-back.
#include <gtest/gtest.h>

#include "pmic/pmic_set1.h"
#include "pmic/pmic_set2.h"
#include "tests/pmic/pmic_board.h"

namespace {
namespace event_priority_cases {

using pmic_test::Devices;
using pmic_test::PmicBoard;

uint64_t gNotifiedAtPs = 0;
UINT8 gEventRegister = 0;
// Accesses of the event register the device had seen when the notification ran.
size_t gReadsBeforeNotify = 0;
size_t gWritesBeforeNotify = 0;
VOID EFIAPI RecordNotification(EFI_EVENT, VOID* context) {
  PmicBoard& hw = *static_cast<PmicBoard*>(context);
  gNotifiedAtPs = hw.board().clock().NowPs();
  gReadsBeforeNotify = gWritesBeforeNotify = 0;
  for (const auto& e : hw.Trace("i2c")) {
    if (e["register"] != gEventRegister) continue;
    (e["op"] == "read" ? gReadsBeforeNotify : gWritesBeforeNotify) += 1;
  }
}

enum class Op { Peek, Acknowledge, PlainRead };

TEST(EventPriority, EventRegisterIsReadWithNotificationsHeldOff) {
  struct Case {
    const PmicOperations* set;
    const char* device;
    UINT8 event_register;
    Op op;
    bool held;
  };
  const Case cases[] = {
      {&kPmicSet1, "0x5E", 0x12, Op::Peek, true},      {&kPmicSet1, "0x5E", 0x12, Op::Acknowledge, true},
      {&kPmicSet1, "0x5E", 0x12, Op::PlainRead, false}, {&kPmicSet2, "0x34", 0x02, Op::Peek, true},
      {&kPmicSet2, "0x34", 0x02, Op::Acknowledge, true}, {&kPmicSet2, "0x34", 0x02, Op::PlainRead, false},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(c.device) + " op " + std::to_string(static_cast<int>(c.op));
    PmicBoard hw(Devices(R"([{"controller": 6, "address": ")" + std::string(c.device) + R"(", "registers": {")" +
                         std::to_string(c.event_register) + R"(": 1}}])"));
    c.set->ReadRegister(0x00);  // the controller is set up before the timer is armed
    EFI_EVENT event = nullptr;
    ASSERT_EQ(gBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotification, &hw, &event),
              EFI_SUCCESS);
    gNotifiedAtPs = 0;
    gEventRegister = c.event_register;
    ASSERT_EQ(gBootServices->SetTimer(event, TimerRelative, 1), EFI_SUCCESS);
    const uint64_t armed = hw.board().clock().NowPs();
    UINT64 events = 0;
    switch (c.op) {
      case Op::Peek: EXPECT_EQ(c.set->PeekEvents(&events), EFI_SUCCESS); break;
      case Op::Acknowledge: EXPECT_EQ(c.set->AcknowledgeEvents(), 1); break;
      case Op::PlainRead: EXPECT_EQ(c.set->ReadRegister(c.event_register), 1); break;
    }
    double read_end_us = 0;
    for (const auto& e : hw.Trace("i2c")) {
      if (e["op"] == "read" && e["register"] == c.event_register) read_end_us = e["t_us"].get<double>();
    }
    ASSERT_NE(read_end_us, 0.0) << where;
    ASSERT_NE(gNotifiedAtPs, 0u) << where;
    const double notified_us = static_cast<double>(gNotifiedAtPs) / 1e6;
    if (c.held) {
      EXPECT_GE(notified_us, read_end_us) << where;
      // Nothing ran between the read and the acknowledge's write-back.
      EXPECT_EQ(gReadsBeforeNotify, 1u) << where;
      EXPECT_EQ(gWritesBeforeNotify, c.op == Op::Acknowledge ? 1u : 0u) << where;
    } else {
      EXPECT_EQ(gReadsBeforeNotify, 0u) << where;
      EXPECT_LT(notified_us, read_end_us) << where;
      EXPECT_LT(gNotifiedAtPs - armed, 10000000u) << where;
    }
    EXPECT_EQ(hw.firmware().CurrentTpl(), TPL_APPLICATION) << where;
    gBootServices->CloseEvent(event);
  }
}

}  // namespace event_priority_cases
}  // namespace
