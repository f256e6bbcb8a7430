// Update packages made by the tests: zip archives written with libarchive,
// with whatever entries a test needs (links, odd names, mode bits), the
// firmware list's lines, and signatures in minisign's formats.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pkgtest {

struct Entry {
    enum Kind { File, Folder, Symlink, Hardlink };
    std::string name;
    std::string data;  // a file's bytes; a link's target
    Kind kind = File;
    unsigned mode = 0644;
    std::uint64_t zeros = 0;  // a file of this many zero bytes instead of `data`
};

Entry file(std::string name, std::string data, unsigned mode = 0644);
// A file of `size` zero bytes, written in pieces (a zip bomb's stuff).
Entry zeros(std::string name, std::uint64_t size);
Entry folder(std::string name);
Entry symlink(std::string name, std::string target);
Entry hardlink(std::string name, std::string target);

// Writes the zip archive; fails the test when libarchive refuses an entry.
void writeZip(const std::string& path, const std::vector<Entry>& entries);

// The list line for a firmware file: name, one blank, "$", the signed CRC-32.
std::string listLine(const std::string& name, const std::string& bytes);

// A signing key made by the test, written in minisign's formats.
class Signer {
public:
    Signer();

    // The public key file.
    std::string publicKeyFile() const;

    // The signature file for `file` (its bytes) with this trusted comment;
    // prehashed: over its BLAKE2b-512 ("ED"), else over the bytes ("Ed").
    std::string sign(const std::string& data, const std::string& trustedComment, bool prehashed = true) const;
    // The usual trusted comment, naming the file.
    static std::string comment(const std::string& fileName);

private:
    std::array<unsigned char, 32> m_public{};  // crypto_sign_PUBLICKEYBYTES
    std::array<unsigned char, 64> m_secret{};  // crypto_sign_SECRETKEYBYTES
    std::array<unsigned char, 8> m_id{};
};

// Makes every size the archive's headers give for its files `size`: the
// local headers' and the central directory's (a package that lies about
// what it unpacks to).
void understateSizes(const std::string& path, std::uint32_t size);

std::string fileBytes(const std::string& path);

}  // namespace pkgtest
