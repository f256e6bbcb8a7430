#include "apps/tidewell/ApTable.h"

#include <climits>

namespace tidewell {

std::optional<int> StrToInt(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

ApTable ParseApTable(std::string_view a, std::string_view v)
{
    // The rest of each text is a view that only moves forward: every
    // character is looked at a bounded number of times, so a text of any
    // size (a hostile one of megabytes, with or without commas) is read in
    // linear time.
    ApTable table;
    while (!a.empty()) {
        const std::size_t p = a.find(',');
        const std::size_t q = v.find(',');
        bool added = false;
        if (p != std::string_view::npos) {
            table.rows.push_back({std::string(a.substr(0, p)), std::nullopt});
            a.remove_prefix(p + 1);
            added = true;
        } else {
            if (!v.empty()) {
                table.rows.push_back({std::string(a), std::nullopt});
                added = true;
            } else if (const std::size_t gt = a.find('>'); gt != std::string_view::npos) {
                const std::optional<int> n = StrToInt(QString::fromLocal8Bit(a.substr(gt + 1)));
                table.overflow = n ? *n : 256;
            }
            a = {};
        }
        if (q != std::string_view::npos) {
            if (added)
                table.rows.back().version = std::string(v.substr(0, q));
            v.remove_prefix(q + 1);
        } else {
            if (added && !v.empty())
                table.rows.back().version = std::string(v);
            v = {};
        }
    }
    return table;
}

}  // namespace tidewell
