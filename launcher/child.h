// The child launch and its console control handler.
#pragma once
#include <windows.h>

#include "launcher/quoting.h"

/*! run_child() : starts the program at path with the launcher's arguments,
 *  handles, environment and directory, waits, and @return its exit code. */
int run_child(const wchar_t *path);

BOOL WINAPI console_control_handler(DWORD event);
