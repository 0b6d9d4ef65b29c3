# Run by `cmake --install` (install.cmake): the guide as installed. A link to
# a file of the checkout (a results chart, a source file) leads nowhere
# beside an installed packer, so each becomes its text and the path it names.
# ONEFILE_GUIDE_SOURCE and ONEFILE_GUIDE_STAGED are set by install.cmake.
file(READ "${ONEFILE_GUIDE_SOURCE}" guide)
string(REGEX REPLACE "!?\\[([^]]*)\\]\\(([^)#:]+)\\)" "\\1 (`\\2` in a checkout)" guide "${guide}")
file(WRITE "${ONEFILE_GUIDE_STAGED}/README.md" "${guide}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/onefile" TYPE FILE FILES "${ONEFILE_GUIDE_STAGED}/README.md")
