// Reading a payload back from a payload file or from a built launcher, with
// the launcher's own container reader, and explaining what is wrong with it.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/messages.h"
#include "payload/container.h"
#include "reports/pe_reader.h"

namespace fs = std::filesystem;

struct LoadedPayload {
    std::vector<unsigned char> file;
    bool is_launcher = false;
    PeImage image{};
    uint64_t offset = 0; // of the payload in the file
    uint64_t rva = 0;
    uint64_t total_size = 0;
    std::u16string spec, company, product, version; // launcher only
    std::vector<std::u16string> fixed_arguments;    // launcher only
    uint64_t version_folder_flags = 0;              // launcher only: VERSION_FOLDER_*
};

struct PayloadEntry {
    uint32_t flags;
    uint32_t crc32;
    uint64_t size;
    std::u16string name;
    bool second_string;
};

/*! load_payload() : reads path and finds the payload in it: the whole file,
 *  or for a launcher the bytes its locator record names. @return EXIT_OK, or
 *  the exit code after the message. */
int load_payload(const fs::path &path, LoadedPayload *loaded);

/*! read_payload_index() : validates the header and walks the index as the
 *  launcher does. @return EXIT_OK, or EXIT_REFUSED after a message that says
 *  what is wrong at which offset or entry; entries read so far are kept. */
int read_payload_index(const LoadedPayload &loaded, PayloadView *view, std::vector<PayloadEntry> *entries);

/*! payload_index_fault() : read_payload_index without the message. @return
 *  an empty text, or what is wrong; view->start is null when the header
 *  itself is rejected. */
std::string payload_index_fault(const LoadedPayload &loaded, PayloadView *view,
                                std::vector<PayloadEntry> *entries);

/*! entry_path() : the entry's name as a path under root. */
fs::path entry_path(const fs::path &root, const PayloadEntry &entry);

/*! entry_escape_problem() : the launcher joins a name under its target
 *  directory as it stands, so one that climbs out (a "..", a drive or a
 *  stream, a leading or doubled separator, "/" read as "\\") names a file
 *  elsewhere, which it writes or reads all the same. @return empty, or why. */
std::string entry_escape_problem(const std::u16string &name);
