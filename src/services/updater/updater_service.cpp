/*
 * Serves the page's updater commands. check asks the configured release feeds and, when a newer
 * release exists for this platform, stores it as a PendingUpdate resource and returns its id to
 * the page. download and download_and_install take that id, stream the package into a private
 * temporary file and verify its signature, then either store the bytes as a DownloadedBytes
 * resource or start the installer; install takes both ids. handle only validates arguments on the
 * calling thread and spawns run_check or run_download on the host. initialize must succeed first,
 * and the settings it reads are shared immutably with every PendingUpdate. The io module is loaded
 * lazily, and live downloads are tracked weakly so on_exit can delete their files.
 */
#include "services/updater/updater_service.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "ipc/args.hpp"
#include "ipc/channel.hpp"
#include "services/updater/http_words.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/release.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vatuno::updater {
namespace {

using ipc::Json;

// Channel arguments are strings of this prefix followed by a decimal id, e.g. "__CHANNEL__:7".
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
constexpr std::string_view kNoExtractPath = "Failed to determine updater package extract path.";
constexpr std::string_view kNoRelease = "Could not fetch a valid release JSON from the remote";

std::string invalid_resource(std::uint64_t rid) {
    return format_text("The resource id {} is invalid.", rid);
}

// The call's argument object; members that are absent or null read as absent.
class Args {
public:
    // A payload that is not a JSON object is kept as null, so every key reads as absent. Optional
    // arguments then take their defaults, and required ones report a missing key.
    Args(const ipc::Body& payload, std::string_view command)
        : command_(command), object_(std::get_if<Json>(&payload)) {
        if (object_ != nullptr && !object_->is_object()) {
            object_ = nullptr;
        }
    }
    // A member set to null is treated exactly like a missing one.
    const Json* find(std::string_view key) const {
        if (object_ == nullptr) {
            return nullptr;
        }
        const Json* it = json_find(*object_, key);
        return !it || it->is_null() ? nullptr : it;
    }
    // Every argument error goes through ipc::invalid_args with the command and key, so the page
    // sees which argument failed.
    std::string error(std::string_view key, std::string_view text) const {
        return ipc::invalid_args(command_, key, text);
    }
    std::string missing(std::string_view key) const {
        return error(key, format_text("command {} missing required key {}", command_, key));
    }

