# `make deb`: what install.cmake installs, as the Debian package
# onefile-pack, for /usr. Its dependencies are the shared libraries the
# packer links (libzstd1, zlib1g, the C++ run time), which dpkg-shlibdeps
# reads from the binary: it writes launchers itself and runs no tool.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME onefile-pack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "onefile developers <onefile@localhost>")
# The first line is the package's synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "packs a Windows application folder into a single-file launcher
onefile-pack builds one x86-64 Windows executable that carries a whole
application and unpacks it into a per-product cache on its first start.
It needs no compiler, linker or other tool: it writes each launcher from
the templates it ships with. The package also holds the CMake package
(find_package(onefile)), a mingw-w64 toolchain file and the guide.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
