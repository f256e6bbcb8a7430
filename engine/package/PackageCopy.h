// The private copy of a package: its bytes read once, into a file of the
// wizard's own in the temporary folder, and hashed as they are read. The
// signature is checked on that copy and only that copy is unpacked or
// saved: the package's own file may lie where others can write, and may
// change between two reads.
#pragma once

#include "engine/package/PackageSignature.h"

#include <QFile>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tidewell {

// A package larger than this cannot be one of ours: it could not unpack
// within kMaxUnpackedBytes, however its entries were stored.
inline constexpr std::uint64_t kMaxPackageBytes = 272ull * 1024 * 1024;

// A new empty file in `folder` (which ends with a separator), made with
// exclusive creation under a random name no one can foresee, readable and
// writable by the user alone. Its path, or empty when none could be made.
// With `open`, the file is left open in it for writing.
std::string MakePrivateFile(const std::string& folder, QFile* open = nullptr);

struct PackageCopy {
    std::string path;  // the copy, made by MakePrivateFile
    signature::Digest digest{};  // the BLAKE2b-512 of the bytes copied
    std::string sha256;          // their SHA-256, lower-case hexadecimal
};
// Copies the package once into a new private file in `folder`, hashing as
// it copies. nullopt when the package is no regular file, cannot be read,
// is larger than kMaxPackageBytes, or the copy cannot be written; nothing
// of the copy is left then.
std::optional<PackageCopy> CopyPackage(const std::string& package, const std::string& folder);

// Writes `bytes` as a new file at `path`: whatever had that name goes
// first, and the file is made afresh, never written through an entry that
// was there. False, with nothing left, when it cannot be written whole.
bool WriteNewFile(const std::string& path, const QByteArray& bytes);

// Removes a file when it goes out of scope, unless it is gone already.
class RemoveWhenDone {
public:
    explicit RemoveWhenDone(std::string path) : m_path(std::move(path)) {}
    ~RemoveWhenDone();
    RemoveWhenDone(const RemoveWhenDone&) = delete;
    RemoveWhenDone& operator=(const RemoveWhenDone&) = delete;

private:
    std::string m_path;
};

namespace testing {
// Called by CopyPackage with the package's path once it has read the
// package whole and closed it: a test changes the package there.
extern std::function<void(const std::string& package)> afterPackageRead;
}  // namespace testing

}  // namespace tidewell