    // Absent gives an empty optional as success; only a present value of the wrong kind is an
    // error.
    Result<std::optional<std::uint64_t>> u64(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        auto n = read_u64(*v);
        if (!n) {
            return fail(error(key, n.error()));
        }
        return *n;
    }
    // Two layers: the outer Result carries a type error from u64, and an empty inner optional
    // means the key was absent.
    Result<std::uint64_t> required_u64(std::string_view key) const {
        auto n = u64(key);
        if (!n) {
            return fail(n.error());
        }
        if (!*n) {
            return fail(missing(key));
        }
        return **n;
    }
    Result<std::optional<std::string>> string(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        auto s = read_string(*v);
        if (!s) {
            return fail(error(key, s.error()));
        }
        return *s;
    }
    // Absent or null reads as false.
    Result<bool> flag(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return false;
        }
        auto b = read_bool(*v);
        if (!b) {
            return fail(error(key, b.error()));
        }
        return *b;
    }
    // [[name, value], ...], checked as HTTP header names and values. A name
    // given twice keeps its last value.
    Result<std::optional<HeaderList>> headers(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (!v->is_array()) {
            return fail(error(key, invalid_type(*v, "a sequence")));
        }
        // Every entry is shape-checked before any name or value is validated, so a malformed entry
        // anywhere is reported ahead of an invalid name in an earlier entry.
        HeaderList pairs;
        for (const Json& entry : v->get_array()) {
            if (!entry.is_array()) {
                return fail(error(key, invalid_type(entry, "a tuple of size 2")));
            }
            const auto& item = entry.get_array();
            if (item.size() != 2) {
                return fail(error(key, format_text("invalid length {}, expected a tuple of size 2",
                                                   item.size())));
            }
            auto name = read_string(item[0]);
            // The value is read only when the name was a string, so the first error in an entry is
            // the one reported.
            auto value = name ? read_string(item[1]) : Result<std::string>(fail(name.error()));
            if (!value) {
                return fail(error(key, value.error()));
            }
            pairs.emplace_back(std::move(*name), std::move(*value));
        }
        HeaderList out;
        for (auto& [name, value] : pairs) {
            // These two errors are returned as bare texts, without the command and key that shape
            // errors carry.
            if (!valid_header_name(name)) {
                return fail(std::string(kInvalidHeaderName));
            }
            if (!valid_header_value(value)) {
                return fail(std::string(kInvalidHeaderValue));
            }
            // Names merge case-insensitively: [["X-A","1"],["x-a","2"]] gives one header that
            // keeps the spelling and position of "X-A" with the value "2".
            auto same =
                std::ranges::find_if(out, [&](const auto& h) { return iequals(h.first, name); });
            if (same != out.end()) {
                same->second = std::move(value);
            } else {
                out.emplace_back(std::move(name), std::move(value));
            }
        }
        return out;
    }
    // Unlike the other readers, this one treats absence as an error.
    Result<std::uint32_t> channel(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return fail(missing(key));
        }
        // A non-string value becomes empty text and so fails the prefix test; the message shows
        // the value as JSON.
        const std::string text = v->is_string() ? json_string(*v) : std::string();
        std::string_view digits = text;
        if (!digits.starts_with(kChannelPrefix)) {
            return fail(error(
                key,
                format_text(
                    "invalid channel value {}, expected a string in the `__CHANNEL__:ID` format",
                    dump_json(*v))));
        }
        digits.remove_prefix(kChannelPrefix.size());
        std::uint64_t id = 0;
        // The checks short-circuit, so std::stoull only sees 1 to 10 digits, which always fit in
        // 64 bits. The range test then refuses ids above UINT32_MAX, e.g.
        // "__CHANNEL__:4294967296".
        if (digits.empty() || digits.size() > 10 ||
            !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) ||
            (id = std::stoull(std::string(digits))) > UINT32_MAX) {
            return fail(error(
                key,
                format_text(
                    "invalid channel value {}, expected a string in the `__CHANNEL__:ID` format",
                    dump_json(*v))));
        }
        return static_cast<std::uint32_t>(id);
    }

private:
    std::string_view command_;
    const Json* object_;
};

// Header names compare case-insensitively, so a page's "accept" stops the default Accept from
// being added.
bool has_header(const HeaderList& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return iequals(h.first, name); });
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Resolves the Linux /proc/self/exe link; any error becomes its message.
Result<std::filesystem::path> proc_self_exe() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fail(ec.message());
    }
    return path;
}

// Splits /proc/self/cmdline on NUL bytes. The loop stops once start reaches the end, so the
// trailing NUL adds no empty argument, but an empty argument in the middle is kept. An unreadable
// file gives an empty list.
std::vector<std::string> proc_self_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// An unset variable or a non-UTF-8 value is treated as absent.
std::optional<std::string> system_root_from_env() {
    const char* v = std::getenv("SYSTEMROOT");
    if (v == nullptr || !utf8_valid(v)) {
        return std::nullopt;
    }
    return std::string(v);
}

// The request's proxy: the page's, else the environment's for this address.
std::optional<std::string> proxy_for(const std::optional<std::string>& page_proxy,
                                     const UpdaterRuntime& runtime, const url::Url& address) {
    // A page proxy is used as given, even for hosts the environment would exempt. Otherwise the
    // environment is read again for each request through runtime.proxy_env.
    if (page_proxy) {
        return page_proxy;
    }
    return select_proxy(read_proxy_settings(runtime.proxy_env()), address.scheme(),
                        address.hostname());
}

constexpr std::string_view kInsecureDownload =
    "The update's download URL must use a secure protocol like `https`.";

// The endpoints' rule, applied to the download address as well.
bool secure_enough(const url::Url& address, const UpdaterSettings& settings) {
    return address.scheme() == "https" || settings.dangerous_insecure_transport_protocol;
}

std::string too_large(std::uint64_t limit) {
    return format_text("the update is larger than the download limit of {} bytes", limit);
}

