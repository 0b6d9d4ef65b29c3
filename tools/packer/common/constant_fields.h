// The fields of the launcher's constants record (image/constants.h) in
// their order, with what each holds and how many bytes it takes in the
// record, for the packer's writer of the record and its reader: both walk
// the one list the launcher declares, so neither can miss a field.
#pragma once
#include <cstdint>

#include "image/constants.h"

enum ConstantKind {
    CONSTANT_TEXT,   // a pointer to a NUL-terminated UTF-16 text
    CONSTANT_TEXTS,  // a pointer to an array of text pointers, and its count
    CONSTANT_BYTES,  // a pointer to bytes, and their count
    CONSTANT_NUMBER, // an unsigned 64-bit number
};

struct ConstantField {
    ConstantKind kind;
    const char *name;
};

#define CONSTANT_FIELD_TEXT(name) {CONSTANT_TEXT, #name},
#define CONSTANT_FIELD_TEXTS(name, count) {CONSTANT_TEXTS, #name},
#define CONSTANT_FIELD_BYTES(name, size) {CONSTANT_BYTES, #name},
#define CONSTANT_FIELD_NUMBER(name) {CONSTANT_NUMBER, #name},
inline const ConstantField CONSTANT_FIELDS[] = {LAUNCHER_CONSTANTS(
    CONSTANT_FIELD_TEXT, CONSTANT_FIELD_TEXTS, CONSTANT_FIELD_BYTES, CONSTANT_FIELD_NUMBER)};
#undef CONSTANT_FIELD_TEXT
#undef CONSTANT_FIELD_TEXTS
#undef CONSTANT_FIELD_BYTES
#undef CONSTANT_FIELD_NUMBER

/*! constant_field_bytes() : @return the bytes a field of that kind takes in
 *  the record: a pointer or a number, or a pointer and a count. */
inline uint64_t constant_field_bytes(ConstantKind kind)
{
    return kind == CONSTANT_TEXT || kind == CONSTANT_NUMBER ? 8 : 16;
}
