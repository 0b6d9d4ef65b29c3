/*
 * Turns raw payload bytes into a checked view or ends the process.
 */
#include "diagnostics/report.h"
#include "payload/payload.h"

PayloadView payload_open(const unsigned char *start, uint64_t total_size)
{
    PayloadView view{};
    if (!payload_check_header(start, total_size, &view))
        fatal_header_not_found();
    return view;
}