// The file a download's body is written to, piece by piece.
class BodyFile {
public:
    BodyFile() = default;
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    ~BodyFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Result<void> create(const std::filesystem::path& path) {
        // O_EXCL with O_NOFOLLOW makes creation fail if anything, a symbolic link included,
        // already has this name. Mode 0600 limits the file to its owner.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            return fail(std::strerror(errno));
        }
        return {};
    }
    // Loops until every byte is written, since write may take fewer. EINTR is retried and any
    // other error stops the loop. Expects create to have succeeded.
    Result<void> write(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return fail(std::strerror(errno));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }
    Result<void> close() {
        // fd_ is cleared before closing, so the destructor never closes it a second time, even
        // when close fails.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            return fail(std::strerror(errno));
        }
        return {};
    }

private:
    int fd_ = -1;
};

// A read-only mapping of a whole file (nothing for an empty one).
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
    }
    Result<void> open(const std::filesystem::path& path, std::uint64_t size) {
        // An empty file stays unmapped and bytes() is then an empty span; mmap refuses a zero
        // length.
        if (size == 0) {
            return {};
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return fail(std::strerror(errno));
        }
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        // errno is saved before close can overwrite it. The mapping stays valid after its
        // descriptor is closed.
        const int err = errno;
        ::close(fd);
        if (data == MAP_FAILED) {
            return fail(std::strerror(err));
        }
        data_ = data;
        size_ = static_cast<std::size_t>(size);
        return {};
    }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(data_), size_};
    }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Both TLS relaxations come from the settings; the CA file comes from the runtime.
TlsOptions tls_for(const UpdaterSettings& settings, const UpdaterRuntime& runtime) {
    return {settings.dangerous_accept_invalid_certs, settings.dangerous_accept_invalid_hostnames,
            runtime.ca_file};
}

} // namespace

// Fills only the members the caller left unset, so supplied hooks and limits win over the process
// defaults.
UpdaterRuntime UpdaterRuntime::for_process(UpdaterRuntime r) {
    if (!r.current_exe) {
        r.current_exe = proc_self_exe;
    }
    if (r.program_args.empty()) {
        r.program_args = proc_self_args();
    }
    if (!r.proxy_env) {
        r.proxy_env = proxy_env_from_process;
    }
    if (!r.system_root) {
        r.system_root = system_root_from_env;
    }
    if (r.bundle_marker.empty()) {
        r.bundle_marker = std::string(program_bundle_marker());
    }
    if (!r.starter) {
        r.starter = std::make_shared<ProcessInstallerStarter>();
    }
    if (!r.max_download_bytes) {
        r.max_download_bytes = kMaxDownloadBytes;
    }
    return r;
}

// What handle collects for a check; it is moved into the spawned task and later into offer.
struct UpdaterService::Check {
    ipc::Responder responder;
    HeaderList headers;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy;
    std::optional<std::string> target;
    bool allow_downgrades = false;
};

// What handle collects for a download. update holds the PendingUpdate found by rid; headers and
// timeout_ms stay empty unless the page overrides the stored ones.
struct UpdaterService::Download {
    ipc::Responder responder;
    ipc::Caller caller;
    std::shared_ptr<PendingUpdate> update;
    std::optional<ipc::ChannelSender> events; // the page's onEvent
    std::optional<HeaderList> headers;
    std::optional<std::uint64_t> timeout_ms;
    bool install = false;
};

UpdaterService::UpdaterService(PackageInfo package, UpdaterRuntime runtime)
    : package_(std::move(package)), runtime_(UpdaterRuntime::for_process(std::move(runtime))) {}

// host_ and settings_ are set only after the settings read succeeds, so a failed initialize leaves
// handle rejecting every updater command. settings_ is const and shared, so each PendingUpdate
// keeps the settings it was offered under.
Result<void> UpdaterService::initialize(ipc::ServiceHost& host, const ipc::Json& settings) {
    auto read = read_updater_settings(settings);
    if (!read) {
        return fail(settings_error(read.error()));
    }
    host_ = &host;
    settings_ = std::make_shared<const UpdaterSettings>(std::move(*read));
    return {};
}

