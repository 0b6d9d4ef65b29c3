// The checks before any work, and the dry run that shows their result.
#include "building/build_plan.h"

#include "building/fixed_arguments.h"
#include "packing/app_tree.h"
#include "reports/pe_reader.h"

#include <cstdio>

#include "common/files.h"
#include "paths/version_folders.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/text.h"
#include "packing/exclude.h"
#include "packing/windows_names.h"
#include "reports/payload_reader.h"

// A version's numbers: 1 to 4 decimal parts of 0..65535 without leading
// zeros, missing parts 0.
static bool normalize_version(const std::string &text, std::string *four_parts)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('.', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (parts.size() > 4)
        return false;
    for (const std::string &part : parts) {
        uint64_t value;
        if (!parse_u64(part, &value) || value > 65535 || (part.size() > 1 && part[0] == '0'))
            return false;
    }
    while (parts.size() < 4)
        parts.push_back("0");
    *four_parts = parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
    return true;
}

static std::u16string safe_part(const std::u16string &text, size_t limit);

// The longest folder name a default target directory takes from one text,
// so that the directory stays within the long-path warning's budget
// (C:\Users\<20>\AppData\Local, three such names and the hash: 151 units).
const size_t DEFAULT_PART_UNITS = 32;

std::string read_version(const std::string &given, std::string *four_parts, std::string *text)
{
    const std::string rule =
        "--version must be 1 to 4 numbers from 0 to 65535 without leading zeros, such as "
        "1.2 or 1.2.3.4, optionally followed by text such as 1.2.3-beta: '" +
        printable(given) + "'";
    if (normalize_version(given, four_parts)) {
        *text = *four_parts;
        return "";
    }
    // The fixed version takes the leading numbers; the text stays as given.
    size_t numbers = given.find_first_not_of("0123456789.");
    if (numbers == 0 || numbers == std::string::npos)
        return rule;
    std::string head = given.substr(0, numbers);
    while (!head.empty() && head.back() == '.')
        head.pop_back();
    if (!normalize_version(head, four_parts))
        return rule;
    std::u16string wide;
    if (!utf8_to_utf16(given, &wide))
        return "--version is not valid UTF-8";
    // The text names the version's folder and fills {VERSION}.
    if (wide.size() > DEFAULT_PART_UNITS || safe_part(wide, DEFAULT_PART_UNITS) != wide)
        return "--version '" + printable(given) + "' cannot name a folder: at most " +
               std::to_string(DEFAULT_PART_UNITS) +
               " characters, none of \\ / : * ? \" < > | { } or a "
               "control character, not ending in a dot or blank; give such a text, or the numbers alone";
    *text = given;
    return "";
}

static void refuse(BuildPlan *plan, int code, const std::string &message)
{
    plan->findings.push_back({FINDING_REFUSAL, FOUND_BY_CHECKS, code, message});
}

static void warn_of(BuildPlan *plan, const std::string &message)
{
    plan->findings.push_back({FINDING_WARNING, FOUND_BY_CHECKS, EXIT_OK, message});
}

