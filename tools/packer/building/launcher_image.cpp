#include "building/launcher_image.h"

#include <cerrno>
#include <cstring>

#include "common/bytes.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/pe_headers.h"
#include "common/text.h"
#include "image/constants.h"

int (*make_launcher_image)(const LauncherParts &parts, const fs::path &out) = write_launcher_image;

fs::path launcher_template(const fs::path &runtime, const std::string &subsystem)
{
    return runtime / ("launcher-" + subsystem + ".exe");
}

namespace {

const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t DIRECTORY_RESOURCE = 2, DIRECTORY_BASE_RELOCATION = 5;
// Initialized data, readable and writable, as the linker marks a resource section.
const uint32_t RESOURCE_CHARACTERISTICS = 0xC0000040;
const uint16_t IMAGE_REL_BASED_DIR64 = 10;

uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

struct Section {
    size_t header; // offset of its header in the file
    std::string name;
    uint32_t virtual_size, rva, raw_size, raw_offset;
};

// The template's headers, as far as the writer needs them.
struct Template {
    std::vector<unsigned char> file;
    size_t signature; // offset of the PE signature
    size_t optional;  // offset of the optional header
    uint32_t section_alignment, file_alignment, headers_size;
    uint64_t image_base;
    std::vector<Section> sections;
};

/*! read_template() : reads and checks a template: PE32+, its last two
 *  sections the payload section, holding the record of this packer's
 *  constants, and the base relocations, and room for one more section
 *  header. @return false with *error set otherwise. */
bool read_template(const fs::path &path, Template *t, std::string *error)
{
    if (!read_whole_file(path, &t->file, error))
        return false;
    const std::vector<unsigned char> &d = t->file;
    std::string broken =
        "launcher template " + quoted(path) + " is not one this packer writes launchers from (";
    std::string advice = "; rebuild the runtime with this packer's sources, or pass --runtime DIR)";
    if (d.size() < 0x200 || d[0] != 'M' || d[1] != 'Z')
        return *error = broken + "no MZ header" + advice, false;
    PeHeaders pe;
    if (pe_find_headers(d.data(), d.size(), &pe) != PE_FOUND || pe.magic != PE32_PLUS_MAGIC ||
        pe.optional + 240 > d.size())
        return *error = broken + "not a PE32+ image" + advice, false;
    uint32_t count = pe.section_count;
    t->signature = pe.signature;
    t->optional = pe.optional;
    size_t table = t->optional + pe.optional_size;
    t->image_base = read_u64(&d[t->optional + 24]);
    t->section_alignment = read_u32(&d[t->optional + 32]);
    t->file_alignment = read_u32(&d[t->optional + 36]);
    t->headers_size = read_u32(&d[t->optional + 60]);
    if (read_u32(&d[t->optional + 108]) <= DIRECTORY_BASE_RELOCATION ||
        table + SECTION_HEADER_SIZE * (count + 1) > t->headers_size || t->headers_size > d.size() ||
        t->file_alignment == 0 || t->section_alignment < t->file_alignment)
        return *error = broken + "its headers leave no room for the resource section" + advice, false;
    for (uint32_t i = 0; i < count; i++) {
        size_t at = table + SECTION_HEADER_SIZE * i;
        Section s{at,
                  std::string(reinterpret_cast<const char *>(&d[at]),
                              strnlen(reinterpret_cast<const char *>(&d[at]), 8)),
                  read_u32(&d[at + 8]),
                  read_u32(&d[at + 12]),
                  read_u32(&d[at + 16]),
                  read_u32(&d[at + 20])};
        if (s.raw_size != 0 && uint64_t(s.raw_offset) + s.raw_size > d.size())
            return *error = broken + "section " + s.name + " lies outside the file" + advice, false;
        t->sections.push_back(s);
    }
    for (size_t at = table + SECTION_HEADER_SIZE * count; at < table + SECTION_HEADER_SIZE * (count + 1);
         at++)
        if (d[at] != 0)
            return *error = broken + "its headers leave no room for the resource section" + advice, false;
    static const unsigned char MAGIC[16] = LAUNCHER_CONSTANTS_MAGIC;
    if (count < 2 || t->sections[count - 2].name != PAYLOAD_SECTION ||
        t->sections[count - 1].name != ".reloc" || t->sections[count - 2].raw_size < 16 ||
        std::memcmp(&d[t->sections[count - 2].raw_offset], MAGIC, sizeof MAGIC) != 0)
        return *error = broken +
                        "its last sections are not " PAYLOAD_SECTION " with this packer's constants record "
                        "and .reloc" +
                        advice,
               false;
    return true;
}

/*! lay_out_constants() : the payload section's contents for pieces placed
 *  at section_va, as segments in order: bytes held here, or a part of a
 *  file copied in as it is written. Also the offset of every pointer, each
 *  of which needs a base relocation. */
struct Segment {
    uint64_t offset;
    std::vector<unsigned char> bytes; // when file is empty
    fs::path file;
    uint64_t file_size = 0;
};

void lay_out_constants(const std::vector<ConstantPiece> &pieces, uint64_t section_va,
                       std::vector<Segment> *segments, std::vector<uint64_t> *pointers, uint64_t *size)
{
    std::vector<uint64_t> labels;
    for (int pass = 0; pass < 2; pass++) {
        segments->assign(1, Segment{0, {}, {}, 0});
        uint64_t at = 0;
        for (const ConstantPiece &piece : pieces) {
            std::vector<unsigned char> &bytes = segments->back().bytes;
            switch (piece.kind) {
            case ConstantPiece::ALIGN:
                at = align_up(at, piece.value);
                break;
            case ConstantPiece::LABEL:
                if (labels.size() <= piece.value)
                    labels.resize(piece.value + 1);
                labels[piece.value] = at;
                break;
            case ConstantPiece::BYTES:
                bytes.resize(at - segments->back().offset, 0);
                bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
                at += piece.bytes.size();
                break;
            case ConstantPiece::POINTER:
                bytes.resize(at - segments->back().offset + 8, 0);
                if (pass == 1 && piece.value != 0) {
                    set_u64(&bytes, at - segments->back().offset, section_va + labels[piece.value]);
                    pointers->push_back(at);
                }
                at += 8;
                break;
            case ConstantPiece::FILE:
                bytes.resize(at - segments->back().offset, 0);
                segments->push_back(Segment{at, {}, piece.file, piece.value});
                at += piece.value;
                segments->push_back(Segment{at, {}, {}, 0});
                break;
            }
        }
        segments->back().bytes.resize(at - segments->back().offset, 0);
        *size = at;
    }
}

/*! relocation_section() : the template's blocks for the pages below
 *  first_rva, then one block per page of the given RVAs (ascending), each
 *  padded with an absolute entry to a multiple of 4 bytes, as the linker
 *  writes them. */
std::vector<unsigned char> relocation_section(const std::vector<unsigned char> &old, uint32_t first_rva,
                                              const std::vector<uint32_t> &rvas)
{
    std::vector<unsigned char> out;
    for (size_t at = 0; at + 8 <= old.size();) {
        uint32_t page = read_u32(&old[at]), size = read_u32(&old[at + 4]);
        if (size < 8 || at + size > old.size())
            break;
        if (page < first_rva)
            out.insert(out.end(), old.begin() + at, old.begin() + at + size);
        at += size;
    }
    for (size_t i = 0; i < rvas.size();) {
        uint32_t page = rvas[i] & ~0xFFFu;
        size_t start = out.size();
        out.resize(start + 8, 0);
        set_u32(&out, start, page);
        for (; i < rvas.size() && (rvas[i] & ~0xFFFu) == page; i++) {
            out.push_back((unsigned char)(rvas[i] & 0xFF));
            out.push_back((unsigned char)((IMAGE_REL_BASED_DIR64 << 4) | ((rvas[i] >> 8) & 0xF)));
        }
        if ((out.size() - start) % 4 != 0)
            out.resize(out.size() + 2, 0);
        set_u32(&out, start + 4, uint32_t(out.size() - start));
    }
    return out;
}

// The image checksum: the 16-bit words of the file added with end-around
// carry, the checksum field itself counted as zero, plus the file's length.
struct Checksum {
    uint64_t sum = 0;
    uint64_t position = 0; // in the file, so that words stay words across pieces
};

void checksum_add(Checksum *c, const unsigned char *data, size_t size)
{
    size_t i = 0;
    if (c->position % 2 == 1 && size > 0)
        c->sum += uint32_t(data[i++]) << 8;
    for (; i + 1 < size; i += 2)
        c->sum += read_u16(data + i);
    if (i < size)
        c->sum += data[i];
    c->position += size;
}

uint32_t checksum_final(const Checksum &c, uint64_t length)
{
    uint64_t sum = c.sum;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + length);
}