// Returns false for any other command so the host can route it elsewhere. true means this call is
// answered now or will be answered by the spawned task.
bool UpdaterService::handle(ipc::Invocation& call) {
    const std::string& command = call.command;
    if (command != "check" && command != "download" && command != "install" &&
        command != "download_and_install") {
        return false;
    }
    if (host_ == nullptr || !settings_) {
        call.responder.reject("the updater is not initialised");
        return true;
    }
    const Args args(call.payload, command);

    if (command == "check") {
        Check check{call.responder, {}, {}, {}, {}, false};
        auto headers = args.headers("headers");
        // Each argument is read only if all before it succeeded. The rejection therefore names the
        // first bad one in the order headers, timeout, proxy, target, allowDowngrades.
        auto timeout = headers ? args.u64("timeout") : fail(headers.error());
        auto proxy = timeout ? args.string("proxy") : fail(timeout.error());
        auto target = proxy ? args.string("target") : fail(proxy.error());
        auto downgrades = target ? args.flag("allowDowngrades") : fail(target.error());
        if (!downgrades) {
            call.responder.reject(downgrades.error());
            return true;
        }
        if (*proxy) {
            // The proxy must parse as a URL and is stored in its normalised href form.
            auto parsed = url::parse(**proxy);
            if (!parsed) {
                call.responder.reject(parsed.error());
                return true;
            }
            check.proxy = parsed->href();
        }
        // Absent headers become an empty list; ask_endpoints adds the default Accept per request.
        check.headers = headers->value_or(HeaderList{});
        check.timeout_ms = *timeout;
        check.target = *target;
        check.allow_downgrades = *downgrades;
        host_->spawn([this, check = std::move(check)]() mutable { run_check(std::move(check)); });
        return true;
    }

    if (command == "install") {
        auto update_rid = args.required_u64("updateRid");
        auto bytes_rid = update_rid ? args.required_u64("bytesRid") : fail(update_rid.error());
        if (!bytes_rid) {
            call.responder.reject(bytes_rid.error());
            return true;
        }
        // Ids above UINT32_MAX are refused as invalid rather than cast, which would turn
        // 4294967297 into 1.
        auto update = *update_rid <= UINT32_MAX ? host_->resources().get_as<PendingUpdate>(
                                                      static_cast<ipc::ResourceId>(*update_rid))
                                                : nullptr;
        if (!update) {
            call.responder.reject(invalid_resource(*update_rid));
            return true;
        }
        auto bytes = *bytes_rid <= UINT32_MAX ? host_->resources().get_as<DownloadedBytes>(
                                                    static_cast<ipc::ResourceId>(*bytes_rid))
                                              : nullptr;
        if (!bytes) {
            call.responder.reject(invalid_resource(*bytes_rid));
            return true;
        }
        // update and bytes are captured by value as shared references, so both stay alive during
        // the install even if the page releases them.
        host_->spawn([this, responder = call.responder, update, bytes] {
            auto installed = install_bytes(*update, *bytes);
            if (!installed) {
                return responder.reject(installed.error());
            }
            // Only reached when the process end is observed rather than carried out.
            responder.resolve(nullptr);
        });
        return true;
    }

    // download, download_and_install
    Download download;
    download.responder = call.responder;
    download.caller = call.caller;
    download.install = command == "download_and_install";
    // Whatever the answer, the page's channel ends with it.
    if (auto events = args.channel("onEvent")) {
        download.events.emplace(*host_, call.caller, *events);
        download.responder = download.events->ending_with(call.responder);
    }
    auto rid = args.required_u64("rid");
    // Read again only to report an invalid onEvent in argument order after rid. In that case the
    // responder is still the plain one.
    auto channel = rid ? args.channel("onEvent") : fail(rid.error());
    auto headers = channel ? args.headers("headers") : fail(channel.error());
    auto timeout = headers ? args.u64("timeout") : fail(headers.error());
    if (!timeout) {
        download.responder.reject(timeout.error());
        return true;
    }
    download.update =
        *rid <= UINT32_MAX
            ? host_->resources().get_as<PendingUpdate>(static_cast<ipc::ResourceId>(*rid))
            : nullptr;
    if (!download.update) {
        download.responder.reject(invalid_resource(*rid));
        return true;
    }
    // headers keeps its optional: when absent, fetch uses the headers stored with the update.
    download.headers = std::move(*headers);
    download.timeout_ms = *timeout;
    host_->spawn(
        [this, download = std::move(download)]() mutable { run_download(std::move(download)); });
    return true;
}