// Tells whether two paths mean one file, also when the output does not exist yet.
static bool same_file(const fs::path &a, const fs::path &b)
{
    // When both exist, the file system compares the files themselves, so another spelling or a
    // link to the same file is recognised. Otherwise only the resolved paths can be compared.
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

/*! check_output() : --out must name a file in an existing folder, be none of
 *  the inputs, and lie outside the application folder unless an exclude
 *  pattern leaves it out of the walk. */
static void check_output(const BuildOptions &options, const char *command, BuildPlan *plan)
{
    std::error_code ec;
    fs::path out = fs::absolute(options.out, ec);
    fs::path folder = out.parent_path();
    if (fs::is_directory(out, ec)) {
        refuse(plan, EXIT_USAGE, "--out " + quoted(options.out) + " is a folder; name the file to write");
        return;
    }
    if (!fs::is_directory(folder, ec)) {
        refuse(plan, EXIT_USAGE,
               "the folder of --out " + quoted(options.out) + " does not exist: " + quoted(folder));
        return;
    }
    // What Windows makes of the launcher's name.
    std::u16string file_name;
    path_to_utf16(out.filename(), &file_name);
    std::string device = std::string(command) == "build" ? reserved_device_name(file_name) : "";
    if (!device.empty()) {
        refuse(plan, EXIT_USAGE,
               "--out " + quoted(options.out) + " names the device " + device +
                   ": Windows opens the device, not a file of that name, whatever its "
                   "extension; choose another file name");
        return;
    }
    std::u16string folded_out = folded_name(file_name);
    if (std::string(command) == "build" &&
        (folded_out.size() < 4 || folded_out.compare(folded_out.size() - 4, 4, u".EXE") != 0))
        warn_of(plan, "--out " + quoted(options.out) +
                          " does not end in .exe: Windows starts a "
                          "program by such a name only when it is renamed to one; name it App.exe, say");
    std::vector<std::pair<const char *, fs::path>> inputs = {
        {"--payload", options.payload}, {"--icon", options.icon}, {"--splash", options.splash}};
    fs::path main_rel;
    if (!options.app_dir.empty() && main_relative(options.main_program, &main_rel))
        inputs.push_back({"--main", options.app_dir / main_rel});
    for (const auto &[what, input] : inputs)
        if (!input.empty() && same_file(out, input)) {
            refuse(plan, EXIT_USAGE,
                   "--out " + quoted(options.out) + " is the " + what + " input " + quoted(input) + ": " +
                       command + " would overwrite its own input");
            return;
        }
    if (options.app_dir.empty() || !fs::is_directory(options.app_dir, ec))
        return;
    fs::path app = fs::weakly_canonical(options.app_dir, ec);
    fs::path rel = fs::weakly_canonical(out, ec).lexically_relative(app);
    if (rel.empty() || *rel.begin() == "..")
        return;
    std::string generic = rel.generic_string();
    if (excluding_pattern(options.excludes, generic, false) != nullptr)
        return;
    refuse(plan, EXIT_USAGE,
           "--out " + quoted(options.out) + " lies inside the application folder " + quoted(options.app_dir) +
               ": every " + command +
               " would pack the previous output into the next; put the output outside the "
               "application folder, or leave it out with --exclude '" +
               printable(generic) + "'");
}

static void collect(const BuildOptions &options, BuildPlan *plan)
{
    collect_application(options.app_dir, options.main_program, options.excludes, &plan->files, &plan->collect,
                        &plan->findings);
}

// Runs only the checks that need no launcher: identity, subsystem, spec and target keep their
// default values in the plan.
void plan_payload(const BuildOptions &options, BuildPlan *plan)
{
    check_output(options, "payload", plan);
    collect(options, plan);
}

/*! safe_part() : text made fit for one folder name: characters Windows
 *  forbids and braces (which a spec would read as a placeholder) become
 *  '_', as do a trailing dot or space; a device name gets a '_'. */
static std::u16string safe_part(const std::u16string &text, size_t limit)
{
    std::u16string out = text.substr(0, limit);
    for (char16_t &c : out)
        if (is_forbidden_unit(c) || c == u'{' || c == u'}')
            c = u'_';
    if (out.empty() || out.back() == u'.' || out.back() == u' ')
        out.push_back(u'_');
    if (!reserved_device_name(out).empty())
        out.push_back(u'_');
    return out;
}

/*! identity_hash() : FNV-1a over the launcher's file name (as Windows
 *  folds it), the main program's name and every other name in payload
 *  order, folded to 32 bits, as 8 hex digits. Contents do not count: a
 *  rebuild with changed code keeps its folder; two launchers of other names
 *  around the same files get folders of their own. */
static std::string identity_hash(const std::u16string &launcher, const std::vector<std::u16string> &names)
{
    // The 64-bit FNV starting value. Changing it, the order of the names or the byte order below
    // would give existing applications another default folder.
    uint64_t hash = 0xcbf29ce484222325ull;
    // Only the launcher's name is folded, so renaming Tool.exe to TOOL.EXE keeps the hash; the
    // payload names count exactly as they are spelled.
    std::vector<std::u16string> hashed = {folded_name(launcher)};
    hashed.insert(hashed.end(), names.begin(), names.end());
    for (const std::u16string &name : hashed) {
        // Each UTF-16 unit goes in low byte first: 'A' (0x0041) feeds 0x41, then 0x00. The
        // multiplication wraps modulo 2^64, which unsigned arithmetic defines.
        for (char16_t c : name)
            for (int shift : {0, 8}) {
                hash ^= (c >> shift) & 0xFF;
                hash *= 0x100000001b3ull;
            }
        // Marks the end of each name. Without it the names "ab", "c" and "a", "bc" would feed the
        // same bytes and give the same hash.
        hash ^= 0xFF; // a separator no UTF-16 name holds as a low byte pair with 0
        hash *= 0x100000001b3ull;
    }
    char text[16];
    // The shift binds tighter than the xor, so the upper 32 bits are mixed into the lower ones
    // before the cut to 32 bits. The 8 digits and the terminator fit the 16 bytes.
    std::snprintf(text, sizeof text, "%08x", unsigned(uint32_t(hash ^ hash >> 32)));
    return text;
}

// The --out file name without ".exe", in any ASCII case, used as the product name of last resort.
// As in base_name(), a file named just ".exe" keeps its name.
static std::string launcher_stem(const BuildOptions &options)
{
    std::string name = options.out.filename().string();
    if (name.size() > 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char &c : tail)
            c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (tail == ".exe")
            name.resize(name.size() - 4);
    }
    return name;
}

