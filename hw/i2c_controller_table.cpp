/*
 * Holds the per-controller table, which starts from the default windows, and the control word that
 * SetI2cBusSpeed later replaces.
 */
#include "hw/i2c_controller.h"

constinit I2cControllerRow I2cControllerTable[kI2cControllerCount] = {
    I2cControllerDefaultRow(0), I2cControllerDefaultRow(1), I2cControllerDefaultRow(2),
    I2cControllerDefaultRow(3), I2cControllerDefaultRow(4), I2cControllerDefaultRow(5),
    I2cControllerDefaultRow(6),
};

constinit UINT16 I2cControlWord = kI2cControlWordAtLoad;