// The first release a feed offers, asking each endpoint in turn: the next is
// asked when one cannot be reached, answers with a failure status or with a
// manifest that is not one. No value: an endpoint said there is nothing
// (204). An error: the text for the page.
Result<std::optional<UpdaterService::Offered>>
UpdaterService::ask_endpoints(const Check& check, const EndpointWords& words,
                              const IoModuleTable& io) const {
    const UpdaterSettings& settings = *settings_;
    HeaderList headers = check.headers;
    // Added only when the page sent no Accept of its own. Working on a copy keeps check.headers
    // unchanged for offer to store.
    if (!has_header(headers, "Accept")) {
        headers.emplace_back("Accept", "application/json");
    }
    // Holds the latest send error or manifest error. If no endpoint yields a release, it replaces
    // kNoRelease in the final failure.
    std::optional<std::string> remembered;
    for (const url::Url& endpoint : settings.endpoints) {
        // Placeholders are filled in the href and the result is parsed again. A failure here ends
        // the search rather than moving on to the next endpoint.
        auto address = url::parse(replace_placeholders(endpoint.href(), words));
        if (!address) {
            return fail(address.error());
        }
        HttpRequest request{address->href(),
                            headers,
                            check.timeout_ms,
                            proxy_for(check.proxy, runtime_, *address),
                            tls_for(settings, runtime_),
                            settings.dangerous_insecure_transport_protocol};
        std::string body;
        bool too_large = false;
        // Returning false stops the body; nothing from a non-2xx answer is kept.
        auto result = io.http_get(request, [&](const HttpResponseHead& head, auto piece) {
            if (!is_success(head.status)) {
                return false; // nothing in a failed answer is read
            }
            // Written as a subtraction so the sum cannot overflow. body never grows past
            // kMaxFeedBytes, and once it is full any non-empty piece is refused.
            if (piece.size() > kMaxFeedBytes - body.size()) {
                too_large = true;
                return false;
            }
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        });
        // An oversized feed fails at once; later endpoints are not asked.
        if (too_large) {
            return fail(format_text("{}: the release feed is larger than the limit of {} bytes",
                                    kBodyError, kMaxFeedBytes));
        }
        // Only a send failure moves on with a remembered reason; a non-2xx status moves on
        // silently below.
        if (result.error && result.error->kind == HttpError::Kind::Send) {
            remembered = result.error->text;
            continue;
        }
        const long status = result.head.status;
        // 204 means no update and ends the search, even if a later endpoint would offer one.
        if (status == 204) {
            return std::optional<Offered>();
        }
        if (!is_success(status)) {
            continue;
        }
        // A 2xx answer whose body failed to arrive is final.
        if (result.error) {
            return fail(result.error->text);
        }
        // Invalid JSON ends the search, while valid JSON that is not a manifest lets the next
        // endpoint answer.
        auto parsed = parse_json_text(body);
        if (!parsed) {
            return fail("error decoding response body");
        }
        // The duplicate keys found by the parser go to the manifest reader along with the value.
        auto manifest = read_remote_release(parsed->value, parsed->duplicates);
        if (!manifest) {
            remembered = manifest.error();
            continue;
        }
        return std::optional<Offered>(Offered{std::move(*manifest), std::move(parsed->value)});
    }
    return fail(remembered.value_or(std::string(kNoRelease)));
}

