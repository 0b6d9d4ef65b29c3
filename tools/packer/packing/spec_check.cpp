// Checking a spec as the launcher will expand it, before any launcher exists.
#include "packing/spec_check.h"

#include <cstdio>
#include <vector>

#include "common/text.h"
#include "diagnostics/report.h"
#include "packing/windows_names.h"
#include "paths/spec_tokens.h"

// One piece of a spec: literal text, or a placeholder (p != P_NONE).
struct SpecPiece {
    Placeholder p;
    std::u16string text; // literal units, or the placeholder's name as written
    size_t position;     // 1-based unit of the piece in the spec
};

static std::string shown(const std::u16string &text) { return printable(utf16_to_utf8(text)); }

/*! split_spec() : the pieces of spec in the launcher's reading. What the
 *  launcher would silently drop or take literally by accident (a left brace
 *  that another one or the spec's end cuts short, a right brace outside a
 *  placeholder) and names it would fail on are faults here. @return false
 *  with *fault set. */
static bool split_spec(const std::u16string &spec, std::vector<SpecPiece> *pieces, SpecFault *fault)
{
    SpecToken<char16_t> token;
    // The spec is read to its given length: a NUL unit in it is text, which
    // the folder-name check refuses, not its end.
    const char16_t *start = spec.data(), *stop = start + spec.size();
    for (const char16_t *u = start; (u = spec_next_token(start, u, stop, &token)) != nullptr;) {
        std::u16string text(token.text, token.length);
        size_t at = token.position + 1; // 1-based, the '{' of a placeholder
        switch (token.kind) {
        case SPEC_TEXT:
            pieces->push_back({P_NONE, text, at});
            break;
        case SPEC_STRAY_CLOSE:
            *fault = {at, "a '}' that closes no placeholder"};
            return false;
        case SPEC_RESTARTED:
            *fault = {at + 1 + token.length, "a '{' inside the placeholder opened at position " +
                                                 std::to_string(at) + ": the launcher would drop '{" +
                                                 shown(text) + "'"};
            return false;
        case SPEC_UNCLOSED:
            *fault = {at, "the placeholder opened here is never closed: the launcher would drop '{" +
                              shown(text) + "'"};
            return false;
        case SPEC_PLACEHOLDER:
            if (text.empty()) {
                *fault = {at, "an empty placeholder '{}'"};
                return false;
            }
            if (token.p == P_NONE) {
                std::string known;
                for (const char *name : placeholder_names)
                    known += std::string(known.empty() ? "" : ", ") + "{" + name + "}";
                *fault = {at, "unknown placeholder '{" + shown(text) +
                                  "}' (known, in any letter case: " + known + ")"};
                return false;
            }
            pieces->push_back({token.p, text, at});
            break;
        }
    }
    return true;
}

static const std::u16string *inserted_value(Placeholder p, const SpecValues &values)
{
    switch (p) {
    case P_COMPANY:
        return &values.company;
    case P_PRODUCT:
        return &values.product;
    case P_VERSION:
    case P_FILE_VERSION:
    case P_PRODUCT_VERSION:
        return &values.version;
    default:
        return nullptr;
    }
}

static bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// A unit of the expansion: from the fixed text (literal or inserted value),
// or the stand-in for a value only the user's machine knows.
struct ExpandedUnit {
    char16_t c;
    size_t position;  // of the piece that gave it
    bool fixed;       // known now
    Placeholder from; // P_NONE for literal text
};

static bool starts_absolute(const std::vector<ExpandedUnit> &units, const std::vector<SpecPiece> &pieces)
{
    if (!pieces.empty() && placeholder_is_folder(pieces[0].p))
        return true;
    auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    if (units.size() >= 3 && units[0].fixed && units[1].fixed && units[2].fixed && letter(units[0].c) &&
        units[1].c == u':' && is_separator(units[2].c))
        return true;
    return units.size() >= 2 && units[0].fixed && units[1].fixed && is_separator(units[0].c) &&
           is_separator(units[1].c); // \\server\share
}

static std::string where_from(const ExpandedUnit &u)
{
    if (u.from == P_NONE)
        return "";
    return " (inserted by {" + std::string(placeholder_names[u.from]) + "})";
}

/*! check_components() : every folder name of the expansion as Windows
 *  takes it; parts that hold a value of the user's machine are checked in
 *  their fixed units only. */
static bool check_components(const std::vector<ExpandedUnit> &units, const std::vector<SpecPiece> &pieces,
                             SpecFault *fault)
{
    bool unc = units.size() >= 2 && is_separator(units[0].c) && is_separator(units[1].c);
    // "\\?\C:\..." names the same folder as "C:\..." without the path limit.
    size_t root = 0;
    if (unc && units.size() >= 4 && units[2].fixed && units[2].c == u'?' && units[3].fixed &&
        is_separator(units[3].c))
        root = 4;
    size_t start = root;
    for (size_t i = root; i <= units.size(); i++) {
        if (i < units.size() && !is_separator(units[i].c))
            continue;
        std::u16string component;
        bool all_fixed = true;
        for (size_t k = start; k < i; k++) {
            all_fixed = all_fixed && units[k].fixed;
            if (units[k].fixed)
                component.push_back(units[k].c);
        }
        bool drive = start == root && i == root + 2 && all_fixed && units[root + 1].c == u':';
        for (size_t k = start; k < i && !drive; k++)
            if (units[k].fixed && is_forbidden_unit(units[k].c)) {
                char code[8];
                std::snprintf(code, sizeof code, "U+%04X", unsigned(units[k].c));
                *fault = {units[k].position,
                          std::string("a character Windows does not allow in folder names (") +
                              printable(utf16_to_utf8(std::u16string(1, units[k].c))) + ", " + code + ")" +
                              where_from(units[k])};
                return false;
            }
        if (all_fixed && !drive && !component.empty() && component != u"." && component != u".." &&
            !(unc && root == 0 && start <= 2)) {
            std::string problem = component_problem(component, false);
            if (!problem.empty()) {
                *fault = {units[start].position,
                          "folder '" + shown(component) + "': " + problem + where_from(units[start])};
                return false;
            }
        }
        start = i + 1;
    }
    // The launcher's own file is no folder to unpack into, nor to hold one.
    for (size_t n = 0; n < pieces.size(); n++)
        if (pieces[n].p == P_PROGRAM &&
            (n + 1 == pieces.size() || (pieces[n + 1].p == P_NONE && is_separator(pieces[n + 1].text[0])))) {
            *fault = {pieces[n].position, "{PROGRAM} is the launcher's own file, which cannot be a folder "
                                          "(did you mean {PROGRAM_DIR} or {PROGRAM_BASE}?)"};
            return false;
        }
    return true;
}

