// MatchI2cBusDevicePath on hand-built device paths, and the string helpers
// and bus name it relies on.
#include <gtest/gtest.h>

#include <cstring>

#include "battery_gate/ascii_string.h"
#include "battery_gate/i2c_bus_device_path.h"
#include "battery_gate/i2c_bus_name.h"
#include "efi/efi_guids.h"
#include "tests/support/driver_board.h"

namespace {

using testing_support::DriverBoard;

// A device path, node by node.
struct PathBuilder {
  std::vector<uint8_t> bytes;

  // Writes the 4-byte header (type, subtype, then the length low byte first), followed by the
  // body. The length field is taken as given and never computed from the body, so a test can build
  // nodes whose length disagrees with their bytes.
  PathBuilder& Node(uint8_t type, uint8_t subtype, uint16_t length, std::vector<uint8_t> body = {}) {
    bytes.push_back(type);
    bytes.push_back(subtype);
    bytes.push_back(static_cast<uint8_t>(length));
    bytes.push_back(static_cast<uint8_t>(length >> 8));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
  }
  // A 12-byte node: a 4-byte header and an 8-byte body. This is why a node following it sits at
  // offset 12 in the expected results.
  PathBuilder& AcpiRoot() { return Node(2, 1, 12, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}); }
  // A 6-byte node: the header and a 2-byte body.
  PathBuilder& Pci() { return Node(1, 1, 6, {0, 0x18}); }
  // An Expanded ACPI node: HID 0, UID 1, the CID and the three strings.
  PathBuilder& Expanded(uint32_t cid, const std::string& cidstr, const std::string& hidstr = "SOCI2C",
                        const std::string& uidstr = "0") {
    // HID 0 and UID 1 as little-endian 32-bit values, followed by the CID low byte first.
    std::vector<uint8_t> body = {0, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(cid >> (8 * i)));
    // The strings are written in the order HIDSTR, UIDSTR, CIDSTR, each with its NUL. With the
    // defaults and kBus0, the body is 12 + 7 + 2 + 12 = 33 bytes, so the node length is 37.
    for (const std::string* s : {&hidstr, &uidstr, &cidstr}) {
      body.insert(body.end(), s->begin(), s->end());
      body.push_back(0);
    }
    return Node(2, 2, static_cast<uint16_t>(4 + body.size()), body);
  }
  // The end-of-path node is only a header, 4 bytes long.
  PathBuilder& End() { return Node(0x7F, 0xFF, 4); }
};

class MatchTest : public ::testing::Test {
 protected:
  // A handle carrying the path, placed at the given misalignment in firmware memory.
  EFI_HANDLE HandleWithPath(const PathBuilder& path, size_t misalign = 0) {
    // The path is copied misalign bytes into the block, so misalign 1 puts every node, and each
    // multi-byte field in it, at an odd address.
    uint8_t* memory = board_.firmware().KeepBytes(path.bytes.size() + misalign);
    std::memcpy(memory + misalign, path.bytes.data(), path.bytes.size());
    EFI_HANDLE handle = board_.firmware().CreateHandle();
    board_.firmware().InstallProtocol(handle, kEfiDevicePathProtocolGuid, memory + misalign);
    return handle;
  }
  // Offset of the matched node within the handle's path, or -1 for no match.
  long Match(EFI_HANDLE handle, uint32_t cid, const char* name) {
    EFI_DEVICE_PATH_PROTOCOL* node = MatchI2cBusDevicePath(handle, cid, name);
    if (node == nullptr) return -1;
    // The offset is measured from the handle's own path pointer, so it counts bytes within the
    // path whatever the misalignment.
    return reinterpret_cast<uint8_t*>(node) - reinterpret_cast<uint8_t*>(GetHandleDevicePath(handle));
  }

  DriverBoard board_{R"({"images": ["BatteryGate"]})"};
};

// Eleven characters; the doubled backslash is one byte.
constexpr const char* kBus0 = "I2C00\\SFFFF";