// Rejects at the first failed precondition, checked in this order: endpoints configured, a current
// program path with a parent folder, and a package version that parses. It then builds the
// endpoint words, asks the endpoints and answers with null, a rejection or an offer.
void UpdaterService::run_check(Check check) {
    const UpdaterSettings& settings = *settings_;
    const ipc::Responder& responder = check.responder;
    if (settings.endpoints.empty()) {
        return responder.reject(std::string(kNoEndpoints));
    }
    auto exe = runtime_.current_exe();
    if (!exe) {
        return responder.reject(exe.error());
    }
    if (!exe->has_parent_path()) {
        return responder.reject(std::string(kNoExtractPath));
    }
    // The running package's version is the one sent to endpoints and compared; if it fails to
    // parse, every check is rejected.
    auto current = SemVer::parse(package_.version);
    if (!current) {
        return responder.reject(current.error());
    }

    const std::string bundle_type(bundle_type_from_marker(runtime_.bundle_marker));
    // Without a page target, the built-in target word goes into the endpoint words.
    const std::string target = check.target.value_or(std::string(kTargetWord));
    const EndpointWords words{current->to_string(), target, std::string(kArchWord), bundle_type};
    auto io = this->io();
    if (!io) {
        return responder.reject(io.error());
    }
    // The io module is loaded before any endpoint is asked, so a module that fails to load rejects
    // the check.
    auto offered = ask_endpoints(check, words, **io);
    if (!offered) {
        return responder.reject(offered.error());
    }
    // An endpoint answering 204 gives a null answer, the same as when there is no update.
    if (!*offered) {
        return responder.resolve(nullptr);
    }
    const RemoteRelease& release = (*offered)->release;

    // Computed before the platform is chosen, so a feed with no entry for this platform is
    // rejected even when it offers no update.
    const bool update = is_update(*current, release.version, check.allow_downgrades);
    auto entry =
        choose_platform(release, check.target,
                        platform_candidates(kTargetWord, kArchWord, installer_word(bundle_type)));
    if (!entry) {
        return responder.reject(entry.error());
    }
    if (!update) {
        return responder.resolve(nullptr);
    }
    // The download address is held to the endpoints' https rule before it is stored for later.
    if (!secure_enough(entry->url, settings)) {
        return responder.reject(std::string(kInsecureDownload));
    }
    std::optional<std::string> date;
    // A pub_date is returned as RFC 3339 text. Formatting fails for a year outside 0..9999, and
    // that rejects the whole check.
    if (release.pub_date) {
        auto text = format_rfc3339(*release.pub_date);
        if (!text) {
            return responder.reject(text.error());
        }
        date = std::move(*text);
    }
    offer(std::move(check), current->to_string(), target, std::move(**offered), *entry,
          std::move(date));
}

// Keeps the update for the page's download and answers with what it offers.
void UpdaterService::offer(Check check, std::string current_version, std::string target,
                           Offered offered, const ReleaseManifestPlatform& entry,
                           std::optional<std::string> date) {
    const UpdaterSettings& settings = *settings_;
    // Stores everything fetch and install_bytes need, including the check's headers, timeout and
    // proxy. A later download reuses these unless the page passes its own headers or timeout; the
    // proxy cannot be overridden.
    auto pending = std::make_shared<PendingUpdate>();
    pending->settings = settings_;
    pending->current_version = std::move(current_version);
    pending->version = offered.release.version.to_string();
    pending->date = date;
    pending->notes = offered.release.notes;
    pending->target = std::move(target);
    pending->download_url = entry.url.href();
    pending->signature = entry.signature;
    pending->raw_json = offered.raw;
    pending->headers = std::move(check.headers);
    pending->timeout_ms = check.timeout_ms;
    pending->proxy = check.proxy;
    pending->app_name = package_.name;
    // Installer arguments exist only with a windows section; otherwise the list is empty.
    pending->installer_args =
        settings.windows ? settings.windows->installer_args : std::vector<std::string>{};
    // Program arguments are taken from the runtime at offer time and passed on to the installer.
    pending->program_args = runtime_.program_args;
    // The page passes this id back as rid for download or as updateRid for install.
    const ipc::ResourceId rid = host_->resources().add(pending);

    JsonObject reply;
    reply["rid"] = rid;
    reply["currentVersion"] = pending->current_version;
    reply["version"] = pending->version;
    // A missing date or missing notes are sent as JSON null.
    reply["date"] = date ? Json(*date) : Json(nullptr);
    reply["body"] = offered.release.notes ? Json(*offered.release.notes) : Json(nullptr);
    reply["rawJson"] = std::move(offered.raw);
    check.responder.resolve(std::move(reply));
}

void UpdaterService::run_download(Download d) {
    // Any failure has removed the file by the time the page hears of it.
    auto downloaded = fetch(d);
    if (!downloaded) {
        return d.responder.reject(downloaded.error());
    }
    if (!d.install) {
        // Without install, the file is kept as a resource and its id is the answer, for a later
        // install call.
        return d.responder.resolve(host_->resources().add(std::move(*downloaded)));
    }
    auto installed = install_bytes(*d.update, **downloaded);
    // This task's reference is dropped before the result is sent; downloads_ holds only weak
    // references.
    downloaded->reset();
    if (!installed) {
        return d.responder.reject(installed.error());
    }
    // Only reached when the process end is observed rather than carried out.
    d.responder.resolve(nullptr);
}

