#include "import_hooks.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void write_slot(void **slot, void *value)
{
    DWORD old = 0;
    // The table may lie in a read-only page, where the store would fault, so the page is writable
    // just for that store.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

// Walks the import descriptors of this executable. A library may have more
// than one descriptor, so every one of them is searched.
static void **find_import_slot(const char *dll, const char *function)
{
    auto base = reinterpret_cast<unsigned char *>(GetModuleHandleW(nullptr));
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
    for (; descriptor->Name != 0; descriptor++) {
        if (_stricmp(reinterpret_cast<char *>(base + descriptor->Name), dll) != 0)
            continue;
        auto names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + descriptor->OriginalFirstThunk);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char *>(by_name->Name), function) == 0)
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

ImportHook::ImportHook(const char *dll, const char *function, void *replacement)
{
    slot = find_import_slot(dll, function);
    if (slot == nullptr) {
        // A test that cannot hook would test the real call instead: stop loudly.
        std::fprintf(stderr, "no import of %s from %s to hook\n", function, dll);
        std::exit(99);
    }
    original = *slot;
    write_slot(slot, replacement);
}

ImportHook::~ImportHook() { write_slot(slot, original); }
