// The launcher's entry point: the start-up sequence, one step per line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics/report.h"
#include "diagnostics/timing.h"
#include "image/constants.h"
#include "launcher/child.h"
#include "launcher/feedback.h"
#include "paths/paths.h"
#include "paths/texts.h"
#include "paths/version_folders.h"
#include "payload/payload.h"

const size_t OWN_PATH_UNITS = WIDE_PATH_UNITS + 1;

static wchar_t own_path[OWN_PATH_UNITS];
static wchar_t short_own_path[OWN_PATH_UNITS];
static wchar_t launcher_directory[OWN_PATH_UNITS];

/*! launcher_own_path() : @return the launcher's full path, its directory in
 *  short form where the file system has one. Computed once. */
static const wchar_t *launcher_own_path()
{
    if (own_path[0] != 0)
        return own_path;
    DWORD got = GetModuleFileNameW(nullptr, own_path, OWN_PATH_UNITS);
    // A path that filled the buffer may have been cut: never run with it.
    if (got == 0 || got >= OWN_PATH_UNITS)
        abnormal_stop();
    wchar_t *last = wcsrchr(own_path, L'\\');
    if (last == nullptr)
        return own_path;
    *last = 0;
    const wchar_t *file_name = last + 1;
    // One call with room for the longest path: every call walks each
    // component of the directory (about 1 ms under Wine), so the size is
    // not asked for first.
    DWORD written = GetShortPathNameW(own_path, short_own_path, OWN_PATH_UNITS);
    if (written >= OWN_PATH_UNITS)
        abnormal_stop();
    if (written == 0)
        bounded_copy(short_own_path, OWN_PATH_UNITS, own_path);
    bounded_append_unit(short_own_path, OWN_PATH_UNITS, L'\\');
    bounded_append(short_own_path, OWN_PATH_UNITS, file_name);
    bounded_copy(own_path, OWN_PATH_UNITS, short_own_path);
    return own_path;
}

static void clear_inherited_run_values()
{
    env_unset("TOLVEN_ONEFILE_START");
    env_unset("TOLVEN_ONEFILE_TIME_US");
    env_unset("TOLVEN_ONEFILE_RANDOM");
}

// {PID} expands from this variable, so it must hold our own id first.
static void publish_parent_id()
{
    char digits[128];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t wide[128];
    wide[0] = 0;
    bounded_append_widened(wide, 128, digits);
    env_set("TOLVEN_ONEFILE_PARENT", wide);
}

// A spec that begins with a folder is meant to be absolute: a folder value
// that is not (TMP=rel, say) would unpack below the current directory.
static void expand_target_directory()
{
    if (!expand_spec(target_directory, launcher_constants.extraction_spec, WIDE_PATH_UNITS) ||
        (spec_starts_with_folder(launcher_constants.extraction_spec) && !path_is_absolute(target_directory)))
        fatal_spec_expansion(launcher_constants.extraction_spec);
    normalize_target_directory();
}

const int NEW_FOLDER_ATTEMPTS = 64;

// Two starts within one tick of the system clock (up to 15.6 ms on Windows)
// expand {TIME} and {TIME_US} alike. Sharing the folder, the first to end
// would remove it, and the files in it, under the other's running child.
// A start whose folder is there already takes the clock's next value.
static void claim_new_folder()
{
    for (int attempt = 1; target_directory_is_taken() && attempt < NEW_FOLDER_ATTEMPTS; attempt++) {
        wait_for_the_clock();
        env_unset("TOLVEN_ONEFILE_START");
        env_unset("TOLVEN_ONEFILE_TIME_US");
        expand_target_directory();
    }
}

// First of all: an event before the handler exists gets Wine's default
// handling, which ends the launcher with exit code 0, read as a success.
// Until the child exists the handler only asks for a stop, which the main
// thread makes at its next safe point.
static void register_console_handler()
{
    if (!SetConsoleCtrlHandler(console_control_handler, TRUE))
        fatal_error("Error, failed to register signal handler.");
}

static bool unpacked_this_start;
static void *unpack_lock;

// A safe point before anything is made on disk (the per-run folder, the
// clock's folder): an event during the expansion ends the start here.
static void stop_if_interrupted()
{
    if (interrupt_requested())
        interrupted_stop();
}

