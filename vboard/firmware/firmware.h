// The simulated UEFI firmware: a real EFI_SYSTEM_TABLE whose services are
// this model's functions, so driver code calls firmware exactly as on a
// board. Pool with tracking and failure injection, events with task
// priority levels and timers on the simulated clock, a handle and protocol
// database, configuration table, variables, HOB list, text console,
// graphics output, ResetSystem, ConvertPointer and event groups.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi_protocols.h"
#include "vboard/firmware/service_faults.h"
#include "vboard/scenario/scenario.h"
#include "vboard/trace/trace.h"

namespace vboard {

class Board;
class I2cBusModel;
class PlatformProtocols;

struct HandleRecord {
  std::vector<std::pair<EFI_GUID, VOID*>> protocols;
  std::string image;  // the image whose handle this is; empty for other handles
};

struct EventRecord {
  UINT32 type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  VOID* context = nullptr;
  bool closed = false;
  bool armed = false;
  bool periodic = false;
  uint64_t period_ps = 0;
  uint64_t due_ps = 0;
  std::optional<EFI_GUID> group;
};

// Offset ConvertPointer adds when the firmware switches to virtual addresses.
constexpr uint64_t kVirtualAddressOffset = 0xFFFF800000000000ULL;

class Firmware {
 public:
  Firmware(Board& board, const FirmwareConfig& config);
  ~Firmware();

  EFI_SYSTEM_TABLE* SystemTable() { return &system_table_; }

  // --- handles and protocols
  EFI_HANDLE CreateHandle();
  void InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, VOID* interface);
  bool IsHandle(EFI_HANDLE handle) const;
  // Marks handle as the image handle of the named image (trace and lookups).
  void NameImageHandle(EFI_HANDLE handle, const std::string& image);
  // The image whose handle this is; empty for any other handle.
  std::string ImageName(EFI_HANDLE handle) const;
  // Handles carrying the protocol, in the order they were created, as
  // LocateHandleBuffer finds them (without its pool buffer).
  std::vector<EFI_HANDLE> HandlesWithProtocol(const EFI_GUID& guid) const;
  // Firmware-owned memory that lives as long as the board (protocol interfaces, paths).
  uint8_t* KeepBytes(size_t size);

  // --- configuration table
  void SetConfigurationTable(const EFI_GUID& guid, VOID* table);

  // --- time
  // When the earliest armed timer is due, if any.
  std::optional<uint64_t> NextTimerDuePs() const {
    if (!next_timer_due_) next_timer_due_ = EarliestTimerDuePs();
    return *next_timer_due_;
  }
  void DispatchTimers();
  EFI_TPL CurrentTpl() const { return tpl_; }
  // Signals every event of a group at its TPL.
  void SignalEventGroup(const EFI_GUID& group, const char* group_name);

  // --- pool accounting
  size_t PoolAllocations() const { return pool_allocations_; }
  size_t InvalidFrees() const { return invalid_frees_; }
  // Blocks still allocated that no configuration table holds.
  size_t LeakedAllocations() const;

  // --- service faults
  // Counts one call of service by an image; the status the scenario makes it
  // fail with (traced as a "fault" event), if any.
  std::optional<EFI_STATUS> InjectedFault(Service service);
  uint64_t ServiceCalls(Service service) const { return service_faults_.Calls(service); }

  // --- console and screen
  const std::string& ConsoleTranscript() const { return transcript_; }
  // A line of the board's own (an image fault) in the console transcript.
  void AppendConsoleNote(const std::string& text) { transcript_ += text; }
  bool HasGop() const { return gop_ != nullptr; }
  const std::vector<uint32_t>& Framebuffer() const { return framebuffer_; }  // 0x00RRGGBB
  uint32_t ScreenWidth() const { return gop_info_.HorizontalResolution; }
  uint32_t ScreenHeight() const { return gop_info_.VerticalResolution; }
  bool TakeScreenChanged();
  uint32_t CursorColumn() const { return static_cast<uint32_t>(text_mode_.CursorColumn); }
  uint32_t CursorRow() const { return static_cast<uint32_t>(text_mode_.CursorRow); }
  bool CursorVisible() const { return text_mode_.CursorVisible != 0; }

  // Models of protocols other platform drivers publish (null when absent).
  I2cBusModel* i2c_bus_model() { return i2c_bus_model_.get(); }
  PlatformProtocols* platform_protocols() { return platform_protocols_.get(); }

  // --- service implementations; the EFIAPI entry points forward here
  EFI_TPL RaiseTpl(EFI_TPL new_tpl);
  void RestoreTpl(EFI_TPL old_tpl);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  EFI_STATUS FreePool(VOID* buffer);
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                         const EFI_GUID* group, EFI_EVENT* event);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_100ns);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface);
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, VOID* table);
  EFI_STATUS Stall(UINTN microseconds);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface, UINT32 attributes);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* guid, VOID** interface);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* guid, VOID* interface);
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data);
  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const VOID* data);
  [[noreturn]] void ResetSystem(EFI_RESET_TYPE type);
  EFI_STATUS ConvertPointer(UINTN disposition, VOID** address);

  EFI_STATUS OutputString(const CHAR16* text);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN column, UINTN row);
  EFI_STATUS EnableCursor(BOOLEAN visible);
  EFI_STATUS QueryTextMode(UINTN mode, UINTN* columns, UINTN* rows);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy,
                 UINTN dx, UINTN dy, UINTN width, UINTN height, UINTN delta);

 private:
  void BuildTables();
  void BuildConsole();
  void BuildHobList();
  EventRecord* FindEvent(EFI_EVENT event);
  Json ContextName(const VOID* context) const;
  void RunNotify(EventRecord* record);
  void SyncConfigurationTable();
  // Defined with the models they build (i2c_bus_model.cpp, platform_protocols.cpp).
  void InstallI2cBusProtocols();
  void InstallPlatformProtocols();

  Board& board_;
  FirmwareConfig config_;

  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  std::vector<EFI_CONFIGURATION_TABLE> config_tables_;

  EFI_TPL tpl_ = TPL_APPLICATION;

  ServiceFaults service_faults_;

  std::map<VOID*, size_t> pool_;
  size_t pool_allocations_ = 0;
  size_t invalid_frees_ = 0;

  std::deque<std::unique_ptr<HandleRecord>> handles_;
  std::deque<std::unique_ptr<EventRecord>> events_;
  // NextTimerDuePs as last worked out; the board asks on every step of time,
  // timers change seldom. Forgotten whenever a timer is set, fires or closes.
  mutable std::optional<std::optional<uint64_t>> next_timer_due_;
  std::optional<uint64_t> EarliestTimerDuePs() const;
  std::deque<std::unique_ptr<uint8_t[]>> kept_;

  struct Variable {
    EFI_GUID guid;
    std::u16string name;
    std::vector<uint8_t> data;
  };
  std::vector<Variable> variables_;

  std::vector<uint8_t> hob_list_;
  uint64_t tsc_table_value_ = 0;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL text_out_{};
  SIMPLE_TEXT_OUTPUT_MODE text_mode_{};
  EFI_HANDLE console_out_handle_ = nullptr;
  std::string transcript_;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_ = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop_protocol_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE gop_mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gop_info_{};
  std::vector<uint32_t> framebuffer_;
  bool screen_changed_ = false;

  std::unique_ptr<I2cBusModel> i2c_bus_model_;
  std::unique_ptr<PlatformProtocols> platform_protocols_;
};

}  // namespace vboard