const char PAYLOAD_HASH_STAND_IN[] = "########";

std::string payload_hash_text(const fs::path &payload)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    std::FILE *file = open_file(payload, "rb");
    if (file != nullptr) {
        std::vector<unsigned char> chunk(1 << 20);
        size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0)
            for (size_t i = 0; i < got; i++) {
                hash ^= chunk[i];
                hash *= 0x100000001b3ull;
            }
        std::fclose(file);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(uint32_t(hash ^ hash >> 32)));
    return text;
}

// The default target directory is <application folder>\<version>-<hash of
// the payload>: another payload never shares it (two applications on one
// runtime, or a rebuild with changed files, would run each other's code, and
// on Windows a running version's files block the next version's unpacking),
// the same payload built again does. The application folder is the given
// company and product; without either, the launcher's name and a hash of
// its and the files' names, so that two makers' tools that merely share a
// name are not versions of one application. Never a runtime's identity: the
// product is the option or the launcher's name.
static void choose_default_spec(const BuildOptions &options, const std::vector<std::u16string> &names,
                                const SpecValues &values, BuildPlan *plan)
{
    std::u16string spec = u"{CACHE_DIR}\\";
    std::u16string launcher;
    path_to_utf16(options.out.filename(), &launcher);
    std::u16string version = safe_part(values.version, DEFAULT_PART_UNITS);
    std::u16string stand_in(PAYLOAD_HASH_STAND_IN, PAYLOAD_HASH_STAND_IN + sizeof PAYLOAD_HASH_STAND_IN - 1);
    std::u16string stem;
    utf8_to_utf16(launcher_stem(options), &stem);
    if (options.company_given || options.product_given) {
        // The options' texts only: what a main program says of itself may
        // name a runtime or a library's maker.
        if (options.company_given && !values.company.empty())
            spec += safe_part(values.company, DEFAULT_PART_UNITS) + u"\\";
        spec += safe_part(options.product_given ? values.product : stem, DEFAULT_PART_UNITS);
        plan->spec_rule = "default for the given --company/--product: {CACHE_DIR}\\<company>\\<product or "
                          "launcher name>\\<version>-<hash of the payload>";
    } else {
        std::string hash = identity_hash(launcher, names);
        spec += u"onefile\\" + safe_part(stem, DEFAULT_PART_UNITS) + u"-" +
                std::u16string(hash.begin(), hash.end());
        plan->spec_rule =
            "default without --spec, --company or --product: {CACHE_DIR}\\onefile\\<launcher name>-"
            "<hash of the launcher's and the files' names>\\<version>-<hash of the payload>";
    }
    spec += u"\\" + version + u"-" + stand_in;
    plan->spec = utf16_to_utf8(spec);
    plan->spec_awaits_payload_hash = true;
    plan->version_folder_flags =
        VERSION_FOLDER_MARKED | (options.keep_old_versions ? 0 : VERSION_FOLDER_REMOVES_OLD);
}

void complete_default_spec(BuildPlan *plan, const std::string &hash)
{
    if (!plan->spec_awaits_payload_hash)
        return;
    size_t at = plan->spec.rfind(PAYLOAD_HASH_STAND_IN);
    plan->spec.replace(at, sizeof PAYLOAD_HASH_STAND_IN - 1, hash);
    plan->spec_awaits_payload_hash = false;
    std::u16string spec;
    utf8_to_utf16(plan->spec, &spec);
    plan->target = describe_spec_target(spec, plan->spec_values, plan->launcher_name);
}

