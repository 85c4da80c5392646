// ChargerSetup's simulated load time on the virtual board against the wire
// time its four I2C transfers need at 400 kHz.
#pragma once

// Prints the load time with the TSC table present, the wire-time floor of
// the two register reads and two register writes, and their ratio; once with
// the bus semaphore in use (the default board) and once without.
void ReportChargerSetupLoadTime();
