# Builds a PE32+ UEFI image from C++ with clang (Microsoft x64 target,
# freestanding) and lld-link, independent of the host compiler.

find_program(EFI_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows -std=c++20 -O2
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -mno-red-zone -fno-stack-protector -mno-stack-arg-probe
  -fno-asynchronous-unwind-tables
  -mgeneral-regs-only
  -Wall -Wextra -Werror
  -I${PROJECT_SOURCE_DIR})

# add_efi_image(NAME <name> SUBSYSTEM <efi_boot_service_driver|efi_runtime_driver|efi_application>
#               ENTRY <symbol> SOURCES <files...>)
function(add_efi_image)
  cmake_parse_arguments(EFI "" "NAME;SUBSYSTEM;ENTRY" "SOURCES;DEFINES" ${ARGN})
  set(objects)
  set(defines)
  foreach(d ${EFI_DEFINES})
    list(APPEND defines -D${d})
  endforeach()
  foreach(src ${EFI_SOURCES})
    string(REPLACE "/" "_" stem ${src})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/efi_obj/${EFI_NAME}/${stem}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/efi_obj/${EFI_NAME}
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
    COMMAND ${EFI_LLD_LINK} /nologo /subsystem:${EFI_SUBSYSTEM} /entry:${EFI_ENTRY} /nodefaultlib /dll
            /map:${EFI_OUTPUT_DIR}/${EFI_NAME}.map /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${EFI_NAME}.efi"
    VERBATIM)
  add_custom_target(${EFI_NAME}_efi ALL DEPENDS ${image})
endfunction()
