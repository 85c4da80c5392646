# Builds a PE32+ UEFI image from C++ with clang (Microsoft x64 target,
# freestanding) and lld-link, independent of the host compiler.
#
# The build type decides how lean the images are. Debug keeps every
# function of every object as compiled (-O2, no whole-program step), for
# stepping through with a debugger. Every other type (Release, the one
# scripts/test.sh builds, MinSizeRel, RelWithDebInfo, and none) builds the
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
  -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wmissing-prototypes -Wold-style-cast
  -I${PROJECT_SOURCE_DIR})
if(WARNINGS_AS_ERRORS)
  list(APPEND EFI_CXX_FLAGS -Werror)
endif()

# efi_compile_sources(<object-dir-name> <out-var> <absolute sources...>)
#
# Compiles each source with the firmware flags into efi_obj/<object-dir-name>/
# and sets <out-var> to the objects: COFF objects in a Debug build, LLVM
# bitcode for the whole-program link otherwise.
function(efi_compile_sources dir_name out)
  set(objects)
  set(object_dir ${CMAKE_BINARY_DIR}/efi_obj/${dir_name})
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" stem ${rel})
    set(obj ${object_dir}/${stem}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${EFI_CLANGXX} ${EFI_CXX_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "EFI ${dir_name}: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# add_efi_image(NAME <name> SUBSYSTEM <efi_boot_service_driver|efi_runtime_driver|efi_application>
#               ENTRY <symbol> [MODULES <driver modules...>] [SOURCES <files...>])
#
# Writes <name>.efi, its linker map <name>.map and the list of the objects
# it may be linked from, <name>.objects, into EFI_OUTPUT_DIR: the image's own
# SOURCES (paths relative to the project), compiled into efi_obj/<name>/,
# and the archives of the named driver modules and everything they depend
# on (cmake/DriverModule.cmake). The image is an
# executable whose base relocations are kept (/fixed:no), so firmware can
# load it anywhere; not a DLL, so the linker writes no import library.
function(add_efi_image)
  cmake_parse_arguments(EFI "" "NAME;SUBSYSTEM;ENTRY" "SOURCES;MODULES" ${ARGN})
  set(sources)
  foreach(src ${EFI_SOURCES})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${src})
  endforeach()
  efi_compile_sources(${EFI_NAME} objects ${sources})
  efi_module_closure(modules ${EFI_MODULES})
  set(archives)
  set(module_targets)
  set(object_list ${objects})
  foreach(module ${modules})
    get_target_property(module_objects ${module} EFI_OBJECTS)
    get_target_property(archive ${module} EFI_ARCHIVE)
    list(APPEND object_list ${module_objects})
    list(APPEND archives ${archive})
    list(APPEND module_targets ${module}_efi_archive)
  endforeach()
  set(image ${EFI_OUTPUT_DIR}/${EFI_NAME}.efi)
  add_custom_command(
    OUTPUT ${image} ${EFI_OUTPUT_DIR}/${EFI_NAME}.map
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_OUTPUT_DIR}
    COMMAND ${EFI_LLD_LINK} /nologo /subsystem:${EFI_SUBSYSTEM} /entry:${EFI_ENTRY} /nodefaultlib /fixed:no /filealign:32
            ${EFI_LINK_OPTIMIZE_FLAGS}
            /map:${EFI_OUTPUT_DIR}/${EFI_NAME}.map /out:${image} ${objects} ${archives}
    DEPENDS ${objects} ${archives}
    COMMENT "Linking ${EFI_NAME}.efi"
    VERBATIM)
  string(JOIN "\n" object_list ${object_list})
  file(GENERATE OUTPUT ${EFI_OUTPUT_DIR}/${EFI_NAME}.objects CONTENT "${object_list}\n")
  add_custom_target(${EFI_NAME}_efi ALL DEPENDS ${image})
  if(module_targets)
    add_dependencies(${EFI_NAME}_efi ${module_targets})
  endif()
endfunction()

# add_ffs_file(NAME <image> GUID <file name> [DEPEX <protocols...>])
#
# Writes <image>.ffs beside <image>.efi: the firmware file a platform puts in
# its firmware volume for the DXE dispatcher (tools/firmware_volume.py): the
# PE32 section, a DXE dependency section that holds once every protocol in
# DEPEX is installed (TRUE for none), and the user-interface section
# "<image>". GUID and the DEPEX protocols are names from efi/efi_guids.h or
# GUIDs; docs/integrating.md gives each image's and why.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(FIRMWARE_VOLUME_TOOL ${PROJECT_SOURCE_DIR}/tools/firmware_volume.py)
set(EFI_GUID_HEADER ${PROJECT_SOURCE_DIR}/efi/efi_guids.h)
function(add_ffs_file)
  cmake_parse_arguments(FFS "" "NAME;GUID" "DEPEX" ${ARGN})
  set(image ${EFI_OUTPUT_DIR}/${FFS_NAME}.efi)
  set(ffs ${EFI_OUTPUT_DIR}/${FFS_NAME}.ffs)
  add_custom_command(
    OUTPUT ${ffs}
    COMMAND ${Python3_EXECUTABLE} ${FIRMWARE_VOLUME_TOOL} ffs --guid ${FFS_GUID} --pe32 ${image} --ui ${FFS_NAME}
            --guids ${EFI_GUID_HEADER} --depex ${FFS_DEPEX} --out ${ffs}
    DEPENDS ${image} ${FIRMWARE_VOLUME_TOOL} ${EFI_GUID_HEADER}
    COMMENT "Firmware file ${FFS_NAME}.ffs"
    VERBATIM)
  add_custom_target(${FFS_NAME}_ffs ALL DEPENDS ${ffs})
  add_dependencies(${FFS_NAME}_ffs ${FFS_NAME}_efi)
endfunction()
