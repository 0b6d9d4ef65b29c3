# ONEFILE_BUILT_FROM: what `onefile-pack --version` and a runtime's
# version.txt say, PROJECT_VERSION and the commit the tree at
# ONEFILE_TREE was built from (`git describe`, the commit id while the
# project has no tag), or that the tree has no git. Run as a script
# (cmake -DPROJECT_VERSION=V -DONEFILE_TREE=DIR -P built_from.cmake) it
# prints the text.
execute_process(COMMAND git describe --always --dirty --abbrev=12 WORKING_DIRECTORY ${ONEFILE_TREE}
  OUTPUT_VARIABLE onefile_commit RESULT_VARIABLE onefile_git_failed
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(onefile_git_failed OR onefile_commit STREQUAL "")
  set(ONEFILE_BUILT_FROM "${PROJECT_VERSION} (built from a tree without git: commit unknown)")
else()
  set(ONEFILE_BUILT_FROM "${PROJECT_VERSION} (commit ${onefile_commit})")
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  message("${ONEFILE_BUILT_FROM}")
endif()
