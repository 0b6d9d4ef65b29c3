# Turns an application folder made by the build into a single-file Windows
# launcher.
#
#   find_package(onefile CONFIG REQUIRED)        # an installed packer
#   # or, from a checkout: include(/path/to/onefile/cmake/onefile.cmake)
#
#   onefile_add_launcher(app_launcher
#                        APP_DIR stage MAIN bin/app.exe OUTPUT App.exe
#                        [SPEC text] [COMPANY text] [PRODUCT text] [VERSION A.B.C[.D]]
#                        [ICON file] [COPYRIGHT text] [LEVEL n] [THREADS n] [RUNTIME dir]
#                        [SUBSYSTEM windows|console] [DESCRIPTION text] [KEEP_OLD_VERSIONS]
#                        [EXCLUDE pattern...] [ARGS text...] [SIGN command...]
#                        [PACKER path] [DEPENDS targets-or-files...] [EXCLUDE_FROM_ALL])
#
# Adds a custom target of the given name (part of ALL unless
# EXCLUDE_FROM_ALL) whose command runs `onefile-pack build`. The name comes
# first, as in add_executable; `NAME app_launcher` anywhere works too.
#
# Relative paths: APP_DIR and OUTPUT are relative to the current binary
# directory (CMAKE_CURRENT_BINARY_DIR), where the build makes the application
# folder and where the launcher goes; pass ${CMAKE_CURRENT_SOURCE_DIR}/... for
# a folder kept in the source tree. ICON, a source file, is relative to the
# current source directory.
#
# Order: the launcher target is built after every other target of the project that is built
# by default (ALL), whatever directory defines it, so the targets that make
# APP_DIR are done before it is packed, also in a parallel build. Targets
# that depend on a launcher (add_dependencies(installer app_launcher)) and
# other launchers are left out. DEPENDS adds targets or files beyond those
# (an EXCLUDE_FROM_ALL target that fills APP_DIR, say).
#
# Rebuilds: the launcher is packed again when a file or folder under APP_DIR
# changes (the list of them is read again at every build), when ICON changes
# or when anything in DEPENDS does.
#
# VERSION takes one to four numbers; missing ones are 0, so
# VERSION ${PROJECT_VERSION} with three parts gives A.B.C.0.
#
# SPEC is a Windows path template with backslashes: write it as a bracket
# argument, SPEC [[{CACHE_DIR}\Company\App\1.0]], since backslashes are
# escapes in a quoted CMake argument.
#
# EXCLUDE: each item becomes one `--exclude PATTERN`, read as a .gitignore
# line: "*.pdb" at any depth, "bin/*.pdb" anchored at APP_DIR, '**' across
# folders (see `onefile-pack build --help`).
#
# SUBSYSTEM: windows or console, the launcher's own; by default the main
# program's (a console program gives a console launcher that a shell waits
# for).
#
# ARGS: each item becomes one `--arg ITEM`, a fixed leading argument of the
# main program, in which {APP_DIR} stands for the unpacked folder.
#
# THREADS: compression threads (`--threads`); the launcher is the same bytes
# for any number.
#
# SIGN: a command that signs the launcher after it is built. It gets the
# placeholders <UNSIGNED> (the launcher as the packer wrote it, in the
# build's own CMakeFiles folder, removed once signed) and <SIGNED> (a new
# file beside OUTPUT), and must write <SIGNED>, which then replaces OUTPUT;
# OUTPUT appears only once it is signed, and nothing else is left beside it:
#   SIGN osslsigncode sign -pkcs12 ${CERT} -readpass ${PASSFILE}
#        -in <UNSIGNED> -out <SIGNED>
#
# PACKER defaults to the variable ONEFILE_PACKER, else to the installed
# onefile-pack that find_package found, else to the packer wrapper of the
# checkout this module belongs to (which builds the packer on first use).

