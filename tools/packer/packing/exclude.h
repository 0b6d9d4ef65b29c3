// --exclude patterns: globs over the path inside the application folder,
// '/' as the separator. Pure code, no Windows header.
#pragma once
#include <string>
#include <vector>

/*! glob_matches() : '*' matches any run of units within one path part, '?'
 *  one unit other than '/', '**' any run across parts ("**" + "/" also
 *  none), everything else itself, letter case exact. */
bool glob_matches(const std::string &pattern, const std::string &path);

/*! excluding_pattern() : the first pattern that leaves out path (a file or,
 *  with is_folder, a folder and everything below it). @return null if none. */
const std::string *excluding_pattern(const std::vector<std::string> &patterns, const std::string &path,
                                     bool is_folder);

/*! read_exclude_file() : one pattern per line; empty lines and lines that
 *  begin with '#' are skipped, a final CR is dropped. @return false with
 *  *error set when the file cannot be read. */
bool read_exclude_file(const std::string &path, std::vector<std::string> *patterns, std::string *error);
