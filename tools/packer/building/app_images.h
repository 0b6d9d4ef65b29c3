// What the packer learns from the application's own executables: the main
// program's subsystem and version information, and the DLLs its programs
// import that neither the application nor Windows provides.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "reports/payload_reader.h"

struct AppImages {
    bool main_read = false; // the main program's headers could be read
    uint16_t main_subsystem = 0;
    bool has_version = false;                         // the main program carries version information
    std::string company, product, version, copyright; // from it, UTF-8; version "A.B.C.D"
    // Each DLL some program imports, with who imports it, in the order found.
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> imports;
};

/*! is_program_image() : @return true for the names worth reading for
 *  imports: the main program (is_main) and .exe, .dll, .pyd and .node files. */
bool is_program_image(const std::u16string &name, bool is_main);

/*! inspect_image() : reads one file of the application (payload name, whole
 *  content). Files that are no PE image are passed over. */
void inspect_image(const std::u16string &name, bool is_main, const std::vector<unsigned char> &bytes,
                   AppImages *images);

/*! missing_dll_warnings() : one warning per imported DLL that is neither a
 *  file of the application (beside the main program or beside the file that
 *  imports it, as Windows' search finds it) nor a DLL of Windows (the
 *  system's own, API sets). names: every payload name, main program first. */
std::vector<std::string> missing_dll_warnings(const AppImages &images,
                                              const std::vector<std::u16string> &names);

/*! inspect_payload_images() : inspect_image() for the main program and the
 *  program images of a payload, decompressing its stream once. */
void inspect_payload_images(const PayloadView &view, const std::vector<PayloadEntry> &entries,
                            AppImages *images);