// One launcher unpacks a target directory at a time: the others wait for
// it and then find the tree complete, so no launcher reads a file while
// another replaces it (a file open for its CRC refuses the move over it).
static void unpack_unless_cached()
{
    PayloadView view = payload_open(launcher_constants.payload_data, launcher_constants.payload_total_size);
    if (cache_is_complete(&view))
        return;
    unpack_lock = lock_target_directory();
    if (!cache_is_complete(&view)) {
        begin_first_start_feedback(&view);
        payload_extract(&view);
        end_first_start_feedback();
        unpacked_this_start = true;
    }
    unlock_target_directory(unpack_lock);
    unpack_lock = nullptr;
}

// The failure dialog waits for as long as the person takes to press OK.
// What the start holds must not wait with it: another start of this
// launcher would wait for the unpack lock with nothing on screen, and the
// mark of use would keep another version's first start from removing an
// idle folder. Neither is of use any more: the report has been made and
// the stop cleanup run, nothing more is written, and no child of this
// start runs (a report comes before the child or instead of it).
static void release_and_show_failure(const wchar_t *line)
{
    unlock_target_directory(unpack_lock);
    unpack_lock = nullptr;
    release_version_mark();
    show_failure_dialog(line);
}

// A default target directory is marked in use for the whole run, before its
// files are looked at, so that no other version's first start removes them
// under this start or its child.
static void mark_version_folder()
{
    if (launcher_constants.version_folder_flags & VERSION_FOLDER_MARKED)
        hold_version_mark();
}

// Only a start that has just unpacked (a new version, or a folder someone
// removed) looks for old versions, and only once its child runs: a warm
// start never pays for it, and the child never waits for it.
static void remove_old_versions_once_unpacked()
{
    if (unpacked_this_start && (launcher_constants.version_folder_flags & VERSION_FOLDER_REMOVES_OLD))
        remove_old_versions(); // best effort and silent
}

static void publish_launcher_directory()
{
    bounded_copy(launcher_directory, OWN_PATH_UNITS, launcher_own_path());
    wchar_t *last = wcsrchr(launcher_directory, L'\\');
    if (last != nullptr)
        *last = 0;
    env_set("TOLVEN_ONEFILE_DIRECTORY", launcher_directory);
}

// A spec with {PID}, {RANDOM}, {TIME_US} or {TIME} names a folder that no
// later start uses again: the tree this start made goes when its child has
// ended, or when the start ends without one (a failure, a Ctrl-C), or every
// start would leave one behind.
static void remove_tree_of_this_run()
{
    remove_made_tree(target_directory); // best effort: what is still in use stays
}

static bool runs_in_a_new_folder()
{
    return spec_names_a_new_folder_each_run(launcher_constants.extraction_spec);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    TIMING_MARK(MARK_MAIN);
    register_console_handler();
    wchar_t *const original_argv0 = __wargv != nullptr && __argc > 0 ? __wargv[0] : nullptr;
    // Libraries loaded from here on are not looked for in the current
    // directory, where whoever started the launcher may have put one of
    // their own. A failure leaves the default order, no worse than without
    // the call, so its result is not examined.
    SetDllDirectoryW(L"");
    set_failure_window(release_and_show_failure);
    clear_inherited_run_values();
    publish_parent_id();
    expand_target_directory();
    TIMING_MARK(MARK_EXPANDED);
    stop_if_interrupted();
    if (runs_in_a_new_folder())
        set_stop_cleanup(remove_tree_of_this_run);
    if (spec_reads_the_clock(launcher_constants.extraction_spec))
        claim_new_folder();
    mark_version_folder();
    unpack_unless_cached();
    TIMING_MARK(MARK_CACHE_CHECKED);
    publish_launcher_directory();
    TIMING_MARK(MARK_DIRECTORY_SET);
    env_set("TOLVEN_ORIGINAL_ARGV0", original_argv0 != nullptr ? original_argv0 : L"");
    int exit_code = run_child(child_path, remove_old_versions_once_unpacked);
    if (runs_in_a_new_folder())
        remove_tree_of_this_run();
    return exit_code;
}
