// --exclude patterns over the paths of the application folder.
#include "packing/exclude.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/text.h"

// Backtracking over the stars, cut short as git's wildmatch does: when the
// rest of the pattern after a star fails on every text that star could
// leave it, no earlier star can do better, since it could only leave a
// later start for that same rest; the failure then ends the whole match
// (ABORT_ALL), or, when a '*' stopped at a '/', every star that cannot
// take a '/' either (ABORT_TO_DOUBLE_STAR). So a pattern costs at most its
// length times the path's, never the exponential count of ways to split.
enum Match { MATCH, NO_MATCH, ABORT_ALL, ABORT_TO_DOUBLE_STAR };

static Match match_from(const char *p, const char *s)
{
    while (*p != 0) {
        if (p[0] == '*' && p[1] == '*') {
            p += 2;
            if (*p == '/' && match_from(p + 1, s) == MATCH)
                return MATCH; // "**/" standing for no folder at all
            for (const char *t = s;; t++) {
                Match m = match_from(p, t);
                if (m == MATCH || m == ABORT_ALL)
                    return m;
                if (*t == 0)
                    return ABORT_ALL;
            }
        }
        if (*p == '*') {
            p++;
            for (const char *t = s;; t++) {
                Match m = match_from(p, t);
                if (m != NO_MATCH)
                    return m;
                if (*t == 0)
                    return ABORT_ALL;
                if (*t == '/')
                    return ABORT_TO_DOUBLE_STAR;
            }
        }
        if (*s == 0 || (*p == '?' ? *s == '/' : *p != *s))
            return NO_MATCH;
        p++;
        s++;
    }
    return *s == 0 ? MATCH : NO_MATCH;
}

bool glob_matches(const std::string &pattern, const std::string &path)
{
    return match_from(pattern.c_str(), path.c_str()) == MATCH;
}

bool exclude_matches(const std::string &pattern, const std::string &path, bool is_folder)
{
    std::string glob = pattern;
    bool anchored = false;
    if (!glob.empty() && glob[0] == '/') {
        glob.erase(0, 1);
        anchored = true;
    }
    size_t slash = glob.find('/');
    anchored = anchored || (slash != std::string::npos && slash + 1 < glob.size());
    std::string subject = path;
    if (!anchored) {
        size_t last = subject.rfind('/');
        if (last != std::string::npos)
            subject.erase(0, last + 1);
    }
    // A folder is also tried as "name/": "x/" and "x/**" then match it.
    return !glob.empty() && (glob_matches(glob, subject) || (is_folder && glob_matches(glob, subject + "/")));
}

const std::string *excluding_pattern(const std::vector<std::string> &patterns, const std::string &path,
                                     bool is_folder, std::vector<bool> *matched)
{
    const std::string *first = nullptr;
    for (size_t i = 0; i < patterns.size(); i++) {
        if (matched == nullptr && first != nullptr)
            break;
        if (exclude_matches(patterns[i], path, is_folder)) {
            if (first == nullptr)
                first = &patterns[i];
            if (matched != nullptr)
                (*matched)[i] = true;
        }
    }
    return first;
}

bool read_exclude_file(const std::string &path, std::vector<std::string> *patterns, std::string *error)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open the exclude file '" + printable(path) + "': " + std::strerror(errno);
        return false;
    }
    std::string line;
    int c;
    auto take = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            patterns->push_back(line);
        line.clear();
    };
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n')
            take();
        else
            line.push_back(char(c));
    }
    take();
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        *error = "cannot read the exclude file '" + printable(path) + "'";
    return !failed;
}
