/*
 * Walks an application folder into a list of files and writes them as one payload: a header and
 * index, a single zstd frame with the files' bytes in list order, and a 12-byte trailer.
 * collect_application must run first, since it puts the main program at the head of the list,
 * sorts the rest and measures the sizes that compress_file later checks. write_payload_file fills
 * each entry's CRC while compressing, so it writes the index twice, first to reserve its room and
 * then with the final values. The output grows under a temporary name until it is committed.
 */
#include "payload_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <zlib.h>
#include <zstd.h>

#include "payload/container.h"

// The launcher's decoder keeps zstd's default window limit of 2^27 bytes;
// the frame asks for exactly that (window descriptor 0x88).
const int WINDOW_LOG = 27;
const unsigned char FRAME_MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
const unsigned char FRAME_DESCRIPTOR = 0x00; // no content size, no checksum, not single-segment
// The upper five bits are the exponent and the lower three the mantissa: 0x88 is 17 and 0, so the
// window is 2^(10 + 17) = 2^27 bytes, matching WINDOW_LOG. Change both together, or write_frame
// refuses its own output.
const unsigned char WINDOW_DESCRIPTOR = 0x88;
const size_t READ_CHUNK = 1 << 20;

// Control characters include NUL, which ends a name in the index, and the backslash is the
// separator payload_name joins with. A file name on a POSIX system can hold a backslash, which
// would otherwise turn into a folder level.
static bool is_forbidden_unit(char16_t c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*' || c == u'\\' || c == u'/';
}

/*! payload_name() : the relative path rel as a payload name, checked for what
 *  Windows cannot store. @return an empty text on success, else the reason. */
static std::string payload_name(const fs::path &rel, std::u16string *name)
{
    name->clear();
    for (const fs::path &component : rel) {
        std::u16string units;
        if (!path_to_utf16(component, &units))
            return "name is not valid UTF-8";
        // A path that ends in a separator yields an empty last component.
        if (units.empty())
            return "name has an empty part";
        for (char16_t c : units)
            if (is_forbidden_unit(c))
                return "name holds a character Windows does not allow in file names";
        // This also refuses the components "." and "..", so a stored name cannot climb out of the
        // folder.
        if (units.back() == u'.' || units.back() == u' ')
            return "name ends in a dot or a space, which Windows drops";
        if (!name->empty())
            name->push_back(u'\\');
        *name += units;
    }
    // The limit applies to the joined name, backslashes counted but not the terminating NUL.
    if (name->size() > ENTRY_NAME_LIMIT)
        return "name longer than " + std::to_string(ENTRY_NAME_LIMIT) + " UTF-16 units (" +
               std::to_string(name->size()) + ")";
    return "";
}

// Over 200 bytes, the first 100 and the last 60 are kept around "...", so a message still shows
// both the top folder and the file name.
static std::string display(const fs::path &rel)
{
    std::string text = rel.generic_string();
    if (text.size() > 200)
        text = text.substr(0, 100) + "..." + text.substr(text.size() - 60);
    return "'" + text + "'";
}

// Called once folders, links and regular files are ruled out, so the default covers just the types
// without a name of their own here.
static const char *kind_of(fs::file_type type)
{
    switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "not a regular file";
    }
}

/*! main_relative() : the --main argument as a normal relative path, either
 *  separator accepted. @return false when it leaves the folder or is empty. */
static bool main_relative(const std::string &text, fs::path *rel)
{
    std::string generic = text;
    // Must come before the path is built: on a POSIX system a backslash is an ordinary character,
    // and "bin\App.exe" would be one component.
    std::replace(generic.begin(), generic.end(), '\\', '/');
    // Resolves inner dots by text alone: "bin/../App.exe" becomes "App.exe", the form that
    // add_tree_entry can compare with the paths it meets.
    fs::path path = fs::path(generic).lexically_normal();
    if (generic.empty() || path.has_root_path() || path.empty() || path == ".")
        return false;
    // After normalizing, a relative path can hold ".." at its front only, so looking at the first
    // component is enough: "bin/../../x" has become "../x".
    if (*path.begin() == "..")
        return false;
    // "bin/" keeps its trailing separator when normalized and so names a folder, not a program.
    if (!path.has_filename())
        return false;
    *rel = path;
    return true;
}

