// The SHA-256 that names the bytes an image ran from: the standard's test
// messages (one block, two blocks where the length spills over), and a file
// rewritten with other bytes of the same size and modification time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vboard/executor/sha256.h"

namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(ImageHash, MatchesTheStandardTestMessages) {
  struct Case {
    std::string message;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const Case& c : cases) EXPECT_EQ(vboard::Sha256Hex(Bytes(c.message)), c.hex) << c.message.size() << " bytes";
}

TEST(ImageHash, FollowsTheFileThroughARewriteThatKeepsSizeAndModificationTime) {
  const std::string path = testing::TempDir() + "/image-hash-" + std::to_string(getpid()) + ".efi";
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ(vboard::Sha256OfFile(path), vboard::Sha256Hex(Bytes("abc")));
  const auto modified = std::filesystem::last_write_time(path);
  std::ofstream(path, std::ios::binary) << "abd";
  std::filesystem::last_write_time(path, modified);
  EXPECT_EQ(vboard::Sha256OfFile(path), vboard::Sha256Hex(Bytes("abd")));
  std::filesystem::remove(path);
  EXPECT_THROW(vboard::Sha256OfFile(path), std::runtime_error);
}

}  // namespace
