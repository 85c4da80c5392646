// The shell's contract: revision rule, every start-up step runs in order
// whatever the others return, tear-down only after a failed work.
#include <gtest/gtest.h>

#include <string>

#include "shell/image_config.h"

namespace {

std::string gCalls;

EFI_STATUS StepA(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gCalls += "A";
  return EFI_NOT_FOUND;
}
EFI_STATUS StepB(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gCalls += "B";
  return EFI_SUCCESS;
}
EFI_STATUS WorkOk(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gCalls += "W";
  return EFI_SUCCESS;
}
EFI_STATUS WorkFails(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gCalls += "W";
  return EFI_DEVICE_ERROR;
}
EFI_STATUS Teardown(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gCalls += "T";
  return EFI_SUCCESS;
}

constexpr ImageStep kSteps[] = {StepA, StepB, StepA};
constexpr ImageStep kTeardown[] = {Teardown};

EFI_SYSTEM_TABLE TableWithRevision(UINT32 revision) {
  EFI_SYSTEM_TABLE st{};
  st.Hdr.Revision = revision;
  return st;
}

TEST(DriverEntry, RevisionRuleAndStepOrder) {
  struct Case {
    UINT32 minimum;
    UINT32 revision;
    ImageStep work;
    EFI_STATUS expected_status;
    const char* expected_calls;
  };
  const Case cases[] = {
      {0x00020000, 0x0001000A, WorkOk, EFI_INCOMPATIBLE_VERSION, ""},  // too old: nothing runs
      {0x00020000, 0x00020000, WorkOk, EFI_SUCCESS, "ABAW"},           // exactly the minimum runs
      {0, 0, WorkOk, EFI_SUCCESS, "ABAW"},                             // no minimum: any revision
      {0, 0x00020046, WorkFails, EFI_DEVICE_ERROR, "ABAWT"},           // failed work: tear-down
  };
  for (const Case& c : cases) {
    gCalls.clear();
    const ImageConfig config = {c.minimum, kSteps, 3, c.work, kTeardown, 1};
    EFI_SYSTEM_TABLE st = TableWithRevision(c.revision);
    EXPECT_EQ(RunImage(config, nullptr, &st), c.expected_status) << std::hex << c.revision;
    EXPECT_EQ(gCalls, c.expected_calls) << std::hex << c.revision;
  }
}

}  // namespace
