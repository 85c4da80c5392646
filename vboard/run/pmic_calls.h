// The scenario's pmic_calls (vboard/scenario/pmic_call_list.h), called
// through the PMIC table an image published, after all images returned. The
// table is found as other firmware finds it: through the PMIC protocol in
// the simulated firmware's protocol database. Each call is traced as one
// pmic_call event after the bus events it caused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pmic/pmic_protocol.h"
#include "vboard/scenario/pmic_call_list.h"
#include "vboard/trace/trace.h"

namespace vboard {

class Board;
class Firmware;

// An installed PMIC protocol instance and the image whose handle carries it.
struct PmicProtocolInstance {
  const PmicProtocol* protocol = nullptr;
  std::string image;
};

// The instance on the named image's handle (the last such image when it was
// loaded more than once), or, for an empty name, the one of the last image
// that installed one. protocol is null when there is none, or when it is
// of a revision before kPmicProtocolRevision.
PmicProtocolInstance LocatePmicProtocol(Firmware& firmware, const std::string& image);

// Calls each operation through the instance LocatePmicProtocol finds for it
// and traces it. No instance or a null slot is traced, not called. Returns
// the trace events, in order. A board halt (a platform reset by a
// primitive) propagates.
std::vector<Json> RunPmicCalls(Board& board, const std::vector<PmicCall>& calls);

}  // namespace vboard
