// Placeholder until the resource writer lands: an empty resource script.
#include "resources.h"

#include <fstream>

bool write_resources(const ResourceOptions &, const std::filesystem::path &dir,
                     std::filesystem::path *script, std::string *)
{
    *script = dir / "resources.rc";
    std::ofstream(*script) << "LANGUAGE 0, 0\n";
    return true;
}
