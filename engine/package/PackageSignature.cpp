/*
 * Parses signature and public-key texts and checks a package file against them with libsodium. A
 * key text is an untrusted comment line and one base64 line; a signature text adds a trusted
 * comment line and a base64 global signature. VerifyCopy picks the trusted keys whose id matches,
 * builds the signed message (the whole file, or its BLAKE2b-512, taken from a supplied digest when
 * given), checks both the file signature and the global signature over signature plus trusted
 * comment, and counts it only when the comment's file: field equals the package name.
 * SignatureRequired combines a registry policy with whether any .pub key file is installed.
 */
#include "engine/package/PackageSignature.h"

#include "common/PathText.h"
#include "platform/Platform.h"
#include "common/Registry.h"
#include "engine/package/Rules.h"

#include <QCoreApplication>
#include <QFile>

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tidewell::signature {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// How many key files one folder may offer.
constexpr int kMaxKeyFiles = 256;
// A signature over the whole file needs all of it at once: at most the
// largest download. The pre-hashed form has no limit.
constexpr std::size_t kMaxWholeFileBytes = 64u * 1024 * 1024;

// The lines of a small file, each without its line end.
std::vector<std::string_view> Lines(std::string_view text)
{
    // Splits on '\n' and drops one trailing '\r'; a final line end adds no empty line, so
    // "a\r\nb\n" gives {"a", "b"}.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Exactly `size` bytes from one base64 text, or false.
bool Base64(std::string_view text, std::uint8_t* out, std::size_t size)
{
    std::size_t length = 0;
    const char* end = nullptr;
    // The buffer has room beyond `size`, so an over-long text still decodes and is then refused by
    // the length check.
    std::vector<std::uint8_t> buffer(size + 3);
    // With no characters to ignore the decoder stops at the first one it cannot read; `end` short
    // of the text's end refuses it, as does any decoded length other than `size`.
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size)
        return false;
    std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size), out);
    return true;
}

QString Native(const std::string& path) { return QString::fromUtf8(path.data(), qsizetype(path.size())); }

// The package's bytes as the signature covers them: the whole file, or its
// BLAKE2b-512 read in pieces. False when the file cannot be read.
bool Message(const std::string& packagePath, bool prehashed, std::vector<std::uint8_t>& out)
{
    QFile file(Native(packagePath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    crypto_generichash_state state;
    // Pre-hashed, the message is the file's 64-byte BLAKE2b, streamed; otherwise the whole file is
    // held in memory, so one above kMaxWholeFileBytes is refused before reading.
    if (prehashed)
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    else if (file.size() > qint64(kMaxWholeFileBytes))
        return false;
    std::vector<char> chunk(65536);
    for (;;) {
        const qint64 n = file.read(chunk.data(), qint64(chunk.size()));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (prehashed)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<unsigned long long>(n));
        else
            out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    if (prehashed) {
        out.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, out.data(), out.size());
    }
    return true;
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view text)
{
    const auto lines = Lines(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
        return std::nullopt;
    // 42 bytes: a two-byte tag, an 8-byte key id at 2..9 and a 32-byte key at 10..41, as the
    // copies below split them.
    std::array<std::uint8_t, 42> raw{};
    if (!Base64(lines[1], raw.data(), raw.size()) || raw[0] != 'E' || raw[1] != 'd')
        return std::nullopt;
    // Only empty lines may follow the key line: a trailing line end passes, any other text refuses
    // the whole key.
    for (std::size_t i = 2; i < lines.size(); ++i)
        if (!lines[i].empty())
            return std::nullopt;
    PublicKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.id.begin());
    std::copy(raw.begin() + 10, raw.end(), key.key.begin());
    return key;
}

std::optional<Signature> ParseSignature(std::string_view text)
{
    const auto lines = Lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::nullopt;
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty())
            return std::nullopt;
    // 74 bytes: the tag, an 8-byte key id and a 64-byte signature; the global line must decode to
    // exactly s.global's size.
    std::array<std::uint8_t, 74> raw{};
    Signature s;
    if (!Base64(lines[1], raw.data(), raw.size()) || !Base64(lines[3], s.global.data(), s.global.size()))
        return std::nullopt;
    if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
        return std::nullopt;
    // A second tag byte of 'D' makes Message hash the file instead of taking it whole.
    s.prehashed = raw[1] == 'D';
    std::copy(raw.begin() + 2, raw.begin() + 10, s.id.begin());
    std::copy(raw.begin() + 10, raw.end(), s.signature.begin());
    // Kept without its prefix; the global signature covers the signature bytes followed by exactly
    // this text.
    s.trustedComment = std::string(lines[2].substr(kTrusted.size()));
    return s;
}

