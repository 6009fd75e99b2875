#include "services/updater/io_module.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "util/format.hpp"

#ifndef VATUNO_IO_MODULE_FROM_PROGRAM
#error "the build sets VATUNO_IO_MODULE_FROM_PROGRAM"
#endif

namespace vatuno::updater {

std::string_view io_module_from_program() {
    return VATUNO_IO_MODULE_FROM_PROGRAM;
}

std::filesystem::path io_module_for_program(const std::filesystem::path& program) {
    return (program.parent_path() / io_module_from_program()).lexically_normal();
}

namespace {

bool owned_by_root_or(const struct stat& st, uid_t user) {
    return st.st_uid == 0 || st.st_uid == user;
}

Result<void> check_folder(const std::filesystem::path& folder, uid_t user) {
    const std::string where = folder.string();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return fail(format_text("the folder of the updater's network module is missing: {}: {}",
                                where, std::string_view(std::strerror(errno))));
    }
    if (!S_ISDIR(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(format_text(
            "the folder of the updater's network module is not one only its owner may change: {}",
            where));
    }
    if (!owned_by_root_or(st, user)) {
        return fail(format_text("the folder of the updater's network module belongs to neither "
                                "root nor this program's user: {}",
                                where));
    }
    return {};
}

// A folder on the way to the module's and every folder above it: whoever may
// rename one of them may put another tree in its place. A folder with the
// sticky bit (like /tmp) lets others add entries but not move or remove
// those they do not own.
Result<void> check_folders_above(const std::filesystem::path& folder, uid_t user,
                                 std::set<std::filesystem::path>& seen) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::canonical(folder, ec);
    if (ec) {
        return fail(format_text("the folder of the updater's network module is missing: {}: {}",
                                folder.string(), ec.message()));
    }
    for (;; at = at.parent_path()) {
        if (!seen.insert(at).second) {
            break; // it and those above it are checked already
        }
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) {
            return fail(
                format_text("a folder above the updater's network module cannot be read: {}: {}",
                            at.string(), std::string_view(std::strerror(errno))));
        }
        if (!owned_by_root_or(st, user)) {
            return fail(format_text("a folder above the updater's network module belongs to "
                                    "neither root nor this program's user: {}",
                                    at.string()));
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
            return fail(format_text(
                "a folder above the updater's network module is one others may change: {}",
                at.string()));
        }
        if (!at.has_relative_path()) {
            return {};
        }
    }
    return {};
}

} // namespace

Result<void> check_io_module_place(const std::filesystem::path& path, uid_t user) {
    const std::string where = path.string();
    if (!path.is_absolute()) {
        return fail(format_text("the updater's network module has no absolute path: {}", where));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(format_text("the updater's network module is missing: {}: {}", where,
                                std::string_view(std::strerror(errno))));
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(format_text(
            "the updater's network module is not a file only its owner may change: {}", where));
    }
    if (!owned_by_root_or(st, user)) {
        return fail(format_text(
            "the updater's network module belongs to neither root nor this program's user: {}",
            where));
    }
    // Whoever may write a folder may put another file in the module's place:
    // the folder named, and the one the file lies in when a link leads there.
    const std::filesystem::path named = path.parent_path();
    if (auto checked = check_folder(named, user); !checked) {
        return checked;
    }
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) {
        return fail(
            format_text("the updater's network module is missing: {}: {}", where, ec.message()));
    }
    if (real.parent_path() != named) {
        if (auto checked = check_folder(real.parent_path(), user); !checked) {
            return checked;
        }
    }
    // Every folder that the path passes through, followed where links lead,
    // and those above the folder the file lies in.
    std::set<std::filesystem::path> seen;
    std::filesystem::path prefix;
    for (const auto& part : named) {
        prefix /= part;
        if (auto checked = check_folders_above(prefix, user, seen); !checked) {
            return checked;
        }
    }
    return check_folders_above(real.parent_path(), user, seen);
}

Result<const IoModuleTable*> load_io_module(const std::filesystem::path& path) {
    const std::string where = path.string();
    if (auto checked = check_io_module_place(path, ::geteuid()); !checked) {
        return fail(std::move(checked.error()));
    }
    // RTLD_LOCAL keeps the module's libraries out of the program's symbol
    // lookups; RTLD_NODELETE keeps the TLS stack mapped for the process's life
    // (its exit handlers must find it there).
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return fail(format_text("the updater's network module could not be loaded: {}",
                                std::string_view(why != nullptr ? why : where.c_str())));
    }
    void* symbol = ::dlsym(handle, kIoModuleEntry);
    if (symbol == nullptr) {
        ::dlclose(handle);
        return fail(format_text("the updater's network module is not one: {}", where));
    }
    auto entry = reinterpret_cast<IoModuleEntryFn>(symbol);
    const IoModuleTable* table = entry();
    if (table == nullptr || table->abi != kIoModuleAbi || table->layout != io_module_layout() ||
        table->http_get == nullptr || table->zip_read == nullptr) {
        return fail(
            format_text("the updater's network module belongs to another build: {}", where));
    }
    return table;
}

} // namespace vatuno::updater
