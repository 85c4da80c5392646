# Builds a PE32+ UEFI image from C++ with clang (Microsoft x64 target,
# freestanding) and lld-link, independent of the host compiler.
#
# The build type decides how lean the images are. Debug keeps every
# function of every object as compiled (-O2, no whole-program step), for
# stepping through with a debugger. Every other type (Release, MinSizeRel,
# RelWithDebInfo, the one scripts/test.sh builds, and none) builds the
# release images: optimised for size (-Oz), compiled as one program at link
# time (-flto), unreferenced and identical code and data folded away by the
# linker (/opt:ref /opt:icf). The size budgets and the OVMF cases apply to
# these.
#
# Sections start on 32-byte file offsets (/filealign:32), the file alignment
# UEFI's own build tools give their images, instead of the linker's default
# 512: each of the four sections and the headers would otherwise end in up
# to 511 bytes of padding. The loader places sections by their RVAs (page
# aligned, /align default 4096), so their memory layout is unchanged.
#
# Firmware code keeps to general-purpose registers (-mgeneral-regs-only):
# firmware that starts our images need not have enabled SSE or the x87. No
# switch becomes a table of offsets inside .text (-fno-jump-tables), so
# .text is code alone and the disassembly check reads no data as
# instructions.

find_program(EFI_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(EFI_RELEASE_IMAGES OFF)
  set(EFI_OPTIMIZE_FLAGS -O2)
  set(EFI_LINK_OPTIMIZE_FLAGS /opt:noref /opt:noicf)
else()
  set(EFI_RELEASE_IMAGES ON)
  set(EFI_OPTIMIZE_FLAGS -Oz -flto)
  set(EFI_LINK_OPTIMIZE_FLAGS /opt:ref /opt:icf)
endif()

set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows -std=c++20 ${EFI_OPTIMIZE_FLAGS}
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -mno-red-zone -fno-stack-protector -mno-stack-arg-probe -mgeneral-regs-only -fno-jump-tables
  -fno-asynchronous-unwind-tables
  -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wmissing-prototypes -Wold-style-cast -Werror
  -I${PROJECT_SOURCE_DIR})

# add_efi_image(NAME <name> SUBSYSTEM <efi_boot_service_driver|efi_runtime_driver|efi_application>
#               ENTRY <symbol> SOURCES <files...>)
#
# Writes <name>.efi and its linker map <name>.map into EFI_OUTPUT_DIR. The
# image is an executable whose base relocations are kept (/fixed:no), so
# firmware can load it anywhere; not a DLL, so the linker writes no import
# library. Objects go to efi_obj/<name>/: COFF objects in a Debug build,
# LLVM bitcode for the whole-program link otherwise.
function(add_efi_image)
  cmake_parse_arguments(EFI "" "NAME;SUBSYSTEM;ENTRY" "SOURCES;DEFINES" ${ARGN})
  set(objects)
  set(defines)
  set(object_dir ${CMAKE_CURRENT_BINARY_DIR}/efi_obj/${EFI_NAME})
  foreach(d ${EFI_DEFINES})
    list(APPEND defines -D${d})
  endforeach()
  foreach(src ${EFI_SOURCES})
    string(REPLACE "/" "_" stem ${src})
    set(obj ${object_dir}/${stem}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${EFI_CLANGXX} ${EFI_CXX_FLAGS} ${defines} -MD -MF ${obj}.d -c ${PROJECT_SOURCE_DIR}/${src} -o ${obj}
      DEPENDS ${PROJECT_SOURCE_DIR}/${src}
      DEPFILE ${obj}.d
      COMMENT "EFI ${EFI_NAME}: ${src}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(image ${EFI_OUTPUT_DIR}/${EFI_NAME}.efi)
  add_custom_command(
    OUTPUT ${image} ${EFI_OUTPUT_DIR}/${EFI_NAME}.map
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_OUTPUT_DIR}
    COMMAND ${EFI_LLD_LINK} /nologo /subsystem:${EFI_SUBSYSTEM} /entry:${EFI_ENTRY} /nodefaultlib /fixed:no /filealign:32
            ${EFI_LINK_OPTIMIZE_FLAGS}
            /map:${EFI_OUTPUT_DIR}/${EFI_NAME}.map /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${EFI_NAME}.efi"
    VERBATIM)
  add_custom_target(${EFI_NAME}_efi ALL DEPENDS ${image})
endfunction()
