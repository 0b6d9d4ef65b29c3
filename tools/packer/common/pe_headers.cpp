#include "common/pe_headers.h"

#include "common/bytes.h"

// Where the DOS header keeps the offset of the PE signature.
const size_t DOS_HEADER_PE_POINTER = 0x3C;
const uint64_t SIGNATURE_SIZE = 4, FILE_HEADER_SIZE = 20;

PeHeadersFound pe_find_headers(const unsigned char *file, size_t size, PeHeaders *headers)
{
    if (size < 2 || file[0] != 'M' || file[1] != 'Z')
        return PE_NO_MZ;
    if (size < 64)
        return PE_NO_DOS_HEADER;
    uint64_t pe = read_u32(file + DOS_HEADER_PE_POINTER);
    headers->signature = pe;
    if (pe + SIGNATURE_SIZE > size || file[pe] != 'P' || file[pe + 1] != 'E' || file[pe + 2] != 0 ||
        file[pe + 3] != 0)
        return PE_NO_SIGNATURE;
    if (pe + SIGNATURE_SIZE + FILE_HEADER_SIZE > size)
        return PE_NO_FILE_HEADER;
    const unsigned char *coff = file + pe + SIGNATURE_SIZE;
    headers->machine = read_u16(coff);
    headers->section_count = read_u16(coff + 2);
    headers->optional_size = read_u16(coff + 16);
    headers->characteristics = read_u16(coff + 18);
    headers->optional = pe + SIGNATURE_SIZE + FILE_HEADER_SIZE;
    if (headers->optional + 2 > size)
        return PE_NO_MAGIC;
    headers->magic = read_u16(file + headers->optional);
    return PE_FOUND;
}
