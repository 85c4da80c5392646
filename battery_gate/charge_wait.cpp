#include "battery_gate/charge_wait.h"

#include "battery_gate/battery_readings.h"
#include "battery_gate/charging_screen.h"
#include "battery_gate/gate_messages.h"
#include "print/console_print.h"
#include "shell/module_state.h"
#include "shell/pool.h"

namespace {

// After the screen: closes the timer unless its notification already did.
// At TPL_CALLBACK the notification cannot run between the look at Done and
// the close, so the timer is closed exactly once and never fires again
// once the context is gone.
VOID CloseChargeTimer(ChargeWaitContext* Context) {
  const EFI_TPL old_tpl = gBootServices->RaiseTPL(TPL_CALLBACK);
  if (Context->Done != kChargeDone) {
    gBootServices->CloseEvent(Context->TimerEvent);
  }
  gBootServices->RestoreTPL(old_tpl);
}

}  // namespace

VOID EFIAPI ChargeTimerNotify(EFI_EVENT, VOID* Context) {
  ChargeWaitContext* context = static_cast<ChargeWaitContext*>(Context);
  if (context == nullptr) {
    return;
  }
  if (ReadStateOfCharge() < context->Limit) {
    return;  // still armed: the next tick reads again
  }
  gBootServices->CloseEvent(context->TimerEvent);
  context->Done = kChargeDone;
}

VOID WaitForCharge(UINT8 Limit) {
  ConsolePrint(kWaitForChargeMessage, static_cast<UINTN>(Limit));
  gBootServices->Stall(kGateStallMicroseconds);

  // Without the context or a running timer nothing would ever set Done.
  ChargeWaitContext* context = static_cast<ChargeWaitContext*>(AllocateZeroBuffer(sizeof(ChargeWaitContext)));
  if (context == nullptr) {
    return;
  }
  context->Limit = Limit;
  EFI_STATUS status = gBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ChargeTimerNotify,
                                                 context, &context->TimerEvent);
  if (EFI_ERROR(status)) {
    FreeBuffer(context);
    return;
  }
  status = gBootServices->SetTimer(context->TimerEvent, TimerPeriodic, kChargeTimerPeriod100ns);
  if (EFI_ERROR(status)) {
    gBootServices->CloseEvent(context->TimerEvent);
    FreeBuffer(context);
    return;
  }

  ShowChargingScreen(context);
  CloseChargeTimer(context);
  FreeBuffer(context);
}