// Makes comparison keys only; the payload stores the name as it was spelled.
static std::u16string folded(const std::u16string &name)
{
    std::u16string out = name;
    for (char16_t &c : out)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return out;
}

/*! check_case_collisions() : Windows file names ignore letter case, so two
 *  names that differ only in case, or a file that shares a name with a
 *  folder, would land on one path. Folds ASCII letters only. */
static int check_case_collisions(const std::vector<PackedFile> &files)
{
    // Both maps point into files, which must not grow or be reordered while they are in use.
    std::map<std::u16string, const PackedFile *> names;
    std::map<std::u16string, const PackedFile *> folders;
    for (const PackedFile &file : files) {
        std::u16string key = folded(file.name);
        auto [at, fresh] = names.emplace(key, &file);
        if (!fresh)
            return fail(EXIT_REFUSED, "names differ only in letter case: '" + utf16_to_utf8(at->second->name) +
                                          "' and '" + utf16_to_utf8(file.name) + "'");
        // Each backslash ends one parent folder: "A\B\C.DLL" adds "A" and "A\B". emplace keeps the
        // first file seen in a folder, which is the one the message names.
        for (size_t i = 0; i < key.size(); i++)
            if (key[i] == u'\\')
                folders.emplace(key.substr(0, i), &file);
    }
    // A second pass, because the file that reveals a folder may come later in the list than the
    // file sharing its name.
    for (const auto &[key, file] : names) {
        auto folder = folders.find(key);
        if (folder != folders.end())
            return fail(EXIT_REFUSED, "file '" + utf16_to_utf8(file->name) + "' has the name of a folder of '" +
                                          utf16_to_utf8(folder->second->name) + "'");
    }
    return EXIT_OK;
}

// Four bytes of flags, four of CRC and eight of size, then the name in UTF-16 with its NUL:
// "App.exe" takes 16 + 2 * 8 = 32 bytes. It must agree with what header_and_index writes, as the
// index size in the header is summed from it.
static uint64_t entry_bytes(const PackedFile &file)
{
    return 16 + 2 * (uint64_t(file.name.size()) + 1);
}

/*! add_tree_entry() : adds one directory entry found under the folder, or
 *  refuses it. Folders are only checked for their names: the iterator
 *  descends into them. */
static int add_tree_entry(const fs::directory_entry &entry, const fs::path &app_dir, const fs::path &main_rel,
                          std::vector<PackedFile> *files)
{
    fs::path rel = entry.path().lexically_relative(app_dir);
    // Checked before any system call: a name over the limit may also be
    // past the system's own path limit, where every call fails.
    PackedFile file{entry.path(), {}, 0, 0};
    std::string problem = payload_name(rel, &file.name);
    if (!problem.empty())
        return fail(EXIT_REFUSED, problem + ": " + display(rel));
    std::error_code ec;
    // symlink_status looks at the link itself; status would follow it, and the link test below
    // would never match.
    fs::file_status status = entry.symlink_status(ec);
    if (ec)
        return fail(EXIT_FAILED, "cannot examine " + display(rel) + ": " + ec.message());
    // Nothing is added for a folder, so one without files leaves no entry in the payload.
    if (fs::is_directory(status))
        return EXIT_OK;
    if (fs::is_symlink(status)) {
        fs::path target = fs::read_symlink(entry.path(), ec);
        return fail(EXIT_REFUSED, "symbolic link not allowed: " + display(rel) +
                                      (ec ? "" : " -> " + target.generic_string()));
    }
    if (!fs::is_regular_file(status))
        return fail(EXIT_REFUSED, std::string("not a regular file (") + kind_of(status.type()) + "): " + display(rel));
    // collect_main_program has already put this file first; adding it again would make
    // check_case_collisions refuse the name as a duplicate.
    if (rel == main_rel)
        return EXIT_OK;
    // This size goes into the index and is what compress_file expects to read; a file that changes
    // in between stops the packing.
    file.size = entry.file_size(ec);
    if (ec)
        return fail(EXIT_FAILED, "cannot read the size of " + display(rel) + ": " + ec.message());
    files->push_back(file);
    return EXIT_OK;
}

