// The download of an update package from the update server, without
// windows: connect (the administrator's server or the built-in one, through
// the proxy when one is set), change to the update directory (or the one
// used when the server refuses it), list it, choose the package, fetch its
// signature into memory and the package into a file. The wizard's form and
// kavo-upgrade both run these steps through this class.
//
// Each step is a call of the FTP client: it blocks the caller but processes
// events meanwhile, and the client's events reach the caller as this
// class's events (below), in the client's order, so that a window shows each
// step as it happens. A step that fails with a message for the user returns
// it; any other failure is the client's error (EFtpError and its kinds),
// raised for the caller to report.
#pragma once

#include "engine/ftp/NMFTP.h"
#include "engine/package/ContentHash.h"
#include "engine/package/UpdateServer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidewell {

// The steps whose outcome the events report.
enum class DownloadStep { Directory, List, Package };

// A failure with the message the user is shown (an error), and the client's
// own error (or the cause) that led to it.
struct DownloadFailure {
    QString message;
    std::string error;
};

// The package chosen from the listing.
struct PackageChoice {
    int index = -1;       // in Names(); -1: none above the AP's version
    std::string name;     // the file's name on the server
    std::string version;  // its version text ("0" without a choice)
    // Without a choice: the question to ask (leave the program?) and its caption.
    QString question;
    QString caption;
};

// A package fetched by Run: under its own name in the folder given, with
// the signature the server has for it (nullopt: none).
struct FetchedPackage {
    bool fetched = false;
    std::string path;
    std::string name;
    std::string version;
    std::optional<std::string> signature;
    // Once the whole package arrived (also when its signature then refused
    // it): the BLAKE2b-512 of its bytes, taken as they were written.
    signature::Digest blake2b{};
    // Refused by its signature: the SHA-256 of the bytes refused, for the
    // record (lower-case hexadecimal). A package fetched has none here: the
    // record takes the SHA-256 of the private copy that is checked and
    // uploaded (kavo::upgrade::ReadyForUpload).
    std::string sha256;
    bool noPackage = false;         // not fetched: the server offers none above the AP's version
    bool signatureRefused = false;  // not fetched: its signature refused it (error: the message)
    std::string error;              // not fetched otherwise: why
};

// Raised by a step that finds the caller has given the run up (GivenUp)
// between two of its commands.
class EDownloadGivenUp : public EFtpError {
public:
    EDownloadGivenUp() : EFtpError(TNMFTP::kAbortedText) {}
};

class PackageDownload : public QObject {
    Q_OBJECT
public:
    explicit PackageDownload(QObject* owner = nullptr);
    ~PackageDownload() override;

    // The FTP client: its time limits, and the proxy (Proxy and ProxyPort;
    // an empty Proxy: none) that every connection goes through.
    TNMFTP& Client() { return *m_client; }
    const TNMFTP& Client() const { return *m_client; }

    // The built-in update server; the machine's UpdateServer value
    // overrides it.
    ServerAddress BuiltIn{kUpdateHost, kUpdatePort};
    // Asked between the commands of one step: true ends the step at once
    // (EDownloadGivenUp) instead of sending the next command.
    std::function<bool()> GivenUp;

    // Events.
    std::function<void()> OnResolved;          // the server's name resolved (connecting)
    std::function<void()> OnConnected;         // logged in
    std::function<void()> OnConnectionFailed;  // the server refused the greeting or the log-in
    std::function<void(const std::string& error)> OnError;  // the connection failed
    // Each name of the listing that could be the package's file, as it comes.
    std::function<void(const std::string& name)> OnListName;
    std::function<void()> OnTransferStart;  // a listing or the package: Stop can stop it
    std::function<void()> OnTransferStop;
    // The package's bytes received so far, and the size the server
    // announced (0: none).
    std::function<void(qint64 received, qint64 total)> OnProgress;
    std::function<void(DownloadStep step)> OnStepDone;
    std::function<void(DownloadStep step)> OnStepFailed;  // the step's error follows
    std::function<void()> OnDisconnected;

    // ---- The steps, in order ----

    // Connects and logs in anonymously. nullopt once logged in; a failure
    // of the connection (or an UpdateServer value naming no server) is the
    // message "Error: <why>" with the connection failure text. A server that
    // refuses the greeting or the log-in raises EProtocolError.
    std::optional<DownloadFailure> Connect();
    // Changes to the update directory; when the server refuses it, to the
    // other one (whose refusal is raised). The directory it is in.
    std::string OpenDirectory();
    // Lists the directory: Names() holds the names that could be the
    // package's file, in list order. A failed listing is the listing
    // failure message.
    std::optional<DownloadFailure> List();
    const std::vector<std::string>& Names() const { return m_names; }
    // The package above `apVersion` (a version key; "0" for any), from Names().
    PackageChoice Choose(const std::string& apVersion) const;
    // The signature the server has for the package `name` of the current
    // directory (nullopt: none; the server refused it).
    std::optional<QByteArray> FetchSignature(const std::string& name);
    // Downloads `remote` (the directory and the name) into the file `local`,
    // replacing it, with progress events. The bytes are hashed as they are
    // written: Digests() holds their BLAKE2b-512 (no SHA-256) once the
    // download succeeded, before its step-done event (nullopt until then,
    // and after a failure).
    void FetchPackage(const std::string& remote, const std::string& local);
    const std::optional<ContentDigests>& Digests() const { return m_digests; }
    // Stops a listing or download that runs: it fails.
    void Stop();
    // Closes the connection when it is open; a call still waiting ends first.
    void Disconnect();
    bool Connected() const;
    bool Waiting() const;

    // All the steps for a caller without windows: the package above
    // `apVersion` downloaded into `folder` (ending in a separator) under a
    // private name, and given its own name there once whole and allowed by
    // its signature (AcceptDownload, as in the wizard). Nothing of a
    // download that fails or is refused stays. Disconnected at the end in
    // any case.
    FetchedPackage Run(const std::string& folder, const std::string& apVersion = "0");

private:
    void checkGoOn() const;

    TNMFTP* m_client;
    std::vector<std::string> m_names;
    std::unique_ptr<ContentHash> m_hash;  // the running download's
    std::optional<ContentDigests> m_digests;
};

}  // namespace tidewell
