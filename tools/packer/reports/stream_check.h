// Walking a payload's data stream the way the launcher's extraction does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "reports/payload_reader.h"

struct StreamCheck {
    uint64_t decompressed = 0;         // bytes the decoder produced while the entries took theirs
    uint64_t tail_bytes = 0;           // decompressed bytes after the last entry's content
    std::vector<std::string> errors;   // what stops a cold start of the launcher
    std::vector<std::string> findings; // what the launcher runs with but never reads or checks
};

/*! check_stream() : decompresses with the extraction's window, refill rule
 *  and CRC check of written files, so that an error here is exactly one
 *  that ends a cold start with "couldn't decode attached data"; then reads
 *  on past the last entry, where nothing the launcher never reads is an
 *  error, only a finding. Stops at the first decoder error in the entries. */
void check_stream(const PayloadView &view, const std::vector<PayloadEntry> &entries, StreamCheck *check);
