// The protocols this system calls: text output, graphics output, loaded
// image, device path and SMM base, with exactly the members it uses typed.
#pragma once

#include "efi/efi_system_table.h"

// --- Simple text output ---------------------------------------------------
struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  // A one-byte BOOLEAN after five INT32s, so the struct pads from 21 to 24 bytes.
  BOOLEAN CursorVisible;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  // Members follow the specification's protocol order, because callers reach each one by its
  // offset. OutputString takes a NUL-terminated UTF-16 string.
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI* OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  EFI_STATUS(EFIAPI* TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  EFI_STATUS(EFIAPI* QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns,
                                UINTN* Rows);
  EFI_STATUS(EFIAPI* SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);
  EFI_STATUS(EFIAPI* SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
  EFI_STATUS(EFIAPI* ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  EFI_STATUS(EFIAPI* SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI* EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);
  SIMPLE_TEXT_OUTPUT_MODE* Mode;
};

// --- Graphics output ------------------------------------------------------
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  // Read as one little-endian UINT32, a pixel in this byte order is 0x00RRGGBB.
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};

enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  // PixelBitMask takes its channel layout from PixelInformation. PixelBltOnly means the frame
  // buffer cannot be written directly, only through Blt.
  PixelBitMask = 2,
  PixelBltOnly = 3,
};

struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // Can exceed HorizontalResolution. For a 32-bit format, row y starts at FrameBufferBase + y *
  // PixelsPerScanLine * 4.
  UINT32 PixelsPerScanLine;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};

enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  // VideoFill paints the whole rectangle with BltBuffer[0]. BufferToVideo and VideoToBltBuffer
  // step through BltBuffer Delta bytes per row, or Width * 4 bytes when Delta is 0.
  EfiBltVideoFill = 0,
  EfiBltVideoToBltBuffer = 1,
  EfiBltBufferToVideo = 2,
  EfiBltVideoToVideo = 3,
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  // Untyped slots that keep Blt at offset 16 and Mode at offset 24.
  VOID* QueryMode;
  VOID* SetMode;
  EFI_STATUS(EFIAPI* Blt)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                          UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                          UINTN Delta);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};

// --- Device path ----------------------------------------------------------
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // A little-endian 16-bit node size, header included, held as two bytes so the 4-byte header
  // needs no alignment. The next node starts Length bytes on.
  UINT8 Length[2];
};

constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
constexpr UINT8 ACPI_DP = 0x01;
constexpr UINT8 ACPI_EXTENDED_DP = 0x02;
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// Expanded ACPI node: header, HID, UID, CID, then HIDSTR, UIDSTR and CIDSTR
// as NUL-terminated ASCII strings.
constexpr UINTN kExpandedAcpiHidOffset = 4;
// Offsets count from the node start. The header takes 4 bytes, then three UINT32 fields follow, so
// the strings begin at 4 + 3 * 4 = 16.
constexpr UINTN kExpandedAcpiUidOffset = 8;
constexpr UINTN kExpandedAcpiCidOffset = 12;
constexpr UINTN kExpandedAcpiStringsOffset = 16;

// --- Loaded image ---------------------------------------------------------
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  // After this UINT32, four padding bytes put LoadOptions at 56.
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  // Sits at offset 80. The runtime support compares it with EfiRuntimeServicesCode to decide
  // whether to create the address-change event and, later, whether to close it.
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI* Unload)(EFI_HANDLE ImageHandle);
};

// --- SMM base 2 -------------------------------------------------------------
struct EFI_SMM_BASE2_PROTOCOL {
  // InSmram receives TRUE when the call runs in SMM. The runtime support then asks GetSmstLocation
  // for the SMM system table instead of creating an event.
  EFI_STATUS(EFIAPI* InSmm)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
  EFI_STATUS(EFIAPI* GetSmstLocation)(const EFI_SMM_BASE2_PROTOCOL* This, VOID** Smst);
};
