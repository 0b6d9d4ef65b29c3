// Finding a PE image's headers: the DOS header's pointer, the PE signature
// and the file header. The main-program check, list's PE reader and the
// launcher image writer all start here.
#pragma once
#include <cstddef>
#include <cstdint>

const uint16_t PE32_MAGIC = 0x10B;
const uint16_t PE32_PLUS_MAGIC = 0x20B;
const uint16_t PE_FILE_EXECUTABLE_IMAGE = 0x0002;
const uint16_t PE_FILE_DLL = 0x2000;

struct PeHeaders {
    uint64_t signature; // offset of "PE\0\0", as the DOS header says
    uint64_t optional;  // offset of the optional header
    uint16_t machine;
    uint16_t section_count;
    uint16_t optional_size;
    uint16_t characteristics;
    uint16_t magic; // the optional header's first field
};

// How far pe_find_headers() got, in the order it checks.
enum PeHeadersFound {
    PE_NO_MZ,          // shorter than 2 bytes, or no "MZ"
    PE_NO_DOS_HEADER,  // shorter than the 64-byte DOS header
    PE_NO_SIGNATURE,   // no "PE\0\0" where the DOS header points
    PE_NO_FILE_HEADER, // the file header is cut short
    PE_NO_MAGIC,       // the optional header's magic is cut short
    PE_FOUND
};

/*! pe_find_headers() : reads the headers of the size bytes at file (the
 *  whole file, or its first bytes). headers->signature is set from
 *  PE_NO_SIGNATURE on, the file header's fields and headers->optional from
 *  PE_NO_MAGIC on, headers->magic with PE_FOUND. @return how far it got. */
PeHeadersFound pe_find_headers(const unsigned char *file, size_t size, PeHeaders *headers);
