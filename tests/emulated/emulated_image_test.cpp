// What the emulated processor does with images it cannot run: refuses at
// load the instructions the board cannot honour, naming them and their
// offsets; ends a run whose image faults with outcome image fault, naming
// the image, the offset, the function and the last trace events.
#include <gtest/gtest.h>

#include "vboard/executor/code_check.h"
#include "vboard/executor/emulated_executor.h"
#include "vboard/executor/linker_map.h"
#include "vboard/firmware/firmware.h"
#include "vboard/run/session.h"

namespace {

TEST(CodeCheck, RefusesWhatTheBoardCannotHonourAndFindsWhatItAnswers) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* refused;  // reason, or null when the code may run
  };
  const Case cases[] = {
      {{0x0f, 0x30}, "privileged instruction"},                                   // wrmsr
      {{0xfa}, "privileged instruction"},                                         // cli
      {{0xf4}, "privileged instruction"},                                         // hlt
      {{0xcd, 0x10}, "software interrupt"},                                       // int 0x10
      {{0x0f, 0x05}, "system call or cpuid"},                                     // syscall
      {{0x0f, 0xa2}, "system call or cpuid"},                                     // cpuid
      {{0x0f, 0x28, 0x01}, "vector registers"},                                   // movaps xmm0, [rcx]
      {{0x66, 0x0f, 0x6e, 0xc0}, "vector registers"},                             // movd xmm0, eax
      {{0xd9, 0x01}, "x87 registers"},                                            // fld dword ptr [rcx]
      {{0x8b, 0x04, 0x25, 0x00, 0x30, 0xd0, 0xfe}, "absolute address in the chip's windows"},  // mov eax, [0xfed03000]
      {{0x06}, "unknown instruction"},                                            // push es: not in 64-bit mode
      {{0x8b, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, nullptr},  // an absolute address below the windows
      {{0x0f, 0x31}, nullptr},                                // rdtsc
      {{0xf3, 0x90}, nullptr},                                // pause
      {{0xec}, nullptr},                                      // in al, dx
      {{0xef}, nullptr},                                      // out dx, eax
      {{0xcc}, nullptr},                                      // int3, the linker's padding
      {{0x8b, 0x01}, nullptr},                                // mov eax, [rcx]
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code = {0x90};  // the case's instruction at offset 0x1001
    code.insert(code.end(), c.bytes.begin(), c.bytes.end());
    vboard::CodeFacts facts;
    const auto refused = vboard::CheckCode(code, 0x1000, &facts);
    if (c.refused == nullptr) {
      EXPECT_TRUE(refused.empty()) << refused.front().text;
      continue;
    }
    ASSERT_FALSE(refused.empty()) << c.refused;
    EXPECT_EQ(refused.front().offset, 0x1001u) << c.refused;
    EXPECT_EQ(refused.front().reason, c.refused);
  }
  vboard::CodeFacts facts;
  const std::vector<uint8_t> code = {0x0f, 0x31, 0xf3, 0x90, 0x0f, 0x31};
  EXPECT_TRUE(vboard::CheckCode(code, 0x200, &facts).empty());
  EXPECT_EQ(facts.tsc_reads, (std::vector<uint64_t>{0x200, 0x204}));
  EXPECT_EQ(facts.pauses, (std::vector<uint64_t>{0x202}));
}

TEST(LinkerMap, NamesTheFunctionHoldingAnOffset) {
  const vboard::LinkerMap map = vboard::LinkerMap::Read(std::string(EFI_OUTPUT_DIR) + "/ChargerSetup.map");
  ASSERT_GT(map.size(), 10u);
  EXPECT_EQ(vboard::ReadableSymbol("?ConfigureChargerWork@@YA_KPEAXPEAUEFI_SYSTEM_TABLE@@@Z"), "ConfigureChargerWork");
  EXPECT_EQ(vboard::ReadableSymbol("?LoadedAsRuntimeCode@?A0x2E9E684D@@YAEPEAX@Z"), "LoadedAsRuntimeCode");
  EXPECT_EQ(vboard::ReadableSymbol("?Read@Bus@hw@@QEAAXXZ"), "hw::Bus::Read");
  EXPECT_EQ(vboard::ReadableSymbol("memset"), "memset");
}

