#include "reports/payload_listing.h"

#include <zlib.h>
#include <zstd.h>

#include "common/messages.h"
#include "common/text.h"
#include "reports/payload_reader.h"

static uint16_t u16_at(const unsigned char *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

static size_t align4(size_t at)
{
    return (at + 3) & ~size_t(3);
}

struct VersionNode {
    std::u16string key;
    uint16_t type;
    const unsigned char *value;
    size_t value_bytes;
    std::vector<VersionNode> children;
};

/*! parse_version_node() : one node of a version resource (length, value
 *  length, type, key, value, children), offsets from the resource start.
 *  @return false when the node does not fit inside [at, end). */
static bool parse_version_node(const unsigned char *base, size_t at, size_t end, int depth, VersionNode *node,
                               size_t *length)
{
    if (depth > 4 || end < at || end - at < 6)
        return false;
    *length = u16_at(base + at);
    size_t value_length = u16_at(base + at + 2);
    node->type = u16_at(base + at + 4);
    if (*length < 6 || *length > end - at)
        return false;
    size_t node_end = at + *length;
    size_t p = at + 6;
    node->key.clear();
    for (;; p += 2) {
        if (p + 2 > node_end)
            return false;
        if (u16_at(base + p) == 0)
            break;
        node->key.push_back(char16_t(u16_at(base + p)));
    }
    p = align4(p + 2);
    // Text values count UTF-16 units, binary values bytes.
    node->value = base + p;
    node->value_bytes = node->type == 1 ? 2 * value_length : value_length;
    if (p > node_end || node->value_bytes > node_end - p)
        node->value_bytes = p > node_end ? 0 : node_end - p;
    if (depth >= 3)
        return true;
    p = align4(p + node->value_bytes);
    while (p + 6 <= node_end) {
        VersionNode child;
        size_t child_length;
        if (!parse_version_node(base, p, node_end, depth + 1, &child, &child_length))
            return false;
        node->children.push_back(child);
        p = align4(p + child_length);
    }
    return true;
}

static std::string node_text(const VersionNode &node)
{
    std::u16string text;
    for (size_t i = 0; 2 * i + 1 < node.value_bytes; i++) {
        char16_t c = char16_t(u16_at(node.value + 2 * i));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return utf16_to_utf8(text);
}

static std::string four_part(uint32_t high, uint32_t low)
{
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
           "." + std::to_string(low & 0xFFFF);
}

static void print_version_resource(const unsigned char *data, size_t size)
{
    VersionNode root;
    size_t length;
    if (!parse_version_node(data, 0, size, 0, &root, &length)) {
        std::printf("version_info: malformed\n");
        return;
    }
    if (root.value_bytes >= 52 && read_u32(root.value) == 0xFEEF04BD) {
        const unsigned char *f = root.value;
        std::printf("version_fixed: file %s, product %s, flags 0x%x, mask 0x%x, os 0x%x, type %u, subtype %u\n",
                    four_part(read_u32(f + 8), read_u32(f + 12)).c_str(),
                    four_part(read_u32(f + 16), read_u32(f + 20)).c_str(), read_u32(f + 28), read_u32(f + 24),
                    read_u32(f + 32), read_u32(f + 36), read_u32(f + 40));
    }
    for (const VersionNode &block : root.children) {
        for (const VersionNode &table : block.children) {
            if (block.key == u"StringFileInfo") {
                for (const VersionNode &entry : table.children)
                    std::printf("version_string: %s %s = %s\n", utf16_to_utf8(table.key).c_str(),
                                utf16_to_utf8(entry.key).c_str(), node_text(entry).c_str());
            } else if (block.key == u"VarFileInfo" && table.key == u"Translation") {
                for (size_t i = 0; i + 4 <= table.value_bytes; i += 4)
                    std::printf("version_translation: 0x%04x 0x%04x\n", u16_at(table.value + i),
                                u16_at(table.value + i + 2));
            }
        }
    }
}

static void print_icon_group(const std::vector<unsigned char> &file, const PeResource &group,
                             const std::vector<PeResource> &resources)
{
    const unsigned char *g = &file[group.offset];
    if (group.size < 6) {
        std::printf("icon_group: malformed\n");
        return;
    }
    uint16_t count = u16_at(g + 4);
    for (uint16_t i = 0; i < count && 6 + 14 * size_t(i + 1) <= group.size; i++) {
        const unsigned char *e = g + 6 + 14 * size_t(i);
        unsigned width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256;
        uint16_t id = u16_at(e + 12);
        const char *encoding = "missing";
        for (const PeResource &icon : resources)
            if (icon.type == "#3" && icon.name == "#" + std::to_string(id))
                encoding = icon.size >= 4 && file[icon.offset] == 0x89 && file[icon.offset + 1] == 'P' ? "png" : "dib";
        std::printf("icon: id %u, %ux%u, %u planes, %u bpp, %u bytes, %s\n", unsigned(id), width, height,
                    unsigned(u16_at(e + 4)), unsigned(u16_at(e + 6)), read_u32(e + 8), encoding);
    }
}

static int print_launcher(const fs::path &path, const LoadedPayload &loaded)
{
    std::printf("launcher: %s\n", quoted(path).c_str());
    std::printf("spec: %s\n", utf16_to_utf8(loaded.spec).c_str());
    std::printf("company: %s\n", utf16_to_utf8(loaded.company).c_str());
    std::printf("product: %s\n", utf16_to_utf8(loaded.product).c_str());
    std::printf("version: %s\n", utf16_to_utf8(loaded.version).c_str());
    for (const std::u16string &argument : loaded.fixed_arguments)
        std::printf("arg: %s\n", utf16_to_utf8(argument).c_str());
    std::printf("payload_at: offset 0x%llx, rva 0x%llx\n", (unsigned long long)loaded.offset,
                (unsigned long long)loaded.rva);
    std::vector<PeResource> resources;
    std::string error;
    if (!pe_resources(loaded.image, &resources, &error))
        return fail(EXIT_REFUSED, "resources of " + quoted(path) + ": " + error);
    for (const PeResource &resource : resources) {
        if (resource.type == "#3")
            continue; // shown through their group
        std::printf("resource: type %s name %s language %u, %u bytes\n", resource.type.c_str(),
                    resource.name.c_str(), resource.language, resource.size);
        const unsigned char *data = &loaded.file[resource.offset];
        if (resource.type == "#24")
            std::printf("manifest_bytes: %u\n", resource.size);
        else if (resource.type == "#16")
            print_version_resource(data, resource.size);
        else if (resource.type == "#14")
            print_icon_group(loaded.file, resource, resources);
    }
    return EXIT_OK;
}

// Decompression state while every entry's bytes are checked in index order.
struct StreamCheck {
    const std::vector<PayloadEntry> *entries;
    size_t entry = 0;
    uint64_t left = 0;
    uLong crc = 0;
    uint64_t produced = 0;
    uint64_t surplus = 0;
    int mismatches = 0;
};

static void finish_entry(StreamCheck *check)
{
    const PayloadEntry &entry = (*check->entries)[check->entry];
    uint32_t crc = check->crc == 0 ? 1 : uint32_t(check->crc);
    if (crc != entry.crc32) {
        char figures[64];
        std::snprintf(figures, sizeof figures, "%08x, the index says %08x", crc, entry.crc32);
        fail(EXIT_REFUSED, "entry #" + std::to_string(check->entry) + " '" + utf16_to_utf8(entry.name) +
                               "': content has crc32 " + figures);
        check->mismatches++;
    }
    check->entry++;
    check->crc = crc32(0, Z_NULL, 0);
}

static void consume(StreamCheck *check, const unsigned char *data, size_t size)
{
    check->produced += size;
    const std::vector<PayloadEntry> &entries = *check->entries;
    for (;;) {
        while (check->entry < entries.size() && check->left == 0 && entries[check->entry].size == 0)
            finish_entry(check);
        if (size == 0 || check->entry >= entries.size())
            break;
        if (check->left == 0)
            check->left = entries[check->entry].size;
        size_t take = size_t(std::min<uint64_t>(check->left, size));
        check->crc = crc32(check->crc, data, uInt(take));
        data += take;
        size -= take;
        check->left -= take;
        if (check->left == 0)
            finish_entry(check);
    }
    check->surplus += size;
}

/*! check_stream() : decompresses the data stream with the decoder's default
 *  window limit, as the launcher does. @return EXIT_OK when every entry
 *  gets its bytes and its CRC matches. */
static int check_stream(const PayloadView &view, const std::vector<PayloadEntry> &entries)
{
    StreamCheck check;
    check.entries = &entries;
    check.crc = crc32(0, Z_NULL, 0);
    ZSTD_DCtx *context = ZSTD_createDCtx();
    std::vector<unsigned char> window(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{view.index_end, size_t(view.data_size), 0};
    std::string error;
    bool filled = false;
    while (in.pos < in.size || filled) {
        ZSTD_outBuffer out{window.data(), window.size(), 0};
        size_t result = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(result)) {
            error = "data stream cannot be decoded after " + std::to_string(check.produced) + " bytes: " +
                    ZSTD_getErrorName(result);
            break;
        }
        filled = out.pos == out.size;
        consume(&check, window.data(), out.pos);
    }
    ZSTD_freeDCtx(context);
    consume(&check, nullptr, 0);
    std::printf("stream: %llu bytes decompressed\n", (unsigned long long)check.produced);
    if (!error.empty())
        return fail(EXIT_REFUSED, error);
    if (check.entry < entries.size())
        return fail(EXIT_REFUSED, "data stream ends after " + std::to_string(check.produced) + " bytes, within entry #" +
                                      std::to_string(check.entry) + " '" +
                                      utf16_to_utf8(entries[check.entry].name) + "'");
    if (check.surplus > 0)
        warn("data stream holds " + std::to_string(check.surplus) + " bytes after the last entry (never read)");
    return check.mismatches ? EXIT_REFUSED : EXIT_OK;
}

static void print_header(const LoadedPayload &loaded, const PayloadView &view,
                         const std::vector<PayloadEntry> &entries)
{
    uint64_t decompressed = 0;
    for (const PayloadEntry &entry : entries)
        decompressed += entry.size;
    std::printf("total_size: %llu\nindex_size: %llu\ndata_size: %llu\nentries: %zu\ndecompressed: %llu\n",
                (unsigned long long)loaded.total_size, (unsigned long long)view.index_size,
                (unsigned long long)view.data_size, entries.size(), (unsigned long long)decompressed);
    std::printf("frame_header:");
    for (uint64_t i = 0; i < 6 && i < view.data_size; i++)
        std::printf(" %02x", view.index_end[i]);
    std::printf("\n");
    uint64_t trailer = PAYLOAD_HEADER_SIZE + view.index_size + view.data_size;
    if (loaded.total_size >= trailer + 12) {
        const unsigned char *t = view.start + trailer;
        std::printf("trailer: %u %llu\n", read_u32(t), (unsigned long long)read_u64(t + 4));
    } else {
        std::printf("trailer: none\n");
    }
}

int list_payload(const fs::path &path)
{
    LoadedPayload loaded;
    int code = load_payload(path, &loaded);
    if (code != EXIT_OK)
        return code;
    if (loaded.is_launcher && (code = print_launcher(path, loaded)) != EXIT_OK)
        return code;
    PayloadView view{};
    std::vector<PayloadEntry> entries;
    code = read_payload_index(loaded, &view, &entries);
    if (view.start != nullptr) {
        print_header(loaded, view, entries);
        std::printf("flags crc32    %12s name\n", "size");
    }
    for (const PayloadEntry &entry : entries)
        std::printf("0x%-3x %08x %12llu %s\n", entry.flags, entry.crc32, (unsigned long long)entry.size,
                    utf16_to_utf8(entry.name).c_str());
    std::fflush(stdout);
    if (code != EXIT_OK)
        return code;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].second_string)
            code = fail(EXIT_REFUSED, "entry #" + std::to_string(i) +
                                          " carries a second string (flag 2), which the launcher refuses");
        else if (entries[i].crc32 == 0)
            warn("entry #" + std::to_string(i) + " has crc32 0: the launcher unpacks it at every start");
    }
    if (code != EXIT_OK || (entries.empty() && view.data_size == 0))
        return code;
    if (view.data_size < 4 || view.index_end[0] != 0x28 || view.index_end[1] != 0xB5 ||
        view.index_end[2] != 0x2F || view.index_end[3] != 0xFD)
        return fail(EXIT_REFUSED, "data stream at payload offset " + std::to_string(16 + view.index_size) +
                                      " does not start with a zstd frame");
    return check_stream(view, entries);
}
