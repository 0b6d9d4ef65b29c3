// The definitions behind spec_tokens.h, included by the one file per unit
// type that instantiates them: spec_tokens.cpp for the launcher's wchar_t,
// tools/packer/rules/spec_tokens_utf16.cpp for the packer's char16_t, so
// that the launcher links only the reading it uses.
#pragma once
#include "paths/spec_tokens.h"

template <typename Unit> Placeholder find_placeholder(const Unit *name, size_t length)
{
    if (length >= NAME_UNITS)
        return P_NONE;
    for (int p = 0; p < P_NONE; p++) {
        const char *candidate = placeholder_names[p];
        size_t i = 0;
        for (; candidate[i] != 0 && i < length; i++) {
            Unit u = name[i];
            if (u >= Unit('a') && u <= Unit('z'))
                u = Unit(u - Unit('a') + Unit('A'));
            if (u != Unit(candidate[i]))
                break;
        }
        // Both texts must end together: TIM leaves the candidate TIME unfinished and TIME_US
        // leaves name units over, so neither matches TIME.
        if (candidate[i] == 0 && i == length)
            return Placeholder(p);
    }
    return P_NONE;
}

template <typename Unit>
const Unit *spec_next_token(const Unit *spec, const Unit *at, const Unit *stop, SpecToken<Unit> *token)
{
    // With a stop the end is found by address alone, so the unit at stop is never read and the
    // text needs no NUL.
    auto ends = [stop](const Unit *p) { return stop != nullptr ? p == stop : *p == 0; };
    if (ends(at))
        return nullptr;
    token->position = size_t(at - spec);
    token->p = P_NONE;
    if (*at == Unit('}')) {
        *token = {SPEC_STRAY_CLOSE, at, 1, token->position, P_NONE};
        return at + 1;
    }
    if (*at != Unit('{')) {
        const Unit *end = at;
        // The unit at at is neither a brace nor the end, so this token holds at least one unit and
        // the walk moves forward.
        while (!ends(end) && *end != Unit('{') && *end != Unit('}'))
            end++;
        *token = {SPEC_TEXT, at, size_t(end - at), token->position, P_NONE};
        return end;
    }
    // For {} the name is empty: it becomes a placeholder of length 0 with P_NONE.
    const Unit *name = at + 1, *end = name;
    while (!ends(end) && *end != Unit('{') && *end != Unit('}'))
        end++;
    size_t length = size_t(end - name);
    if (!ends(end) && *end == Unit('}')) {
        *token = {SPEC_PLACEHOLDER, name, length, token->position, find_placeholder(name, length)};
        return end + 1;
    }
    *token = {ends(end) ? SPEC_UNCLOSED : SPEC_RESTARTED, name, length, token->position, P_NONE};
    // What ended the name is left unread: in {A{PID} the dropped token is A, and the next call
    // starts at the second brace and finds PID.
    return end;
}

template <typename Unit> size_t program_base_length(const Unit *text, size_t length)
{
    static const char SUFFIX[] = ".EXE";
    // Keeps length - 4 below from wrapping.
    if (length < 4)
        return length;
    for (size_t i = 0; i < 4; i++) {
        Unit u = text[length - 4 + i];
        if (u >= Unit('a') && u <= Unit('z'))
            u = Unit(u - Unit('a') + Unit('A'));
        if (u != Unit(SUFFIX[i]))
            return length;
    }
    return length - 4;
}

template <typename Unit> size_t opens_app_dir(const Unit *text)
{
    static const char NAME[] = "{APP_DIR}";
    for (size_t i = 0; NAME[i] != 0; i++) {
        Unit u = text[i];
        if (u >= Unit('a') && u <= Unit('z'))
            u = Unit(u - Unit('a') + Unit('A'));
        // A NUL in text differs from every unit of NAME, so a shorter text returns here before
        // anything past its end is read.
        if (u != Unit(NAME[i]))
            return 0;
    }
    return sizeof NAME - 1;
}
