// Pure text rules of the paths subsystem: the makers behind {RANDOM} and
// {TIME_US}, what a spec's placeholders say about its target directory, and
// the name of a target directory's unpacking lock. No Windows header.
#pragma once
#include <cstddef>
#include <cstdint>

// Eight xorshift rounds from state (0 taken as 1), URL-safe Base64 of the low
// bytes, no padding: 11 characters and the NUL.
void make_random_text(uint32_t state, char out[12]);

// Microseconds within the second of a 100-ns tick count, as "%06ld".
void make_time_us_text(int64_t ticks, char out[8]);

/*! spec_names_a_new_folder_each_run() : @return true when the spec holds a
 *  placeholder whose value differs from one start to the next ({PID},
 *  {RANDOM}, {TIME_US}, {TIME}), names read as the expansion reads them. */
bool spec_names_a_new_folder_each_run(const wchar_t *spec);

/*! spec_reads_the_clock() : @return true when the spec holds {TIME} or
 *  {TIME_US}, whose values two starts within one tick of the system clock
 *  share. */
bool spec_reads_the_clock(const wchar_t *spec);

/*! spec_starts_with_folder() : @return true when the spec begins with a
 *  placeholder that stands for a whole folder path ({TEMP}, {HOME},
 *  {CACHE_DIR}, {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}): the spec is
 *  meant to be absolute, whatever that folder's value turns out to be. */
bool spec_starts_with_folder(const wchar_t *spec);

/*! path_is_absolute() : @return true for a drive path (C:\...) or a UNC or
 *  device path (\\...); "C:x" and "\x" depend on a current directory. */
bool path_is_absolute(const wchar_t *path);

/*! length_without_trailing_separators() : @return the length of path less
 *  the backslashes at its end, but for the one that ends a root ("C:\",
 *  "\\server\share\", "\\?\C:\"): without it C: would name the current
 *  directory of drive C. */
size_t length_without_trailing_separators(const wchar_t *path);

// "Local\onefile-unpack-" and 16 hex digits, with the NUL.
const size_t LOCK_NAME_UNITS = 40;

// What names one folder however a path spells it (another letter case,
// another drive or share that reaches it, a link on the way): its volume's
// serial number and its file ID.
struct FolderIdentity {
    uint64_t volume;
    uint64_t file_id_low;
    uint64_t file_id_high;
};

/*! make_lock_name() : the name of the lock of a target directory, from the
 *  identity of the folder it lies in and its own last name folded, or,
 *  with no identity (null), from its whole path folded. Folded: its units
 *  already in one letter case (ASCII letters are folded here too). The
 *  same directory always gives the same name, which holds no backslash
 *  after its namespace and fits every system limit on names. */
void make_lock_name(const FolderIdentity *parent, const wchar_t *folded, wchar_t out[LOCK_NAME_UNITS]);
