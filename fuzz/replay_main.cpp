// Runs the fuzz target over files and folders of saved inputs, so the corpus
// and every past finding stay ordinary tests in any build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The whole file is read as raw bytes; an empty file reaches the target with size 0.
void run_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // Sorting fixes the replay order, since directory iteration order is unspecified.
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                run_file(f);
                ++count;
            }
        } else if (std::filesystem::is_regular_file(arg)) {
            run_file(arg);
            ++count;
        } else {
            // A path that is neither a directory nor a regular file stops the run with exit code
            // 2, before later arguments are replayed.
            std::cerr << "no such input: " << arg << "\n";
            return 2;
        }
    }
    // Only empty directories as arguments give a count of 0 and exit 2.
    if (count == 0) {
        std::cerr << "no inputs replayed\n";
        return 2;
    }
    std::cout << count << " inputs replayed\n";
    return 0;
}
