#include "building/launcher_constants.h"

#include "common/bytes.h"
#include "common/constant_fields.h"

static ConstantValues::Value *value_named(ConstantValues *values, const char *name)
{
    values->values.push_back(ConstantValues::Value{});
    values->values.back().name = name;
    return &values->values.back();
}

void set_text(ConstantValues *values, const char *name, const std::u16string &text)
{
    value_named(values, name)->text = text;
}

void set_texts(ConstantValues *values, const char *name, const std::vector<std::u16string> &texts)
{
    value_named(values, name)->texts = texts;
}

void set_file_bytes(ConstantValues *values, const char *name, const fs::path &file, uint64_t size)
{
    ConstantValues::Value *value = value_named(values, name);
    value->file = file;
    value->number = size;
}

void set_bytes(ConstantValues *values, const char *name, const std::vector<unsigned char> &bytes)
{
    value_named(values, name)->data = bytes;
}

void set_number(ConstantValues *values, const char *name, uint64_t number)
{
    value_named(values, name)->number = number;
}

// The writer: one line per constant of image/constants.h.
ConstantValues launcher_constant_values(const LauncherSettings &settings, const fs::path &payload,
                                        uint64_t total_size)
{
    ConstantValues values;
    set_file_bytes(&values, "payload_data", payload, total_size);
    set_text(&values, "extraction_spec", settings.spec);
    set_text(&values, "company_text", settings.company);
    set_text(&values, "product_text", settings.product);
    set_text(&values, "version_text", settings.version);
    set_texts(&values, "fixed_arguments", settings.fixed_arguments);
    set_number(&values, "version_folder_flags", settings.version_folder_flags);
    set_number(&values, "progress_enabled", settings.progress ? 1 : 0);
    set_number(&values, "splash_width", settings.splash.width);
    set_number(&values, "splash_height", settings.splash.height);
    set_bytes(&values, "splash_pixels", settings.splash.pixels);
    return values;
}

namespace {

const unsigned char MAGIC[16] = LAUNCHER_CONSTANTS_MAGIC;

ConstantPiece align(uint64_t to) { return ConstantPiece{ConstantPiece::ALIGN, to, {}, {}}; }

ConstantPiece label(uint64_t id) { return ConstantPiece{ConstantPiece::LABEL, id, {}, {}}; }

ConstantPiece pointer(uint64_t id) { return ConstantPiece{ConstantPiece::POINTER, id, {}, {}}; }

ConstantPiece number(uint64_t value)
{
    ConstantPiece piece{ConstantPiece::BYTES, 0, {}, {}};
    put_u64(&piece.bytes, value);
    return piece;
}

ConstantPiece wide_text(const std::u16string &text)
{
    ConstantPiece piece{ConstantPiece::BYTES, 0, {}, {}};
    put_wide(&piece.bytes, text);
    return piece;
}

} // namespace

bool constant_pieces(const ConstantValues &values, std::vector<ConstantPiece> *pieces, std::string *error)
{
    pieces->clear();
    std::vector<const ConstantValues::Value *> ordered;
    for (const ConstantField &field : CONSTANT_FIELDS) {
        const ConstantValues::Value *found = nullptr;
        for (const ConstantValues::Value &value : values.values)
            if (value.name == field.name)
                found = &value;
        if (found == nullptr) {
            *error = std::string("internal error: the launcher constant ") + field.name + " has no value";
            return false;
        }
        ordered.push_back(found);
    }
    uint64_t record_size = sizeof MAGIC + 8;
    for (const ConstantField &field : CONSTANT_FIELDS)
        record_size += constant_field_bytes(field.kind);

    // The record, its pointers to labels given out in the order the data follows.
    std::vector<ConstantPiece> data, blobs;
    uint64_t next_label = 1;
    pieces->push_back(align(8));
    pieces->push_back(
        ConstantPiece{ConstantPiece::BYTES, 0, std::vector<unsigned char>(MAGIC, MAGIC + 16), {}});
    pieces->push_back(number(record_size));
    for (size_t i = 0; i < ordered.size(); i++) {
        const ConstantValues::Value &value = *ordered[i];
        switch (CONSTANT_FIELDS[i].kind) {
        case CONSTANT_TEXT:
            pieces->push_back(pointer(next_label));
            data.push_back(align(2));
            data.push_back(label(next_label++));
            data.push_back(wide_text(value.text));
            break;
        case CONSTANT_TEXTS: {
            uint64_t array = value.texts.empty() ? 0 : next_label++;
            pieces->push_back(pointer(array));
            pieces->push_back(number(value.texts.size()));
            std::vector<uint64_t> labels;
            for (const std::u16string &text : value.texts) {
                labels.push_back(next_label);
                data.push_back(align(2));
                data.push_back(label(next_label++));
                data.push_back(wide_text(text));
            }
            if (array != 0) {
                data.push_back(align(8));
                data.push_back(label(array));
                for (uint64_t text : labels)
                    data.push_back(pointer(text));
            }
            break;
        }
        case CONSTANT_BYTES: {
            uint64_t size = value.file.empty() ? value.data.size() : value.number;
            pieces->push_back(pointer(size == 0 ? 0 : next_label));
            pieces->push_back(number(size));
            if (size == 0)
                break;
            blobs.push_back(align(16));
            blobs.push_back(label(next_label++));
            if (value.file.empty())
                blobs.push_back(ConstantPiece{ConstantPiece::BYTES, 0, value.data, {}});
            else
                blobs.push_back(ConstantPiece{ConstantPiece::FILE, value.number, {}, value.file});
            break;
        }
        case CONSTANT_NUMBER:
            pieces->push_back(number(value.number));
            break;
        }
    }
    pieces->insert(pieces->end(), data.begin(), data.end());
    pieces->insert(pieces->end(), blobs.begin(), blobs.end());
    // The section ends at its alignment, as an assembled object's does.
    pieces->push_back(align(16));
    return true;
}
