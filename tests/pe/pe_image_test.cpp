// The built images are genuine PE32+ UEFI drivers: the right machine,
// magic and subsystem, relocatable, importing nothing, entered at the
// shell's entry, and carrying no C runtime or global constructors. Release
// images stay within their size budgets with every PMIC table kept.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "efi/pe_coff.h"
#include "tools/pe_image_facts.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  else ADD_FAILURE() << "read past the end at " << offset;
  return value;
}

struct PeImage {
  CoffFileHeader coff{};
  Pe32PlusOptionalHeader optional{};
  std::vector<CoffSectionHeader> sections;
};

PeImage ParsePe(const std::vector<uint8_t>& bytes) {
  PeImage image;
  EXPECT_EQ(At<uint16_t>(bytes, 0), kDosSignature);
  const uint32_t pe_offset = At<uint32_t>(bytes, 0x3C);
  EXPECT_EQ(At<uint32_t>(bytes, pe_offset), kPeSignature);
  image.coff = At<CoffFileHeader>(bytes, pe_offset + 4);
  image.optional = At<Pe32PlusOptionalHeader>(bytes, pe_offset + 4 + sizeof(CoffFileHeader));
  const size_t table = pe_offset + 4 + sizeof(CoffFileHeader) + image.coff.SizeOfOptionalHeader;
  for (uint16_t i = 0; i < image.coff.NumberOfSections; ++i) {
    image.sections.push_back(At<CoffSectionHeader>(bytes, table + i * sizeof(CoffSectionHeader)));
  }
  return image;
}

// RVA of a public symbol, from the linker's map file.
uint64_t SymbolRva(const std::string& map_path, const std::string& symbol, uint64_t image_base) {
  std::ifstream in(map_path);
  std::string line;
  const std::regex pattern("^\\s*[0-9a-f]{4}:[0-9a-f]{8}\\s+" + symbol + "\\s+([0-9a-f]{16})\\s");
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, pattern)) return std::stoull(match[1], nullptr, 16) - image_base;
  }
  return 0;
}

std::string SectionName(const CoffSectionHeader& s) { return std::string(s.Name, strnlen(s.Name, 8)); }

struct ImageCase {
  const char* name;
  uint16_t subsystem;
  size_t budget_bytes;
};

// Non-null slots of the five PMIC operation tables: each holds a function
// pointer, and each such pointer needs a base relocation. Fewer relocations
// than this means the linker dropped tables that callers reach through the
// PMIC protocol.
constexpr size_t kPmicTableRelocations = 175;

class PeImageTest : public testing::TestWithParam<ImageCase> {};

TEST_P(PeImageTest, IsAGenuineRelocatableUefiDriver) {
  const ImageCase c = GetParam();
  const std::string base = std::string(EFI_OUTPUT_DIR) + "/" + c.name;
  const std::vector<uint8_t> bytes = ReadFile(base + ".efi");
  ASSERT_GT(bytes.size(), 512u);
  const PeImage image = ParsePe(bytes);
  EXPECT_EQ(image.coff.Machine, kMachineX64);
  EXPECT_EQ(image.optional.Magic, kPe32PlusMagic);
  EXPECT_EQ(image.optional.Subsystem, c.subsystem);
  EXPECT_EQ(image.optional.SectionAlignment, 0x1000u);
  ASSERT_GE(image.optional.NumberOfRvaAndSizes, 10u);
  EXPECT_EQ(image.optional.DataDirectory[kDirImport].Size, 0u) << "imports something";
  EXPECT_EQ(image.optional.DataDirectory[kDirIat].Size, 0u);
  EXPECT_EQ(image.optional.DataDirectory[kDirTls].Size, 0u);
  EXPECT_GT(image.optional.DataDirectory[kDirBaseReloc].Size, 0u) << "cannot be loaded anywhere";
  const uint64_t entry = SymbolRva(base + ".map", "EfiDriverEntry", image.optional.ImageBase);
  ASSERT_NE(entry, 0u) << "EfiDriverEntry not in the map";
  EXPECT_EQ(image.optional.AddressOfEntryPoint, entry);
  bool has_reloc = false;
  for (const auto& s : image.sections) {
    const std::string name = SectionName(s);
    has_reloc = has_reloc || name == ".reloc";
    EXPECT_NE(name, ".idata");
    EXPECT_EQ(name.rfind(".CRT", 0), std::string::npos) << "C runtime section " << name;
    EXPECT_NE(name, ".tls");
  }
  EXPECT_TRUE(has_reloc);
}

TEST_P(PeImageTest, ReleaseImageStaysWithinItsBudgetWithEveryPmicTable) {
  const ImageCase c = GetParam();
  if (!EFI_RELEASE_IMAGES) GTEST_SKIP() << "a Debug build's images have no budget";
  const auto facts = pe_facts::ReadPeImageFacts(std::string(EFI_OUTPUT_DIR) + "/" + c.name + ".efi");
  ASSERT_TRUE(facts.has_value());
  EXPECT_LE(facts->file_bytes, c.budget_bytes) << c.name << " is over its budget";
  EXPECT_GE(facts->base_relocations, kPmicTableRelocations) << c.name << ": PMIC tables dropped";
}

