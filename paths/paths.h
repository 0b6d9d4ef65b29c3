// What other subsystems call of the paths and environment subsystem.
#pragma once
#include <cstdint>

#include "diagnostics/report.h"

// The target directory: written by the expansion, made a full path once by
// normalize_target_directory, read-only afterwards.
extern wchar_t target_directory[WIDE_PATH_UNITS];

/*! expand_spec() : expands a path template into out (capacity units, NUL
 *  included). @return true when out holds the whole expansion; on false out
 *  holds a partial text. Values that do not fit end in abnormal_stop. */
bool expand_spec(wchar_t *out, const wchar_t *spec, uint64_t capacity);

/*! normalize_target_directory() : makes target_directory a full path, or stops. */
void normalize_target_directory();

/*! target_directory_is_taken() : creates target_directory and the folders
 *  above it that are missing. @return true when something of that name was
 *  there already (another start made it); false when this run made it or
 *  it cannot be made (the extraction then reports why). */
bool target_directory_is_taken();

/*! wait_for_the_clock() : returns once the system clock, which {TIME} and
 *  {TIME_US} read, shows a later time than when it was called. */
void wait_for_the_clock();

/*! join_target_path() : out = target directory, a backslash and the name
 *  (name_bytes / 2 UTF-16LE units). @return false when it would not fit. */
bool join_target_path(const unsigned char *name, uint32_t name_bytes, wchar_t *out);

/*! create_parent_directories() : creates every missing directory above the
 *  file path, top down. @return true when the file's directory is present. */
bool create_parent_directories(const wchar_t *path);

/*! parent_directory_made() : @return true when create_parent_directories
 *  created the file path's own directory during this run (not merely found
 *  it), so that no file can be there yet but one this run put there. */
bool parent_directory_made(const wchar_t *path);

/*! find_obstacle() : when something that is not a folder stands where a
 *  folder above path must be (the target directory itself, say), copies
 *  its path to out. @return false when there is none. */
bool find_obstacle(const wchar_t *path, wchar_t *out);

/*! remove_made_tree() : when this run created dir, removes it and
 *  everything below it as remove_tree_no_follow does, then each folder
 *  above it that this run created while that folder is empty; best effort,
 *  what cannot be removed stays. */
void remove_made_tree(const wchar_t *dir);

// Removal that never follows a link: a link is removed as a link, or left
// where the system cannot remove it alone (a folder link under Wine), and
// what it points to is never touched. Best effort: what is in use stays.

/*! delete_file_no_follow() : removes what path names when it is not a
 *  folder or a folder link. @return true when it was removed. */
bool delete_file_no_follow(const wchar_t *path);

/*! remove_tree_no_follow() : removes the folder dir and everything below
 *  it, descending into no folder link. @return true when dir is gone; false
 *  also when dir is a file, a link or spelled otherwise than the folder's
 *  own name (letter case included): then nothing is removed. */
bool remove_tree_no_follow(const wchar_t *dir);

/*! remove_empty_folder_no_follow() : removes the folder dir when it is
 *  empty and not a link the system would follow. @return true when gone. */
bool remove_empty_folder_no_follow(const wchar_t *dir);

/*! hold_version_mark() : creates the target directory and holds a shared
 *  lock on its mark of use (paths/version_folders.h) until the process
 *  ends, waiting while a remover holds it. Best effort: without a lock
 *  (none on this file system) the start goes on unmarked. A console
 *  interrupt during the wait ends the launcher. */
void hold_version_mark();

/*! release_version_mark() : lets go of the mark hold_version_mark took, for
 *  a start that will use no file of its folder any more: another version's
 *  first start may then remove the folder. */
void release_version_mark();

/*! remove_old_versions() : removes the folders beside the target directory
 *  whose mark no launcher holds (taken exclusively at once), never one
 *  without a mark, a link or junction, or the target directory itself.
 *  Best effort and silent; looks at a bounded number of folders. */
void remove_old_versions();

/*! rename_through_handle() : moves the open file (a handle with DELETE
 *  access) over the path to, replacing what is there, through the handle
 *  itself, so no name is opened again. @return false when the system
 *  refuses (GetLastError says why). */
bool rename_through_handle(void *file, const wchar_t *to);

/*! lock_target_directory() : waits until no other launcher unpacks into the
 *  target directory and @return the lock to pass to unlock_target_directory;
 *  null when the system gives no lock (the start goes on without). A
 *  console interrupt during the wait ends the launcher. */
void *lock_target_directory();
void unlock_target_directory(void *lock);

// Environment: reads the process block; writes reach it and every loaded C
// run time's copy. env_get returns a heap copy, or null when absent or empty.
wchar_t *env_get(const char *name);
void env_set(const char *name, const wchar_t *value);
void env_unset(const char *name);