bool write_all(std::FILE *out, const void *data, size_t size, Checksum *checksum)
{
    checksum_add(checksum, static_cast<const unsigned char *>(data), size);
    return std::fwrite(data, 1, size, out) == size;
}

bool write_zeros(std::FILE *out, uint64_t count, Checksum *checksum)
{
    checksum->position += count;
    static const unsigned char zeros[4096] = {};
    while (count > 0) {
        size_t now = count < sizeof zeros ? size_t(count) : sizeof zeros;
        if (std::fwrite(zeros, 1, now, out) != now)
            return false;
        count -= now;
    }
    return true;
}

/*! copy_file_into() : appends size bytes of path. @return false with *error set. */
bool copy_file_into(std::FILE *out, const Segment &piece, Checksum *checksum, std::string *error)
{
    std::FILE *in = open_file(piece.file, "rb");
    if (in == nullptr)
        return *error = "cannot open " + quoted(piece.file) + ": " + std::strerror(errno), false;
    std::vector<unsigned char> chunk(1 << 20);
    uint64_t left = piece.file_size;
    while (left > 0) {
        size_t now = std::fread(chunk.data(), 1, left < chunk.size() ? size_t(left) : chunk.size(), in);
        if (now == 0)
            break;
        if (!write_all(out, chunk.data(), now, checksum)) {
            std::fclose(in);
            return *error = std::string("cannot write the launcher: ") + std::strerror(errno), false;
        }
        left -= now;
    }
    std::fclose(in);
    if (left != 0)
        return *error = "cannot read " + quoted(piece.file) + ": it is shorter than when it was written",
               false;
    return true;
}

} // namespace

