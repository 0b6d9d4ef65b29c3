// Version folders. A launcher built with the default target directory
// unpacks into <application folder>\<version>-<payload hash>: another payload
// never shares its folder, so two applications or two versions never run
// each other's files. Each start of such a launcher holds a shared lock on
// a mark file at the top of its folder for as long as it runs (its child
// may use the files); a start that has just unpacked then removes the other
// marked folders beside its own whose mark it can lock exclusively at once,
// so old versions go once nothing runs them. Files cannot tell "in use"
// otherwise: under Wine deleting an open file succeeds.
// The flag values and the mark's name are shared with the packer: no header
// of Windows here.
#pragma once
#include <cstdint>

// Bits of the build-time constant version_folder_flags.
const uint64_t VERSION_FOLDER_MARKED = 1;      // hold the mark for the launcher's life
const uint64_t VERSION_FOLDER_REMOVES_OLD = 2; // after unpacking, remove idle marked siblings

// The mark's file name, in the top level of the version folder: no payload
// entry may have it (the packer refuses one), or the mark would replace it.
inline const char VERSION_MARK_NAME[] = "onefile-in-use.lock";
