# Turns an installed application folder into a single-file Windows launcher.
#
#   include(/path/to/onefile/cmake/onefile.cmake)
#   onefile_add_launcher(NAME app_launcher
#                        APP_DIR ${CMAKE_BINARY_DIR}/stage MAIN bin/app.exe
#                        OUTPUT ${CMAKE_BINARY_DIR}/App.exe
#                        [SPEC text] [COMPANY text] [PRODUCT text] [VERSION A.B.C.D]
#                        [ICON file] [COPYRIGHT text] [LEVEL n] [RUNTIME dir]
#                        [ARGS fixed-arguments...]
#                        [PACKER path] [DEPENDS targets-or-files...] [EXCLUDE_FROM_ALL])
#
# ARGS are the main program's fixed leading arguments (`packer build --arg`,
# one each), in which {APP_DIR} stands for the unpacked folder.
#
# Adds a custom target NAME (part of ALL unless EXCLUDE_FROM_ALL) whose
# command runs `packer build`. The launcher is rebuilt when a file under
# APP_DIR that existed at configure time changes, when the icon changes, or
# when anything named in DEPENDS does: list there the targets that fill
# APP_DIR, since files they create later are not known at configure time.
#
# PACKER defaults to the variable ONEFILE_PACKER, else to the packer wrapper
# of the checkout this module belongs to, which builds the packer on first use.

set(ONEFILE_MODULE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(onefile_add_launcher)
  cmake_parse_arguments(OF "EXCLUDE_FROM_ALL"
    "NAME;APP_DIR;MAIN;OUTPUT;SPEC;COMPANY;PRODUCT;VERSION;ICON;COPYRIGHT;LEVEL;RUNTIME;PACKER"
    "DEPENDS;ARGS" ${ARGN})
  foreach(required NAME APP_DIR MAIN OUTPUT)
    if(NOT DEFINED OF_${required} OR OF_${required} STREQUAL "")
      message(FATAL_ERROR "onefile_add_launcher: ${required} is required")
    endif()
  endforeach()
  if(OF_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "onefile_add_launcher: unknown arguments ${OF_UNPARSED_ARGUMENTS}")
  endif()

  if(OF_PACKER)
    set(packer ${OF_PACKER})
  elseif(ONEFILE_PACKER)
    set(packer ${ONEFILE_PACKER})
  else()
    set(packer ${ONEFILE_MODULE_ROOT}/packer)
  endif()

  get_filename_component(app_dir ${OF_APP_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output ${OF_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(command ${packer} build --app ${app_dir} --main ${OF_MAIN} --out ${output})
  foreach(option SPEC COMPANY PRODUCT VERSION COPYRIGHT LEVEL RUNTIME)
    if(DEFINED OF_${option})
      string(TOLOWER ${option} flag)
      list(APPEND command --${flag} ${OF_${option}})
    endif()
  endforeach()
  foreach(argument IN LISTS OF_ARGS)
    list(APPEND command --arg ${argument})
  endforeach()
  set(depends ${OF_DEPENDS})
  if(OF_ICON)
    get_filename_component(icon ${OF_ICON} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND command --icon ${icon})
    list(APPEND depends ${icon})
  endif()
  file(GLOB_RECURSE app_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${app_dir}/*)
  list(APPEND depends ${app_files})

  add_custom_command(OUTPUT ${output}
    COMMAND ${command}
    DEPENDS ${depends}
    COMMENT "Packing ${app_dir} into ${output}"
    VERBATIM)
  if(OF_EXCLUDE_FROM_ALL)
    add_custom_target(${OF_NAME} DEPENDS ${output})
  else()
    add_custom_target(${OF_NAME} ALL DEPENDS ${output})
  endif()
endfunction()
