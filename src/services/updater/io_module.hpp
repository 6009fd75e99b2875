#pragma once
// The updater's network and archive reading (libcurl, libzip and the TLS
// stack they bring) live in a shared module that is loaded the first time an
// update is checked, so that a start-up never maps them.
//
// The module lies at a fixed place relative to the program's own file (never
// on a search path): kIoModuleFromProgram, joined to the folder of
// /proc/self/exe. It is built with the program and exports one table,
// checked for its version and layout before use.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "services/updater/http_client.hpp"
#include "util/result.hpp"

namespace vatuno::updater {

// Receives a Zip archive's entries in order.
class ZipEntryHandler {
public:
    virtual ~ZipEntryHandler() = default;
    // An entry's name as stored; true asks for its bytes (write, then end).
    virtual Result<bool> begin(std::string_view name) = 0;
    virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
    virtual Result<void> end() = 0;
};

using HttpGetFn = HttpResult (*)(const HttpRequest&, const BodySink&);
using ZipReadFn = Result<void> (*)(const std::filesystem::path& archive, ZipEntryHandler&);

// Raised whenever a type passed through the table changes.
inline constexpr std::uint32_t kIoModuleAbi = 1;

struct IoModuleTable {
    std::uint32_t abi;
    std::uint32_t layout; // io_module_layout() of the module's build
    HttpGetFn http_get;
    ZipReadFn zip_read;
};

// The sizes of the types passed through the table, folded together: a module
// of another build whose types differ does not load.
constexpr std::uint32_t io_module_layout() {
    return static_cast<std::uint32_t>(sizeof(HttpRequest) * 7919u + sizeof(HttpResult) * 104729u +
                                      sizeof(BodySink) * 31u + sizeof(Result<void>) * 131u +
                                      sizeof(Result<bool>) * 17u + sizeof(std::filesystem::path));
}

// The module's one exported symbol.
inline constexpr char kIoModuleEntry[] = "vatuno_updater_io_module";
extern "C" {
using IoModuleEntryFn = const IoModuleTable* (*)();
}

// Path of the module relative to the program's folder (set by the build).
std::string_view io_module_from_program();
// The module beside `program` (the program's file, absolute).
std::filesystem::path io_module_for_program(const std::filesystem::path& program);

// Whether the module at `path` may be loaded by a program running as `user`
// (an effective user id): a module that anyone but its installer can replace
// is code run unchecked. The path is absolute and names a regular file
// (symbolic links followed); the file, the folder named in the path and the
// folder the file really lies in may be written by their owner only (no
// group or others write permission), and each belongs to root or `user`.
// So does every folder the path passes through and every folder above those
// and above the file's folder, except that a folder with the sticky bit
// (like /tmp) may be open to others.
Result<void> check_io_module_place(const std::filesystem::path& path, uid_t user);

// Loads the module at `path` (absolute; it stays loaded) and returns its
// table. Errors: those of check_io_module_place for this process's effective
// user, a file that is no module or one of another build.
Result<const IoModuleTable*> load_io_module(const std::filesystem::path& path);

} // namespace vatuno::updater
