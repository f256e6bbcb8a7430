#include "engine/package/ContentHash.h"

#include <QFile>

#include <sodium.h>

#include <vector>

namespace tidewell {

struct ContentHash::Blake2b {
    crypto_generichash_state state;
};

ContentHash::ContentHash() : m_sha256(QCryptographicHash::Sha256), m_blake2b(std::make_unique<Blake2b>())
{
    // libsodium is made ready once per process; later calls do nothing.
    (void)sodium_init();
    crypto_generichash_init(&m_blake2b->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

ContentHash::~ContentHash() = default;

void ContentHash::add(const char* data, qint64 size)
{
    if (size <= 0)
        return;
    m_sha256.addData(QByteArrayView(data, size));
    crypto_generichash_update(&m_blake2b->state, reinterpret_cast<const unsigned char*>(data),
                              static_cast<unsigned long long>(size));
}

ContentDigests ContentHash::finish()
{
    ContentDigests digests;
    digests.sha256 = m_sha256.result().toHex().toStdString();
    crypto_generichash_final(&m_blake2b->state, digests.blake2b.data(), digests.blake2b.size());
    m_sha256.reset();
    crypto_generichash_init(&m_blake2b->state, nullptr, 0, crypto_generichash_BYTES_MAX);
    return digests;
}

std::optional<ContentDigests> HashFile(const std::string& path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ContentHash hash;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const qint64 n = file.read(chunk.data(), qint64(chunk.size()));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.add(chunk.data(), n);
    }
    return hash.finish();
}

}  // namespace tidewell
