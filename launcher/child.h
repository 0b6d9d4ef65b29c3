// The child launch and its console control handler.
#pragma once
#include <windows.h>

#include "launcher/quoting.h"

/*! run_child() : starts the program at path with the launcher's arguments,
 *  handles, environment and directory, tied to the launcher by a job where
 *  the system allows, calls once_started (when given) while the child runs,
 *  waits, and @return its exit code. */
int run_child(const wchar_t *path, void (*once_started)() = nullptr);

/*! console_control_handler() : on an event that ends the launcher, gives the
 *  running child its grace period, then terminates it; before the child
 *  exists, asks the main thread to stop at its next safe point. @return
 *  TRUE once the child has ended or the stop is asked (the launcher then
 *  ends with the child's code or STATUS_CONTROL_C_EXIT; for close, log-off
 *  and shutdown it does not return at all); FALSE, leaving the default
 *  handling, after the child has ended. */
BOOL WINAPI console_control_handler(DWORD event);
