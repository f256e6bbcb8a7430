/*
 * Parses the text of an FTP control connection: LineSplitter cuts bytes into lines of a bounded
 * length, and ReplyParser gathers lines into replies, single lines or blocks. Both keep a partial
 * line between calls to feed, so bytes may arrive in any chunks, and once either has failed it
 * takes no more input. The reading functions look only at a reply's first line for a size or a
 * data port, and Printable escapes text for display.
 */
#include "engine/ftp/FtpReply.h"

namespace ftp {

// A line ends at LF with one CR before it dropped, and only then is its length checked: with m_max
// 4, "abcd\r\n" passes and "abcde\n" fails.
bool LineSplitter::feed(const char* data, std::size_t size, std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < size && !m_failed; ++i) {
        if (data[i] != '\n') {
            m_line.push_back(data[i]);
            // Room for the CR that may end a line of the longest length.
            m_failed = m_line.size() > m_max + 1;
            continue;
        }
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        if (m_line.size() > m_max) {
            m_failed = true;
            break;
        }
        // The moved-from string is cleared so the next line starts empty whatever the move left in
        // it.
        lines.push_back(std::move(m_line));
        m_line.clear();
    }
    return !m_failed;
}

bool LineSplitter::finish(std::vector<std::string>& lines)
{
    // A last line without LF is ended as if one followed; with nothing pending, or after a
    // failure, only the state is reported.
    if (m_failed || m_line.empty())
        return !m_failed;
    return feed("\n", 1, lines);
}

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that opens a reply ("ddd", "ddd text" or "ddd-text"),
// 0 when it does not open one.
int openingCode(const std::string& text)
{
    // "230-Welcome" gives 230, while "23" and "2301" give 0, and so does "099 x", since codes run
    // from 100 to 599.
    if (text.size() < 3 || !digit(text[0]) || !digit(text[1]) || !digit(text[2]))
        return 0;
    if (text.size() > 3 && text[3] != ' ' && text[3] != '-')
        return 0;
    int code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    return code >= 100 && code < 600 ? code : 0;
}

}  // namespace

// m_pendingBytes counts every byte since the last complete reply, so a block of many lines is
// limited as a whole; only a finished reply resets it.
ReplyParser::Status ReplyParser::feed(const char* data, std::size_t size, std::vector<Reply>& replies)
{
    for (std::size_t i = 0; i < size && m_status == Status::Ok; ++i) {
        char c = data[i];
        // Every byte of a reply counts, its line ends too.
        if (++m_pendingBytes > kMaxReplyBytes) {
            m_status = Status::TooLong;
            break;
        }
        if (c != '\n') {
            m_line.push_back(c);
            continue;
        }
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        line(m_line, replies);
        m_line.clear();
    }
    return m_status;
}

void ReplyParser::line(const std::string& text, std::vector<Reply>& replies)
{
    // Outside a block a line must open a reply; any other line, a continuation with no open block
    // among them, makes the status Malformed and stops feed.
    if (!m_inBlock) {
        int code = openingCode(text);
        if (code == 0) {
            m_status = Status::Malformed;
            return;
        }
        m_reply.code = code;
        m_reply.text = text;
        // A hyphen after the code opens a block; its text then gathers every line joined by
        // newlines, the opening line included.
        if (text.size() > 3 && text[3] == '-') {
            m_inBlock = true;
            return;
        }
    } else {
        m_reply.text += '\n';
        m_reply.text += text;
        // The block ends with its code followed by a space (or nothing).
        bool closes = text.size() >= 3 && text.compare(0, 3, m_reply.text, 0, 3) == 0 &&
                      (text.size() == 3 || text[3] == ' ');
        // Lines inside the block that do not close it, even ones carrying other codes, are only
        // collected.
        if (!closes)
            return;
        m_inBlock = false;
    }
    // A finished reply resets the reply and the byte count; m_inBlock is already false here.
    replies.push_back(std::move(m_reply));
    m_reply = Reply{};
    m_pendingBytes = 0;
}

std::string describe(ReplyParser::Status status)
{
    switch (status) {
    case ReplyParser::Status::Ok: return {};
    case ReplyParser::Status::TooLong:
        return "The server's reply is longer than " + std::to_string(kMaxReplyBytes) + " bytes";
    case ReplyParser::Status::Malformed: return "The server sent a reply that is not an FTP reply";
    }
    return {};
}

