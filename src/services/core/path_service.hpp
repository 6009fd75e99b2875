#pragma once
// The "path" service: the base directories and operations on path texts.
#include <functional>
#include <string>

#include "ipc/service.hpp"
#include "services/core/base_dirs.hpp"

namespace vatuno::core_services {

class PathService final : public ipc::Service {
public:
    // `cwd` gives the folder that `resolve` starts from (the process's
    // working folder when empty).
    explicit PathService(DirectorySettings settings, std::function<std::string()> cwd = {});

    std::string_view name() const override { return "path"; }
    bool handle(ipc::Invocation& call) override;

private:
    Result<ipc::Json> run(const ipc::Invocation& call) const;

    DirectorySettings settings_;
    std::function<std::string()> cwd_;
};

// The settings of the running process: its environment, the program's folder
// as the resource folder, the application's identifier.
DirectorySettings process_directory_settings(std::string identifier);

} // namespace vatuno::core_services
