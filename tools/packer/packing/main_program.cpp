// The main program's headers as Windows' loader reads them first.
#include "packing/main_program.h"

#include <cstdio>

// Decides from a file's first bytes whether it can be started as a program, and turns its machine
// number into text. The tests run from the file size through the DOS header to the PE fields, each
// proving the range the next reads, because the little-endian reader checks no bounds. The first
// failure returns its reason; only an empty result comes with the machine number set.
static uint32_t le(const unsigned char *p, int bytes)
{
    uint32_t value = 0;
    // Highest byte first: 64 86 becomes 0x86, then 0x8664.
    for (int i = bytes - 1; i >= 0; i--)
        value = value << 8 | p[i];
    return value;
}

std::string executable_problem(const unsigned char *head, size_t head_size, uint64_t file_size,
                               uint16_t *machine)
{
    if (file_size == 0)
        return "it is empty (0 bytes), not a Windows executable";
    if (head_size < 2 || head[0] != 'M' || head[1] != 'Z')
        return "it does not begin with \"MZ\": not a Windows executable";
    if (head_size < 64)
        return "it is too short for a DOS header (" + std::to_string(file_size) + " bytes)";
    // The pointer fills bytes 60 to 63, hence the 64-byte minimum above. It can be any 32-bit
    // value, so the sum below is widened to keep it from wrapping.
    uint32_t pe = le(head + 0x3C, 4);
    // Signature 4, file header 20, then the optional header's magic.
    if (uint64_t(pe) + 4 + 20 + 2 > head_size)
        return "its DOS header points past the file's first " + std::to_string(head_size) +
               " bytes: no PE header (a DOS program, or not an executable)";
    if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0)
        return "no \"PE\" signature where its DOS header points: a DOS or 16-bit program, not a Windows "
               "executable";
    const unsigned char *file_header = head + pe + 4;
    uint16_t characteristics = uint16_t(le(file_header + 18, 2));
    uint16_t magic = uint16_t(le(file_header + 20, 2));
    if (magic != 0x10B && magic != 0x20B) {
        // "0x", four digits and the terminator take 7 bytes.
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", unsigned(magic));
        return std::string("its optional header is neither PE32 nor PE32+ (magic ") + text + ")";
    }
    if ((characteristics & 0x2000) != 0)
        return "it is a DLL (IMAGE_FILE_DLL), which cannot be started as a program";
    if ((characteristics & 0x0002) == 0)
        return "it is not marked as an executable image (IMAGE_FILE_EXECUTABLE_IMAGE): an object file?";
    *machine = uint16_t(le(file_header, 2));
    return "";
}

std::string machine_name(uint16_t machine)
{
    switch (machine) {
    case 0x8664: return "x86-64";
    case 0x014C: return "i386";
    case 0xAA64: return "ARM64";
    default: {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", unsigned(machine));
        return text;
    }
    }
}
