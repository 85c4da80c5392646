/*
 * Exports the image's selected PMIC table under a C name the board looks up.
 */
#include "vboard/host_backend/pmic_table_export.h"

#include "pmic/pmic_select.h"

extern "C" __attribute__((visibility("default"))) const PmicOperations* VboardSelectedPmicOperations() {
  return ActivePmicOperations;
}
