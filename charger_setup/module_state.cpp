/*
 * Defines ChargerSetup's runtime-support state: zero at load, zeroed again by reset.
 */
#include "charger_setup/module_state.h"

constinit RuntimeSupportState gRuntimeSupport = {};

VOID ResetChargerSetupState() { gRuntimeSupport = {}; }
