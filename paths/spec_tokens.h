// How a spec is read: the one tokenizer that the launcher's expansion and
// the packer's build-time check both walk, so that what a brace means and
// which name is a placeholder are decided in one place; and the one
// placeholder of fixed arguments, {APP_DIR}. No Windows header;
// instantiated for the launcher's wchar_t and the packer's char16_t.
#pragma once
#include <cstddef>

#include "paths/placeholders.h"

enum SpecTokenKind {
    SPEC_TEXT,        // literal units, no brace among them
    SPEC_STRAY_CLOSE, // a '}' outside a placeholder: one literal unit
    SPEC_PLACEHOLDER, // {NAME}: p is P_NONE for a name the launcher does not know
    SPEC_RESTARTED,   // '{' and a name cut short by another '{': dropped
    SPEC_UNCLOSED,    // '{' and a name the spec ends in: dropped
};

template <typename Unit> struct SpecToken {
    SpecTokenKind kind;
    const Unit *text; // the literal units, or the name inside the braces
    size_t length;    // units at text
    size_t position;  // 0-based unit of the spec where the token starts (its '{')
    Placeholder p;    // for SPEC_PLACEHOLDER
};

/*! find_placeholder() : @return the placeholder named by the length units at
 *  name, ASCII letters in any case and nothing else folded; P_NONE for an
 *  unknown name or one of NAME_UNITS units or more. */
template <typename Unit> Placeholder find_placeholder(const Unit *name, size_t length);

/*! spec_next_token() : reads the token at at, a position within the spec,
 *  which ends at stop, or at its NUL when stop is nullptr (the launcher's
 *  own spec); a spec with a stop may hold NUL units, which are then text
 *  like any other. @return where the next token starts, or nullptr at the
 *  spec's end (*token then untouched). */
template <typename Unit>
const Unit *spec_next_token(const Unit *spec, const Unit *at, const Unit *stop, SpecToken<Unit> *token);

template <typename Unit> const Unit *spec_next_token(const Unit *spec, const Unit *at, SpecToken<Unit> *token)
{
    return spec_next_token(spec, at, static_cast<const Unit *>(nullptr), token);
}

/*! program_base_length() : @return length less a final ".exe" (in any
 *  letter case), or length when text does not end in one: how {PROGRAM_BASE}
 *  is made from the launcher's own path. */
template <typename Unit> size_t program_base_length(const Unit *text, size_t length);

/*! opens_app_dir() : @return the length of the placeholder {APP_DIR} (in
 *  any letter case) when the NUL-terminated text starts with it, else 0. */
template <typename Unit> size_t opens_app_dir(const Unit *text);
