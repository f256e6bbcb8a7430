#include "engine/package/PackageDownload.h"

#include "engine/package/PackageCopy.h"
#include "common/PathText.h"
#include "engine/package/PackageSignature.h"
#include "engine/package/PackageWork.h"
#include "engine/ftp/RemoteListing.h"
#include "engine/package/Rules.h"
#include "engine/package/PackageTexts.h"

#include <utility>

namespace tidewell {

namespace {

// Texts from the server are shown as they came, decoded as UTF-8.
QString fromServer(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

constexpr const char* kNoPrivateFile = "no private file could be made in the folder ";
constexpr const char* kNotNamed = "the download could not be named ";

DownloadStep stepOf(TCmdType kind)
{
    switch (kind) {
    case cmdChangeDir:
        return DownloadStep::Directory;
    case cmdList:
        return DownloadStep::List;
    case cmdDownload:
        break;
    }
    return DownloadStep::Package;
}

// An event of the client passed on as `event`, when the caller has set it.
template <typename... Args>
std::function<void(Args...)> passOn(const std::function<void(Args...)>& event)
{
    return [&event](Args... args) {
        if (event)
            event(args...);
    };
}

}  // namespace

PackageDownload::PackageDownload(QObject* owner) : QObject(owner), m_client(new TNMFTP(this))
{
    TNMFTP& c = *m_client;
    c.Port = kUpdatePort;
    c.TimeOut = 20000;
    // Raw listing lines, read here; data connections passive first, active
    // when the server refuses passive mode.
    c.ParseList = false;
    c.Passive = true;
    c.OnHostResolved = passOn(OnResolved);
    c.OnConnect = passOn(OnConnected);
    c.OnConnectionFailed = passOn(OnConnectionFailed);
    c.OnError = passOn(OnError);
    c.OnListItem = [this](const std::string& line) {
        // Each line is read as it comes, and only a name that could become
        // the package's file is kept: a listing of thousands of long names
        // costs nothing beyond the line being read.
        std::optional<std::string> name = ListingEntryName(line);
        if (!name || !PlainFileName(*name))
            return;
        m_names.push_back(*name);
        if (OnListName)
            OnListName(*name);
    };
    c.OnTransactionStart = passOn(OnTransferStart);
    c.OnTransactionStop = passOn(OnTransferStop);
    c.OnPacketRecvd = passOn(OnProgress);
    c.OnSuccess = [this](TCmdType kind) {
        // The download's hashes are ready for whoever its success leads to.
        if (kind == cmdDownload && m_hash)
            m_digests = std::exchange(m_hash, nullptr)->finish();
        if (OnStepDone)
            OnStepDone(stepOf(kind));
    };
    // The failure stays unhandled: the client raises its error afterwards.
    c.OnFailure = [this](bool&, TCmdType kind) {
        if (OnStepFailed)
            OnStepFailed(stepOf(kind));
    };
    c.OnDisconnect = passOn(OnDisconnected);
}

PackageDownload::~PackageDownload()
{
    // The client goes first: none of its events outlives the events here.
    delete m_client;
}

void PackageDownload::checkGoOn() const
{
    if (GivenUp && GivenUp())
        throw EDownloadGivenUp();
}

std::optional<DownloadFailure> PackageDownload::Connect()
{
    // An administrator's UpdateServer value overrides the built-in server;
    // one that names no server is reported as the connection's error.
    const ServerChoice server = ChooseUpdateServer(BuiltIn);
    m_client->Host = server.server.host;
    m_client->Port = server.server.port;
    m_client->UserID = kUpdateUser;
    m_client->Password.clear();
    try {
        if (server.error)
            throw ESockError(*server.error);
        m_client->Connect();
    } catch (const ESockError& error) {
        return DownloadFailure{QStringLiteral("Error: ") + fromServer(error.what()) +
                                   QString::fromLatin1(kConnectFailedText),
                               error.what()};
    }
    return std::nullopt;
}

std::string PackageDownload::OpenDirectory()
{
    try {
        m_client->ChangeDir(kRemoteDir);
        return kRemoteDir;
    } catch (const EDownloadGivenUp&) {
        throw;
    } catch (const std::exception&) {
        // Refused (or failed): the other directory, whose error is raised.
    }
    checkGoOn();
    m_client->ChangeDir(kRemoteDirFallback);
    return kRemoteDirFallback;
}

std::optional<DownloadFailure> PackageDownload::List()
{
    m_names.clear();
    try {
        m_client->List();
    } catch (const std::exception& error) {
        return DownloadFailure{QString::fromLatin1(kListFailedText), error.what()};
    }
    return std::nullopt;
}

PackageChoice PackageDownload::Choose(const std::string& apVersion) const
{
    PackageChoice choice;
    choice.version = "0";
    choice.index = ChoosePackage(m_names, apVersion, choice.version);
    if (choice.index >= 0) {
        choice.name = m_names[static_cast<std::size_t>(choice.index)];
    } else {
        choice.question = QString::fromLatin1(kMostRecentText);
        choice.caption = QString::fromLatin1(kInformationCaption);
    }
    return choice;
}

std::optional<QByteArray> PackageDownload::FetchSignature(const std::string& name)
{
    return m_client->FetchToMemory(QString::fromStdString(name + signature::kSuffix), signature::kMaxSignatureBytes);
}

void PackageDownload::FetchPackage(const std::string& remote, const std::string& local)
{
    m_digests.reset();
    // The BLAKE2b-512 alone, which a pre-hashed signature needs: the
    // SHA-256 would take longer than the transfer itself.
    m_hash = std::make_unique<ContentHash>(false);
    ContentHash* hash = m_hash.get();
    try {
        m_client->Download(remote, local, [hash](const char* data, qint64 size) { hash->add(data, size); });
    } catch (...) {
        m_hash.reset();
        throw;
    }
    m_hash.reset();
}

void PackageDownload::Stop() { m_client->Abort(); }

void PackageDownload::Disconnect()
{
    if (m_client->Connected() || m_client->Waiting())
        m_client->Disconnect();
}

bool PackageDownload::Connected() const { return m_client->Connected(); }

bool PackageDownload::Waiting() const { return m_client->Waiting(); }

FetchedPackage PackageDownload::Run(const std::string& folder, const std::string& apVersion)
{
    FetchedPackage fetched;
    m_digests.reset();  // none of an earlier run's download
    try {
        if (std::optional<DownloadFailure> failed = Connect()) {
            fetched.error = failed->error;
            return fetched;
        }
        checkGoOn();
        const std::string dir = OpenDirectory();
        checkGoOn();
        if (std::optional<DownloadFailure> failed = List()) {
            fetched.error = failed->error;
            Disconnect();
            return fetched;
        }
        const PackageChoice choice = Choose(apVersion);
        if (choice.index < 0) {
            fetched.noPackage = true;
            Disconnect();
            return fetched;
        }
        checkGoOn();
        if (std::optional<QByteArray> signatureBytes = FetchSignature(choice.name))
            fetched.signature = signatureBytes->toStdString();
        // Downloaded under a private name; it takes its own name (which its
        // signature names) only when whole.
        const std::string pending = MakePrivateFile(folder);
        if (pending.empty()) {
            fetched.error = kNoPrivateFile + folder;
            Disconnect();
            return fetched;
        }
        const RemoveWhenDone removePending(pending);
        checkGoOn();
        FetchPackage(dir + choice.name, pending);
        Disconnect();
        fetched.name = choice.name;
        fetched.version = choice.version;
        if (m_digests)
            fetched.blake2b = m_digests->blake2b;
        // Its checks, as in the wizard: only a download its signature
        // allows takes its own name; a refused one goes.
        const std::string path = folder + choice.name;
        const AcceptedDownload accepted =
            AcceptDownload(pending, path, fetched.signature, m_digests ? &*m_digests : nullptr);
        if (!accepted.accepted) {
            fetched.sha256 = accepted.sha256;
            fetched.signatureRefused = accepted.signatureRefused;
            fetched.error = accepted.message && accepted.signatureRefused ? accepted.message->text.toStdString()
                                                                          : kNotNamed + path;
            return fetched;
        }
        fetched.fetched = true;
        fetched.path = path;
    } catch (const std::exception& error) {
        fetched.error = error.what();
        Disconnect();
    }
    return fetched;
}

}  // namespace tidewell
