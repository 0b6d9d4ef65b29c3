#include "building/launcher_builder.h"

#include <thread>

#include "building/build_plan.h"
#include "building/build_summary.h"
#include "building/launcher_constants.h"
#include "building/launcher_image.h"
#include "building/runtime_folder.h"
#include "common/bytes.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/text.h"
#include "packing/payload_writer.h"
#include "payload/container.h"
#include "resources/resources.h"

const char NO_VERSION[] = "0.0.0.0";

/*! first_entry_file_name() : the file name of a payload's first entry, or
 *  "app.exe" when the payload cannot be read that far. Reads only the head. */
static std::string first_entry_file_name(const fs::path &payload, uint64_t total_size)
{
    std::vector<unsigned char> head(16 + 16 + 2 * (ENTRY_NAME_LIMIT + 1));
    std::FILE *file = open_file(payload, "rb");
    size_t got = file != nullptr ? std::fread(head.data(), 1, head.size(), file) : 0;
    if (file != nullptr)
        std::fclose(file);
    PayloadView view;
    IndexEntry entry;
    if (got < 16 || !payload_check_header(head.data(), total_size, &view))
        return "app.exe";
    if (uint64_t(view.index_end - head.data()) > got)
        view.index_end = head.data() + got;
    if (!payload_read_entry(&view, view.index_start, &entry))
        return "app.exe";
    std::u16string name;
    for (uint32_t i = 0; i < entry.name_units; i++)
        name.push_back(char16_t(read_u16(entry.name + 2 * i)));
    size_t last = name.rfind(u'\\');
    std::string file_name = utf16_to_utf8(last == std::u16string::npos ? name : name.substr(last + 1));
    return file_name.empty() ? "app.exe" : file_name;
}

static std::string without_exe(const std::string &name)
{
    if (name.size() > 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char &c : tail)
            c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (tail == ".exe")
            return name.substr(0, name.size() - 4);
    }
    return name;
}

static void launcher_settings(const BuildOptions &options, const BuildPlan &plan, LauncherSettings *settings)
{
    // Checked already by plan_build.
    utf8_to_utf16(plan.spec, &settings->spec);
    utf8_to_utf16(plan.company, &settings->company);
    utf8_to_utf16(plan.product, &settings->product);
    utf8_to_utf16(plan.version_text, &settings->version);
    settings->fixed_arguments = plan.fixed_arguments;
    settings->version_folder_flags = plan.version_folder_flags;
    settings->progress = options.progress;
    settings->splash = plan.splash;
}

/*! prepare_payload() : the payload file to embed; its size, the name of the
 *  program it starts and what was packed go into the plan. Packs the
 *  application into folder when given one. */
static int prepare_payload(const BuildOptions &options, BuildPlan *plan, const fs::path &folder,
                           fs::path *payload)
{
    std::error_code ec;
    if (options.payload.empty()) {
        std::vector<PackedFile> &files = plan->files;
        *payload = folder / "payload.bin";
        int code = write_payload_file(&files, options.level, *payload, &plan->pack);
        if (code != EXIT_OK)
            return code;
        plan->payload_bytes = plan->pack.bytes_out;
        plan->main = files[0].source.filename().string();
        return EXIT_OK;
    }
    *payload = fs::absolute(options.payload, ec);
    if (!fs::is_regular_file(*payload, ec))
        return fail(EXIT_REFUSED, "payload file not found: " + quoted(options.payload));
    plan->payload_bytes = fs::file_size(*payload, ec);
    if (ec)
        return fail(EXIT_FAILED, "cannot read the size of " + quoted(options.payload) + ": " + ec.message());
    if (!options.main_program.empty())
        plan->main = options.main_program.substr(options.main_program.find_last_of("/\\") + 1);
    else
        plan->main = first_entry_file_name(*payload, plan->payload_bytes);
    return EXIT_OK;
}

/*! launcher_resources() : the resources of the launcher options.out.
 *  @return false with *error set when an input is unusable. */
static bool launcher_resources(const BuildOptions &options, const BuildPlan &plan,
                               LauncherResources *resources, std::string *error)
{
    ResourceOptions given;
    given.company = plan.company;
    given.product = plan.product;
    given.version = plan.version;
    given.version_text = plan.version_text;
    given.description = plan.description;
    given.copyright = plan.copyright;
    // The file Windows shows these for is the launcher, whatever it starts.
    given.original_filename = options.out.filename().string();
    given.internal_name = without_exe(given.original_filename);
    given.icon = options.icon;
    return make_resources(given, resources, error);
}

int build_launcher(const BuildOptions &options)
{
    double started = monotonic_seconds();
    BuildPlan plan;
    plan_build(options, &plan);
    const char *origin = "";
    fs::path runtime = runtime_folder(options.runtime, &origin);
    std::error_code ec;
    fs::path template_file = launcher_template(runtime, plan.subsystem);
    if (!fs::is_regular_file(template_file, ec)) {
        std::string origin_text = origin;
        std::string advice = origin_text == "installed" ? "the installation is broken: install onefile-pack "
                                                          "again, or pass --runtime DIR"
                             : origin_text == "build"   ? "run 'make build', or pass --runtime DIR"
                                                        : "check " + origin_text;
        plan.findings.push_back({FINDING_REFUSAL, FOUND_BY_CHECKS, EXIT_FAILED,
                                 "launcher runtime not found: " + quoted(template_file) + " is missing (" +
                                     origin_text + " runtime; " + advice + ")"});
    }
    if (options.dry_run)
        return print_dry_run(options, plan);
    int code = print_plan_findings(plan);
    if (code != EXIT_OK)
        return code;
    runtime = fs::absolute(runtime, ec);
    std::string version = runtime_version(runtime);
    note("launcher runtime " + (version.empty() ? std::string("of unknown version") : version) + " in " +
         quoted(runtime) + " (" + origin + ")");
    fs::path out = fs::absolute(options.out, ec);

    TemporaryFolder folder;
    std::string error;
    if (!make_temporary_folder(&folder, &error))
        return fail(EXIT_FAILED, error);
    LauncherParts parts;
    parts.runtime = runtime;
    parts.subsystem = plan.subsystem;
    parts.work = folder.path;
    // The icons are scaled while the payload is compressed: for a small
    // application they cost a fifth of the compression's time.
    std::string resources_error;
    bool resources_made = false;
    std::thread resources(
        [&] { resources_made = launcher_resources(options, plan, &parts.resources, &resources_error); });
    fs::path payload;
    code = prepare_payload(options, &plan, folder.path, &payload);
    resources.join();
    if (code != EXIT_OK)
        return code;
    if (!resources_made)
        return fail(EXIT_REFUSED, resources_error);
    // The default spec ends in the payload's hash, known only now.
    complete_default_spec(&plan, payload_hash_text(payload));
    LauncherSettings settings;
    launcher_settings(options, plan, &settings);
    if (!constant_pieces(launcher_constant_values(settings, payload, plan.payload_bytes), &parts.constants,
                         &error))
        return fail(EXIT_FAILED, error);
    fs::path written = temporary_sibling(out);
    code = make_launcher_image(parts, written);
    if (code != EXIT_OK || !commit_file(written, out)) {
        fs::remove(written, ec); // best effort: a partial file may be left
        return code != EXIT_OK ? code : EXIT_FAILED;
    }
    plan.output = out;
    plan.bytes_out = fs::file_size(out, ec);
    plan.seconds = seconds_since(started);
    print_build_summary(options, plan);
    return EXIT_OK;
}
