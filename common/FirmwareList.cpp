/*
 * Reads the firmware list line by line like a bounded text-mode read, and turns a line into a
 * checked path below the temporary folder and a stated number. Both path readers share build,
 * which cuts the name one character before the marker, checks it through splitName, and holds the
 * joined path to the caller's buffer length in UTF-16 units.
 */
#include "common/FirmwareList.h"

#include "common/Containment.h"
#include "common/PathText.h"

#include <cctype>
#include <climits>
#include <vector>

namespace kavo::fwlist {

bool readLine(std::FILE* file, std::string& line)
{
    line.clear();
    int c;
    // The 255 cap splits a longer line over several calls, each returning a piece without its line
    // end.
    while (line.size() < 255 && (c = std::fgetc(file)) != EOF) {
        if (c == kEndOfText) {
            // Left where it is: every later read ends there too.
            std::ungetc(c, file);
            break;
        }
        // A CR without a following LF is kept as a character and the peeked byte is pushed back; a
        // CR at end of file still ends up in the line.
        if (c == '\r') {
            int next = std::fgetc(file);
            if (next == '\n') {
                line.push_back('\n');
                return true;
            }
            if (next != EOF)
                std::ungetc(next, file);
            line.push_back('\r');
            continue;
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            return true;
    }
    return !line.empty();
}

bool readLine(std::string_view& rest, std::string& line)
{
    line.clear();
    std::size_t i = 0;
    // kEndOfText is never consumed, so once it is reached every later call returns false.
    while (line.size() < 255 && i < rest.size() && rest[i] != kEndOfText) {
        const char c = rest[i++];
        if (c == '\r' && i < rest.size() && rest[i] == '\n') {
            ++i;
            line.push_back('\n');
            break;
        }
        line.push_back(c);
        if (c == '\n')
            break;
    }
    // rest advances past everything taken, a CR LF counting as two bytes though the line holds one
    // '\n'.
    rest.remove_prefix(i);
    return !line.empty();
}

namespace {

// Checks a relative name and gives it with the platform's separators.
PathStatus normaliseName(const std::string& name, std::string& out)
{
    std::vector<std::string> parts;
    switch (contain::splitName(name, parts)) {
    case contain::NameStatus::Ok:
        break;
    case contain::NameStatus::Empty:
        return PathStatus::EmptyName;
    case contain::NameStatus::ControlCharacter:
        return PathStatus::ControlCharacter;
    case contain::NameStatus::LeavesFolder:
        return PathStatus::LeavesFolder;
    }
#ifdef _WIN32
    out = contain::joinParts(parts, '\\');
#else
    out = contain::joinParts(parts, '/');
#endif
    return PathStatus::Ok;
}

FirmwarePath build(const std::string& tempFolder, const std::string& line, std::size_t p,
                   std::size_t maxPath)
{
    FirmwarePath r;
    if (p == 0) {
        r.status = PathStatus::NoName;
        return r;
    }
    std::string name;
    // Example: "fw.bin$1234" has p = 6, so the name is "fw.bi"; p = 1 leaves a name of zero
    // characters.
    r.status = normaliseName(line.substr(0, p - 1), name);
    if (r.status != PathStatus::Ok)
        return r;
    // r.path is a plain concatenation, so any separator between folder and name has to be part of
    // tempFolder; both lengths are counted in UTF-16 units.
    if (pathLength(tempFolder) + pathLength(name) > maxPath) {
        r.status = PathStatus::TooLong;
        return r;
    }
    r.path = tempFolder + name;
    return r;
}

}  // namespace

FirmwarePath wizardFirmwarePath(const std::string& tempFolder, const std::string& line,
                                std::size_t maxPath)
{
    std::size_t p = line.find('$');
    if (p == std::string::npos)
        return {PathStatus::NoMarker, {}};
    return build(tempFolder, line, p, maxPath);
}

FirmwarePath uploaderFirmwarePath(const std::string& tempFolder, const std::string& line,
                                  std::size_t maxPath)
{
    std::size_t p = line.find('$');
    // Taking the end of the line as the marker makes build drop the line's last character, which
    // for a full line read by readLine is its '\n'.
    if (p == std::string::npos)
        p = line.size();
    return build(tempFolder, line, p, maxPath);
}

std::int32_t statedValue(const std::string& line)
{
    // The value follows the last "$", whereas the name ends at the first.
    std::size_t last = line.rfind('$');
    if (last == std::string::npos)
        return 0;
    std::size_t i = last + 1;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    long long value = 0;
    bool any = false;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        any = true;
        // Past 2^33 further digits are read but not added, so a long run cannot overflow long long
        // and still clamps below.
        if (value <= 1LL << 33)
            value = value * 10 + (line[i] - '0');
    }
    if (!any)
        return 0;
    if (negative)
        value = -value;
    // Example: "$-3000000000" gives INT32_MIN, and "$ +42x" gives 42.
    if (value < INT32_MIN)
        return INT32_MIN;
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

}  // namespace kavo::fwlist
