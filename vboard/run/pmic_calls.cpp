/*
 * Calls the scenario's PMIC operations through the operation table of an installed PMIC protocol,
 * and traces each call. LocatePmicProtocol scans every handle that carries the protocol GUID and
 * keeps the last one that passes the name and revision checks. For each call, RunPmicCalls finds
 * the slot entry and locates an instance. It emits pmic_call_start, then either records why
 * nothing was called or invokes the slot and settles the bus. It then emits pmic_call with the
 * result and the elapsed simulated time. The returned list holds every pmic_call event as it was
 * recorded.
 */
#include "vboard/run/pmic_calls.h"

#include <cmath>

#include "efi/efi_guids.h"
#include "vboard/board/board.h"
#include "vboard/firmware/firmware.h"

namespace vboard {

PmicProtocolInstance LocatePmicProtocol(Firmware& firmware, const std::string& image) {
  PmicProtocolInstance found;
  // Images install their instance on their own handle while they run, and
  // their handles are made in load order: the last handle is the last image.
  for (EFI_HANDLE handle : firmware.HandlesWithProtocol(kPmicProtocolGuid)) {
    const std::string name = firmware.ImageName(handle);
    if (!image.empty() && name != image) continue;
    VOID* interface = nullptr;
    if (firmware.HandleProtocol(handle, &kPmicProtocolGuid, &interface) != EFI_SUCCESS) continue;
    const auto* protocol = static_cast<const PmicProtocol*>(interface);
    if (protocol == nullptr || protocol->Revision < kPmicProtocolRevision) continue;
    // Each match overwrites the last, so the latest handle in the scan wins.
    found = {protocol, name};
  }
  return found;
}

std::vector<Json> RunPmicCalls(Board& board, const std::vector<PmicCall>& calls) {
  std::vector<Json> events;
  // The event is copied back from the trace after Emit, so the returned list holds what the trace
  // recorded and not just the fields passed in.
  auto emit = [&](Json fields) {
    board.trace().Emit("pmic_call", fields);
    events.push_back(board.trace().Events().back());
  };
  for (const PmicCall& call : calls) {
    // While this scope lives, events are tagged with the caller "pmic_call <op>". PmicCallAccesses
    // counts the bus accesses that belong to a call by that prefix.
    Trace::CallerScope caller(board.trace(), "pmic_call " + call.op);
    const PmicSlotEntry& slot = *FindPmicSlot(call.op);
    Json fields = {{"op", call.op}};
    const PmicProtocolInstance instance = LocatePmicProtocol(board.firmware(), call.image);
    const PmicOperations* table = instance.protocol != nullptr ? instance.protocol->Operations : nullptr;
    if (table == nullptr) {
      // The start event is emitted even when nothing is called, so every pmic_call has a
      // pmic_call_start before it and the per-call access counters reset.
      board.trace().Emit("pmic_call_start", fields);
      fields["result"] = "no table selected";
      emit(fields);
      continue;
    }
    fields["image"] = instance.image;
    fields["set"] = table->Descriptor.SetNumber;
    if (!call.args.empty()) fields["args"] = call.args;
    // "count" appears for a slot that takes a table even when the table is empty, so a zero is
    // shown rather than left out.
    if (!call.table.empty() || slot.takes_table) fields["count"] = call.table.size();
    board.trace().Emit("pmic_call_start", fields);
    if (slot.is_null(*table)) {
      fields["result"] = "null slot";
      emit(fields);
      continue;
    }
    const double start_us = board.clock().NowUs();
    Json out = Json::object();
    try {
      fields["result"] = slot.invoke(*table, slot, call, &out);
      // The bus is settled before the clock is read again, so its settling time counts in "us".
      board.SettleI2c();
    } catch (const BoardHalt& halt) {
      fields["result"] = std::string("board stopped: ") + OutcomeName(halt.outcome);
      // Rounds to hundredths of a microsecond: 12.3456 becomes 1234.56, rounds to 1235, and gives
      // 12.35.
      fields["us"] = std::round((board.clock().NowUs() - start_us) * 100) / 100;
      emit(fields);
      // The halt is recorded as the call's result before it propagates, so the trace still pairs
      // the start with a pmic_call.
      throw;
    }
    if (!out.empty()) fields["out"] = out;
    fields["us"] = std::round((board.clock().NowUs() - start_us) * 100) / 100;
    emit(fields);
  }
  return events;
}

}  // namespace vboard
