// The update server the wizard connects to: the one fixed at build time, or
// the one an administrator names in the machine-wide value UpdateServer (a
// local mirror in a network without Internet access).
#pragma once

#include <optional>
#include <string>

namespace tidewell {

// The update server: its host name is a build setting, its port 21.
#ifndef TIDEWELL_UPDATE_HOST
#define TIDEWELL_UPDATE_HOST "ftp.kavo.example"
#endif
inline constexpr const char* kUpdateHost = TIDEWELL_UPDATE_HOST;
inline constexpr int kUpdatePort = 21;
inline constexpr const char* kUpdateUser = "anonymous";
// The update directory, and the one used when the server refuses it.
inline constexpr const char* kRemoteDir = "/pub/KAVO/Wireless/AP/";
inline constexpr const char* kRemoteDirFallback = "/Wireless/AP/";

// HKEY_LOCAL_MACHINE key and value of the administrator's update server.
inline constexpr const char* kUpdateServerKeyPath = "Software\\KAVO\\Tidewell";
inline constexpr const char* kUpdateServerValue = "UpdateServer";

// The report of a value that names no server; %s is the value as stored
// (control characters escaped). It stands where the FTP client's own
// connection error stands in the connection failure message.
inline constexpr const char* kBadUpdateServerText =
    "The update server set by the administrator (UpdateServer \"%s\") is not a host name or address with an "
    "optional port";

struct ServerAddress {
    std::string host;  // a host name, a dotted IPv4 address or an IPv6 address (no brackets)
    int port = 21;
    bool operator==(const ServerAddress&) const = default;
};

// Reads "host", "host:port", "[ipv6]" or "[ipv6]:port" (spaces and tabs
// around it are passed over). The host is a DNS name (labels of letters,
// digits, '-' and '_', at most 63 bytes each, 253 in all, one trailing dot
// allowed), four decimal octets, or an IPv6 address in brackets; the port
// 1 to 65535 in decimal. Anything else gives nullopt: a bare IPv6 address
// (its last group could be read as a port), an empty host, a port of 0 or
// above 65535, signs, spaces, '@', '/', control characters.
std::optional<ServerAddress> ParseServerAddress(const std::string& text);

// The server to connect to: `builtIn` when the machine has no UpdateServer
// value; the value's host and port when it names one. A value that names
// none (malformed, empty, not a text) is never used as a host and never
// passed over silently: the result is the error text to report (with a log
// line in kavo.tidewell.ftp), and nothing is connected.
struct ServerChoice {
    ServerAddress server;
    std::optional<std::string> error;
};
ServerChoice ChooseUpdateServer(const ServerAddress& builtIn);

}  // namespace tidewell
