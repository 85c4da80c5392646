# Driver sources of each image. The same lists feed the firmware build
# (PE32+ images) and the host build (shared objects for the virtual board,
# object libraries for unit tests).

set(COMMON_DRIVER_SOURCES
  shell/module_state.cpp
  shell/driver_entry.cpp
  shell/firmware_tables.cpp
  hw/module_state.cpp
  hw/register_rmw.cpp
  hw/time/time_base.cpp
  hw/soc_stepping.cpp
  hw/i2c/i2c_controller_base.cpp
  hw/i2c/i2c_controller_prepare.cpp
  hw/i2c/i2c_controller_enable.cpp
  hw/i2c/i2c_bus_speed.cpp
  hw/i2c/i2c_target.cpp
  hw/i2c/i2c_write_bytes.cpp
  hw/i2c/i2c_read_bytes.cpp
  hw/i2c/soc_i2c.cpp
  hw/message_bus/sideband_access.cpp
  hw/message_bus/bus_semaphore.cpp
  hw/message_bus/sideband_register_block.cpp
  hw/power/power_control.cpp
  hw/power/platform_reset.cpp
  pmic/module_state.cpp
  pmic/pmic_register_access.cpp
  pmic/pmic_bus_guard.cpp
  pmic/pmic_apply_init_table.cpp
  pmic/pmic_event_register.cpp
  pmic/pmic_set0.cpp
  pmic/pmic_set1.cpp
  pmic/pmic_set2.cpp
  pmic/pmic_set3.cpp
  pmic/pmic_set4.cpp
  pmic/pmic_select.cpp
  pmic/pmic_protocol.cpp
)

set(BATTERY_GATE_SOURCES
  ${COMMON_DRIVER_SOURCES}
  shell/pool.cpp
  battery_gate/check_battery_charge.cpp
  battery_gate/gate_setup.cpp
  battery_gate/battery_readings.cpp
  battery_gate/charge_wait.cpp
  battery_gate/charging_screen.cpp
  battery_gate/charging_picture.cpp
  battery_gate/fuel_gauge_read.cpp
  battery_gate/i2c_bus_open.cpp
  battery_gate/i2c_bus_name.cpp
  battery_gate/i2c_bus_device_path.cpp
  battery_gate/ascii_string.cpp
  print/format_text.cpp
  print/status_text.cpp
  print/console_print.cpp
  images/battery_gate/image_config.cpp
  images/battery_gate/pmic_board_settings.cpp
)

set(CHARGER_SETUP_SOURCES
  ${COMMON_DRIVER_SOURCES}
  charger_setup/module_state.cpp
  charger_setup/configure_charger.cpp
  charger_setup/runtime_support.cpp
  images/charger_setup/image_config.cpp
  images/charger_setup/pmic_board_settings.cpp
)

# Backends of the register primitives.
set(FIRMWARE_BACKEND_SOURCES
  platform/x64/register_access_x64.cpp
  platform/x64/compiler_support.cpp
)
set(HOST_BACKEND_SOURCES
  vboard/host_backend/register_access_host.cpp
)