bool check_spec(const std::u16string &spec, const SpecValues &values, bool allow_relative, SpecFault *fault)
{
    if (spec.empty()) {
        *fault = {0, "the spec is empty: the launcher would have no folder to unpack into"};
        return false;
    }
    std::vector<SpecPiece> pieces;
    if (!split_spec(spec, &pieces, fault))
        return false;
    std::vector<ExpandedUnit> units;
    size_t fixed_units = 0;
    for (const SpecPiece &piece : pieces) {
        const std::u16string *value = piece.p == P_NONE ? &piece.text : inserted_value(piece.p, values);
        if (value != nullptr) {
            for (size_t k = 0; k < value->size(); k++)
                units.push_back(
                    {(*value)[k], piece.p == P_NONE ? piece.position + k : piece.position, true, piece.p});
            fixed_units += value->size();
        } else {
            units.push_back({u'?', piece.position, false, piece.p});
            fixed_units += run_value_units(piece.p);
        }
    }
    if (!starts_absolute(units, pieces) && !allow_relative) {
        *fault = {0, "a relative spec: the launcher would unpack below whatever folder it is started from "
                     "(begin with {CACHE_DIR}, {TEMP}, {HOME}, {PROGRAM_DIR} or a drive, or pass "
                     "--relative-spec to mean it)"};
        return false;
    }
    if (!check_components(units, pieces, fault))
        return false;
    if (fixed_units + 1 > WIDE_PATH_UNITS) {
        *fault = {0, "the spec expands to at least " + std::to_string(fixed_units) +
                         " UTF-16 units, more than the launcher's path buffer of " +
                         std::to_string(WIDE_PATH_UNITS - 1) + " units"};
        return false;
    }
    return true;
}

SpecTarget describe_spec_target(const std::u16string &spec, const SpecValues &values,
                                const std::u16string &launcher_name)
{
    SpecTarget target{"", "", 0, true, false};
    std::vector<SpecPiece> pieces;
    SpecFault ignored;
    if (!split_spec(spec, &pieces, &ignored))
        return target;
    const std::string user = "<user>";
    const size_t user_extra = TYPICAL_USER_UNITS - user.size();
    std::u16string launcher = launcher_name.empty() ? u"App.exe" : launcher_name;
    std::u16string launcher_base = launcher;
    launcher_base.resize(program_base_length(launcher_base.c_str(), launcher_base.size()));
    const std::string downloads = "C:\\Users\\" + user + "\\Downloads";
    for (const SpecPiece &piece : pieces) {
        std::string variable, typical;
        const std::u16string *value = piece.p == P_NONE ? &piece.text : inserted_value(piece.p, values);
        switch (piece.p) {
        case P_CACHE_DIR:
            variable = "%LOCALAPPDATA%";
            typical = "C:\\Users\\" + user + "\\AppData\\Local";
            break;
        case P_HOME:
            variable = "%USERPROFILE%";
            typical = "C:\\Users\\" + user;
            break;
        case P_TEMP:
            variable = "%TEMP%";
            typical = "C:\\Users\\" + user + "\\AppData\\Local\\Temp";
            break;
        case P_PROGRAM_DIR:
            variable = "<launcher's folder>";
            typical = downloads;
            break;
        case P_PROGRAM:
            variable = "<launcher's folder>\\" + utf16_to_utf8(launcher);
            typical = downloads + "\\" + utf16_to_utf8(launcher);
            break;
        case P_PROGRAM_BASE:
            variable = "<launcher's folder>\\" + utf16_to_utf8(launcher_base);
            typical = downloads + "\\" + utf16_to_utf8(launcher_base);
            break;
        case P_PID:
            variable = typical = "<process id>";
            break;
        case P_RANDOM:
            variable = typical = "<random>";
            break;
        case P_TIME:
            variable = typical = "<start time>";
            break;
        case P_TIME_US:
            variable = typical = "<microseconds>";
            break;
        default:
            variable = typical = value != nullptr ? utf16_to_utf8(*value) : "";
            break;
        }
        if (run_value_units(piece.p) != 0)
            target.same_every_start = false;
        if (piece.p == P_PROGRAM || piece.p == P_PROGRAM_BASE || piece.p == P_PROGRAM_DIR)
            target.follows_launcher = true;
        target.with_variables += variable;
        target.typical += typical;
        std::u16string typical_units;
        utf8_to_utf16(typical, &typical_units);
        if (run_value_units(piece.p) != 0)
            target.typical_units += run_value_units(piece.p);
        else
            target.typical_units +=
                typical_units.size() + (typical.find(user) != std::string::npos ? user_extra : 0);
    }
    return target;
}
