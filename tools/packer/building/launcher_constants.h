// The launcher's build-time constants as the packer lays them out: the
// record of image/constants.h, then the texts, the arrays and the bytes it
// points to, as one list of pieces. The image writer turns the pieces into
// bytes and base relocations; the tests' linker oracle turns the same
// pieces into assembler, so that the linker checks the writer's addresses.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "building/splash.h"

namespace fs = std::filesystem;

// The value of each constant, by the name image/constants.h gives it.
struct ConstantValues {
    struct Value {
        std::string name;
        std::u16string text;
        std::vector<std::u16string> texts;
        fs::path file;                   // BYTES from a file ...
        std::vector<unsigned char> data; // ... or from memory
        uint64_t number = 0;             // NUMBER; for BYTES their size
    };
    std::vector<Value> values;
};

void set_text(ConstantValues *values, const char *name, const std::u16string &text);
void set_texts(ConstantValues *values, const char *name, const std::vector<std::u16string> &texts);
void set_file_bytes(ConstantValues *values, const char *name, const fs::path &file, uint64_t size);
void set_bytes(ConstantValues *values, const char *name, const std::vector<unsigned char> &bytes);
void set_number(ConstantValues *values, const char *name, uint64_t number);

struct ConstantPiece {
    enum Kind { ALIGN, LABEL, BYTES, POINTER, FILE };
    Kind kind;
    uint64_t value = 0;               // ALIGN: the alignment; LABEL, POINTER: the label (0: a null pointer)
    std::vector<unsigned char> bytes; // BYTES
    fs::path file;                    // FILE, value bytes of it
};

/*! constant_pieces() : the section's contents for values, in order: the
 *  record (magic, its size, one 8-byte field per value or pointer), then
 *  the texts and text arrays in the record's order, then the byte arrays,
 *  each 16-byte aligned (an empty one is a null pointer and takes no room). Labels are numbered from 1.
 * @return false with *error naming a constant that has no value (a fault of the packer). */
bool constant_pieces(const ConstantValues &values, std::vector<ConstantPiece> *pieces, std::string *error);

// What one launcher is built with, as the build plan settled it.
struct LauncherSettings {
    std::u16string spec, company, product, version;
    std::vector<std::u16string> fixed_arguments;
    uint64_t version_folder_flags = 0; // VERSION_FOLDER_*
    bool progress = true;              // not --no-progress
    SplashPicture splash;              // 0 x 0 without --splash
};

/*! launcher_constant_values() : the value of every constant of
 *  image/constants.h for one launcher: its settings and the payload file. */
ConstantValues launcher_constant_values(const LauncherSettings &settings, const fs::path &payload,
                                        uint64_t total_size);
