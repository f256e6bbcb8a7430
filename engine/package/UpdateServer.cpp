/*
 * Decides which FTP server the wizard contacts. ParseServerAddress checks a "host[:port]" text
 * strictly, covering DNS names, IPv4 and bracketed IPv6, and rewrites an IPv4 host to plain dotted
 * form. ChooseUpdateServer reads the machine-wide registry value and falls back to the built-in
 * server only when that value is absent. A value that is present but unusable gives an error text
 * and a warning, and never a host.
 */
#include "engine/package/UpdateServer.h"

#include "common/DottedAddress.h"
#include "common/Registry.h"
#include "common/TextEscape.h"

#include <QHostAddress>
#include <QLoggingCategory>

namespace tidewell {

namespace {

// Only warnings and above are logged by default; the debug line for the chosen server appears only
// when this category is enabled.
Q_LOGGING_CATEGORY(lcServer, "kavo.tidewell.ftp", QtWarningMsg)

bool isNameByte(char c)
{
    // Only ASCII letters, digits, '-' and '_' pass, so non-ASCII names are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A DNS name: labels of name bytes, 1 to 63 bytes, not starting or ending
// with '-', at most 253 bytes without the one trailing dot allowed.
bool isHostName(std::string name)
{
    // Only one trailing dot is removed: "host.." leaves "host.", whose empty last label fails.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t start = 0;
    // "a.b" takes labels at 0–1 and 2–3, then start becomes 4, which is past the size 3, so the
    // loop ends; a leading, trailing or doubled dot gives a label of length 0.
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos)
            end = name.size();
        const std::size_t length = end - start;
        if (length == 0 || length > 63 || name[start] == '-' || name[end - 1] == '-')
            return false;
        for (std::size_t i = start; i < end; ++i)
            if (!isNameByte(name[i]))
                return false;
        start = end + 1;
    }
    return true;
}

// Decimal 1 to 65535, digits only (leading zeros allowed).
std::optional<int> readPort(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value from overflowing; "000080" gives 80.
        if (value > 65535)
            return std::nullopt;
    }
    // "0" and "000" are refused here.
    if (value < 1)
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<ServerAddress> ParseServerAddress(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    // Empty text or text made only of blanks gives nullopt.
    if (first == std::string::npos)
        return std::nullopt;
    const std::string s = text.substr(first, text.find_last_not_of(" \t") - first + 1);

    ServerAddress out;
    std::string rest;
    // "[::1]:2121" gives host "::1" and rest ":2121".
    if (s.front() == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        out.host = s.substr(1, close - 1);
        QHostAddress address;
        // An IPv4 address in brackets fails the protocol check.
        if (out.host.empty() || !address.setAddress(QString::fromStdString(out.host)) ||
            address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        rest = s.substr(close + 1);
    } else {
        const std::size_t colon = s.find(':');
        out.host = s.substr(0, colon);
        if (colon != std::string::npos) {
            rest = s.substr(colon);
            // "fe80::1" leaves rest "::1", whose second colon refuses it.
            if (rest.find(':', 1) != std::string::npos)
                return std::nullopt;  // a bare IPv6 address: brackets tell its port apart
        }
        const kavo::TypedAddress typed = kavo::readTypedAddress(out.host);
        if (typed.kind == kavo::TypedAddress::Invalid)
            return std::nullopt;
        if (typed.kind == kavo::TypedAddress::Name && !isHostName(out.host))
            return std::nullopt;
        if (typed.kind == kavo::TypedAddress::Ipv4) {
            // Passed on as four plain octets ("010" is ten), never to a resolver.
            out.host = kavo::dottedText(typed.ipv4);
        }
    }
    // Text after "]" that does not start with ':', such as "[::1]x", is refused.
    if (!rest.empty()) {
        if (rest.front() != ':')
            return std::nullopt;
        const auto port = readPort(rest.substr(1));
        if (!port)
            return std::nullopt;
        out.port = *port;
    }
    return out;
}

ServerChoice ChooseUpdateServer(const ServerAddress& builtIn)
{
    ServerChoice choice{builtIn, std::nullopt};
    auto key = kavo::RegistryKey::open(kavo::Hive::LocalMachine, kUpdateServerKeyPath, kavo::Access::Read, false);
    // Without the key or the value, the built-in server is used and no error is set.
    if (!key)
        return choice;
    const auto raw = key->readRaw(kUpdateServerValue);
    if (!raw)
        return choice;
    std::string value;
    std::optional<ServerAddress> server;
    // Only a string value is parsed; any other type is reported by its type name in parentheses.
    if (raw->type == kavo::RegSz) {
        value = key->readString(kUpdateServerValue);
        server = ParseServerAddress(value);
    } else {
        value = "(" + kavo::regTypeName(raw->type) + ")";
    }
    if (!server) {
        std::string message = kBadUpdateServerText;
        message.replace(message.find("%s"), 2, kavo::escapeControls(value));
        // The message is passed as an argument to "%s", so a '%' in the stored value is never read
        // as a format.
        qCWarning(lcServer, "%s; nothing is connected", message.c_str());
        choice.error = message;
        return choice;
    }
    qCDebug(lcServer, "update server from UpdateServer: %s port %d", server->host.c_str(), server->port);
    // The port is the value's own port, or 21 from ServerAddress when it names none.
    choice.server = *server;
    return choice;
}

}  // namespace tidewell
