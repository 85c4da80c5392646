#include "vboard/executor/image_file.h"

#include <fstream>
#include <stdexcept>

namespace vboard {

std::vector<uint8_t> ReadImageFile(const std::string& path) {
  // One read of the whole file: a host-build image is about 2 MB, and a byte
  // at a time through a stream iterator costs a sweep minutes.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read image " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error("cannot read image " + path);
  }
  return bytes;
}

}  // namespace vboard
