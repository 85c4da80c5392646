# add_signed_efi_images(<target> OUTPUT_DIR <dir> KEY <key.pem> CERT <cert.pem>
#                       [PASSWORD_FILE <file>] IMAGES <names...>)
#
# Signs copies of images made by add_efi_image (their NAMEs, read from
# EFI_OUTPUT_DIR) for UEFI Secure Boot into OUTPUT_DIR with tools/sign_efi.py:
# sbsign with the key and certificate, then sbverify on each copy. The images
# in EFI_OUTPUT_DIR stay unsigned. PASSWORD_FILE opens an encrypted key.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(add_signed_efi_images target)
  cmake_parse_arguments(SIGN "" "OUTPUT_DIR;KEY;CERT;PASSWORD_FILE" "IMAGES" ${ARGN})
  set(inputs)
  set(outputs)
  set(image_targets)
  foreach(name ${SIGN_IMAGES})
    list(APPEND inputs ${EFI_OUTPUT_DIR}/${name}.efi)
    list(APPEND outputs ${SIGN_OUTPUT_DIR}/${name}.efi)
    list(APPEND image_targets ${name}_efi)
  endforeach()
  set(password)
  if(SIGN_PASSWORD_FILE)
    set(password --password-file ${SIGN_PASSWORD_FILE})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/sign_efi.py --key ${SIGN_KEY} --cert ${SIGN_CERT}
            ${password} --out ${SIGN_OUTPUT_DIR} ${inputs}
    DEPENDS ${inputs} ${SIGN_KEY} ${SIGN_CERT} ${PROJECT_SOURCE_DIR}/tools/sign_efi.py
    COMMENT "Signing ${SIGN_IMAGES} for Secure Boot into ${SIGN_OUTPUT_DIR}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
  add_dependencies(${target} ${image_targets})
endfunction()
