// The PE headers as the packer reads them, natively under the sanitizers:
// the main-program check's verdict for each way a file can fail to be a
// Windows program, and list's reader where a file is cut short. Each head
// is exactly as long as it is, so a read past it is a sanitizer error.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "packing/main_program.h"
#include "reports/pe_reader.h"

const size_t PE = 0x40, OPTIONAL = PE + 24;

/*! head() : an x86-64 PE32+ executable's headers with a 240-byte optional
 *  header and no sections, size bytes long. */
static std::vector<unsigned char> head(size_t size = OPTIONAL + 240)
{
    std::vector<unsigned char> h(std::max(size, OPTIONAL + 240), 0);
    h[0] = 'M', h[1] = 'Z';
    set_u32(&h, 0x3C, PE);
    std::memcpy(&h[PE], "PE\0\0", 4);
    set_u16(&h, PE + 4, 0x8664);
    set_u16(&h, PE + 20, 240);    // optional header size
    set_u16(&h, PE + 22, 0x0022); // executable image, large addresses
    set_u16(&h, OPTIONAL, 0x20B);
    set_u16(&h, OPTIONAL + 68, 3); // console
    set_u32(&h, OPTIONAL + 108, 16);
    return std::vector<unsigned char>(h.begin(), h.begin() + size); // no spare capacity
}

TEST_CASE("executable_problem: each way a file is not a Windows program, and the ones it accepts")
{
    struct Row {
        const char *what;
        std::vector<unsigned char> bytes;
        const char *fragment; // empty: accepted
    };
    std::vector<Row> rows = {
        {"a PE32+ program", head(), ""},
        {"cut right after the magic", head(OPTIONAL + 2), ""},
        {"one byte only", {'M'}, "does not begin with \"MZ\""},
        {"no MZ", {'Z', 'M', 0, 0}, "does not begin with \"MZ\""},
        {"shorter than a DOS header", head(63), "too short for a DOS header (63 bytes)"},
        {"cut inside the magic", head(OPTIONAL + 1), "points past the file's first 89 bytes"},
        {"cut inside the signature", head(PE + 2), "points past"},
    };
    std::vector<unsigned char> far = head(), no_signature = head(), pe32 = head(), bad_magic = head(),
                               dll = head(), object = head();
    set_u32(&far, 0x3C, 0xFFFFFFF0u);
    no_signature[PE + 1] = 'X';
    set_u16(&pe32, OPTIONAL, 0x10B);
    set_u16(&bad_magic, OPTIONAL, 0x107);
    set_u16(&dll, PE + 22, 0x2022);
    set_u16(&object, PE + 22, 0x0020);
    rows.push_back({"a pointer far past the end", far, "points past"});
    rows.push_back({"no signature", no_signature, "no \"PE\" signature"});
    rows.push_back({"a PE32 program", pe32, ""});
    rows.push_back({"an unknown magic", bad_magic, "neither PE32 nor PE32+ (magic 0x0107)"});
    rows.push_back({"a DLL", dll, "it is a DLL"});
    rows.push_back({"not marked executable", object, "not marked as an executable image"});
    for (const Row &row : rows) {
        INFO(std::string(row.what));
        uint16_t machine = 0;
        std::string problem =
            executable_problem(row.bytes.data(), row.bytes.size(), row.bytes.size(), &machine);
        if (*row.fragment == 0) {
            CHECK(problem == "");
            CHECK(machine_name(machine) == "x86-64");
        } else {
            CHECK(problem.find(row.fragment) != std::string::npos);
        }
    }
    uint16_t machine = 0;
    CHECK(executable_problem(nullptr, 0, 0, &machine).find("empty (0 bytes)") != std::string::npos);
    CHECK(machine_name(0x14C) == "i386");
    CHECK(machine_name(0x1C4) == "0x01c4");
}

TEST_CASE("pe_parse: where a listed file is cut short or is no PE image")
{
    struct Row {
        const char *what;
        std::vector<unsigned char> bytes;
        const char *error; // empty: parsed
    } rows[] = {
        {"a PE32+ image", head(), ""},
        {"no MZ", {'Z', 'M'}, "not a PE image: no MZ header with a PE signature"},
        {"a DOS header only", head(64), "not a PE image: no MZ header with a PE signature"},
        {"cut inside the file header", head(PE + 10), "PE file header cut short at offset 0x40"},
        {"cut inside the magic", head(OPTIONAL + 1), "optional header cut short at offset 0x58"},
        {"cut inside the optional header", head(OPTIONAL + 200), "optional header cut short at offset 0x58"},
    };
    for (const Row &row : rows) {
        INFO(std::string(row.what));
        PeImage image;
        std::string error;
        bool parsed = pe_parse(row.bytes, &image, &error);
        CHECK(parsed == (*row.error == 0));
        CHECK(error == row.error);
        if (parsed) {
            CHECK(image.pe32_plus);
            CHECK(image.machine == 0x8664);
            CHECK(image.characteristics == 0x0022);
            CHECK(subsystem_name(image.subsystem) == "console");
        }
    }
}
