#include "fuzz/device_path_builder.h"

#include "efi/efi_protocols.h"

namespace {

void PutLength(std::vector<uint8_t>& path, size_t at, size_t length) {
  path[at + 2] = static_cast<uint8_t>(length);
  path[at + 3] = static_cast<uint8_t>(length >> 8);
}

// A string for an Expanded ACPI node: empty, the wanted name, a near miss,
// or bytes from the input; with or without its NUL.
std::string PickString(FuzzInput& in, const std::string& wanted, bool* terminated) {
  const uint8_t kind = in.Byte();
  *terminated = (kind & 0x80) == 0;
  switch (kind & 0x7) {
    case 0: return "";
    case 1: case 2: return wanted;
    case 3: return wanted + "\\400K";
    case 4: return wanted.substr(0, wanted.size() - 1);
    default: {
      size_t got = 0;
      const uint8_t* p = in.Take(in.Byte() % 24, &got);
      return std::string(reinterpret_cast<const char*>(p), got);
    }
  }
}

}  // namespace

BuiltDevicePath BuildDevicePath(FuzzInput& in, const std::string& wanted_name) {
  BuiltDevicePath built;
  std::vector<uint8_t>& path = built.bytes;
  // False once the path holds something the matcher must refuse, or a raw
  // node whose verdict only the matcher's other properties can check.
  bool well_formed = true;
  bool last_names_bus = false;
  const size_t nodes = in.Byte() % 6;
  for (size_t n = 0; n < nodes && well_formed; ++n) {
    const size_t at = path.size();
    if (in.Byte() & 1) {
      // Expanded ACPI: header, HID, UID, CID, then HIDSTR, UIDSTR, CIDSTR.
      path.insert(path.end(), {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, 0, 0});
      const uint8_t cid_kind = in.Byte();
      const uint32_t cid = cid_kind < 200 ? 0 : in.Dword();
      for (uint32_t field : {in.Dword(), in.Dword(), cid}) {
        for (int b = 0; b < 4; ++b) path.push_back(static_cast<uint8_t>(field >> (8 * b)));
      }
      bool all_terminated = true;
      std::string cid_string;
      for (int s = 0; s < 3; ++s) {
        bool terminated = true;
        const std::string text = PickString(in, wanted_name, &terminated);
        path.insert(path.end(), text.begin(), text.end());
        if (terminated) path.push_back(0);
        // An embedded NUL moves the strings after it: no plain verdict then.
        all_terminated = all_terminated && terminated && text.find('\0') == std::string::npos;
        if (s == 2) cid_string = text;
      }
      // Sometimes cut the node short, through its strings or even its CID.
      size_t length = path.size() - at;
      const uint8_t cut = in.Byte();
      if (cut >= 224) {
        length = 4 + cut % (length - 4 + 1);
        path.resize(at + length);
      }
      PutLength(path, at, length);
      last_names_bus = cut < 224 && all_terminated && cid == 0 && cid_string == wanted_name;
    } else {
      const uint8_t type = in.Byte();
      const uint8_t subtype = in.Byte();
      const uint16_t claimed = in.Word();
      if (type == END_DEVICE_PATH_TYPE && subtype == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        // An early end: the path ends here, whatever follows.
        path.insert(path.end(), {type, subtype, 4, 0});
        built.names_bus = well_formed && last_names_bus;
        return built;
      }
      path.insert(path.end(), {type, subtype, 0, 0});
      if (claimed < 4) {
        PutLength(path, at, claimed);
        well_formed = false;
        break;
      }
      const size_t body = (claimed - 4u) % 64u;
      size_t got = 0;
      const uint8_t* p = in.Take(body, &got);
      path.insert(path.end(), p, p + got);
      PutLength(path, at, 4 + got);
      // A raw node may happen to look like an Expanded ACPI node; the
      // matcher's answer for it is checked by its other properties.
      last_names_bus = false;
      if (type == ACPI_DEVICE_PATH && subtype == ACPI_EXTENDED_DP) well_formed = false;
    }
  }
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  built.names_bus = well_formed && last_names_bus;
  return built;
}