/*! check_mark_name() : the mark of use lies in the version folder's top
 *  level; a payload file of its name would be locked instead, and replaced
 *  by a start that removes old versions. */
static void check_mark_name(const std::vector<std::u16string> &names, BuildPlan *plan)
{
    if ((plan->version_folder_flags & VERSION_FOLDER_MARKED) == 0)
        return;
    std::u16string mark(VERSION_MARK_NAME, VERSION_MARK_NAME + sizeof VERSION_MARK_NAME - 1);
    for (const std::u16string &name : names)
        if (folded_name(name) == folded_name(mark))
            refuse(plan, EXIT_REFUSED,
                   "the application holds a file '" + std::string(VERSION_MARK_NAME) +
                       "' at its top level: the launcher keeps its mark of use under that "
                       "name in a default target directory; rename the file, or give --spec");
}

/*! check_payload_names() : a payload made elsewhere passes the rules of a
 *  folder's names, so that the launcher writes only below its target
 *  directory and no file lands on another's path. */
static void check_payload_names(const BuildOptions &options, BuildPlan *plan)
{
    std::vector<std::string> problems;
    for (size_t i = 0; i < plan->payload_names.size(); i++) {
        std::string problem = entry_name_problem(plan->payload_names[i]);
        if (!problem.empty())
            problems.push_back("entry #" + std::to_string(i) + " '" +
                               printable(utf16_to_utf8(plan->payload_names[i])) + "': " + problem);
    }
    for (const std::string &problem : name_collisions(plan->payload_names))
        problems.push_back(problem);
    for (const std::string &problem : temporary_name_problems(plan->payload_names))
        problems.push_back(problem);
    for (const std::string &problem : problems) {
        std::string message = "--payload " + quoted(options.payload) + ": " + problem +
                              " (the rule of --app's names; pack the folder again with names Windows holds)";
        if (options.unchecked)
            warn_of(plan, message + " (embedded anyway: --unchecked)");
        else
            refuse(plan, EXIT_REFUSED, message);
    }
}

static void check_payload_file(const BuildOptions &options, BuildPlan *plan)
{
    std::error_code ec;
    if (!fs::is_regular_file(options.payload, ec)) {
        refuse(plan, EXIT_REFUSED, "payload file not found: " + quoted(options.payload));
        return;
    }
    plan->payload_bytes = fs::file_size(options.payload, ec);
    LoadedPayload loaded;
    std::string error;
    if (!read_whole_file(options.payload, &loaded.file, &error)) {
        if (!options.unchecked)
            refuse(plan, EXIT_FAILED, error);
        return;
    }
    loaded.total_size = loaded.file.size();
    PayloadView view;
    std::vector<PayloadEntry> entries;
    // Embedded as it is: what the index says is still worth a warning.
    if (options.unchecked) {
        if (!payload_index_fault(loaded, &view, &entries).empty())
            return;
    } else {
        // The launcher's own reader, as it runs at every start: its
        // message says what is wrong where.
        std::fflush(stderr);
        if (read_payload_index(loaded, &view, &entries) != EXIT_OK) {
            refuse(plan, EXIT_REFUSED,
                   "--payload " + quoted(options.payload) +
                       " is not a payload the launcher can start (see above; --unchecked "
                       "embeds it anyway)");
            return;
        }
    }
    plan->payload_hash = payload_hash_text(options.payload);
    for (const PayloadEntry &entry : entries) {
        plan->payload_names.push_back(entry.name);
        plan->payload_sizes.push_back(entry.size);
    }
    check_payload_names(options, plan);
    inspect_payload_images(view, entries, &plan->images);
}