set(ONEFILE_MODULE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(onefile_add_launcher)
  set(flags EXCLUDE_FROM_ALL KEEP_OLD_VERSIONS)
  set(single NAME APP_DIR MAIN OUTPUT SPEC COMPANY PRODUCT VERSION ICON COPYRIGHT LEVEL THREADS RUNTIME SUBSYSTEM PACKER
      DESCRIPTION)
  set(multi DEPENDS EXCLUDE ARGS SIGN)
  set(arguments ${ARGN})
  if(ARGC GREATER 0 AND NOT ARGV0 IN_LIST flags AND NOT ARGV0 IN_LIST single AND NOT ARGV0 IN_LIST multi)
    list(POP_FRONT arguments first)
    list(PREPEND arguments NAME ${first})
  endif()
  cmake_parse_arguments(OF "${flags}" "${single}" "${multi}" ${arguments})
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
  elseif(ONEFILE_INSTALLED_PACKER)
    set(packer ${ONEFILE_INSTALLED_PACKER})
  else()
    set(packer ${ONEFILE_MODULE_ROOT}/packer)
  endif()

  get_filename_component(app_dir ${OF_APP_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(output ${OF_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  if(DEFINED OF_VERSION)
    if(NOT OF_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
      message(FATAL_ERROR "onefile_add_launcher: VERSION must be one to four numbers: '${OF_VERSION}'")
    endif()
    string(REGEX MATCHALL "[0-9]+" parts ${OF_VERSION})
    list(LENGTH parts count)
    while(count LESS 4)
      string(APPEND OF_VERSION ".0")
      math(EXPR count "${count} + 1")
    endwhile()
  endif()

  set(built ${output})
  set(prepare)
  if(OF_SIGN)
    # Packed into a folder of the build's own, so that nothing but OUTPUT
    # is ever left beside OUTPUT, also when signing fails.
    set(private ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/onefile-${OF_NAME})
    set(built ${private}/unsigned.exe)
    set(prepare COMMAND ${CMAKE_COMMAND} -E make_directory ${private})
  endif()
  set(command ${packer} build --app ${app_dir} --main ${OF_MAIN} --out ${built})
  foreach(option SPEC COMPANY PRODUCT VERSION COPYRIGHT LEVEL THREADS RUNTIME SUBSYSTEM DESCRIPTION)
    if(DEFINED OF_${option})
      string(TOLOWER ${option} flag)
      list(APPEND command --${flag} ${OF_${option}})
    endif()
  endforeach()
  if(OF_KEEP_OLD_VERSIONS)
    list(APPEND command --keep-old-versions)
  endif()
  foreach(pattern IN LISTS OF_EXCLUDE)
    list(APPEND command --exclude ${pattern})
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
  # Folders too: a file added to or removed from one changes its time.
  file(GLOB_RECURSE app_entries CONFIGURE_DEPENDS LIST_DIRECTORIES true ${app_dir}/*)
  if(IS_DIRECTORY ${app_dir})
    list(APPEND depends ${app_dir})
  endif()
  list(APPEND depends ${app_entries})

  set(sign_command)
  if(OF_SIGN)
    # Signed under a name of its own, then renamed: signers that refuse to
    # overwrite work on a rebuild, and OUTPUT is never half signed.
    set(signed ${output}.signed.exe)
    string(REPLACE "<UNSIGNED>" "${built}" sign_command "${OF_SIGN}")
    string(REPLACE "<SIGNED>" "${signed}" sign_command "${sign_command}")
    set(sign_command COMMAND ${CMAKE_COMMAND} -E rm -f ${signed} COMMAND ${sign_command}
      COMMAND ${CMAKE_COMMAND} -E rename ${signed} ${output} COMMAND ${CMAKE_COMMAND} -E rm -f ${built})
  endif()
  add_custom_command(OUTPUT ${output}
    ${prepare}
    COMMAND ${command}
    ${sign_command}
    DEPENDS ${depends}
    COMMENT "Packing ${app_dir} into ${output}"
    VERBATIM)
  if(OF_EXCLUDE_FROM_ALL)
    add_custom_target(${OF_NAME} DEPENDS ${output})
  else()
    add_custom_target(${OF_NAME} ALL DEPENDS ${output})
  endif()

  set_property(GLOBAL APPEND PROPERTY ONEFILE_LAUNCHER_TARGETS ${OF_NAME})
  get_property(ordered GLOBAL PROPERTY ONEFILE_LAUNCHERS_ORDERED SET)
  if(NOT ordered)
    set_property(GLOBAL PROPERTY ONEFILE_LAUNCHERS_ORDERED TRUE)
    # At the end of the top directory every target of the project exists.
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _onefile_order_launchers)
  endif()
endfunction()

function(_onefile_project_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _onefile_project_targets(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Every launcher depends on each default-built target that does not itself
# (through add_dependencies, at any depth) depend on a launcher.
function(_onefile_order_launchers)
  get_property(launchers GLOBAL PROPERTY ONEFILE_LAUNCHER_TARGETS)
  _onefile_project_targets(${CMAKE_SOURCE_DIR} targets)
  set(users ${launchers})
  set(grown TRUE)
  while(grown)
    set(grown FALSE)
    foreach(target IN LISTS targets)
      if(target IN_LIST users)
        continue()
      endif()
      get_target_property(needs ${target} MANUALLY_ADDED_DEPENDENCIES)
      foreach(need IN LISTS needs)
        if(need IN_LIST users)
          list(APPEND users ${target})
          set(grown TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(target IN_LIST users OR type STREQUAL "INTERFACE_LIBRARY" OR excluded)
      continue()
    endif()
    foreach(launcher IN LISTS launchers)
      add_dependencies(${launcher} ${target})
    endforeach()
  endforeach()
endfunction()
