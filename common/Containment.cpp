/*
 * Confines names given from outside to a folder. splitName cuts a name into parts and refuses
 * control characters, a leading separator, climbing parts and drive letters; joinParts rebuilds a
 * path from those parts. resolved gives the absolute, symlink-resolved form that directlyBelow
 * compares, and within compares paths component by component. findWithoutCase walks the parts down
 * from a folder, matching each entry name without regard to case, and findNameWithoutCase feeds
 * splitName's parts into it.
 */
#include "common/Containment.h"

#include "common/PathText.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace kavo::contain {

namespace fs = std::filesystem;

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// ".." and, as Windows trims trailing dots and blanks, any part of dots and
// blanks only with two dots or more.
bool climbs(std::string_view part)
{
    int dots = 0;
    for (char c : part) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    // Example: "..", ". ." and "..." climb; "." and an empty part do not.
    return dots >= 2;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

NameStatus splitName(std::string_view name, std::vector<std::string>& parts)
{
    parts.clear();
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return NameStatus::ControlCharacter;
    if (!name.empty() && isSeparator(name[0]))
        return NameStatus::LeavesFolder;
    std::size_t start = 0;
    // The <= lets the text after the last separator, even an empty one, become a part. So "a//b/"
    // gives a and b, and "" gives Empty.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        const std::string_view part = name.substr(start, end - start);
        // A drive letter names another folder wherever it stands ("x:9" after
        // "./" is as much a drive as at the start).
        if (climbs(part) || (part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':'))
            return NameStatus::LeavesFolder;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts.empty() ? NameStatus::Empty : NameStatus::Ok;
}

std::string joinParts(const std::vector<std::string>& parts, char separator)
{
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty())
            out.push_back(separator);
        out += p;
    }
    return out;
}

fs::path resolved(const std::string& given)
{
    std::string path = given;
    while (path.size() > 1 && isSeparator(path.back()))
        path.pop_back();
    if (path.empty())
        return {};
    std::error_code ec;
    fs::path p = fs::absolute(pathFromUtf8(path), ec);
    if (!ec)
        p = fs::weakly_canonical(p, ec);
    return ec ? fs::path() : p;
}

bool within(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    // Compared part by part, so "/a/bc" is not within "/a/b", while a path is within itself.
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

bool directlyBelow(const std::string& folder, const std::string& base)
{
    if (folder.empty() || base.empty())
        return false;
    const fs::path b = resolved(base), f = resolved(folder);
    // Example: base /srv/d with folder /srv/d/x gives true; /srv/d/x/y and /srv/d itself give
    // false.
    return !b.empty() && !f.empty() && f.parent_path() == b && f != b;
}

bool sameWithoutCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

Located findWithoutCase(const std::string& folder, const std::vector<std::string>& parts)
{
    Located out;
    if (parts.empty())
        return out;
    fs::path at = pathFromUtf8(folder);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::error_code ec;
        std::vector<fs::path> matches;
        for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
            if (sameWithoutCase(utf8FromPath(it->path().filename()), parts[i]))
                matches.push_back(it->path());
        if (ec || matches.empty())
            return out;
        // Two entries equal but for case, possible on a case-sensitive file system, make the
        // lookup Ambiguous rather than picking one.
        if (matches.size() > 1) {
            out.status = Lookup::Ambiguous;
            return out;
        }
        at = matches.front();
        // Only real folders are entered on the way.
        if (i + 1 < parts.size() && !fs::is_directory(fs::symlink_status(at, ec)))
            return out;
    }
    out.status = Lookup::Found;
    out.path = utf8FromPath(at);
    return out;
}

Located findNameWithoutCase(const std::string& folder, std::string_view name)
{
    std::vector<std::string> parts;
    if (splitName(name, parts) != NameStatus::Ok)
        return {};
    return findWithoutCase(folder, parts);
}

}  // namespace kavo::contain