static void check_spec_option(const BuildOptions &options, const SpecValues &values, BuildPlan *plan)
{
    std::u16string spec;
    if (!utf8_to_utf16(plan->spec, &spec)) {
        refuse(plan, EXIT_USAGE, "--spec is not valid UTF-8");
        return;
    }
    SpecFault fault;
    std::u16string folded = folded_name(spec);
    if (values.company.empty() && folded.find(u"{COMPANY}") != std::u16string::npos) {
        // An empty folder name, or one glued to its neighbour, is not what
        // such a spec means.
        std::string message = "--spec '" + printable(plan->spec) +
                              "' uses {COMPANY}, but the launcher has no "
                              "company (none given, none in the main program's version information); give "
                              "--company, or leave {COMPANY} out";
        if (options.unchecked)
            warn_of(plan, message + " (embedded anyway: --unchecked)");
        else
            refuse(plan, EXIT_USAGE, message);
    } else if (!check_spec(spec, values, options.relative_spec, &fault)) {
        std::string where = fault.position == 0 ? "" : " at position " + std::to_string(fault.position);
        std::string message = "--spec '" + printable(plan->spec) + "'" + where + ": " + fault.problem;
        if (options.unchecked)
            warn_of(plan, message + " (embedded anyway: --unchecked)");
        else
            refuse(plan, EXIT_USAGE, message);
    }
    std::u16string launcher;
    path_to_utf16(options.out.filename(), &launcher);
    plan->target = describe_spec_target(spec, values, launcher);
}

/*! warn_long_paths() : Windows starts no program whose path passes 259
 *  units; the user's folder names are unknown, so this assumes a typical one. */
static void warn_long_paths(const BuildPlan &plan, const std::u16string &main_name, BuildPlan *out)
{
    if (main_name.empty() || plan.target.typical.empty())
        return;
    size_t units = plan.target.typical_units + 1 + main_name.size();
    if (units >= 260)
        warn_of(out, "the main program's full path on the user's machine is likely to pass 259 UTF-16 "
                     "units (about " +
                         std::to_string(units) + ", assuming " +
                         "C:\\Users\\<20 characters>\\AppData\\Local for %LOCALAPPDATA%" +
                         (plan.target.follows_launcher ? " and C:\\Users\\<20 characters>\\Downloads for "
                                                         "the launcher's folder"
                                                       : "") +
                         "): Windows cannot start a program from such a path");
}

/*! inspect_app_files() : the main program and the other program images of
 *  the folder, read one at a time. Without the main program (a mistyped
 *  --main) no other file is taken for it. */
static void inspect_app_files(BuildPlan *plan)
{
    for (size_t i = 0; i < plan->files.size(); i++) {
        bool is_main = i == 0 && plan->collect.main_found;
        if (!is_program_image(plan->files[i].name, is_main))
            continue;
        std::vector<unsigned char> bytes;
        std::string error;
        if (read_whole_file(plan->files[i].source, &bytes, &error))
            inspect_image(plan->files[i].name, is_main, bytes, &plan->images);
    }
}

// The texts Windows shows in the launcher's properties belong to the user's
// program: what the options give, else what its main program says of
// itself, else the launcher's own name and no company at all. A main
// program given fixed arguments is a runtime (node.exe with app.js): its
// version information names the runtime, not the application, so it is
// not read for the identity.
static void choose_identity(const BuildOptions &options, BuildPlan *plan)
{
    AppImages none;
    bool runtime = !options.fixed_arguments.empty();
    const AppImages &app = runtime ? none : plan->images;
    const char *from_main = "main program";
    if (options.company_given) {
        plan->company = options.company;
        plan->company_from = "--company";
    } else {
        plan->company = app.company;
        plan->company_from = app.company.empty() ? "none" : from_main;
    }
    if (options.product_given) {
        plan->product = options.product;
        plan->product_from = "--product";
    } else if (!app.product.empty()) {
        plan->product = app.product;
        plan->product_from = from_main;
    } else {
        plan->product = launcher_stem(options);
        plan->product_from =
            runtime ? "launcher file name; the main program is a runtime (--arg)" : "launcher file name";
    }
    if (options.version_given) {
        plan->version_from = "--version";
        std::string problem = read_version(options.version, &plan->version, &plan->version_text);
        if (!problem.empty())
            refuse(plan, EXIT_USAGE, problem);
    } else if (!app.version.empty()) {
        plan->version = app.version;
        plan->version_text = app.version;
        plan->version_from = from_main;
    } else {
        plan->version = NO_VERSION;
        plan->version_text = NO_VERSION;
        plan->version_from = "none";
    }
    plan->description = options.description_given ? options.description : plan->product;
    if (!options.copyright.empty())
        plan->copyright = options.copyright;
    else if (!options.company_given && !app.copyright.empty())
        plan->copyright = app.copyright;
    else if (!plan->company.empty())
        plan->copyright = "Copyright (C) " + plan->company;
}

