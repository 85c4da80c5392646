# A driver module: one folder of driver code, built once per build for the
# host and once for the firmware, and linked by what uses it.
#
# add_driver_module(<name> SOURCES <files> [DEPENDS <modules>] [FIRMWARE_ONLY])
#
# On the host, <name> is a static library of position-independent code
# with hidden symbols: the virtual board's image objects, the unit tests
# and the fuzzers link it, and a static link takes only the objects a user
# reaches. Its DEPENDS are linked publicly, so a user names only the
# modules it calls itself.
#
# For the firmware (BUILD_EFI_IMAGES), each source is compiled once into
# efi_obj/<name>/ with the firmware flags and archived as efi_obj/<name>.lib;
# add_efi_image(MODULES ...) links the archives of the modules it names and
# of every module they depend on, and the linker, as on the host, takes
# only the objects the image reaches.
# FIRMWARE_ONLY modules (the x64 backend) have no host library.
#
# Driver code keeps its helpers file-private under short names (Read,
# kMain, ...), so module sources are never merged into unity batches.
# host_image_code(<target>): driver code that ends up in a host image (a
# shared object the virtual board loads and unloads): position independent,
# symbols hidden, and with GCC no unique globals, which would keep dlclose
# from unloading an image, so that the next load starts fresh. Like every
# driver source it is compiled file by file, never in a unity batch.
function(host_image_code target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                        UNITY_BUILD OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()

function(add_driver_module name)
  cmake_parse_arguments(M "FIRMWARE_ONLY" "" "SOURCES;DEPENDS" ${ARGN})
  set(sources)
  foreach(src ${M_SOURCES})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()

  if(M_FIRMWARE_ONLY)
    add_library(${name} INTERFACE)
  else()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPENDS})
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    host_image_code(${name})
  endif()

  set(objects)
  set(archive)
  if(BUILD_EFI_IMAGES)
    efi_compile_sources(${name} objects ${sources})
    set(archive ${CMAKE_BINARY_DIR}/efi_obj/${name}.lib)
    add_custom_command(OUTPUT ${archive}
                       COMMAND ${EFI_LLD_LINK} /lib /nologo /out:${archive} ${objects}
                       DEPENDS ${objects}
                       COMMENT "EFI module ${name}.lib"
                       VERBATIM)
    add_custom_target(${name}_efi_archive DEPENDS ${archive})
  endif()
  set_target_properties(${name} PROPERTIES EFI_OBJECTS "${objects}" EFI_ARCHIVE "${archive}"
                        EFI_MODULE_DEPENDS "${M_DEPENDS}")
endfunction()

# efi_module_closure(<out-var> <modules>): the modules and, depth first,
# everything they depend on, each once.
function(efi_module_closure out)
  set(seen)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending module)
    if(module IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${module})
    get_target_property(deps ${module} EFI_MODULE_DEPENDS)
    if(deps)
      list(APPEND pending ${deps})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