Result<std::shared_ptr<DownloadedBytes>> UpdaterService::fetch(const Download& d) {
    // A copy: the stored update keeps its own headers and time limit.
    const PendingUpdate& update = *d.update;
    // Page headers replace the stored list wholesale; the two are not merged.
    HeaderList headers = d.headers ? *d.headers : update.headers;
    if (!has_header(headers, "Accept")) {
        headers.emplace_back("Accept", "application/octet-stream");
    }
    auto address = url::parse(update.download_url);
    if (!address) {
        return fail(address.error());
    }
    // Checked again with the stored settings, since the address comes from the stored update.
    if (!secure_enough(*address, *update.settings)) {
        return fail(std::string(kInsecureDownload));
    }
    HttpRequest request{update.download_url,
                        std::move(headers),
                        d.timeout_ms ? d.timeout_ms : update.timeout_ms,
                        proxy_for(update.proxy, runtime_, *address),
                        tls_for(*update.settings, runtime_),
                        update.settings->dangerous_insecure_transport_protocol};
    auto io = this->io();
    if (!io) {
        return fail(io.error());
    }

    // The body goes straight to a private file; a failure on any path below
    // removes it with its folder when `downloaded` goes.
    auto temp = temp_dir();
    if (!temp) {
        return fail(temp.error());
    }
    // A folder named for the app and version. DownloadedBytes::remove can delete it only once the
    // file inside is gone.
    auto folder = make_update_folder(*temp, update.app_name, update.version, "download");
    if (!folder) {
        return fail(folder.error());
    }
    auto downloaded = std::make_shared<DownloadedBytes>();
    downloaded->folder = *folder;
    downloaded->file = *folder / format_text("{}-{}-download", update.app_name, update.version);
    {
        // Registered before the file is created, so on_exit can delete a partial download. Expired
        // entries are pruned here on each fetch.
        std::lock_guard lock(downloads_mutex_);
        std::erase_if(downloads_, [](const auto& d) { return d.expired(); });
        downloads_.push_back(downloaded);
    }
    BodyFile out;
    // Fails if the file already exists, since BodyFile creates exclusively.
    if (auto opened = out.create(downloaded->file); !opened) {
        return fail(opened.error());
    }

    // d.events is always set here, because handle rejects a download whose onEvent does not parse
    // before spawning it.
    auto send = [&](Json message) { d.events->send(std::move(message)); };
    const std::uint64_t limit = runtime_.max_download_bytes.value_or(kMaxDownloadBytes);
    std::optional<std::string> failure; // why the body was refused
    bool started = false;
    // A prehashed signature covers the BLAKE2b-512 of the bytes: hash them as
    // they arrive, so verifying needs no second pass over the file.
    std::optional<Blake2b512> hasher;
    if (is_prehashed_signature(update.signature)) {
        hasher.emplace();
    }
    auto result = (*io)->http_get(request, [&](const HttpResponseHead& head, auto piece) {
        if (!is_success(head.status)) {
            return false;
        }
        // Runs only on the first 2xx piece. An announced Content-Length above the limit stops the
        // download before any byte is written; otherwise Started reports the length, or null when
        // it is absent.
        if (!started) {
            started = true;
            const auto length = content_length_value(head.header("Content-Length"));
            if (length && *length > limit) {
                failure = too_large(limit);
                return false;
            }
            send(Json{{"event", "Started"},
                      {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
        }
        // The real byte count is held to the limit too, since the length may be absent or wrong.
        // With a limit of 100, 90 bytes stored and a 20-byte piece, 20 exceeds the remaining 10
        // and the body is refused.
        if (piece.size() > limit - downloaded->size) {
            failure = too_large(limit);
            return false;
        }
        if (auto written = out.write(piece); !written) {
            failure = written.error();
            return false;
        }
        downloaded->size += piece.size();
        if (hasher) {
            hasher->update(piece);
        }
        send(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
        return true;
    });
    // A refusal from the callback is reported with its own reason, ahead of the status or
    // transport error it caused.
    if (failure) {
        return fail(*failure);
    }
    // The body of a failed answer is never read: its status is the answer.
    if (!is_success(result.head.status) &&
        (!result.error || result.error->kind != HttpError::Kind::Send)) {
        return fail(format_text("`Download request failed with status: {}`",
                                status_text(result.head.status)));
    }
    if (result.error) {
        return fail(result.error->text);
    }
    // The file is closed, and any close failure reported, before Finished is sent. Finished does
    // not mean the signature has been checked.
    if (auto closed = out.close(); !closed) {
        return fail(closed.error());
    }
    send(Json{{"event", "Finished"}});

    std::optional<std::array<std::uint8_t, 64>> digest;
    if (hasher) {
        digest = hasher->finish();
    }
    // A legacy signature covers the bytes themselves: read them through a
    // mapping of the file, which the page cache backs, not the heap.
    MappedFile mapped;
    // Only a legacy signature needs the bytes; with a digest, an empty span is passed.
    if (!hasher) {
        if (auto m = mapped.open(downloaded->file, downloaded->size); !m) {
            return fail(m.error());
        }
    }
    // Verification uses the public key from the settings the update was offered under.
    if (auto verified =
            verify_update_signature(mapped.bytes(), update.signature, update.settings->pubkey,
                                    "shell", digest ? &*digest : nullptr);
        !verified) {
        return fail(verified.error());
    }
    return downloaded;
}

// Loaded at most once per service under io_mutex_. A failed load is not cached, so the next call
// tries again. Without a configured path, the module's path is derived from the current program's
// path.
Result<const IoModuleTable*> UpdaterService::io() {
    std::lock_guard lock(io_mutex_);
    if (io_ != nullptr) {
        return io_;
    }
    std::filesystem::path path = runtime_.io_module;
    if (path.empty()) {
        auto exe = runtime_.current_exe();
        if (!exe) {
            return fail(exe.error());
        }
        path = io_module_for_program(*exe);
    }
    auto loaded = load_io_module(path);
    if (!loaded) {
        return fail(loaded.error());
    }
    io_ = *loaded;
    return io_;
}

// Absolute, so that an installer in it is started by its absolute path and
// its folders are found again whatever the working folder then is.
Result<std::filesystem::path> UpdaterService::temp_dir() const {
    // A configured temp_dir is used as given; otherwise the system temporary folder is used. ec is
    // set only by the calls that ran, so one check covers both.
    std::error_code ec;
    auto temp =
        runtime_.temp_dir.empty() ? std::filesystem::temp_directory_path(ec) : runtime_.temp_dir;
    if (!ec) {
        temp = std::filesystem::absolute(temp, ec);
    }
    if (ec) {
        return fail(ec.message());
    }
    return temp;
}

// Builds the install request from the update and its stored options, prepares the launch with the
// io module's zip reader, starts it, removes the downloaded file and ends the process. Every
// failure before the start returns with the file still in place.
Result<void> UpdaterService::install_bytes(const PendingUpdate& update, DownloadedBytes& bytes) {
    auto temp = temp_dir();
    if (!temp) {
        return fail(temp.error());
    }
    InstallRequest request{bytes.file,
                           update.app_name,
                           update.version,
                           *temp,
                           {update.settings->install_mode(), update.installer_args,
                            update.program_args, runtime_.system_root()}};
    auto io = this->io();
    if (!io) {
        return fail(io.error());
    }
    request.zip_read = (*io)->zip_read;
    auto launch = prepare_install(request);
    if (!launch) {
        return fail(launch.error());
    }
    if (auto started = runtime_.starter->start(*launch); !started) {
        return fail(started.error());
    }
    // The installer has its own copy; the process ends without running
    // destructors, so the download's file goes now.
    bytes.remove();
    runtime_.starter->end_process();
    return {};
}

// Copies the live downloads under the lock and deletes their files outside it, so no removal
// happens while downloads_mutex_ is held.
void UpdaterService::on_exit() {
    std::vector<std::shared_ptr<DownloadedBytes>> live;
    {
        std::lock_guard lock(downloads_mutex_);
        for (const auto& download : downloads_) {
            if (auto d = download.lock()) {
                live.push_back(std::move(d));
            }
        }
    }
    for (const auto& d : live) {
        d->remove();
    }
}

// Errors are ignored. The folder is tried even when the file could not be removed, and
// std::filesystem::remove deletes a directory only when it is empty.
void DownloadedBytes::remove() noexcept {
    std::error_code ec;
    if (!file.empty()) {
        std::filesystem::remove(file, ec);
    }
    if (!folder.empty()) {
        std::filesystem::remove(folder, ec); // only when empty
    }
}

} // namespace vatuno::updater
