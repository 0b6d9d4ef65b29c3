// The record a launcher template reserves: the packer replaces it, and
// everything after it in its section, with each launcher's constants. Run
// as it is, a template finds no payload and says so. This object holds
// nothing outside that section (its texts are there too, and it is built
// without the compiler's ident), so that a template and a launcher linked
// with real constants agree in every other section.
#include "image/constants.h"

static_assert(sizeof(LauncherConstants) % 8 == 0 && alignof(LauncherConstants) == 8,
              "the packer writes the record as 8-byte fields");

__attribute__((section(PAYLOAD_SECTION))) static const wchar_t no_text[] = L"";

// Every text empty, every array and number none: a new constant needs no line here.
#define PLACEHOLDER_TEXT(name) no_text,
#define PLACEHOLDER_TEXTS(name, count) nullptr, 0,
#define PLACEHOLDER_BYTES(name, size) nullptr, 0,
#define PLACEHOLDER_NUMBER(name) 0,

extern "C" __attribute__((section(PAYLOAD_SECTION))) const LauncherConstants launcher_constants = {
    LAUNCHER_CONSTANTS_MAGIC, sizeof(LauncherConstants),
    LAUNCHER_CONSTANTS(PLACEHOLDER_TEXT, PLACEHOLDER_TEXTS, PLACEHOLDER_BYTES, PLACEHOLDER_NUMBER)};