TEST(EmulatedImage, AnInstructionTheBoardCannotHonourIsRefusedAtLoad) {
  const std::string file = std::string(VBOARD_TEST_EFI_DIR) + "/RefusedInstruction.efi";
  try {
    const vboard::Scenario scenario = vboard::ParseScenarioText(
        R"({"images": [{"name": "ChargerSetup", "build": "efi", "file": ")" + file + R"("}], "pmic_calls": []})");
    vboard::Session session(scenario);
    session.Run();
    FAIL() << "the image was run";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("RefusedInstruction.efi"), std::string::npos) << what;
    EXPECT_NE(what.find("offset 0x"), std::string::npos) << what;
    EXPECT_NE(what.find("cli (privileged instruction)"), std::string::npos) << what;
    EXPECT_NE(what.find("RefusedInstructionEntry"), std::string::npos) << what;
  }
}

TEST(EmulatedImage, AFaultEndsTheRunNamingImageOffsetFunctionAndLastEvents) {
  struct Case {
    const char* file;
    const char* function;
    const char* what;
  };
  const Case cases[] = {
      {"WildPointer.efi", "ReadThroughWildPointer", "read of unmapped memory at 0x7000000000"},
      {"StackOverrun.efi", "RecurseDeep", "stack overrun"},
  };
  for (const Case& c : cases) {
    const std::string file = std::string(VBOARD_TEST_EFI_DIR) + "/" + c.file;
    const vboard::Scenario scenario = vboard::ParseScenarioText(
        R"({"images": ["BatteryGate", {"name": "ChargerSetup", "build": "efi", "file": ")" + file +
        R"("}], "pmic_calls": ["Initialize"]})");
    vboard::Session session(scenario);
    const vboard::RunResult result = session.Run();
    EXPECT_EQ(result.outcome, vboard::Outcome::ImageFault) << c.file;
    ASSERT_EQ(result.images.size(), 2u) << c.file;
    EXPECT_FALSE(result.images[1].returned);
    const vboard::Json summary = result.Summary();
    EXPECT_EQ(summary["outcome"], "image fault");
    ASSERT_TRUE(summary.contains("image_fault")) << summary.dump(2);
    const vboard::Json& fault = summary["image_fault"];
    EXPECT_EQ(fault["image"], "ChargerSetup");
    EXPECT_NE(fault["function"].get<std::string>().find(c.function), std::string::npos) << fault.dump();
    EXPECT_NE(fault["what"].get<std::string>().find(c.what), std::string::npos) << fault.dump();
    EXPECT_EQ(fault["offset"].get<std::string>().rfind("0x", 0), 0u);
    // The last events: the image's start is among them.
    ASSERT_FALSE(fault["last_events"].empty());
    EXPECT_EQ(fault["last_events"].back()["kind"], "image_start") << fault.dump();
    EXPECT_NE(result.outcome_reason.find(c.function), std::string::npos) << result.outcome_reason;
    const std::string console = session.board().firmware().ConsoleTranscript();
    EXPECT_NE(console.find("image fault: ChargerSetup at offset " + fault["offset"].get<std::string>()),
              std::string::npos) << console;
    EXPECT_NE(console.find("image_start"), std::string::npos) << console;
    // The PMIC calls after the images never ran: the run ended at the fault.
    EXPECT_TRUE(result.pmic_calls.empty());
  }
}

TEST(EmulatedImage, TheLinkedEmulatorIsTheTestedOne) {
  EXPECT_EQ(vboard::CheckEmulatorVersions(), "") << vboard::EmulatorVersions();
}

}  // namespace