// The import library a DLL link leaves beside its image; these images are
// linked as executables and leave none.
TEST_P(PeImageTest, NoImportLibraryBesideTheImage) {
  const ImageCase c = GetParam();
  std::ifstream lib(std::string(EFI_OUTPUT_DIR) + "/" + c.name + ".lib");
  EXPECT_FALSE(lib.good());
}

// An LLVM bitcode object (a whole-program build) names its global
// constructors in the list "llvm.global_ctors" of its string table.
bool BitcodeHasGlobalConstructors(const std::vector<uint8_t>& bytes) {
  static const std::string kList = "llvm.global_ctors";
  return std::search(bytes.begin(), bytes.end(), kList.begin(), kList.end()) != bytes.end();
}

// No object of an image asks for a global constructor: a compiler emits
// one as an entry in a .CRT$XC* section of a COFF object, or in the
// constructor list of a bitcode object.
TEST_P(PeImageTest, NoObjectCarriesGlobalConstructors) {
  const ImageCase c = GetParam();
  // The build lists every object the image may be linked from: its own and
  // those in the archives of its driver modules.
  std::ifstream list(std::string(EFI_OUTPUT_DIR) + "/" + c.name + ".objects");
  ASSERT_TRUE(list.good()) << c.name;
  int objects = 0;
  for (std::string file; std::getline(list, file);) {
    if (file.empty()) continue;
    ++objects;
    const std::vector<uint8_t> bytes = ReadFile(file);
    ASSERT_GE(bytes.size(), sizeof(CoffFileHeader)) << file;
    if (bytes[0] == 'B' && bytes[1] == 'C' && bytes[2] == 0xC0 && bytes[3] == 0xDE) {
      EXPECT_FALSE(BitcodeHasGlobalConstructors(bytes)) << file;
      continue;
    }
    const CoffFileHeader coff = At<CoffFileHeader>(bytes, 0);
    ASSERT_EQ(coff.Machine, kMachineX64) << file;
    for (uint16_t i = 0; i < coff.NumberOfSections; ++i) {
      const auto s = At<CoffSectionHeader>(bytes, sizeof(CoffFileHeader) + coff.SizeOfOptionalHeader +
                                                      i * sizeof(CoffSectionHeader));
      const std::string name = SectionName(s);
      EXPECT_EQ(name.rfind(".CRT$XC", 0), std::string::npos) << file << " has " << name;
      EXPECT_NE(name, ".ctors") << file;
    }
  }
  EXPECT_GT(objects, 3);
}

// Firmware describes a runtime image to the operating system section by
// section (the memory-attributes table): code read-only, everything else
// non-executable. That needs every section on pages of its own, the headers
// within the first page, and no section both writable and executable.
TEST_P(PeImageTest, SectionsLieOnPagesOfTheirOwnWithoutWritableCode) {
  constexpr uint32_t kPage = 0x1000;
  constexpr uint32_t kScnContainsCode = 0x00000020;
  constexpr uint32_t kScnMemExecute = 0x20000000;
  constexpr uint32_t kScnMemWrite = 0x80000000;
  const ImageCase c = GetParam();
  const PeImage image = ParsePe(ReadFile(std::string(EFI_OUTPUT_DIR) + "/" + c.name + ".efi"));
  EXPECT_LE(image.optional.SizeOfHeaders, kPage);
  uint32_t free_from = kPage;  // first page no section has claimed yet
  int code_sections = 0;
  for (const auto& s : image.sections) {
    const std::string name = SectionName(s);
    EXPECT_EQ(s.VirtualAddress % kPage, 0u) << name << " does not start a page";
    EXPECT_GE(s.VirtualAddress, free_from) << name << " shares a page with the headers or the section before it";
    free_from = (s.VirtualAddress + s.VirtualSize + kPage - 1) / kPage * kPage;
    const bool executable = (s.Characteristics & (kScnMemExecute | kScnContainsCode)) != 0;
    EXPECT_FALSE(executable && (s.Characteristics & kScnMemWrite) != 0) << name << " is writable code";
    code_sections += executable ? 1 : 0;
  }
  EXPECT_GE(code_sections, 1);
  EXPECT_LE(free_from, image.optional.SizeOfImage);
}

INSTANTIATE_TEST_SUITE_P(Images, PeImageTest,
                         testing::Values(ImageCase{"BatteryGate", kSubsystemEfiBootServiceDriver,
                                                   BATTERY_GATE_BUDGET_BYTES},
                                         ImageCase{"ChargerSetup", kSubsystemEfiRuntimeDriver,
                                                   CHARGER_SETUP_BUDGET_BYTES}),
                         [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

}  // namespace