// Keeps the last "(" followed by digits and " bytes" in the first line, 0 when there is none: "150
// Opening (1234 bytes)" gives 1234. At most 18 digits are read, which fits std::int64_t; with a
// 19th digit " bytes" does not follow, so nothing is taken.
std::int64_t AnnouncedSize(std::string_view replyText)
{
    const std::string_view first = replyText.substr(0, replyText.find('\n'));
    std::int64_t size = 0;
    for (std::size_t open = first.find('('); open != std::string_view::npos; open = first.find('(', open + 1)) {
        std::size_t i = open + 1, digits = 0;
        std::int64_t value = 0;
        while (i < first.size() && digit(first[i]) && digits < 18) {
            value = value * 10 + (first[i] - '0');
            ++i;
            ++digits;
        }
        if (digits > 0 && first.substr(i, 6) == " bytes")
            size = value;
    }
    return size;
}

namespace {

// A decimal number of at most `maxDigits` digits at `pos`; `pos` moves past it.
std::optional<int> number(std::string_view text, std::size_t& pos, std::size_t maxDigits)
{
    std::size_t digits = 0;
    int value = 0;
    while (pos < text.size() && digit(text[pos]) && digits < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    // Fails on no digits, or on more digits after the limit: with maxDigits 3, "1234" gives no
    // number rather than 123.
    if (digits == 0 || (pos < text.size() && digit(text[pos])))
        return std::nullopt;
    return value;
}

std::optional<int> validPort(std::optional<int> port)
{
    if (port && *port >= 1 && *port <= 65535)
        return port;
    return std::nullopt;
}

}  // namespace

std::optional<int> ExtendedPassivePort(std::string_view replyText)
{
    const std::string_view first = replyText.substr(0, replyText.find('\n'));
    const std::size_t open = first.find('(');
    // At least four characters must follow "(": three delimiters and a digit.
    if (open == std::string_view::npos || open + 4 >= first.size())
        return std::nullopt;
    // "(" d d d port d ")": three delimiters, the port, a delimiter.
    const char d = first[open + 1];
    // The delimiter may be any non-digit and all three must match: "229 Entering (|||6446|)" gives
    // 6446.
    if (digit(d) || first[open + 2] != d || first[open + 3] != d)
        return std::nullopt;
    std::size_t pos = open + 4;
    std::optional<int> port = number(first, pos, 5);
    // The port must be followed by the same delimiter and then ")"; validPort turns away 0 and
    // anything above 65535.
    if (!port || pos + 1 >= first.size() || first[pos] != d || first[pos + 1] != ')')
        return std::nullopt;
    return validPort(port);
}

// Tries each number after the code as the start of h1,h2,h3,h4,p1,p2, each at most 255, and gives
// p1*256+p2: "227 Entering (10,0,0,1,4,1)" gives 1025.
std::optional<int> PassivePort(std::string_view replyText)
{
    const std::string_view first = replyText.substr(0, replyText.find('\n'));
    // The six numbers start at the first digit after the reply code.
    for (std::size_t start = first.find_first_of("0123456789", 4); start != std::string_view::npos;
         start = first.find_first_of("0123456789", start + 1)) {
        // A position inside a run of digits is skipped, so each try starts at the first digit of a
        // number.
        if (start > 0 && digit(first[start - 1]))
            continue;
        std::size_t pos = start;
        int values[6] = {};
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
            std::optional<int> v = number(first, pos, 3);
            // Each of the first five numbers must be followed by a comma; after the sixth anything
            // may come.
            ok = v && *v <= 255 && (i == 5 || (pos < first.size() && first[pos] == ','));
            if (ok) {
                values[i] = *v;
                pos += i == 5 ? 0 : 1;
            }
        }
        if (ok)
            return validPort(values[4] * 256 + values[5]);
    }
    return std::nullopt;
}

// LF, CR and tab become \n, \r and \t; other control bytes, DEL and the backslash itself become \x
// and two hex digits (a backslash gives \x5C), so an escape in the output never comes from the
// server's own text. Other bytes, those above 0x7F too, pass unchanged.
std::string Printable(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7F || c == '\\') {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace ftp
