#pragma once
// The updater's network and archive reading (libcurl, libzip and the TLS
// stack they bring) live in a shared module that is loaded the first time an
// update is checked, so that a start-up never maps them.
//
// The module lies at a fixed place relative to the program's own file (never
// on a search path): kIoModuleFromProgram, joined to the folder of
// /proc/self/exe. It is built with the program and exports one table,
// checked for its version and layout before use.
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

// Loads the module at `path` (absolute; it stays loaded) and returns its
// table. Errors: a relative path, a missing file, a file others may write, a
// file that is no module or one of another build.
Result<const IoModuleTable*> load_io_module(const std::filesystem::path& path);

} // namespace vatuno::updater