std::optional<std::string> CommentFileName(std::string_view comment)
{
    constexpr std::string_view kFile = "file:";
    // Fields are tab-separated; the first one starting with file: wins and its remainder, possibly
    // empty, is the name, so "a:1\tfile:p.zip" gives "p.zip".
    while (true) {
        const std::size_t tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with(kFile))
            return std::string(field.substr(kFile.size()));
        if (tab == std::string_view::npos)
            return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

Verdict Verify(const std::string& packagePath, const std::optional<std::string>& text,
               const std::vector<PublicKey>& trusted)
{
    // The name the trusted comment must carry is the last part of the package's own path.
    return VerifyCopy(packagePath, FileNamePart(packagePath), text, trusted);
}

Verdict VerifyCopy(const std::string& copyPath, const std::string& packageName,
                   const std::optional<std::string>& text, const std::vector<PublicKey>& trusted,
                   const Digest* digest)
{
    // A missing, over-long or unparsable text, or one by an unknown key, gives None; Bad is kept
    // for a signature a known key fails to confirm.
    if (!text || text->size() > kMaxSignatureBytes)
        return Verdict::None;
    const std::optional<Signature> sig = ParseSignature(*text);
    if (!sig)
        return Verdict::None;
    std::vector<const PublicKey*> keys;
    for (const PublicKey& k : trusted)
        if (k.id == sig->id)
            keys.push_back(&k);
    // A key this machine does not know: as if there were no signature.
    if (keys.empty())
        return Verdict::None;
    // A libsodium that cannot initialise gives Bad, never None.
    if (sodium_init() < 0)
        return Verdict::Bad;

    std::vector<std::uint8_t> message;
    // A supplied digest spares reading the file only for the pre-hashed form; a whole-file
    // signature always reads copyPath.
    if (sig->prehashed && digest)
        message.assign(digest->begin(), digest->end());
    else if (!Message(copyPath, sig->prehashed, message))
        return Verdict::Bad;
    // The global signature binds the trusted comment to the signature.
    std::vector<std::uint8_t> bound(sig->signature.begin(), sig->signature.end());
    bound.insert(bound.end(), sig->trustedComment.begin(), sig->trustedComment.end());
    // Several trusted keys may share an id, and each is tried in turn; the first to confirm both
    // signatures decides, Counted only when the file: field equals packageName, otherwise Bad
    // without trying the rest.
    for (const PublicKey* k : keys) {
        if (crypto_sign_verify_detached(sig->signature.data(), message.data(), message.size(), k->key.data()) != 0 ||
            crypto_sign_verify_detached(sig->global.data(), bound.data(), bound.size(), k->key.data()) != 0)
            continue;
        // The version comes from the file's name: a renamed package is
        // another package.
        const std::optional<std::string> named = CommentFileName(sig->trustedComment);
        return named && *named == packageName ? Verdict::Counted : Verdict::Bad;
    }
    return Verdict::Bad;
}

std::vector<std::string> TrustedKeyFolders()
{
    std::vector<std::string> folders;
    const QString programs = QCoreApplication::applicationDirPath();
    if (!programs.isEmpty())
        folders.push_back(programs.toUtf8().toStdString() + kavo::platform::kSeparator + "keys");
#ifndef _WIN32
    folders.push_back(kavo::machineFolder() + "/keys");
#endif
    return folders;
}

bool KeysInstalled(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        std::error_code ec;
        fs::directory_iterator it(kavo::pathFromUtf8(folder), ec);
        if (ec) {
            // A missing folder, or a path that is no folder, holds no keys; any other failure to
            // open it counts as keys installed, the stricter answer.
            if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
                continue;
            return true;  // a folder of keys this user cannot read may hold some
        }
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (it->path().extension() == ".pub")
                return true;
        }
        // A listing error partway through likewise counts as installed.
        if (ec)
            return true;
    }
    return false;
}

