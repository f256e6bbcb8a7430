// The last line of the user's record of upgrades, as the tests read it.
#pragma once

#include "tests/support/TestEnv.h"
#include "engine/upgrade/UpgradeRecord.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace kavo::test {

// The record's last line as JSON (empty when there is none).
inline QJsonObject lastRecordLine()
{
    std::string text = readFile(kavo::record::recordFile());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty())
        return {};
    const std::size_t at = text.rfind('\n');
    return QJsonDocument::fromJson(QByteArray::fromStdString(at == std::string::npos ? text : text.substr(at + 1)))
        .object();
}

}  // namespace kavo::test
