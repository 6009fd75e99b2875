#pragma once
// The front end compiled into the executable: brotli-compressed files keyed by
// absolute path, and the content-security-policy hashes the build computed for
// them. Read-only once built; nothing is cached and nothing is read from disk.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vatuno::assets {

enum class PolicyHashKind { script, style };

// A source added to a page's policy: "'sha256-" + base64 digest + "'".
struct PolicyHash {
    PolicyHashKind kind;
    std::string source;

    bool operator==(const PolicyHash&) const = default;
};

// One table entry. The bytes are not owned: they must outlive the table (the
// build's assets are static data of the executable).
struct EmbeddedAsset {
    std::string path;
    std::span<const std::uint8_t> compressed;
    // The size of the decompressed bytes, as the build recorded it; get()
    // then decodes into a buffer of exactly that size, and bytes that do not
    // come out at that size count as corrupt. Nothing: any size up to the
    // decoder's limit.
    std::optional<std::size_t> size = std::nullopt;
};

// The absolute form of an asset path: "/" in front unless present, parts
// (separated by "/" or "\") joined with "/"; empty and "." parts are dropped.
std::string asset_key(std::string_view path);

class EmbeddedAssetTable {
public:
    // Paths are turned into asset keys; the order of `assets` is kept for list().
    EmbeddedAssetTable(std::vector<EmbeddedAsset> assets, std::vector<PolicyHash> global_hashes,
                       std::vector<std::pair<std::string, std::vector<PolicyHash>>> page_hashes);

    // Called once the windows exist; the table needs no preparation.
    void setup() const {}

    // The decompressed bytes of the asset, or nothing when the key is unknown
    // or its bytes do not decompress. Decompresses on every call.
    std::optional<std::string> get(std::string_view key) const;

    // Every (path, compressed bytes) pair, in table order.
    std::span<const EmbeddedAsset> list() const { return assets_; }

    // The global hashes followed by the page's own ones (global only when the
    // page has no entry).
    std::vector<PolicyHash> policy_hashes(std::string_view key) const;

    // The same two lists, uncopied: the global hashes and the page's own.
    struct PolicyHashLists {
        std::span<const PolicyHash> global;
        std::span<const PolicyHash> page;
    };
    PolicyHashLists policy_hash_lists(std::string_view key) const;

private:
    std::vector<EmbeddedAsset> assets_;
    std::vector<PolicyHash> global_hashes_;
    std::vector<std::pair<std::string, std::vector<PolicyHash>>> page_hashes_;
};

// Brotli-decompresses `compressed`; nothing when the stream is corrupt,
// truncated, followed by stray bytes, or would exceed `max_size` bytes.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t max_size = std::size_t{64} << 20);

// The same for bytes of a known size: nothing also when they decompress to
// any other size.
std::optional<std::string> brotli_decompress_exact(std::span<const std::uint8_t> compressed,
                                                   std::size_t size);

// The front end as built into this executable (generated from frontend/).
EmbeddedAssetTable embedded_asset_table();

} // namespace vatuno::assets