std::vector<PublicKey> LoadTrustedKeys(const std::vector<std::string>& folders)
{
    std::vector<PublicKey> keys;
    for (const std::string& folder : folders) {
        std::error_code ec;
        int files = 0;
        // At most kMaxKeyFiles .pub regular files per folder are counted, before the ownership
        // check, so refused files use up the allowance too; a listing error ends that folder.
        for (fs::directory_iterator it(kavo::pathFromUtf8(folder), ec), end; !ec && it != end && files < kMaxKeyFiles; it.increment(ec)) {
            const std::string path = kavo::utf8FromPath(it->path());
            // symlink_status makes a link to a key file count as no regular file, so links are
            // skipped.
            if (it->path().extension() != ".pub" || !fs::is_regular_file(it->symlink_status(ec)))
                continue;
            ++files;
            if (!kavo::platform::ownedAndProtected(path))
                continue;
            QFile file(Native(path));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Reading one byte past the limit tells an over-long file from one exactly at it; an
            // over-long one is skipped.
            const QByteArray bytes = file.read(kMaxKeyFileBytes + 1);
            if (bytes.size() > qsizetype(kMaxKeyFileBytes))
                continue;
            if (auto key = ParsePublicKey(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
                keys.push_back(*key);
        }
    }
    return keys;
}

std::optional<std::string> SignatureBeside(const std::string& packagePath)
{
    const std::string path = packagePath + kSuffix;
    std::error_code ec;
    if (!fs::is_regular_file(kavo::pathFromUtf8(path), ec))
        return std::nullopt;
    QFile file(Native(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An unreadable or over-long signature file is reported as no signature at all.
    const QByteArray bytes = file.read(kMaxSignatureBytes + 1);
    if (bytes.size() > qsizetype(kMaxSignatureBytes))
        return std::nullopt;
    return bytes.toStdString();
}

namespace {

// The text "0" or a DWORD 0; any other value present sets the requirement.
bool PolicyLifted(const kavo::RawValue& value)
{
    if (value.type == kavo::RegSz) {
        // A string value is cut at its first NUL, so only "0" lifts it; a DWORD must be four zero
        // bytes.
        const std::string text(value.data.begin(), std::find(value.data.begin(), value.data.end(), 0));
        return text == "0";
    }
    return value.type == kavo::RegDword && value.data == std::vector<std::uint8_t>{0, 0, 0, 0};
}

}  // namespace

bool SignatureRequired()
{
    // Both views of the machine hive on Windows: a 32-bit deployment agent
    // writes to the one 32-bit programs see. Either requiring it requires it.
#ifdef _WIN32
    constexpr kavo::RegistryView kViews[] = {kavo::RegistryView::Wow64, kavo::RegistryView::Wow32};
#else
    constexpr kavo::RegistryView kViews[] = {kavo::RegistryView::Native};
#endif
    // Absent in every view means no policy; lifted in one view and absent in the other still
    // counts as lifted.
    bool lifted = false;
    for (const kavo::RegistryView view : kViews) {
        const kavo::MachineValue policy = kavo::readMachineValue(kPolicyKeyPath, kRequireSignature, view);
        switch (policy.state) {
        case kavo::MachineValue::State::Absent:
            break;
        case kavo::MachineValue::State::Unreadable:
            return true;  // whatever it holds, its strictest setting
        case kavo::MachineValue::State::Present:
            if (!PolicyLifted(policy.value))
                return true;
            lifted = true;
            break;
        }
    }
    // No policy set: a machine that trusts a key wants its signatures (an
    // attacker who hides a signature must not make the package unsigned).
    return !lifted && KeysInstalled(TrustedKeyFolders());
}

// Off Windows the package's programs never run, whatever the signature; on Windows only a counted
// signature allows them.
bool PackageProgramsMayRun(bool signatureCounted)
{
#ifdef _WIN32
    return signatureCounted;
#else
    (void)signatureCounted;
    return false;
#endif
}

}  // namespace tidewell::signature
