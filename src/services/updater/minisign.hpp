#pragma once
// Minisign public keys and signatures (Ed25519; "Ed" signs the data itself,
// "ED" its BLAKE2b-512 hash) on top of libsodium.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vatuno::updater {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// BLAKE2b-512 fed piece by piece, so a prehashed download can be hashed while
// it arrives.
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;
    void update(std::span<const std::uint8_t> piece);
    std::array<std::uint8_t, 64> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The text of a public-key file (comment line, key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The text of a signature file (four lines).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);
// `prehash`, when given, is the BLAKE2b-512 of `data`, already computed.
Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const std::uint8_t> data,
                             const std::array<std::uint8_t, 64>* prehash = nullptr);

// The updater's verification of downloaded bytes: `pubkey_b64` and
// `signature_b64` are base64 of the key file and of the signature file.
// `tool_name` names the packaging tool in the signature-decoding sentence.
Result<void> verify_update_signature(std::span<const std::uint8_t> data,
                                     std::string_view signature_b64, std::string_view pubkey_b64,
                                     std::string_view tool_name = "shell",
                                     const std::array<std::uint8_t, 64>* prehash = nullptr);
// True when `signature_b64` reads as a prehashed ("ED") signature; any fault
// reads as false (verification reports it later, in its own order).
bool is_prehashed_signature(std::string_view signature_b64);

} // namespace vatuno::updater
