/*
 * Builds test update packages. writeZip turns Entry values from the small factory functions into a
 * zip archive through libarchive. listLine gives a firmware list line with its signed CRC-32.
 * Signer makes an Ed25519 key pair and writes the public key and signatures in minisign's text
 * formats. understateSizes then rewrites the size fields of a finished archive in place.
 */
#include "tests/support/PackageMaker.h"

#include "engine/package/Crc.h"
#include "common/PathText.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
// On Windows archive.h brings in windows.h, whose MessageBox macro hides ours.
#undef MessageBox

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace pkgtest {

static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64,
              "the key sizes the header gives");

namespace {

template <std::size_t N>
std::string bytes(const std::array<unsigned char, N>& a)
{
    return std::string(a.begin(), a.end());
}

std::string base64(const std::string& raw)
{
    // sodium_base64_encoded_len counts the terminating zero too, so three raw bytes get a
    // five-byte buffer: four characters and the zero.
    std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

}  // namespace

// Each factory sets the kind and the mode a test would expect by default. Links keep their target
// in `data`, which writeZip hands to libarchive as the link text.
Entry file(std::string name, std::string data, unsigned mode)
{
    return {std::move(name), std::move(data), Entry::File, mode};
}

Entry zeros(std::string name, std::uint64_t size)
{
    Entry e{std::move(name), {}, Entry::File, 0644};
    e.zeros = size;
    return e;
}

Entry folder(std::string name)
{
    return {std::move(name), {}, Entry::Folder, 0755};
}

Entry symlink(std::string name, std::string target)
{
    return {std::move(name), std::move(target), Entry::Symlink, 0777};
}

Entry hardlink(std::string name, std::string target)
{
    return {std::move(name), std::move(target), Entry::Hardlink, 0644};
}

// Each entry's type and size go into its header before the header is written, and its bytes follow
// it. A refused header is recorded as a test failure, but the loop goes on with the next entry.
void writeZip(const std::string& path, const std::vector<Entry>& entries)
{
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
#ifdef _WIN32
    ASSERT_EQ(archive_write_open_filename_w(a, kavo::wideFromUtf8(path).c_str()), ARCHIVE_OK) << archive_error_string(a);
#else
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
#endif
    // A zip bomb's zeros, written a piece at a time. Made once: under wine
    // a megabyte made and freed for each of ten thousand entries takes
    // seconds.
    const std::string block(1 << 20, '\0');
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A zeros entry's size is its count, not the length of its empty `data`.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.zeros ? e.zeros : e.data.size()));
            break;
        case Entry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            break;
        case Entry::Hardlink:
            // A hard link is a regular-file header with a link target and no bytes of its own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.c_str());
            archive_entry_set_size(entry, 0);
            break;
        }
        archive_entry_set_perm(entry, e.mode);
        // ARCHIVE_WARN and ARCHIVE_OK both pass, so only real failures fail the test.
        EXPECT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << e.name << ": " << archive_error_string(a);
        if (e.kind == Entry::File && !e.data.empty())
            archive_write_data(a, e.data.data(), e.data.size());
        // The zeros go out in pieces of at most the 1 MiB block: 3.5 MiB is written as 1, 1, 1 and
        // 0.5 MiB.
        for (std::uint64_t left = e.zeros; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            archive_write_data(a, block.data(), n);
            left -= n;
        }
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string listLine(const std::string& name, const std::string& bytes)
{
    // An empty file's CRC is taken as 0 without running the update.
    const std::uint32_t crc = bytes.empty() ? 0u : ~UpdateCRC32(0xFFFFFFFFu, bytes.data(), bytes.size());
    // The cast prints CRCs above 0x7FFFFFFF as negative numbers: 0xFFFFFFFF becomes "$-1".
    return name + " $" + std::to_string(static_cast<std::int32_t>(crc)) + "\r\n";
}

Signer::Signer()
{
    if (sodium_init() < 0)
        ADD_FAILURE() << "libsodium";
    crypto_sign_keypair(m_public.data(), m_secret.data());
    randombytes_buf(m_id.data(), m_id.size());
}

std::string Signer::publicKeyFile() const
{
    // The minisign public key is the algorithm "Ed", then the 8-byte key id, then the 32-byte key,
    // all in one base64 line.
    std::string raw = "Ed" + bytes(m_id) + bytes(m_public);
    return "untrusted comment: test public key\n" + base64(raw) + "\n";
}

std::string Signer::sign(const std::string& data, const std::string& trustedComment, bool prehashed) const
{
    std::string message = data;
    // The prehashed form signs the 64-byte BLAKE2b digest of the data instead of the data itself.
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        message = bytes(hash);
    }
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), m_secret.data());
    // The global signature covers the file signature followed by the trusted comment, so changing
    // the comment breaks it.
    const std::string bound = bytes(sig) + trustedComment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(bound.data()),
                         bound.size(), m_secret.data());
    return "untrusted comment: signature from the test's key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + bytes(m_id) + bytes(sig)) + "\ntrusted comment: " +
           trustedComment + "\n" + base64(bytes(global)) + "\n";
}

std::string Signer::comment(const std::string& fileName)
{
    return "timestamp:1700000000\tfile:" + fileName + "\thashed";
}

void understateSizes(const std::string& path, std::uint32_t size)
{
    std::fstream f(kavo::pathFromUtf8(path), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    // Each size is stored lowest byte first: 0x01020304 is written as 04 03 02 01.
    auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(size >> (8 * i));
    };
    // Only offsets with at least 46 bytes after them are tested, so both writes, which end at most
    // 28 bytes in, stay inside the file.
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x03\x04") == 0)
            put(at + 22);
        else if (bytes.compare(at, 4, "PK\x01\x02") == 0)
            put(at + 24);
    }
    // The whole file is read, patched in memory and written back over itself from the start, so
    // its length stays the same.
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(kavo::pathFromUtf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace pkgtest
