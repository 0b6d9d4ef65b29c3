// --exclude patterns: globs over the path inside the application folder,
// '/' as the separator. Pure code, no Windows header.
#pragma once
#include <string>
#include <vector>

/*! glob_matches() : '*' matches any run of units within one path part, '?'
 *  one unit other than '/', '**' any run across parts ("**" + "/" also
 *  none), everything else itself, letter case exact. */
bool glob_matches(const std::string &pattern, const std::string &path);

// exclude_matches() : whether pattern leaves out path (a file or, with
// is_folder, a folder and everything below it), read as a .gitignore line:
// a pattern with no '/' but a final one matches the last part of path, at
// any depth ("*.pdb", "build", "cache/"); any other '/' anchors it at the
// application folder ("bin/*.pdb", "/notes.txt", "**/x" for any depth).
// A final '/' or "/**" leaves out folders only, not a file of that name.
bool exclude_matches(const std::string &pattern, const std::string &path, bool is_folder);

/*! excluding_pattern() : the first pattern that leaves out path. With
 *  matched (one flag per pattern), every pattern that leaves it out is
 *  marked, so that the ones that match nothing can be named. @return null
 *  if none. */
const std::string *excluding_pattern(const std::vector<std::string> &patterns, const std::string &path,
                                     bool is_folder, std::vector<bool> *matched = nullptr);

/*! read_exclude_file() : one pattern per line; empty lines and lines that
 *  begin with '#' are skipped, a final CR is dropped. @return false with
 *  *error set when the file cannot be read. */
bool read_exclude_file(const std::string &path, std::vector<std::string> *patterns, std::string *error);