static void choose_subsystem(const BuildOptions &options, BuildPlan *plan)
{
    const AppImages &app = plan->images;
    if (!options.subsystem.empty()) {
        plan->subsystem = options.subsystem;
        plan->subsystem_from = "--subsystem";
    } else if (app.main_read && (app.main_subsystem == PE_SUBSYSTEM_WINDOWS_CUI ||
                                 app.main_subsystem == PE_SUBSYSTEM_WINDOWS_GUI)) {
        plan->subsystem = subsystem_name(app.main_subsystem);
        plan->subsystem_from = "main program";
    } else {
        plan->subsystem = "windows";
        plan->subsystem_from = app.main_read ? "main program's " + subsystem_name(app.main_subsystem) +
                                                   " is neither windows nor console"
                                             : "main program not read";
    }
}

/*! check_splash() : --splash is read here, so that a dry run refuses it
 *  too; it needs the window it is shown in. */
static void check_splash(const BuildOptions &options, BuildPlan *plan)
{
    if (options.splash.empty())
        return;
    std::string problem;
    if (!options.progress)
        refuse(plan, EXIT_USAGE,
               "--splash " + quoted(options.splash) +
                   " is shown only in the first-start window, which --no-progress turns off: "
                   "leave out one of the two");
    else if (plan->subsystem != "windows")
        refuse(plan, EXIT_USAGE,
               "--splash " + quoted(options.splash) +
                   " is shown only by a windowed launcher, and this one is " + plan->subsystem + " (" +
                   plan->subsystem_from + "): leave out --splash, or build with --subsystem windows");
    else if (!read_splash(options.splash, &plan->splash, &problem))
        refuse(plan, EXIT_REFUSED, problem);
}

void plan_build(const BuildOptions &options, BuildPlan *plan)
{
    plan->command = "build";
    check_output(options, "build", plan);
    if (!options.payload.empty()) {
        check_payload_file(options, plan);
    } else {
        collect(options, plan);
        inspect_app_files(plan);
    }
    std::vector<std::u16string> names = plan->payload_names;
    for (const PackedFile &file : plan->files)
        names.push_back(file.name);
    // A mistyped --main: no other file stands in for it in any check.
    std::u16string main_name = options.payload.empty() && !plan->collect.main_found ? std::u16string()
                               : names.empty()                                      ? std::u16string()
                                                                                    : names[0];
    choose_identity(options, plan);
    choose_subsystem(options, plan);
    check_splash(options, plan);
    SpecValues values;
    const std::pair<const char *, const std::string *> texts[] = {
        {"--company", &plan->company}, {"--product", &plan->product}, {"--version", &plan->version_text}};
    std::u16string *fields[] = {&values.company, &values.product, &values.version};
    for (int i = 0; i < 3; i++)
        if (!utf8_to_utf16(*texts[i].second, fields[i]))
            refuse(plan, EXIT_USAGE, std::string(texts[i].first) + " is not valid UTF-8");
    path_to_utf16(options.out.filename(), &plan->launcher_name);
    plan->spec_values = values;
    if (options.spec_given)
        plan->spec = options.spec;
    else
        choose_default_spec(options, names, values, plan);
    if (!plan->payload_hash.empty())
        complete_default_spec(plan, plan->payload_hash);
    check_spec_option(options, values, plan);
    check_mark_name(names, plan);
    warn_long_paths(*plan, main_name, plan);
    for (const std::string &warning : missing_dll_warnings(plan->images, names))
        warn_of(plan, warning);
    std::string problem;
    if (!check_fixed_arguments(options.fixed_arguments, &plan->fixed_arguments, &problem))
        refuse(plan, EXIT_USAGE, problem);
    for (const std::string &warning : cmd_recipe_warnings(main_name, plan->fixed_arguments))
        warn_of(plan, warning);
}

/*! ordered_findings() : the plan's findings of one kind, those of the
 *  checks before those of the walk, each in the order found. */
static std::vector<const Finding *> ordered_findings(const BuildPlan &plan, FindingKind kind)
{
    std::vector<const Finding *> ordered;
    for (FindingSource source : {FOUND_BY_CHECKS, FOUND_BY_WALK})
        for (const Finding &finding : plan.findings)
            if (finding.kind == kind && finding.source == source)
                ordered.push_back(&finding);
    return ordered;
}

