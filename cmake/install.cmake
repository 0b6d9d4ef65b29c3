# What `cmake --install build/host --prefix P` (and `make install PREFIX=P`)
# puts under P: everything a machine needs to pack launchers, with no
# checkout and no environment variable.
#
#   bin/onefile-pack                    the packer
#   lib/onefile/runtime/                the launcher runtime it writes launchers
#                                       from: a template per subsystem
#   lib/cmake/onefile/                  find_package(onefile CONFIG), and
#                                       mingw-toolchain.cmake for a user's
#                                       cross-built project
#   share/doc/onefile/README.md         the user's guide
#
# The packer finds lib/onefile/runtime from its own location. The runtime is
# built by the Windows tree (make build), not by this one; the install stops
# with a message when it has not been built.
include(CMakePackageConfigHelpers)

install(PROGRAMS $<TARGET_FILE:packer> DESTINATION bin RENAME onefile-pack${CMAKE_EXECUTABLE_SUFFIX})

# Only the templates and their version: what the templates were linked from
# stays in the build tree, for the tests.
set(ONEFILE_RUNTIME_FILES version.txt)
foreach(subsystem ${LAUNCHER_SUBSYSTEMS})
  list(APPEND ONEFILE_RUNTIME_FILES launcher-${subsystem}.exe)
endforeach()
install(CODE "
  foreach(file ${ONEFILE_RUNTIME_FILES})
    if(NOT EXISTS \"${ONEFILE_DEFAULT_RUNTIME}/\${file}\")
      message(FATAL_ERROR \"the launcher runtime is not built in ${ONEFILE_DEFAULT_RUNTIME}: run 'make build' (or 'make install', which builds it) first\")
    endif()
  endforeach()")
list(TRANSFORM ONEFILE_RUNTIME_FILES PREPEND ${ONEFILE_DEFAULT_RUNTIME}/ OUTPUT_VARIABLE runtime_paths)
install(FILES ${runtime_paths} DESTINATION lib/onefile/runtime)

write_basic_package_version_file(${CMAKE_BINARY_DIR}/onefileConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/onefileConfig.cmake ${CMAKE_BINARY_DIR}/onefileConfigVersion.cmake
  ${CMAKE_SOURCE_DIR}/cmake/onefile.cmake ${CMAKE_SOURCE_DIR}/cmake/mingw-toolchain.cmake
  DESTINATION lib/cmake/onefile)
install(CODE "set(ONEFILE_GUIDE_SOURCE \"${CMAKE_SOURCE_DIR}/README.md\")
  set(ONEFILE_GUIDE_STAGED \"${CMAKE_BINARY_DIR}/guide\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_guide.cmake)
