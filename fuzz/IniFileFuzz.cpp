// Fuzz target of the caption file reader and writer: any bytes as a file,
// every section and key read; a key written is then read back, and the
// lines before its section are never rewritten.
#include "apps/tidewell/IniFile.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    tidewell::TIniFile ini(std::string(reinterpret_cast<const char*>(bytes), size));
    for (const std::string& section : ini.ReadSections())
        for (const std::string& key : ini.ReadSection(section))
            if (auto value = ini.ReadString(section, key); value && value->size() > tidewell::TIniFile::kMaxValue)
                std::abort();

    const std::string before = ini.Bytes();
    std::string lower = before;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ini.WriteString("FuzzSection", "FuzzKey", "written value");
    const auto back = ini.ReadString("fuzzsection", "FUZZKEY");
    if (!back)
        std::abort();
    // A new section goes at the end: the old bytes stay as they were.
    if (lower.find("fuzzsection") == std::string::npos && ini.Bytes().compare(0, before.size(), before) != 0)
        std::abort();
    return 0;
}
