// The main program's headers as Windows' loader reads them first.
#include "packing/main_program.h"

#include "common/bytes.h"
#include "common/pe_headers.h"

std::string executable_problem(const unsigned char *head, size_t head_size, uint64_t file_size,
                               uint16_t *machine)
{
    if (file_size == 0)
        return "it is empty (0 bytes), not a Windows executable";
    PeHeaders headers;
    PeHeadersFound found = pe_find_headers(head, head_size, &headers);
    if (found == PE_NO_MZ)
        return "it does not begin with \"MZ\": not a Windows executable";
    if (found == PE_NO_DOS_HEADER)
        return "it is too short for a DOS header (" + std::to_string(file_size) + " bytes)";
    // Signature 4, file header 20, then the optional header's magic.
    if (headers.signature + 4 + 20 + 2 > head_size)
        return "its DOS header points past the file's first " + std::to_string(head_size) +
               " bytes: no PE header (a DOS program, or not an executable)";
    if (found == PE_NO_SIGNATURE)
        return "no \"PE\" signature where its DOS header points: a DOS or 16-bit program, not a Windows "
               "executable";
    if (headers.magic != PE32_MAGIC && headers.magic != PE32_PLUS_MAGIC)
        return "its optional header is neither PE32 nor PE32+ (magic " + hex(headers.magic, 4) + ")";
    if ((headers.characteristics & PE_FILE_DLL) != 0)
        return "it is a DLL (IMAGE_FILE_DLL), which cannot be started as a program";
    if ((headers.characteristics & PE_FILE_EXECUTABLE_IMAGE) == 0)
        return "it is not marked as an executable image (IMAGE_FILE_EXECUTABLE_IMAGE): an object file?";
    *machine = headers.machine;
    return "";
}

std::string machine_name(uint16_t machine)
{
    switch (machine) {
    case 0x8664:
        return "x86-64";
    case 0x014C:
        return "i386";
    case 0xAA64:
        return "ARM64";
    default:
        return hex(machine, 4);
    }
}
