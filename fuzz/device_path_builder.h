// Builds a device path from fuzz input: a few nodes, each either an
// Expanded ACPI node with strings (sometimes the wanted bus name, sometimes
// without its NUL) or a raw node of any type and length, then the end node.
// Node lengths always add up, except that a node claiming fewer than 4
// bytes ends the path there: the walk must refuse it before following it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fake_firmware.h"

struct BuiltDevicePath {
  std::vector<uint8_t> bytes;
  // True when the path is well formed and its last node before the end is
  // an Expanded ACPI node with CID 0 whose CIDSTR is the wanted name.
  bool names_bus = false;
};

BuiltDevicePath BuildDevicePath(FuzzInput& in, const std::string& wanted_name);
