/*
 * Builds the one-line account of the I2C register accesses a named image made itself, from the
 * run's trace events. SummarizeI2cAccesses walks the events in order and counts an access only
 * between that image's image_start and the next image_start or image_return. It groups consecutive
 * accesses that share a direction and device under one head, and Item formats each access in the
 * group.
 */
#include "vboard/run/i2c_summary.h"

#include "vboard/trace/trace_names.h"

namespace vboard {
namespace {

// An access with no register is shown as "address". A refused access ends with " no ack" and no
// data. Otherwise each data byte follows " =" in hex.
std::string Item(const Json& access) {
  std::string item = access["register"].is_null()
                         ? std::string("address")
                         : I2cRegisterLabel(access["controller"], access["address"], access["register"]);
  if (!access["ack"].get<bool>()) return item + " no ack";
  const Json& data = access["data"];
  if (data.empty()) return item;
  item += " =";
  for (const auto& byte : data) item += " " + HexByte(byte.get<uint32_t>());
  return item;
}

}  // namespace

std::string SummarizeI2cAccesses(const std::vector<Json>& events, const std::string& image) {
  std::string out;
  std::string group;
  bool inside = false;
  for (const auto& event : events) {
    if (event["kind"] == "image_start") {
      // Another image's start also closes the span, so accesses are kept only while the named
      // image is the one most recently started.
      inside = event["image"] == image;
      continue;
    }
    // What follows the return (PMIC calls of the scenario) is not the image's own doing.
    if (event["kind"] == "image_return") inside = false;
    if (!inside || event["kind"] != "i2c") continue;
    const std::string head = std::string(event["op"] == "read" ? "read " : "wrote ") +
                             I2cDeviceLabel(event["controller"], event["address"]);
    // Only adjacent accesses share a head. Two reads of 2/7 in a row give "read 2/7 reg A, reg B".
    // If a write to another device comes between them, the second read of 2/7 opens a new "; read
    // 2/7 ..." group.
    if (head != group) {
      out += (out.empty() ? "" : "; ") + head + " ";
      group = head;
    } else {
      out += ", ";
    }
    out += Item(event);
  }
  // The image's name is added only when there is something to show, so an image with no accesses
  // gives an empty string.
  return out.empty() ? out : image + ": " + out;
}

}  // namespace vboard
