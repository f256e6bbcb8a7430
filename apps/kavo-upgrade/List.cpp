/*
 * Turns the entries of one agent search into address-ordered pairs of address and version text,
 * and prints them either as padded text lines or as an indented JSON array. RunList drives the
 * steps in order: search, convert with FoundAps, format, flush, and only then print the overflow
 * note on standard error, so standard output holds only the list.
 */
#include "apps/kavo-upgrade/List.h"

#include "common/DottedAddress.h"
#include "common/TextEscape.h"
#include "engine/snmp/VersionText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace kavo::upgrade {

namespace {

// More agents answered than the search's table holds.
constexpr const char* kOverflowNote =
    "More than 256 access points answered; the first 256 that answered are listed.";
// A printf format: the %s receives the search's reason after its control characters are escaped.
constexpr const char* kSearchFailed = "kavo-upgrade: the search could not run: %s\n";

}  // namespace

std::vector<FoundAp> FoundAps(const std::vector<marlin::ApEntry>& entries)
{
    std::vector<FoundAp> aps;
    for (const marlin::ApEntry& e : entries)
        aps.push_back({e.m_strAddress, snmp::VersionText(e.m_strDescription)});
    // stable_sort keeps the search's answer order among entries whose addresses compare equal
    // under typedAddressLess.
    std::stable_sort(aps.begin(), aps.end(),
                     [](const FoundAp& a, const FoundAp& b) { return typedAddressLess(a.address, b.address); });
    return aps;
}

std::string FormatText(const std::vector<FoundAp>& aps)
{
    std::string out;
    for (const FoundAp& ap : aps) {
        std::string address = ap.address;
        address.resize(std::max<std::size_t>(address.size(), 15), ' ');
        out += address + "  " + (ap.version.empty() ? std::string("-") : escapeControls(ap.version)) + "\n";
    }
    return out;
}

std::string FormatJson(const std::vector<FoundAp>& aps)
{
    QJsonArray array;
    for (const FoundAp& ap : aps) {
        QJsonObject o;
        o["address"] = QString::fromStdString(ap.address);
        // An empty version becomes JSON null rather than an empty string, matching the text form's
        // '-'.
        o["version"] = ap.version.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromUtf8(ap.version));
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}

int RunList(bool json)
{
    std::vector<marlin::ApEntry> entries;
    bool overflow = false;
    std::string why;
    if (!marlin::RunApSearch(marlin::DiscoveryConfig{}, &entries, &overflow, &why)) {
        std::fprintf(stderr, kSearchFailed, escapeControls(why).c_str());
        return 1;
    }
    const std::vector<FoundAp> aps = FoundAps(entries);
    std::cout << (json ? FormatJson(aps) : FormatText(aps));
    // A failed flush gives exit 1 before the overflow note, so the note follows only a fully
    // written list.
    if (!std::cout.flush())
        return 1;
    if (overflow)
        std::cerr << kOverflowNote << "\n";
    return 0;
}

}  // namespace kavo::upgrade
