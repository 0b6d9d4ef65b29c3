// What the launcher calls of the payload subsystem.
#pragma once
#include "diagnostics/report.h"
#include "payload/container.h"

// Full path of the payload's first entry under the target directory; empty
// until the cache validation or the extraction sets it.
extern wchar_t child_path[WIDE_PATH_UNITS];

/*! payload_open() : @return the validated view; a rejected header ends the
 *  process with the header error. */
PayloadView payload_open(const unsigned char *start, uint64_t total_size);

// Both walks below find their files under the normalised target directory
// (paths/paths.h) through join_target_path.

/*! cache_is_complete() : @return true when every entry's file is in place with
 *  its size and CRC stamp. Never fails; one attribute query per entry. */
bool cache_is_complete(const PayloadView *view);

/*! payload_extract() : unpacks every entry that is not already correct, through
 *  a temporary file and a move, and stamps each. Returns only on success. */
void payload_extract(const PayloadView *view);

/*! extraction_progress() : @return how many bytes of the entries the
 *  running extraction has handed out so far, written or kept; readable from
 *  any thread (a progress display). The whole is the sum of the sizes. */
uint64_t extraction_progress();
