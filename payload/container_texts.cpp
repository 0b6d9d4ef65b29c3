// The words for each ContainerFault. Kept out of container.cpp so that the
// launcher, which only needs to know that a payload is rejected, links none
// of them; the packer, the tests and the fuzzers do.
#include "payload/container.h"

static const char *const FAULT_TEXTS[CONTAINER_FAULT_COUNT] = {
    "accepted",
    "total_size is smaller than the 16-byte header",
    "index_size exceeds total_size - 16",
    "index_size exceeds the limit",
    "data_size exceeds the bytes after the index",
    "too few bytes left in the index, an entry needs at least 16",
    "flags have bits above 4 set",
    "name has no NUL before the index end",
    "name is empty",
    "name is longer than 4095 units",
    "second string has no NUL before the index end",
    "second string is empty",
    "second string is longer than 4095 units",
    "the index ends without an entry marked last (flag 4)",
    "the last entry does not end at the index end",
    "the index walk is over",
};

const char *container_fault_text(ContainerFault code)
{
    return code < CONTAINER_FAULT_COUNT ? FAULT_TEXTS[code] : "unknown";
}
