// Minisign public keys and signatures: key text, signature text and signed
// data, NUL-separated; the same pieces also go through the updater's base64
// wrapping.
#include "services/updater/minisign.hpp"
#include "fuzz.hpp"

#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    auto parts = fuzz::split(fuzz::as_text(data, size), 3);
    auto key = updater::parse_minisign_public_key(parts[0]);
    auto sig = updater::parse_minisign_signature(parts[1]);
    std::span<const std::uint8_t> signed_data(
        reinterpret_cast<const std::uint8_t*>(parts[2].data()), parts[2].size());
    if (key && sig)
        (void)updater::minisign_verify(*key, *sig, signed_data);
    (void)updater::verify_update_signature(signed_data, parts[1], parts[0]);
    (void)updater::is_prehashed_signature(parts[1]);
    return 0;
}
