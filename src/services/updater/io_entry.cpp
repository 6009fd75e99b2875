// The updater's network module: its one exported table (see io_module.hpp)
// and the Zip reading over libzip.
#include <memory>
#include <vector>

#include <zip.h>

#include "services/updater/io_module.hpp"

namespace vatuno::updater {
namespace {

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The message is copied into the string before zip_error_fini frees the error's resources, so the
// two calls must stay in this order.
std::string zip_error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

// Entries are visited in index order. The handler sees each name, and an entry it declines is
// never opened. A wanted entry is streamed through one reused 64 KiB buffer and then ended. The
// first libzip or handler failure stops the walk, leaving the current entry unended and later
// entries unseen.
Result<void> zip_read(const std::filesystem::path& archive_file, ZipEntryHandler& handler) {
    int open_error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(archive_file.c_str(), ZIP_RDONLY, &open_error));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        return fail(zip_error_text(&error));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (name == nullptr) {
            return fail(zip_strerror(archive.get()));
        }
        auto wanted = handler.begin(name);
        if (!wanted) {
            return fail(wanted.error());
        }
        if (!*wanted) {
            continue;
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), index, 0));
        if (!file) {
            return fail(zip_strerror(archive.get()));
        }
        zip_int64_t n = 0;
        // zip_fread returns 0 at the end and a negative value on error. Either one leaves the
        // loop, and the check below tells them apart.
        while ((n = zip_fread(file.get(), chunk.data(), chunk.size())) > 0) {
            if (auto w = handler.write({chunk.data(), static_cast<std::size_t>(n)}); !w) {
                return fail(w.error());
            }
        }
        if (n < 0) {
            return fail(zip_file_strerror(file.get()));
        }
        if (auto ended = handler.end(); !ended) {
            return fail(ended.error());
        }
    }
    return {};
}

// The loader compares abi and layout with its own build's values, so a program built with
// differing types refuses this table.
constexpr IoModuleTable kTable{kIoModuleAbi, io_module_layout(), &http_get, &zip_read};

} // namespace
} // namespace vatuno::updater

// C linkage and default visibility let dlsym find this symbol by kIoModuleEntry's name. The table
// it returns is static, valid while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const vatuno::updater::IoModuleTable*
vatuno_updater_io_module() {
    return &vatuno::updater::kTable;
}
