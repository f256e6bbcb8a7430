// Detached package signatures in minisign's format: "<package>.minisig"
// beside a package (or fetched from the update server), checked against the
// public keys the machine trusts. Only the file formats are read here;
// libsodium does the cryptography.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::signature {

inline constexpr const char* kSuffix = ".minisig";
// A signature file is four short lines: anything longer is none of ours.
inline constexpr std::size_t kMaxSignatureBytes = 4096;
inline constexpr std::size_t kMaxKeyFileBytes = 4096;
// The machine-wide policy under HKEY_LOCAL_MACHINE: the text "0" or a DWORD 0
// lifts the requirement of packages signed by a trusted key, any other value
// sets it; with no value, a machine that has a trusted key installed
// requires signed packages.
inline constexpr const char* kPolicyKeyPath = "Software\\KAVO\\Tidewell";
inline constexpr const char* kRequireSignature = "RequireSignature";

using KeyId = std::array<std::uint8_t, 8>;

// A public key file: "untrusted comment: ..." and the base64 of "Ed", the
// key id and the 32-byte Ed25519 key.
struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};
std::optional<PublicKey> ParsePublicKey(std::string_view text);

// A signature file: "untrusted comment: ...", the base64 of the algorithm
// ("Ed": over the whole file; "ED": over its BLAKE2b-512), the key id and
// the 64-byte signature; "trusted comment: ..."; the base64 of the global
// signature over the signature and the trusted comment.
struct Signature {
    bool prehashed = false;
    KeyId id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<std::uint8_t, 64> global{};
};
std::optional<Signature> ParseSignature(std::string_view text);

// The file name a trusted comment names ("file:NAME", fields separated by
// tabs); nullopt when it names none.
std::optional<std::string> CommentFileName(std::string_view trustedComment);

// What a package's signature counts for.
enum class Verdict {
    Counted,  // a trusted key, it verifies, and it names this package's file
    Bad,      // a trusted key, but it does not verify or names another file
    None,     // no signature, an unreadable one, or one by a key not trusted here
};

// The BLAKE2b-512 of a package's bytes: what the pre-hashed form signs.
using Digest = std::array<std::uint8_t, 64>;

// `signature` is the text of the signature file (nullopt: there is none).
Verdict Verify(const std::string& packagePath, const std::optional<std::string>& signature,
               const std::vector<PublicKey>& trusted);
// The same for the package `packageName` (its own file name) whose bytes
// are the file `copyPath`, the private copy the installation made of it.
// `digest`, when given, is the BLAKE2b-512 of those bytes taken as they
// were copied; otherwise, and for a signature over the whole file, the
// copy is read.
Verdict VerifyCopy(const std::string& copyPath, const std::string& packageName,
                   const std::optional<std::string>& signature, const std::vector<PublicKey>& trusted,
                   const Digest* digest = nullptr);

// The folders of trusted keys: "keys" beside the programs (the folder of the
// running executable) and, on POSIX, "keys" in the machine folder fixed at
// build time (/etc/xdg/KAVO/keys by default). Never from the environment.
std::vector<std::string> TrustedKeyFolders();
// Whether any "*.pub" file lies in those folders, trusted or not, or a
// folder exists that cannot be listed: the administrator meant signatures.
bool KeysInstalled(const std::vector<std::string>& folders);
// The keys of every "*.pub" file in those folders. A file that others than
// its owner (the user or root) may write is not trusted.
std::vector<PublicKey> LoadTrustedKeys(const std::vector<std::string>& folders);

// The signature file beside a package on disk; nullopt when there is none
// or it is longer than kMaxSignatureBytes.
std::optional<std::string> SignatureBeside(const std::string& packagePath);

// Whether the machine's policy asks for signed packages: a RequireSignature
// that does not lift it, in any registry view, or a store that exists but
// cannot be read; with none, whether keys are installed.
bool SignatureRequired();

// Whether the programs a package carries may run: never on POSIX (they are
// Windows programs); on Windows only from a package whose signature counted.
bool PackageProgramsMayRun(bool signatureCounted);

}  // namespace tidewell::signature
