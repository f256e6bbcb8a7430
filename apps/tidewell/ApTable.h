// The AP table that Beaconry leaves in the shared settings key, read into
// the rows of the AP list; and the integer conversion it shares with the
// dialogs' number fields. Qt Core only.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// Integer conversion of a text: an optional sign and decimal digits
// that fit an int; nullopt otherwise.
std::optional<int> StrToInt(const QString& text);

// One row of the AP list: an address and, when the version list had a
// token for it, its version.
struct ApTableRow {
    std::string address;
    std::optional<std::string> version;
    bool operator==(const ApTableRow&) const = default;
};

struct ApTable {
    std::vector<ApTableRow> rows;
    std::optional<int> overflow;  // the number of the overflow warning, when one is due
};

// Splits ApIpAddress and ApVersion into rows, pass by pass: a version token
// belongs to the row of its pass; the last address is listed only while
// version text remains; a last token with ">" (and no version left) is the
// overflow marker, its number read after the ">" (256 when not a number).
ApTable ParseApTable(std::string_view addresses, std::string_view versions);

}  // namespace tidewell