/*! plan_code() : @return the code of the first refusal, else EXIT_OK. */
static int plan_code(const BuildPlan &plan)
{
    std::vector<const Finding *> refusals = ordered_findings(plan, FINDING_REFUSAL);
    return refusals.empty() ? EXIT_OK : refusals[0]->code;
}

int print_plan_findings(const BuildPlan &plan)
{
    for (FindingSource source : {FOUND_BY_CHECKS, FOUND_BY_WALK}) {
        for (const Finding &finding : plan.findings)
            if (finding.source == source && finding.kind == FINDING_WARNING)
                warn(finding.message);
        for (const Finding &finding : plan.findings)
            if (finding.source == source && finding.kind == FINDING_REFUSAL)
                fail(finding.code, finding.message);
    }
    return plan_code(plan);
}

/*! json_identity() : the members subsystem, subsystem_from and identity
 *  {company, company_from, product, product_from, version, version_from,
 *  copyright} (null for an empty company or copyright). */
static void json_identity(JsonWriter *json, const BuildPlan &plan)
{
    json_member(json, "subsystem", plan.subsystem);
    json_member(json, "subsystem_from", plan.subsystem_from);
    json_key(json, "identity");
    json_begin_object(json);
    const std::pair<const char *, const std::string *> members[] = {
        {"company", &plan.company},           {"company_from", &plan.company_from},
        {"product", &plan.product},           {"product_from", &plan.product_from},
        {"version", &plan.version},           {"version_from", &plan.version_from},
        {"version_text", &plan.version_text}, {"description", &plan.description},
        {"copyright", &plan.copyright}};
    for (const auto &[key, value] : members) {
        json_key(json, key);
        // No company, no copyright: the version information leaves them out.
        if (value->empty())
            json_null(json);
        else
            json_string(json, *value);
    }
    json_end_object(json);
}

std::string identity_line(const BuildPlan &plan)
{
    auto from = [](const std::string &source) { return source == "none" ? "" : " (" + source + ")"; };
    std::string company = plan.company.empty()
                              ? "no company"
                              : "company '" + printable(plan.company) + "'" + from(plan.company_from);
    std::string version =
        plan.version_text + (plan.version_text != plan.version ? ", fixed " + plan.version : "") +
        (plan.version_from == "none" ? " (none given, none in the main program)" : from(plan.version_from));
    return plan.subsystem + " launcher (" + plan.subsystem_from + "); " + company + ", product '" +
           printable(plan.product) + "'" + from(plan.product_from) + ", version " + version;
}

// What a dry run lists: the entries in payload order, whether packed from
// the folder or read from --payload, as name and size.
using DryRunEntries = std::vector<std::pair<std::u16string, uint64_t>>;

static DryRunEntries dry_run_entries(const BuildPlan &plan)
{
    DryRunEntries entries;
    for (const PackedFile &file : plan.files)
        entries.push_back({file.name, file.size});
    for (size_t i = 0; i < plan.payload_names.size(); i++)
        entries.push_back({plan.payload_names[i], plan.payload_sizes[i]});
    return entries;
}

static uint64_t entries_total(const DryRunEntries &entries)
{
    uint64_t total = 0;
    for (const auto &entry : entries)
        total += entry.second;
    return total;
}

