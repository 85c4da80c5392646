// Events, timers and task priority levels on the simulated clock.
#include <cstdio>
#include <cstring>

#include "efi/efi_guids.h"
#include "vboard/board/board.h"
#include "vboard/firmware/firmware.h"
#include "vboard/executor/image_executor.h"

namespace vboard {
namespace {

// One unit of 100 ns is 100000 ps, so a trigger of 10 becomes 1000000 ps.
constexpr uint64_t kPsPer100ns = 100000;
// A periodic or relative timer of 0 fires at the next timer tick.
constexpr uint64_t kTimerTickPs = 10 * 1000 * kPsPerUs;

// Notify events must use one of these levels, so TPL_APPLICATION is rejected by CreateEvent.
bool IsValidNotifyTpl(EFI_TPL tpl) { return tpl == TPL_CALLBACK || tpl == TPL_NOTIFY || tpl == TPL_HIGH_LEVEL; }

// Only the virtual-address-change group gets a name; every other group is traced as its GUID
// string.
std::string GroupName(const EFI_GUID& group) {
  if (std::memcmp(&group, &kEfiEventGroupVirtualAddressChangeGuid, sizeof(EFI_GUID)) == 0) {
    return "virtual_address_change";
  }
  return GuidToString(group);
}

// The type's flags by name, joined with '|' ("0" for none, hex for unknown bits).
std::string EventTypeName(UINT32 type) {
  struct Flag {
    UINT32 bit;
    const char* name;
  };
  constexpr Flag kFlags[] = {{EVT_TIMER, "EVT_TIMER"},
                             {EVT_RUNTIME, "EVT_RUNTIME"},
                             {EVT_NOTIFY_WAIT, "EVT_NOTIFY_WAIT"},
                             {EVT_NOTIFY_SIGNAL, "EVT_NOTIFY_SIGNAL"}};
  std::string out;
  UINT32 rest = type;
  for (const Flag& f : kFlags) {
    if ((type & f.bit) == 0) continue;
    out += (out.empty() ? "" : "|") + std::string(f.name);
    // Clearing each named bit leaves only the unknown ones in rest. EVT_TIMER plus
    // EVT_NOTIFY_SIGNAL gives "EVT_TIMER|EVT_NOTIFY_SIGNAL", and an extra bit 0x1 appends "|0x1".
    rest &= ~f.bit;
  }
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", rest);
    out += (out.empty() ? "" : "|") + std::string(hex);
  }
  return out.empty() ? "0" : out;
}

// Known levels are returned as names and any other level as its number.
Json TplName(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return tpl;
  }
}

// The image whose code holds p, or "other".
Json CodeOwnerName(const void* p) {
  const std::string image = ImageOwningCode(p);
  return image.empty() ? Json("other") : Json(image);
}

}  // namespace

// Where a notification context points, without its address (which differs
// from run to run): null, a pool block, an image, or anywhere else.
Json Firmware::ContextName(const VOID* context) const {
  if (context == nullptr) return nullptr;
  // Each pool block covers the half-open range from start to start + size, so a pointer just past
  // a block is not counted as "pool".
  for (const auto& [block, size] : pool_) {
    const auto* start = static_cast<const uint8_t*>(block);
    const auto* p = static_cast<const uint8_t*>(context);
    if (p >= start && p < start + size) return "pool";
  }
  return CodeOwnerName(context);
}

// The handle is the record's address. Closed records stay in events_ but are skipped, so any call
// on a closed event returns EFI_INVALID_PARAMETER.
EventRecord* Firmware::FindEvent(EFI_EVENT event) {
  for (auto& e : events_) {
    if (e.get() == event && !e->closed) return e.get();
  }
  return nullptr;
}

// Never lowers the level: a lower request leaves tpl_ unchanged but still returns the old value.
EFI_TPL Firmware::RaiseTpl(EFI_TPL new_tpl) {
  const EFI_TPL old = tpl_;
  if (new_tpl > tpl_) tpl_ = new_tpl;
  return old;
}

