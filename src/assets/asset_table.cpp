/*
 * Stores the compiled-in front end as brotli-compressed entries whose paths, like the page-hash
 * keys, are normalised by asset_key at construction. get and policy_hash_lists normalise the
 * requested key the same way and scan linearly. Entries with a recorded size decompress in one
 * call into a buffer of exactly that size. Entries without a size decompress into a buffer that
 * doubles up to a cap.
 */
#include "assets/asset_table.hpp"

#include <algorithm>
#include <brotli/decode.h>
#include <memory>

namespace vatuno::assets {

std::string asset_key(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 1);
    std::size_t start = 0;
    // Using "<=" lets the piece after the last separator be handled. For example, "a\./b/" gives
    // "/a/b".
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    // A path made only of separators, dots or nothing maps to "/".
    return key.empty() ? std::string("/") : key;
}

EmbeddedAssetTable::EmbeddedAssetTable(
    std::vector<EmbeddedAsset> assets, std::vector<PolicyHash> global_hashes,
    std::vector<std::pair<std::string, std::vector<PolicyHash>>> page_hashes)
    : assets_(std::move(assets)), global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {
    // Stored keys are normalised once here, so lookups only need to normalise the requested key.
    for (auto& asset : assets_) {
        asset.path = asset_key(asset.path);
    }
    for (auto& page : page_hashes_) {
        page.first = asset_key(page.first);
    }
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
    // A handful of entries: a linear scan beats any hashing here.
    std::string absolute = asset_key(key);
    // The comparison is exact and case-sensitive on the normalised key.
    auto it = std::ranges::find(assets_, absolute, &EmbeddedAsset::path);
    if (it == assets_.end()) {
        return std::nullopt;
    }
    // A recorded size selects the exact decoder, which rejects output of any other length.
    if (it->size) {
        return brotli_decompress_exact(it->compressed, *it->size);
    }
    return brotli_decompress(it->compressed);
}

std::vector<PolicyHash> EmbeddedAssetTable::policy_hashes(std::string_view key) const {
    const auto [global, page] = policy_hash_lists(key);
    std::vector<PolicyHash> hashes(global.begin(), global.end());
    hashes.insert(hashes.end(), page.begin(), page.end());
    return hashes;
}

EmbeddedAssetTable::PolicyHashLists
EmbeddedAssetTable::policy_hash_lists(std::string_view key) const {
    std::string absolute = asset_key(key);
    auto it = std::ranges::find(page_hashes_, absolute,
                                &std::pair<std::string, std::vector<PolicyHash>>::first);
    // A page without an entry gets an empty page list, but the global hashes are still returned.
    if (it == page_hashes_.end()) {
        return {global_hashes_, {}};
    }
    return {global_hashes_, it->second};
}

namespace {

using DecoderState = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

DecoderState new_decoder() {
    // Null allocator arguments select brotli's default allocator. A failed creation yields a null
    // pointer, which callers check.
    return {BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance};
}

} // namespace

std::optional<std::string> brotli_decompress_exact(std::span<const std::uint8_t> compressed,
                                                   std::size_t size) {
    DecoderState state = new_decoder();
    if (!state) {
        return std::nullopt;
    }
    bool whole = false;
    std::string out;
    // Every byte of the buffer is written by the decoder or cut off again.
    out.resize_and_overwrite(size, [&](char* data, std::size_t capacity) {
        const std::uint8_t* next_in = compressed.data();
        std::size_t avail_in = compressed.size();
        auto* next_out = reinterpret_cast<std::uint8_t*>(data);
        std::size_t avail_out = capacity;
        // A single call gets the whole input and exactly size bytes of output room.
        BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                   &avail_out, &next_out, nullptr);
        // More output wanted, less given, or stray bytes after the stream's end.
        whole = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && avail_out == 0;
        // The string is shortened to what was actually written, so a failed decode never exposes
        // unwritten bytes.
        return capacity - avail_out;
    });
    if (!whole) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t max_size) {
    DecoderState state = new_decoder();
    if (!state) {
        return std::nullopt;
    }
    std::string out;
    // Text compresses roughly fourfold; start there and grow as needed.
    out.resize(std::min(max_size, std::max<std::size_t>(compressed.size() * 4, 256)));
    const std::uint8_t* next_in = compressed.data();
    std::size_t avail_in = compressed.size();
    std::size_t produced = 0;
    for (;;) {
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
        std::size_t avail_out = out.size() - produced;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                   &avail_out, &next_out, nullptr);
        // The decoder advanced next_out, so the bytes written so far are the buffer size minus the
        // room left.
        produced = out.size() - avail_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) {
                return std::nullopt; // stray bytes after the stream's end
            }
            out.resize(produced);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // Output that needs more room than max_size fails instead of growing further.
            if (out.size() >= max_size) {
                return std::nullopt;
            }
            // Doubling is capped at max_size, so the final attempt uses exactly the limit.
            out.resize(std::min(max_size, out.size() * 2));
            continue;
        }
        // NEEDS_MORE_INPUT with all input given means a truncated stream.
        return std::nullopt;
    }
}

} // namespace vatuno::assets
