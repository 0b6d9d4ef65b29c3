// Runs every file of the given corpus directories (or single files) through
// a fuzz target's entry point once, without libFuzzer, so the corpus is
// checked by every native build. Each input lies in a buffer of exactly its
// size, so the sanitizers see any read beyond it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static bool replay_file(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    // An empty input still gets a valid pointer, as libFuzzer gives it.
    uint8_t *input = static_cast<uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!bytes.empty())
        std::memcpy(input, bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(input, bytes.size());
    std::free(input);
    return true;
}

int main(int argc, char **argv)
{
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto &item : std::filesystem::directory_iterator(argv[i]))
                if (item.is_regular_file())
                    paths.push_back(item.path().string());
        } else {
            paths.push_back(argv[i]);
        }
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string &path : paths)
        if (!replay_file(path)) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
    std::printf("replayed %zu inputs\n", paths.size());
    // An empty corpus means a wrong path, not a pass.
    return paths.empty() ? 1 : 0;
}
