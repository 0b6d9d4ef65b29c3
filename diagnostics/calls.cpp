// The call table of the builds that override it (diagnostics/calls.h); the
// shipped launcher does not compile this file.
#include "diagnostics/calls.h"

#include <windows.h>

#include <cstring>

#include <zstd.h>

static CallRow rows[CALL_COUNT];

CallRow *call_rows()
{
    static bool filled;
    if (!filled) {
        filled = true;
#define LAUNCHER_CALL_ROW(name) rows[CALL_##name] = {#name, reinterpret_cast<void *>(&name)};
        LAUNCHER_CALLS(LAUNCHER_CALL_ROW)
#undef LAUNCHER_CALL_ROW
        override_calls(rows);
    }
    return rows;
}

void *replace_call(CallRow *table, const char *name, void *function)
{
    for (int row = 0; row < CALL_COUNT; row++)
        if (std::strcmp(table[row].name, name) == 0) {
            void *held = table[row].function;
            table[row].function = function;
            return held;
        }
    return nullptr;
}