// The dry run's one document: fields in the order the help text lists them.
static void print_dry_run_json(const BuildOptions &options, const BuildPlan &plan,
                               const DryRunEntries &entries)
{
    JsonWriter json;
    json_begin_object(&json);
    json_member(&json, "format", 1);
    json_member_bool(&json, "dry_run", true);
    json_member_or_null(&json, "app", options.app_dir.string());
    json_member_or_null(&json, "main", options.main_program);
    json_member_or_null(&json, "payload", options.payload.string());
    json_member_or_null(&json, "out", options.out.string());
    json_key(&json, "files");
    json_begin_array(&json);
    for (const auto &[name, size] : entries) {
        json_begin_object(&json);
        json_member(&json, "name", utf16_to_utf8(name));
        json_member(&json, "size", uint64_t(size));
        json_end_object(&json);
    }
    json_end_array(&json);
    json_member(&json, "file_count", uint64_t(entries.size()));
    json_member(&json, "total_bytes", entries_total(entries));
    json_member(&json, "excluded_files", uint64_t(plan.collect.excluded_files));
    json_member(&json, "empty_folders", uint64_t(plan.collect.empty_folders));
    json_key(&json, "target_directory");
    json_begin_object(&json);
    json_member(&json, "spec", plan.spec);
    json_member_or_null(&json, "rule", plan.spec_rule);
    json_member(&json, "with_variables", plan.target.with_variables);
    json_member(&json, "typical", plan.target.typical);
    json_member(&json, "typical_units", uint64_t(plan.target.typical_units));
    json_member_bool(&json, "same_every_start", plan.target.same_every_start);
    json_member_bool(&json, "follows_launcher", plan.target.follows_launcher);
    json_end_object(&json);
    json_key(&json, "fixed_arguments");
    json_begin_array(&json);
    for (const std::u16string &argument : plan.fixed_arguments)
        json_string(&json, utf16_to_utf8(argument));
    json_end_array(&json);
    json_identity(&json, plan);
    std::vector<std::string> warnings;
    for (const Finding *warning : ordered_findings(plan, FINDING_WARNING))
        warnings.push_back(warning->message);
    json_member_texts(&json, "warnings", warnings);
    json_key(&json, "refusals");
    json_begin_array(&json);
    for (const Finding *refusal : ordered_findings(plan, FINDING_REFUSAL)) {
        json_begin_object(&json);
        json_member(&json, "exit_code", uint64_t(refusal->code));
        json_member(&json, "message", refusal->message);
        json_end_object(&json);
    }
    json_end_array(&json);
    json_member(&json, "exit_code", uint64_t(plan_code(plan)));
    json_end_object(&json);
    std::fputs(json_finish(&json).c_str(), stdout);
}

static void print_dry_run_text(const BuildOptions &options, const BuildPlan &plan,
                               const DryRunEntries &entries)
{
    std::vector<const Finding *> refusals = ordered_findings(plan, FINDING_REFUSAL);
    std::printf("dry run: nothing is written\n");
    // The refusals first: a plan that will not be built is not read as one.
    for (const Finding *refusal : refusals)
        std::printf("refused: %s\n", refusal->message.c_str());
    if (options.payload.empty())
        std::printf("would pack: %zu files, %llu bytes, from %s\n", entries.size(),
                    (unsigned long long)entries_total(entries), quoted(options.app_dir).c_str());
    else
        std::printf("would embed: %s, %zu entries, %llu bytes unpacked\n", quoted(options.payload).c_str(),
                    entries.size(), (unsigned long long)entries_total(entries));
    std::printf("left out by --exclude: %zu files\n", plan.collect.excluded_files);
    if (plan.collect.empty_folders > 0)
        std::printf("left out as empty: %zu folders (a payload holds files only)\n",
                    plan.collect.empty_folders);
    bool main_known = !options.payload.empty() || plan.collect.main_found;
    std::printf("%12s  %s\n", "size",
                main_known ? "name (payload order)" : "name (no main program: refused above)");
    for (const auto &[name, size] : entries)
        std::printf("%12llu  %s\n", (unsigned long long)size, printable(utf16_to_utf8(name)).c_str());
    std::printf("target directory: %s\n", printable(plan.spec).c_str());
    if (!plan.spec_rule.empty())
        std::printf("  rule: %s\n", plan.spec_rule.c_str());
    std::printf("  on the user's machine: %s\n", printable(plan.target.with_variables).c_str());
    std::printf("  typically: %s\n", printable(plan.target.typical).c_str());
    if (!plan.target.same_every_start)
        std::printf("  (differs from start to start: the spec uses {PID}, {RANDOM}, {TIME} or {TIME_US})\n");
    for (const std::u16string &argument : plan.fixed_arguments)
        std::printf("fixed argument: %s\n", printable(utf16_to_utf8(argument)).c_str());
    std::printf("launcher: %s\n", identity_line(plan).c_str());
    for (const Finding *warning : ordered_findings(plan, FINDING_WARNING))
        std::printf("warning: %s\n", warning->message.c_str());
    if (refusals.empty())
        std::printf("dry run: the build would go ahead\n");
    else
        std::printf("dry run: %zu refusals, the build would exit with %d\n", refusals.size(),
                    refusals[0]->code);
}

int print_dry_run(const BuildOptions &options, const BuildPlan &plan)
{
    DryRunEntries entries = dry_run_entries(plan);
    if (options.json)
        print_dry_run_json(options, plan, entries);
    else
        print_dry_run_text(options, plan, entries);
    return plan_code(plan);
}
