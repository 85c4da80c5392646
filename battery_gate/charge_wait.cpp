#include "battery_gate/charge_wait.h"

#include "battery_gate/battery_readings.h"
#include "battery_gate/charging_screen.h"
#include "battery_gate/gate_messages.h"
#include "print/console_print.h"
#include "shell/module_state.h"
#include "shell/pool.h"

namespace {

// After the screen: closes the timer, once, whether or not its
// notification has cancelled it. At TPL_CALLBACK no notification is running
// or can start while it closes, so none follows once the context is gone.
// Should the firmware refuse the close, the timer is cancelled instead.
// TRUE when no notification can reach the context any more.
BOOLEAN CloseChargeTimer(ChargeWaitContext* Context) {
  const EFI_TPL old_tpl = gBootServices->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS status = gBootServices->CloseEvent(Context->TimerEvent);
  if (EFI_ERROR(status)) {
    status = gBootServices->SetTimer(Context->TimerEvent, TimerCancel, 0);
  }
  gBootServices->RestoreTPL(old_tpl);
  return EFI_ERROR(status) ? FALSE : TRUE;
}

}  // namespace

// The notification cancels its timer instead of closing it: firmware that
// walks its event list while it calls notifications (U-Boot's EFI loader)
// loses its place when a notification frees the event it is called for.
VOID EFIAPI ChargeTimerNotify(EFI_EVENT, VOID* Context) {
  ChargeWaitContext* context = static_cast<ChargeWaitContext*>(Context);
  if (context == nullptr) {
    return;
  }
  if (ReadStateOfCharge() < context->Limit) {
    return;  // still armed: the next tick reads again
  }
  gBootServices->SetTimer(context->TimerEvent, TimerCancel, 0);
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
  // A timer the firmware would neither close nor cancel may still tick: the
  // context stays with it rather than be freed under it.
  if (CloseChargeTimer(context)) {
    FreeBuffer(context);
  }
}