// Appends the main program to the still empty list, which makes it entry 0, and returns its
// normalized path so that the folder walk can skip it.
static int collect_main_program(const fs::path &app_dir, const std::string &main_program, fs::path *main_rel,
                                std::vector<PackedFile> *files)
{
    if (!main_relative(main_program, main_rel))
        return fail(EXIT_REFUSED, "main program must be a file path inside the application folder: '" +
                                      main_program + "'");
    fs::path main_path = app_dir / *main_rel;
    std::error_code ec;
    // ec is not tested: the status of a failed call is not a regular file, so one of the checks
    // below refuses it.
    fs::file_status status = fs::symlink_status(main_path, ec);
    if (!fs::exists(status))
        return fail(EXIT_REFUSED, "main program not found: " + quoted(main_path));
    if (fs::is_symlink(status))
        return fail(EXIT_REFUSED, "symbolic link not allowed: " + display(*main_rel) + " (the main program)");
    if (!fs::is_regular_file(status))
        return fail(EXIT_REFUSED, "main program is not a regular file: " + quoted(main_path));
    PackedFile file{main_path, {}, 0, 0};
    std::string problem = payload_name(*main_rel, &file.name);
    if (!problem.empty())
        return fail(EXIT_REFUSED, problem + ": " + display(*main_rel));
    file.size = fs::file_size(main_path, ec);
    if (ec)
        return fail(EXIT_FAILED, "cannot read the size of " + quoted(main_path) + ": " + ec.message());
    files->push_back(file);
    return EXIT_OK;
}

int collect_application(const fs::path &app_dir, const std::string &main_program, std::vector<PackedFile> *files)
{
    files->clear();
    std::error_code ec;
    if (!fs::is_directory(app_dir, ec))
        return fail(EXIT_REFUSED, (fs::exists(app_dir, ec) ? "application folder is not a folder: "
                                                           : "application folder not found: ") +
                                      quoted(app_dir));
    fs::path main_rel;
    int code = collect_main_program(app_dir, main_program, &main_rel, files);
    if (code != EXIT_OK)
        return code;
    // By default the iterator does not descend into links to folders; it hands over the link, and
    // add_tree_entry refuses it.
    fs::recursive_directory_iterator it(app_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        code = add_tree_entry(*it, app_dir, main_rel, files);
        if (code != EXIT_OK)
            return code;
    }
    // An error in opening or advancing the iterator also ends the loop, so without this test a
    // partly read folder would pass as complete.
    if (ec)
        return fail(EXIT_FAILED, "cannot read the application folder " + quoted(app_dir) + ": " + ec.message());
    // The main program stays in front; begin() + 1 is valid because collect_main_program added it.
    // Sorting by UTF-16 units makes the order independent of how the file system lists the folder.
    std::sort(files->begin() + 1, files->end(),
              [](const PackedFile &a, const PackedFile &b) { return a.name < b.name; });
    code = check_case_collisions(*files);
    if (code != EXIT_OK)
        return code;
    uint64_t index_size = 0;
    for (const PackedFile &file : *files)
        index_size += entry_bytes(file);
    if (index_size > PAYLOAD_INDEX_LIMIT)
        return fail(EXIT_REFUSED, "index of " + std::to_string(index_size) + " bytes exceeds the limit of " +
                                      std::to_string(PAYLOAD_INDEX_LIMIT) + " bytes (" +
                                      std::to_string(files->size()) + " files)");
    return EXIT_OK;
}