// Accepts any level, then runs timers that are now due, so notifications held off by a raise run
// on the way down.
void Firmware::RestoreTpl(EFI_TPL old_tpl) {
  tpl_ = old_tpl;
  DispatchTimers();
}

// events_ owns the record through a unique_ptr, and the caller gets its raw address as the handle.
// Only grouped events and timer events are traced.
EFI_STATUS Firmware::CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                 const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // A notify function and a valid level are required only when a notify type bit is set; otherwise
  // tpl and notify are stored unchecked.
  if ((type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0 && (notify == nullptr || !IsValidNotifyTpl(tpl))) {
    return EFI_INVALID_PARAMETER;
  }
  auto record = std::make_unique<EventRecord>();
  record->type = type;
  record->tpl = tpl;
  record->notify = notify;
  record->context = context;
  if (group != nullptr) record->group = *group;
  events_.push_back(std::move(record));
  *event = events_.back().get();
  // What the event is, as created: its type, its level and whose code its notification runs.
  const Json notify_owner = notify == nullptr ? Json(nullptr) : CodeOwnerName(reinterpret_cast<const void*>(notify));
  const Json created = {{"event_type", EventTypeName(type)},
                        {"tpl", TplName(tpl)},
                        {"notify", notify_owner},
                        {"context", ContextName(context)}};
  if (group != nullptr) {
    Json fields = {{"group", GroupName(*group)}, {"action", "create"}};
    fields.update(created);
    board_.trace().Emit("event_group", fields);
  } else if (type & EVT_TIMER) {
    Json fields = {{"action", "create"}};
    fields.update(created);
    board_.trace().Emit("timer", fields);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_100ns) {
  EventRecord* record = FindEvent(event);
  // type > TimerRelative rejects any value outside cancel, periodic and relative.
  if (record == nullptr || (record->type & EVT_TIMER) == 0 || type > TimerRelative) return EFI_INVALID_PARAMETER;
  // A trigger of 0 means one kTimerTickPs; otherwise 5 becomes 500000 ps. A cancel still stores a
  // due time but clears armed, so it never fires.
  const uint64_t delay_ps = trigger_100ns == 0 ? kTimerTickPs : trigger_100ns * kPsPer100ns;
  record->armed = type != TimerCancel;
  record->periodic = type == TimerPeriodic;
  record->period_ps = delay_ps;
  record->due_ps = board_.clock().NowPs() + delay_ps;
  // Every change to armed timers drops the cached next_timer_due_.
  next_timer_due_.reset();
  Json fields = {{"action", "set"}};
  if (type != TimerCancel) fields["period_100ns"] = trigger_100ns;
  fields["type"] = type == TimerCancel ? "cancel" : (type == TimerPeriodic ? "periodic" : "relative");
  board_.trace().Emit("timer", fields);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::SignalEvent(EFI_EVENT event) {
  EventRecord* record = FindEvent(event);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  // A grouped event signals its whole group, itself included. Otherwise the notify runs at once
  // only when its level is above the current one; if not, the signal is not kept as pending.
  if (record->group) {
    SignalEventGroup(*record->group, nullptr);
  } else if (record->notify != nullptr && (record->type & EVT_NOTIFY_SIGNAL) && record->tpl > tpl_) {
    RunNotify(record);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::CloseEvent(EFI_EVENT event) {
  EventRecord* record = FindEvent(event);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  // The record is marked closed rather than removed, so the handle still points at live memory for
  // FindEvent's comparison.
  record->closed = true;
  record->armed = false;
  next_timer_due_.reset();
  if (record->group) {
    board_.trace().Emit("event_group", {{"group", GroupName(*record->group)}, {"action", "close"}});
  } else if (record->type & EVT_TIMER) {
    board_.trace().Emit("timer", {{"action", "close"}});
  }
  return EFI_SUCCESS;
}

// Runs the notify at the event's level and then sets the old level back directly, without
// dispatching timers.
void Firmware::RunNotify(EventRecord* record) {
  const EFI_TPL old = tpl_;
  tpl_ = record->tpl;
  {
    // The notification is the code of the image that created the event.
    const std::string owner = ImageOwningCode(reinterpret_cast<const void*>(record->notify));
    // Trace lines during the notify are attributed to the image that owns the notify code, or to
    // the current caller if no image owns it.
    Trace::CallerScope caller(board_.trace(), owner.empty() ? board_.trace().caller() : owner);
    CallImageCode(record->notify, static_cast<EFI_EVENT>(record), record->context);
  }
  tpl_ = old;
}

// The smallest due time among armed, open events, or nullopt when there is none.
std::optional<uint64_t> Firmware::EarliestTimerDuePs() const {
  std::optional<uint64_t> next;
  for (const auto& e : events_) {
    if (e->armed && !e->closed && (!next || e->due_ps < *next)) next = e->due_ps;
  }
  return next;
}

// Each pass picks the due event with the highest level above tpl_, breaking ties by the earliest
// due time. It stops when nothing qualifies, so one call can run several notifications in turn.
void Firmware::DispatchTimers() {
  for (;;) {
    const std::optional<uint64_t> next = NextTimerDuePs();
    if (!next || *next > board_.clock().NowPs()) return;  // nothing due yet
    EventRecord* due = nullptr;
    for (auto& e : events_) {
      // An event at or below the current level waits until RestoreTpl lowers tpl_.
      if (!e->armed || e->closed || e->due_ps > board_.clock().NowPs() || e->tpl <= tpl_) continue;
      if (due == nullptr || e->tpl > due->tpl || (e->tpl == due->tpl && e->due_ps < due->due_ps)) due = e.get();
    }
    if (due == nullptr) return;
    // Re-arm before notifying, so the notification may close or re-set its own timer.
    if (due->periodic) {
      // A timer that missed several periods is rescheduled from now rather than fired for each
      // one. With period 10, due 100 and now 135: due becomes 110, which is not later than 135, so
      // it is set to 145.
      due->due_ps += due->period_ps;
      if (due->due_ps <= board_.clock().NowPs()) due->due_ps = board_.clock().NowPs() + due->period_ps;
    } else {
      // A relative timer fires once and is then disarmed.
      due->armed = false;
    }
    next_timer_due_.reset();
    board_.trace().Emit("timer", {{"action", "notify"}});
    // A timer without EVT_NOTIFY_SIGNAL is only re-armed or disarmed and traced.
    if (due->notify != nullptr && (due->type & EVT_NOTIFY_SIGNAL)) RunNotify(due);
  }
}

// Runs notifications regardless of tpl_. group_name, when given, replaces the traced group name.
void Firmware::SignalEventGroup(const EFI_GUID& group, const char* group_name) {
  board_.trace().Emit("event_group", {{"group", group_name ? std::string(group_name) : GroupName(group)},
                                      {"action", "signal"}});
  // The index loop stays valid if a notify creates events and events_ grows. Events appended
  // during the loop are visited too.
  for (size_t i = 0; i < events_.size(); ++i) {
    EventRecord* e = events_[i].get();
    if (e->closed || !e->group || std::memcmp(&*e->group, &group, sizeof(EFI_GUID)) != 0) continue;
    if (e->notify != nullptr && (e->type & EVT_NOTIFY_SIGNAL)) RunNotify(e);
  }
}

// Advances the board clock by microseconds * kPsPerUs picoseconds; 1000 us moves it by 1000 *
// kPsPerUs.
EFI_STATUS Firmware::Stall(UINTN microseconds) {
  board_.trace().Emit("stall", {{"us", microseconds}});
  // The picture drawn before a stall is what the user sees during it.
  board_.CaptureScreenIfChanged();
  board_.AdvanceTo(board_.clock().NowPs() + static_cast<uint64_t>(microseconds) * kPsPerUs);
  return EFI_SUCCESS;
}

}  // namespace vboard