// Each case expects either the offset of the Expanded node or no match.
TEST_F(MatchTest, CasesOfTheLastNodeBeforeTheEnd) {
  struct Case {
    std::string what;
    PathBuilder path;
    uint32_t cid;
    const char* name;
    long expected;  // offset of the matched node, -1: none
  };
  const Case cases[] = {
      {"controller 0's node", PathBuilder().AcpiRoot().Expanded(0, kBus0).End(), 0, kBus0, 12},
      {"node first in the path", PathBuilder().Expanded(0, kBus0).End(), 0, kBus0, 0},
      {"CID not 0 is skipped though CIDSTR is the name", PathBuilder().AcpiRoot().Expanded(0x5A, kBus0).End(), 0,
       kBus0, -1},
      {"CID asked for matches without its strings", PathBuilder().AcpiRoot().Expanded(0x5A, "other").End(), 0x5A,
       nullptr, 12},
      {"the 400 kHz name is another bus", PathBuilder().AcpiRoot().Expanded(0, "I2C00\\SFFFF\\400K").End(), 0, kBus0,
       -1},
      {"a shorter name is another bus", PathBuilder().AcpiRoot().Expanded(0, "I2C00\\SFFF").End(), 0, kBus0, -1},
      {"another controller", PathBuilder().AcpiRoot().Expanded(0, "I2C01\\SFFFF").End(), 0, kBus0, -1},
      {"HIDSTR and UIDSTR are skipped, not compared",
       PathBuilder().AcpiRoot().Expanded(0, kBus0, "I2C00\\SFFFF", "").End(), 0, kBus0, 12},
      {"a node shorter than its header before the end", PathBuilder().AcpiRoot().Node(1, 1, 3).Expanded(0, kBus0).End(),
       0, kBus0, -1},
      {"a zero-length node", PathBuilder().Node(1, 1, 0).Expanded(0, kBus0).End(), 0, kBus0, -1},
      {"the Expanded node is not the last", PathBuilder().Expanded(0, kBus0).Pci().End(), 0, kBus0, -1},
      {"a plain ACPI node last", PathBuilder().Pci().AcpiRoot().End(), 0, kBus0, -1},
      {"a path of only the end node", PathBuilder().End(), 0, kBus0, -1},
      {"no name to compare with", PathBuilder().AcpiRoot().Expanded(0, kBus0).End(), 0, nullptr, -1},
      {"a node too short for its CID", PathBuilder().AcpiRoot().Node(2, 2, 12, {0, 0, 0, 0, 0, 0, 0, 0}).End(), 0,
       kBus0, -1},
      // The node's length stops inside CIDSTR: "I2C00" and no NUL before the end node.
      {"strings running past the node's length",
       PathBuilder()
           .AcpiRoot()
           .Node(2, 2, 30, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'S', 'O', 'C', 'I', '2', 'C', 0, '0', 0, 'I', '2', 'C',
                            '0', '0'})
           .End(),
       0, kBus0, -1},
  };
  // Every case runs twice, aligned and at offset 1, and must give the same answer both times.
  for (const Case& c : cases) {
    EXPECT_EQ(Match(HandleWithPath(c.path), c.cid, c.name), c.expected) << c.what;
    EXPECT_EQ(Match(HandleWithPath(c.path, 1), c.cid, c.name), c.expected) << c.what << ", unaligned";
  }
}

TEST_F(MatchTest, HandleWithoutADevicePathNeverMatches) {
  // No device path protocol is installed on a fresh handle, so both the match and the path lookup
  // come back null.
  EXPECT_EQ(MatchI2cBusDevicePath(board_.firmware().CreateHandle(), 0, kBus0), nullptr);
  EXPECT_EQ(GetHandleDevicePath(board_.firmware().CreateHandle()), nullptr);
}

TEST(I2cBusName, ControllerDigitBetweenI2C0AndTheSpeedSuffix) {
  for (UINT8 controller = 0; controller <= 6; ++controller) {
    CHAR8 name[kI2cBusNameBufferSize];
    // Filling with 0x55 makes any byte written past the terminator show up.
    std::memset(name, 0x55, sizeof(name));
    BuildI2cBusName(controller, name);
    const std::string expected = "I2C0" + std::to_string(controller) + "\\SFFFF";
    EXPECT_EQ(std::string(name), expected);
    EXPECT_EQ(AsciiStringLength(name), 11u);
    // Eleven characters put the NUL at index 11, so index 12 must still hold the fill.
    EXPECT_EQ(name[12], 0x55);  // one NUL, nothing written after it
  }
}

TEST(AsciiString, CopyLengthAndCompare) {
  CHAR8 buffer[8];
  std::memset(buffer, 0x55, sizeof(buffer));
  EXPECT_EQ(CopyAsciiString(buffer, "abc"), buffer);
  EXPECT_EQ(std::memcmp(buffer, "abc\0", 4), 0);
  // The copy stops after the NUL, so the byte following it keeps the fill.
  EXPECT_EQ(buffer[4], 0x55);
  EXPECT_EQ(CopyAsciiString(buffer, ""), buffer);
  EXPECT_EQ(buffer[0], 0);
  // Copying the empty string writes only the NUL; the 'b' left by the earlier copy stays in place.
  EXPECT_EQ(buffer[1], 'b');

  EXPECT_EQ(AsciiStringLength(""), 0u);
  EXPECT_EQ(AsciiStringLength("I2C00\\SFFFF"), 11u);

  struct Case {
    const char* a;
    const char* b;
    INTN expected;
  };
  // Each expected value is the difference of the first pair of differing characters, with a NUL
  // counting as 0: "ab" against "abc" gives 0 - 'c'.
  const Case cases[] = {
      {"", "", 0},
      {"abc", "abc", 0},
      {"abc", "abd", 'c' - 'd'},
      {"abd", "abc", 1},
      {"ab", "abc", -'c'},   // stops at A's NUL
      {"abc", "ab", 'c'},
      {"a", "\x80", 'a' + 128},  // bytes compare as signed 8-bit values
      {"\xFF", "a", -1 - 'a'},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareAsciiStrings(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

}  // namespace