// Negative levels are zstd's fast ones and are accepted. zstd reads 0 as its default level, so it
// is refused here instead of standing for another level.
bool level_is_valid(long level)
{
    return level != 0 && level >= ZSTD_minCLevel() && level <= ZSTD_maxCLevel();
}

// Low byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
static void put_u32(std::vector<unsigned char> *out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out->push_back((unsigned char)(value >> (8 * i)));
}

static void put_u64(std::vector<unsigned char> *out, uint64_t value)
{
    put_u32(out, uint32_t(value));
    put_u32(out, uint32_t(value >> 32));
}

/*! header_and_index() : the first 16 + index_size bytes of the payload. */
static std::vector<unsigned char> header_and_index(const std::vector<PackedFile> &files, uint64_t data_size)
{
    // The length depends on the names alone, not on CRCs or data_size, so a later call for the
    // same list fits exactly over the first.
    std::vector<unsigned char> out;
    uint64_t index_size = 0;
    for (const PackedFile &file : files)
        index_size += entry_bytes(file);
    // Does not count the 16 bytes of these two fields.
    put_u64(&out, index_size);
    put_u64(&out, data_size);
    for (size_t i = 0; i < files.size(); i++) {
        // The index holds no entry count; the flag on the final entry marks its end.
        put_u32(&out, i + 1 == files.size() ? uint32_t(ENTRY_LAST) : 0u);
        put_u32(&out, files[i].crc32);
        put_u64(&out, files[i].size);
        for (char16_t c : files[i].name) {
            out.push_back((unsigned char)(c & 0xFF));
            out.push_back((unsigned char)(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// The output file while it is being written: removed unless committed.
struct PendingOutput {
    fs::path path;
    std::FILE *file = nullptr;
    bool committed = false;
    ~PendingOutput()
    {
        // Closed before the removal, since Windows normally refuses to delete a file that is still
        // open.
        if (file != nullptr)
            std::fclose(file);
        if (!committed && !path.empty()) {
            std::error_code ec;
            fs::remove(path, ec); // best effort: the failure was reported already
        }
    }
};

// context and out are borrowed: write_payload_file frees the first, and it or PendingOutput closes
// the second. written counts compressed bytes so far, and head keeps the first six of them for the
// check in write_frame.
struct FrameWriter {
    ZSTD_CCtx *context;
    std::FILE *out;
    std::vector<unsigned char> buffer;
    uint64_t written;
    unsigned char head[6];
};

/*! frame_feed() : hands data to the compressor and writes what it gives
 *  back. mode ZSTD_e_end also finishes the frame. @return false with
 *  *error set on a compressor or write failure. */
static bool frame_feed(FrameWriter *writer, const void *data, size_t size, ZSTD_EndDirective mode,
                       std::string *error)
{
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
        ZSTD_outBuffer out{writer->buffer.data(), writer->buffer.size(), 0};
        size_t left = ZSTD_compressStream2(writer->context, &out, &in, mode);
        if (ZSTD_isError(left)) {
            *error = std::string("compression failed: ") + ZSTD_getErrorName(left);
            return false;
        }
        // The header may arrive over several turns: with 4 bytes already written, only i = 0 and 1
        // are copied, into head[4] and head[5].
        for (size_t i = 0; i < out.pos && writer->written + i < sizeof writer->head; i++)
            writer->head[writer->written + i] = writer->buffer[i];
        if (out.pos > 0 && std::fwrite(writer->buffer.data(), 1, out.pos, writer->out) != out.pos) {
            *error = std::string("cannot write the payload: ") + std::strerror(errno);
            return false;
        }
        writer->written += out.pos;
        // When ending, the return value is what is still to be flushed, so 0 means the frame is
        // complete. When continuing, the call is done once the input is consumed, although zstd
        // may still hold part of it for later output.
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
            return true;
    }
}

static bool configure_compressor(ZSTD_CCtx *context, int level, std::string *error)
{
    // The window is set explicitly because each level would otherwise choose its own. Content size
    // is on by default in zstd; with it and the checksum off, the frame descriptor is the 0x00
    // that write_frame expects.
    const std::pair<ZSTD_cParameter, int> settings[] = {
        {ZSTD_c_compressionLevel, level},
        {ZSTD_c_windowLog, WINDOW_LOG},
        {ZSTD_c_checksumFlag, 0},
        {ZSTD_c_contentSizeFlag, 0},
    };
    for (const auto &[parameter, value] : settings) {
        size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
        if (ZSTD_isError(result)) {
            *error = std::string("cannot configure the compressor: ") + ZSTD_getErrorName(result);
            return false;
        }
    }
    return true;
}

/*! compress_file() : feeds one file to the frame and computes its CRC.
 *  @return EXIT_OK or the code after the message. */
static int compress_file(FrameWriter *writer, PackedFile *file, std::vector<unsigned char> *chunk,
                         Progress *progress)
{
    std::FILE *in = open_file(file->source, "rb");
    if (in == nullptr)
        return fail(EXIT_FAILED, "cannot open " + quoted(file->source) + ": " + std::strerror(errno));
    uLong crc = crc32(0, Z_NULL, 0);
    uint64_t seen = 0;
    std::string error;
    for (;;) {
        size_t got = std::fread(chunk->data(), 1, chunk->size(), in);
        if (got == 0)
            break;
        crc = crc32(crc, chunk->data(), uInt(got));
        seen += got;
        // The file has grown. Stop before the excess reaches the frame; the size comparison after
        // the loop reports it.
        if (seen > file->size)
            break;
        if (!frame_feed(writer, chunk->data(), got, ZSTD_e_continue, &error)) {
            std::fclose(in);
            return fail(EXIT_FAILED, error);
        }
        progress_advance(progress, got);
    }
    // fread returns 0 both at the end and on an error. The error flag must be read before fclose,
    // and reported before the size check, as a failed read also leaves seen short.
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed)
        return fail(EXIT_FAILED, "cannot read " + quoted(file->source));
    if (seen != file->size)
        return fail(EXIT_FAILED, "file changed while packing: " + quoted(file->source));
    // 0 marks an unreadable file for the launcher, so a real CRC of 0 is stored as 1.
    file->crc32 = crc == 0 ? 1 : uint32_t(crc);
    return EXIT_OK;
}

static int write_frame(FrameWriter *writer, std::vector<PackedFile> *files, Progress *progress)
{
    std::string error;
    // An empty first call starts the frame with its size unknown; a first
    // call that ends the frame would let zstd shrink the window to the input.
    if (!frame_feed(writer, "", 0, ZSTD_e_continue, &error))
        return fail(EXIT_FAILED, error);
    std::vector<unsigned char> chunk(READ_CHUNK);
    // The index stores no offsets, so the frame must follow its order: with sizes 10 and 20, the
    // second file begins at decompressed byte 10.
    for (PackedFile &file : *files) {
        int code = compress_file(writer, &file, &chunk, progress);
        if (code != EXIT_OK)
            return code;
    }
    if (!frame_feed(writer, "", 0, ZSTD_e_end, &error))
        return fail(EXIT_FAILED, error);
    // With fewer than 6 bytes written, head would still hold its initial zeros. A mismatch fails
    // here, before the output can be committed.
    if (writer->written < 6 || std::memcmp(writer->head, FRAME_MAGIC, 4) != 0 ||
        writer->head[4] != FRAME_DESCRIPTOR || writer->head[5] != WINDOW_DESCRIPTOR)
        return fail(EXIT_FAILED, "the zstd library wrote a frame header the launcher does not expect");
    return EXIT_OK;
}

int write_payload_file(std::vector<PackedFile> *files, int level, const fs::path &out, PackSummary *summary)
{
    PendingOutput output;
    output.path = temporary_sibling(out);
    output.file = open_file(output.path, "wb");
    if (output.file == nullptr)
        return fail(EXIT_FAILED, "cannot create " + quoted(output.path) + ": " + std::strerror(errno));
    // The index needs every CRC, known only after compressing: reserve its
    // room now and write it once the frame is done.
    std::vector<unsigned char> head = header_and_index(*files, 0);
    if (std::fwrite(head.data(), 1, head.size(), output.file) != head.size())
        return fail(EXIT_FAILED, "cannot write " + quoted(output.path) + ": " + std::strerror(errno));

    uint64_t bytes_in = 0;
    for (const PackedFile &file : *files)
        bytes_in += file.size;
    // zstd's recommended output size, enough to flush at least one complete compressed block per
    // call.
    FrameWriter writer{ZSTD_createCCtx(), output.file, std::vector<unsigned char>(ZSTD_CStreamOutSize()), 0, {}};
    if (writer.context == nullptr)
        return fail(EXIT_FAILED, "cannot create the compressor");
    std::string error;
    // A failure does not return at once, so progress_finish and ZSTD_freeCCtx run on both paths.
    int code = configure_compressor(writer.context, level, &error) ? EXIT_OK : fail(EXIT_FAILED, error);
    Progress progress;
    progress_start(&progress, bytes_in);
    if (code == EXIT_OK)
        code = write_frame(&writer, files, &progress);
    progress_finish(&progress);
    ZSTD_freeCCtx(writer.context);
    if (code != EXIT_OK)
        return code;

    uint64_t data_size = writer.written;
    // Four zero bytes, then the offset in the file of the 64-bit field itself: with a head of 48
    // bytes and 1000 bytes of data it holds 1052, and the file ends at 1060.
    std::vector<unsigned char> trailer;
    put_u32(&trailer, 0);
    put_u64(&trailer, head.size() + data_size + 4);
    head = header_and_index(*files, data_size);
    // The order matters: the trailer goes where the frame ended, and only then does the position
    // move back to overwrite the reserved head.
    bool written = std::fwrite(trailer.data(), 1, trailer.size(), output.file) == trailer.size() &&
                   std::fseek(output.file, 0, SEEK_SET) == 0 &&
                   std::fwrite(head.data(), 1, head.size(), output.file) == head.size();
    // fclose flushes what is still buffered, so a full disk may show up only here; its result must
    // be known before the commit.
    int closed = std::fclose(output.file);
    // Keeps the destructor from closing the file a second time.
    output.file = nullptr;
    if (!written || closed != 0)
        return fail(EXIT_FAILED, "cannot write " + quoted(output.path) + ": " + std::strerror(errno));
    if (!commit_file(output.path, out))
        return EXIT_FAILED;
    output.committed = true;
    *summary = PackSummary{files->size(), bytes_in, head.size() + data_size + trailer.size()};
    return EXIT_OK;
}

void print_pack_summary(const char *what, const fs::path &out, const PackSummary &summary, double seconds)
{
    // An empty application gives 0.0 instead of a division by zero. Otherwise 200 bytes in and 50
    // out print as 25.0%; bytes_out includes index and trailer, so tiny inputs can pass 100%.
    double ratio = summary.bytes_in ? 100.0 * double(summary.bytes_out) / double(summary.bytes_in) : 0.0;
    std::fprintf(stderr, "packer: %s %s: %zu files, %llu bytes in, %llu bytes out, ratio %.1f%%, %.2f s\n", what,
                 quoted(out).c_str(), summary.files, (unsigned long long)summary.bytes_in,
                 (unsigned long long)summary.bytes_out, ratio, seconds);
}
