#include "reports/version_resource.h"

#include "common/bytes.h"
#include "common/text.h"

static size_t align4(size_t at) { return (at + 3) & ~size_t(3); }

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
    *length = read_u16(base + at);
    size_t value_length = read_u16(base + at + 2);
    node->type = read_u16(base + at + 4);
    if (*length < 6 || *length > end - at)
        return false;
    size_t node_end = at + *length;
    size_t p = at + 6;
    node->key.clear();
    for (;; p += 2) {
        if (p + 2 > node_end)
            return false;
        if (read_u16(base + p) == 0)
            break;
        node->key.push_back(char16_t(read_u16(base + p)));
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
        char16_t c = char16_t(read_u16(node.value + 2 * i));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return utf16_to_utf8(text);
}

static std::string four_part(uint32_t high, uint32_t low)
{
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
           std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
}

bool read_version_resource(const unsigned char *data, size_t size, VersionResource *version)
{
    VersionNode root;
    size_t length;
    if (!parse_version_node(data, 0, size, 0, &root, &length))
        return false;
    if (root.value_bytes >= 52 && read_u32(root.value) == 0xFEEF04BD) {
        const unsigned char *f = root.value;
        version->has_fixed = true;
        version->file_version = four_part(read_u32(f + 8), read_u32(f + 12));
        version->product_version = four_part(read_u32(f + 16), read_u32(f + 20));
        version->mask = read_u32(f + 24);
        version->flags = read_u32(f + 28);
        version->os = read_u32(f + 32);
        version->type = read_u32(f + 36);
        version->subtype = read_u32(f + 40);
    }
    for (const VersionNode &block : root.children) {
        for (const VersionNode &table : block.children) {
            if (block.key == u"StringFileInfo") {
                for (const VersionNode &entry : table.children)
                    version->strings.push_back(
                        {utf16_to_utf8(table.key), utf16_to_utf8(entry.key), node_text(entry)});
            } else if (block.key == u"VarFileInfo" && table.key == u"Translation") {
                for (size_t i = 0; i + 4 <= table.value_bytes; i += 4)
                    version->translations.push_back(
                        {read_u16(table.value + i), read_u16(table.value + i + 2)});
            }
        }
    }
    return true;
}
