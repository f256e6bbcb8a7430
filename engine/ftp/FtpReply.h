// The FTP client's reading of what the server sends: control replies (one
// or more lines, "ddd text" or a "ddd-" block closed by "ddd text"), the
// numbers inside some replies, and the lines of a listing. All have bounds,
// so nothing the server sends can grow without limit. Plain C++ without Qt,
// so the fuzz targets take it as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ftp {

// The longest reply (all its lines) and the longest listing line.
inline constexpr std::size_t kMaxReplyBytes = 8192;
inline constexpr std::size_t kMaxLineBytes = 8192;

struct Reply {
    int code = 0;       // 100 to 599
    std::string text;   // the reply's lines as sent, without line ends, joined by '\n'

    bool preliminary() const { return code / 100 == 1; }
    bool positive() const { return code / 100 == 2; }
    bool intermediate() const { return code / 100 == 3; }
    bool negative() const { return code >= 400; }
};

// Cuts a byte stream into lines at LF (a CR before it is dropped). A line
// longer than kMaxLineBytes puts the splitter into its failed state.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLine = kMaxLineBytes) : m_max(maxLine) {}
    // Appends the complete lines in `data` to `lines`; false once failed.
    bool feed(const char* data, std::size_t size, std::vector<std::string>& lines);
    // The last line when the stream ended without a line end.
    bool finish(std::vector<std::string>& lines);
    bool failed() const { return m_failed; }

private:
    std::string m_line;
    std::size_t m_max;
    bool m_failed = false;
};

// Control connection replies.
class ReplyParser {
public:
    enum class Status { Ok, TooLong, Malformed };

    // Appends the replies completed by `data` to `replies`. Once a reply is
    // too long or malformed the parser stays in that state.
    Status feed(const char* data, std::size_t size, std::vector<Reply>& replies);
    Status status() const { return m_status; }
    // Whether part of a reply has been received but not its end.
    bool pending() const { return m_pendingBytes > 0; }

private:
    void line(const std::string& text, std::vector<Reply>& replies);

    std::string m_line;
    Reply m_reply;
    bool m_inBlock = false;
    std::size_t m_pendingBytes = 0;
    Status m_status = Status::Ok;
};

// The failure message of a parser status (empty for Ok).
std::string describe(ReplyParser::Status status);

// The size in a RETR's preliminary reply, "... (1234 bytes)": the last such
// group of its first line; 0 when there is none. At most 18 digits are read.
std::int64_t AnnouncedSize(std::string_view replyText);

// The port of a 229 reply to EPSV: "... (|||port|)", any delimiter in place
// of "|". Nothing when the reply names none or a port outside 1 to 65535.
std::optional<int> ExtendedPassivePort(std::string_view replyText);
// The port of a 227 reply to PASV: "... h1,h2,h3,h4,p1,p2" (in parentheses
// or not). The address it names is not returned: data connections go to the
// server of the control connection only.
std::optional<int> PassivePort(std::string_view replyText);

// Text from the network made fit for a log line: bytes below 0x20, 0x7F
// and the backslash are written as \xNN (\n, \r and \t by name).
std::string Printable(std::string_view text);

}  // namespace ftp
