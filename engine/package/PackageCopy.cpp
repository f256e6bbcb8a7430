/*
 * Copies a package file once into a new private temporary file while hashing its bytes, so later
 * checks and unpacking read a copy that cannot change underneath them. MakePrivateFile creates
 * that file by exclusive creation under an unpredictable name with owner-only permissions,
 * retrying on a clash. CopyPackage streams the source through it in 64 KiB chunks, feeds
 * ContentHash, enforces kMaxPackageBytes, and removes the partial copy on any failure.
 * WriteNewFile removes whatever holds a name before creating it afresh, and RemoveWhenDone deletes
 * its path when it leaves scope.
 */
#include "engine/package/PackageCopy.h"

#include "common/PathText.h"
#include "engine/package/ContentHash.h"

#include <QFile>
#include <QRandomGenerator>

#include <sodium.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace tidewell {

namespace testing {
// Empty unless a test sets it; CopyPackage calls it only after a copy that succeeded.
std::function<void(const std::string& package)> afterPackageRead;
}

namespace {

namespace fs = std::filesystem;

// Digest must be exactly the largest libsodium generic-hash (BLAKE2b) output, so a full-length
// result fills it.
static_assert(sizeof(signature::Digest) == crypto_generichash_BYTES_MAX);

QString Native(const std::string& path) { return QString::fromUtf8(path.data(), qsizetype(path.size())); }

// A name of the wizard's own: a leading dot, 128 random bits, and an
// ending no package of the server's can take part with.
std::string RandomName()
{
    quint64 bits[2];
    QRandomGenerator::system()->fillRange(bits);
    // Each half becomes 16 hex digits, zero-padded, so every name carries 32 digits between prefix
    // and suffix.
    return ".tidewell-" + QByteArray::number(bits[0], 16).rightJustified(16, '0').toStdString() +
           QByteArray::number(bits[1], 16).rightJustified(16, '0').toStdString() + ".part";
}

}  // namespace

std::string MakePrivateFile(const std::string& folder, QFile* open)
{
    if (folder.empty())
        return {};
    // A name that exists already is never opened: another one is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string path = folder + RandomName();
        QFile own;
        // The caller's QFile is reused across tries and closed first in case it was left open.
        QFile& file = open ? *open : own;
        file.close();
        file.setFileName(Native(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return path;
    }
    // Empty after eight tries that each found the name taken or could not create it.
    return {};
}

bool WriteNewFile(const std::string& path, const QByteArray& bytes)
{
    std::error_code ec;
    // Removing first means an existing file or link at `path` is never written through; a missing
    // one is no error.
    fs::remove(kavo::pathFromUtf8(path), ec);
    QFile file(Native(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    if (!ok || file.error() != QFileDevice::NoError) {
        fs::remove(kavo::pathFromUtf8(path), ec);
        return false;
    }
    return true;
}

RemoveWhenDone::~RemoveWhenDone()
{
    std::error_code ec;
    if (!m_path.empty())
        fs::remove(kavo::pathFromUtf8(m_path), ec);
}

std::optional<PackageCopy> CopyPackage(const std::string& package, const std::string& folder)
{
    std::error_code ec;
    if (!fs::is_regular_file(kavo::pathFromUtf8(package), ec))
        return std::nullopt;
    QFile source(Native(package));
    if (!source.open(QIODevice::ReadOnly))
        return std::nullopt;
    PackageCopy copy;
    QFile target;
    copy.path = MakePrivateFile(folder, &target);
    if (copy.path.empty())
        return std::nullopt;
    bool ok = true;
    ContentHash hash;
    std::vector<char> chunk(1 << 16);
    std::uint64_t total = 0;
    while (ok) {
        const qint64 n = source.read(chunk.data(), qint64(chunk.size()));
        if (n <= 0) {
            // A read of 0 is end of file and success; a negative one is a read error.
            ok = n == 0;
            break;
        }
        total += std::uint64_t(n);
        // The total is checked before writing, so the chunk that crosses the limit is never
        // written.
        ok = total <= kMaxPackageBytes && target.write(chunk.data(), n) == n;
        if (ok)
            hash.add(chunk.data(), n);
    }
    const ContentDigests digests = hash.finish();
    copy.digest = digests.blake2b;
    copy.sha256 = digests.sha256;
    source.close();
    target.close();
    // Checked after close, so an error that surfaces only when buffered data is flushed also fails
    // the copy.
    if (!ok || target.error() != QFileDevice::NoError) {
        fs::remove(kavo::pathFromUtf8(copy.path), ec);
        return std::nullopt;
    }
    if (testing::afterPackageRead)
        testing::afterPackageRead(package);
    return copy;
}

}  // namespace tidewell