int write_launcher_image(const LauncherParts &parts, const fs::path &out)
{
    Template t;
    std::string error;
    if (!read_template(launcher_template(parts.runtime, parts.subsystem), &t, &error))
        return fail(EXIT_FAILED, error);
    size_t count = t.sections.size();
    Section payload = t.sections[count - 2], relocations = t.sections[count - 1];

    // The payload section: where it was, as long as its contents need.
    std::vector<Segment> segments;
    std::vector<uint64_t> pointers;
    uint64_t payload_size;
    lay_out_constants(parts.constants, t.image_base + payload.rva, &segments, &pointers, &payload_size);
    uint64_t payload_raw = align_up(payload_size, t.file_alignment);

    Section resource{0, ".rsrc",
                     0, uint32_t(align_up(payload.rva + payload_size, t.section_alignment)),
                     0, uint32_t(payload.raw_offset + payload_raw)};
    std::vector<unsigned char> resource_bytes = resource_section(parts.resources, resource.rva);
    resource.virtual_size = uint32_t(resource_bytes.size());
    resource.raw_size = uint32_t(align_up(resource_bytes.size(), t.file_alignment));

    std::vector<uint32_t> pointer_rvas;
    for (uint64_t at : pointers)
        pointer_rvas.push_back(uint32_t(payload.rva + at));
    std::vector<unsigned char> old_relocations(t.file.begin() + relocations.raw_offset,
                                               t.file.begin() + relocations.raw_offset +
                                                   relocations.virtual_size);
    std::vector<unsigned char> relocation_bytes =
        relocation_section(old_relocations, payload.rva, pointer_rvas);
    Section moved{relocations.header + SECTION_HEADER_SIZE,
                  ".reloc",
                  uint32_t(relocation_bytes.size()),
                  uint32_t(align_up(resource.rva + resource.virtual_size, t.section_alignment)),
                  uint32_t(align_up(relocation_bytes.size(), t.file_alignment)),
                  resource.raw_offset + resource.raw_size};
    uint64_t image_end = align_up(uint64_t(moved.rva) + moved.virtual_size, t.section_alignment);
    uint64_t file_size = uint64_t(moved.raw_offset) + moved.raw_size;
    if (image_end > 0xFFFFFFFFu || file_size > 0xFFFFFFFFu)
        return fail(EXIT_REFUSED, "the launcher would be larger than 4 GiB, the most a Windows image can be");

    // The new headers: the sizes of the payload section, the resource
    // section's header where the relocations' was, theirs behind it.
    std::vector<unsigned char> headers(t.file.begin(), t.file.begin() + t.headers_size);
    set_u32(&headers, payload.header + 8, uint32_t(payload_size));
    set_u32(&headers, payload.header + 16, uint32_t(payload_raw));
    std::memcpy(&headers[relocations.header + SECTION_HEADER_SIZE], &headers[relocations.header],
                SECTION_HEADER_SIZE);
    std::memset(&headers[relocations.header], 0, SECTION_HEADER_SIZE);
    std::memcpy(&headers[relocations.header], ".rsrc", 5);
    for (const Section *s : {&resource, &moved}) {
        size_t at = s == &resource ? relocations.header : moved.header;
        set_u32(&headers, at + 8, s->virtual_size);
        set_u32(&headers, at + 12, s->rva);
        set_u32(&headers, at + 16, s->raw_size);
        set_u32(&headers, at + 20, s->raw_offset);
    }
    set_u32(&headers, relocations.header + 36, RESOURCE_CHARACTERISTICS);
    set_u16(&headers, t.signature + 6, uint32_t(count + 1));
    uint64_t initialized = uint64_t(read_u32(&headers[t.optional + 8])) - payload.raw_size -
                           relocations.raw_size + payload_raw + resource.raw_size + moved.raw_size;
    set_u32(&headers, t.optional + 8, uint32_t(initialized));
    set_u32(&headers, t.optional + 56, uint32_t(image_end));
    set_u32(&headers, t.optional + 64, 0);
    size_t directories = t.optional + 112;
    set_u32(&headers, directories + 8 * DIRECTORY_RESOURCE, resource.rva);
    set_u32(&headers, directories + 8 * DIRECTORY_RESOURCE + 4, resource.virtual_size);
    set_u32(&headers, directories + 8 * DIRECTORY_BASE_RELOCATION, moved.rva);
    set_u32(&headers, directories + 8 * DIRECTORY_BASE_RELOCATION + 4, moved.virtual_size);

    std::FILE *file = open_file(out, "wb");
    if (file == nullptr)
        return fail(EXIT_FAILED, "cannot create " + quoted(out) + ": " + std::strerror(errno));
    Checksum checksum;
    bool ok = write_all(file, headers.data(), headers.size(), &checksum) &&
              write_all(file, t.file.data() + t.headers_size, payload.raw_offset - t.headers_size, &checksum);
    for (const Segment &segment : segments) {
        if (ok && segment.file.empty())
            ok = write_all(file, segment.bytes.data(), segment.bytes.size(), &checksum);
        else if (ok && !copy_file_into(file, segment, &checksum, &error)) {
            std::fclose(file);
            return fail(EXIT_FAILED, error);
        }
    }
    ok = ok && write_zeros(file, payload_raw - payload_size, &checksum) &&
         write_all(file, resource_bytes.data(), resource_bytes.size(), &checksum) &&
         write_zeros(file, resource.raw_size - resource_bytes.size(), &checksum) &&
         write_all(file, relocation_bytes.data(), relocation_bytes.size(), &checksum) &&
         write_zeros(file, moved.raw_size - relocation_bytes.size(), &checksum);
    unsigned char sum[4];
    uint32_t value = checksum_final(checksum, file_size);
    for (int i = 0; i < 4; i++)
        sum[i] = (unsigned char)(value >> (8 * i));
    ok = ok && std::fseek(file, long(t.optional + 64), SEEK_SET) == 0 && std::fwrite(sum, 1, 4, file) == 4;
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        return fail(EXIT_FAILED, "cannot write " + quoted(out) + ": " + std::strerror(errno));
    return EXIT_OK;
}
