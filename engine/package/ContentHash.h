// The hashes of a package's bytes that its checks and records use: the
// SHA-256 written to the upgrade record and the BLAKE2b-512 that a
// pre-hashed signature signs. Both are taken in one pass, as the bytes are
// written (a download) or read (a file).
#pragma once

#include "engine/package/PackageSignature.h"

#include <QCryptographicHash>

#include <memory>
#include <optional>
#include <string>

namespace tidewell {

struct ContentDigests {
    std::string sha256;          // lower-case hexadecimal
    signature::Digest blake2b{};
    bool operator==(const ContentDigests&) const = default;
};

class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void add(const char* data, qint64 size);
    // The digests of everything added; the hash starts afresh.
    ContentDigests finish();

private:
    struct Blake2b;
    QCryptographicHash m_sha256;
    std::unique_ptr<Blake2b> m_blake2b;
};

// The digests of a file (a UTF-8 path); nullopt when it cannot be read.
std::optional<ContentDigests> HashFile(const std::string& path);

}  // namespace tidewell
