# find_package(onefile CONFIG REQUIRED) in a project that packs launchers:
# gives onefile_add_launcher() (see onefile.cmake beside this file) with the
# installed packer, <prefix>/bin/onefile-pack, as its default PACKER.
get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
# The packer runs on the host, whatever the project builds for.
if(CMAKE_HOST_WIN32)
  set(ONEFILE_INSTALLED_PACKER "${_onefile_prefix}/bin/onefile-pack.exe")
else()
  set(ONEFILE_INSTALLED_PACKER "${_onefile_prefix}/bin/onefile-pack")
endif()
if(NOT EXISTS "${ONEFILE_INSTALLED_PACKER}")
  set(onefile_FOUND FALSE)
  set(onefile_NOT_FOUND_MESSAGE "the packer ${ONEFILE_INSTALLED_PACKER} is missing")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/onefile.cmake")
unset(_onefile_prefix)
