// What the two files of the FTP client share besides its class: the
// diagnostics category and the forms in which it shows text from the
// network and addresses. Not part of the client's interface.
#pragma once

#include "engine/ftp/FtpReply.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QString>

#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcFtp)

namespace ftp {

// Text from the network as a log line shows it: control bytes escaped.
inline QString LogText(const std::string& text) { return QString::fromStdString(Printable(text)); }

// An address as a log line or a message shows it, the port after it.
inline std::string Endpoint(const QHostAddress& address, int port)
{
    QHostAddress plain = address;
    plain.setScopeId(QString());
    const std::string host = plain.toString().toStdString();
    return (plain.protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace ftp
