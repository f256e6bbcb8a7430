// The hashes of a package's bytes that its checks and records use: the
// SHA-256 written to the upgrade record and the BLAKE2b-512 that a
// pre-hashed signature signs, taken in one pass as the bytes are written (a
// download, a private copy) or read (a file). A download takes only the
// BLAKE2b-512: its SHA-256 would cost more than the transfer itself, and
// the record's comes from the package's private copy (or, for a download
// its signature refuses, from the file before it goes).
#pragma once

#include "engine/package/PackageSignature.h"

#include <QtGlobal>

#include <memory>
#include <optional>
#include <string>

namespace tidewell {

struct ContentDigests {
    std::string sha256;          // lower-case hexadecimal; empty: not taken
    signature::Digest blake2b{};
    bool operator==(const ContentDigests&) const = default;
};

class ContentHash {
public:
    // `sha256` false: the BLAKE2b-512 alone.
    explicit ContentHash(bool sha256 = true);
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void add(const char* data, qint64 size);
    // The digests of everything added; the hash starts afresh.
    ContentDigests finish();

private:
    struct States;
    std::unique_ptr<States> m_states;
    bool m_sha256;
};

// The digests of a file (a UTF-8 path); nullopt when it cannot be read.
std::optional<ContentDigests> HashFile(const std::string& path);

}  // namespace tidewell
