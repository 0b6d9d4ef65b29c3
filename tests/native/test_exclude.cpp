// The --exclude matcher, natively under the sanitizers: every wildcard at
// the start, in the middle and at the end of a pattern, on paths of one and
// of several parts; the rules of --exclude as .gitignore has them (no '/':
// any depth; a '/': anchored); and how a pattern leaves out a folder.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "packing/exclude.h"

TEST_CASE("glob_matches: '?', '*', '**' and '**/' at the start, in the middle and at the end")
{
    // clang-format off
    struct Row {
        const char *pattern, *path;
        bool matches;
    } rows[] = {
        // At the start. README's own example leaves out a top-level file too:
        // "**/" may stand for no folder at all.
        {"**/*.pdb", "app.pdb", true},
        {"**/*.pdb", "bin/app.pdb", true},
        {"**/*.pdb", "bin/x/y/app.pdb", true},
        {"**/*.pdb", "bin/app.pdb.txt", false},
        {"**/*.pdb", "bin/pdb", false},
        {"**.log", "a/b/x.log", true},
        {"**", "any/path/at/all", true},
        {"*.pdb", "app.pdb", true},
        {"*.pdb", ".pdb", true},
        {"*.pdb", "bin/app.pdb", false}, // '*' stays in one part
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", ".txt", false},
        {"?a", "/a", false}, // '?' is never the separator

        // In the middle.
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/b", true},
        {"a/**/b", "a/x/y/z/b", true},
        {"a/**/b", "a/xb", false},
        {"a/**/b", "ab", false},
        {"a/**/b", "a/b/c", false},
        {"a**b", "ab", true},
        {"a**b", "a/x/b", true},
        {"a/*/b", "a/x/b", true},
        {"a/*/b", "a/b", false},
        {"a/*/b", "a/x/y/b", false},
        {"a*b", "a--b", true},
        {"a*b", "a/b", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"a?c", "a/c", false},
        {"src/?/x", "src/q/x", true},
        {"src/?/x", "src//x", false},

        // At the end.
        {"build/**", "build/x.o", true},
        {"build/**", "build/obj/deep/x.o", true},
        {"build/**", "build", false},
        {"build/**", "builder/x.o", false},
        {"build/*", "build/x.o", true},
        {"build/*", "build/obj/x.o", false},
        {"x/**/", "x/", true}, // no folder between
        {"x/**/", "x/a/b/", true},
        {"x/**/", "x/a", false},
        {"log*", "log", true},
        {"log*", "logs/a", false},
        {"log?", "log1", true},
        {"log?", "log", false},
        {"log?", "log/", false},

        // Everything else is itself, letter case exact.
        {"Tool.exe", "Tool.exe", true},
        {"Tool.exe", "tool.exe", false},
        {"*.PDB", "app.pdb", false},
        {"a/b", "a/b/c", false},
        {"a/b/c", "a/b", false},

        // Many stars that can all take the same text, on a path where the
        // pattern fails at its very end: a matcher that tries every way to
        // split the text among the stars takes hours over these, a pruning
        // one a few steps. (Twelve '**a' and 'b' over 60 letters.)
        {"**a**a**a**a**a**a**a**a**a**a**a**ab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"*a*a*a*a*a*a*a*a*a*a*a*ab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"**a/**a/**a/**a/**a/**ab", "aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/aa/a", false},
        {"**a**a**a**a**a**a**a**a**a**a**a**a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
        {"*/**/*a*a*b", "x/y/z/aaab", true},
        {"*a*/b", "xa/xa/b", false}, // one '*' never takes a '/', however the others fail
    };
    // clang-format on
    for (const Row &row : rows) {
        CAPTURE(std::string(row.pattern));
        CAPTURE(std::string(row.path));
        CHECK(glob_matches(row.pattern, row.path) == row.matches);
    }
}

TEST_CASE("exclude_matches: an --exclude pattern read as a .gitignore line")
{
    // clang-format off
    struct Row {
        const char *pattern, *path;
        bool is_folder, matches;
    } rows[] = {
        // No '/': the last part of the path, at any depth.
        {"*.pdb", "app.pdb", false, true},
        {"*.pdb", "bin/app.pdb", false, true},
        {"*.pdb", "bin/x/y/app.pdb", false, true},
        {"*.pdb", "bin/app.pdb.txt", false, false},
        {"*.pdb", "x.pdb/app.exe", false, false}, // the folder x.pdb itself is matched on its own
        {"*.pdb", "x.pdb", true, true},
        {"build", "build", true, true},
        {"build", "src/build", true, true},
        {"build", "src/build", false, true}, // a file of that name too
        {"build", "src/builder", true, false},
        {"?.txt", "doc/a.txt", false, true},
        {"**", "any/path", false, true},
        // Only a final '/': still any depth, and folders only.
        {"cache/", "cache", true, true},
        {"cache/", "var/cache", true, true},
        {"cache/", "var/cache", false, false},
        // Any other '/': anchored at the application folder.
        {"bin/*.pdb", "bin/app.pdb", false, true},
        {"bin/*.pdb", "lib/bin/app.pdb", false, false},
        {"bin/*.pdb", "bin/x/app.pdb", false, false},
        {"/notes.txt", "notes.txt", false, true},
        {"/notes.txt", "doc/notes.txt", false, false},
        {"/build", "build", true, true},
        {"/build", "src/build", true, false},
        {"/x/**", "x", true, true},
        {"/x/**", "x", false, false},
        {"x/**", "x", true, true},
        {"x/**", "a/x", true, false},
        {"x/**", "x", false, false}, // a file named like the folder stays
        {"x/**", "x/deep/file", false, true},
        // '**' as before: any number of folders, none included.
        {"**/*.pdb", "app.pdb", false, true},
        {"**/*.pdb", "bin/x/app.pdb", false, true},
        {"**/cache", "a/b/cache", true, true},
        {"**/cache", "cache", true, true},
        {"a/**/b", "a/b", false, true},
        {"a/**/b", "a/x/y/b", false, true},
        {"a/**/b", "z/a/x/b", false, false},
        // What matches nothing: no path begins with "./", blanks are text.
        {"./x/**", "x", true, false},
        {"./x/**", "x/file", false, false},
        {"x/** ", "x/file", false, false},
        {" *.pdb", "app.pdb", false, false},
        {"/", "x", true, false},
    };
    // clang-format on
    for (const Row &row : rows) {
        CAPTURE(std::string(row.pattern));
        CAPTURE(std::string(row.path));
        CAPTURE(row.is_folder);
        CHECK(exclude_matches(row.pattern, row.path, row.is_folder) == row.matches);
    }
}

TEST_CASE("excluding_pattern: the first pattern that leaves a path out, and every one marked")
{
    const std::vector<std::string> patterns = {"build", "cache/**", "**/*.pdb", "*.pdb", "bin/app.pdb"};
    std::vector<bool> matched(patterns.size(), false);
    const std::string *found = excluding_pattern(patterns, "bin/app.pdb", false, &matched);
    CHECK((found != nullptr && *found == "**/*.pdb"));
    CHECK(matched == std::vector<bool>{false, false, true, true, true});
    CHECK(excluding_pattern(patterns, "bin/app.exe", false, &matched) == nullptr);
    CHECK(matched == std::vector<bool>{false, false, true, true, true});
}

TEST_CASE("excluding_pattern: a folder is left out by its name or by a pattern that ends in '/**'")
{
    const std::vector<std::string> patterns = {"build", "cache/**", "**/*.pdb"};
    // clang-format off
    struct Row {
        const char *path;
        bool is_folder;
        const char *pattern; // null: kept
    } rows[] = {
        {"build", true, "build"},
        {"build", false, "build"},
        {"src/build", true, "build"}, // no '/': at any depth
        {"cache", true, "cache/**"},
        {"var/cache", true, nullptr}, // anchored
        {"cache", false, nullptr}, // a file named like the folder stays
        {"cache/x", false, "cache/**"},
        {"app.pdb", false, "**/*.pdb"},
        {"bin/app.pdb", false, "**/*.pdb"},
        {"bin/app.pdb", true, "**/*.pdb"},
        {"bin/app.exe", false, nullptr},
    };
    // clang-format on
    for (const Row &row : rows) {
        CAPTURE(std::string(row.path));
        CAPTURE(row.is_folder);
        const std::string *found = excluding_pattern(patterns, row.path, row.is_folder);
        if (row.pattern == nullptr)
            CHECK(found == nullptr);
        else
            CHECK((found != nullptr && *found == row.pattern));
    }
}
