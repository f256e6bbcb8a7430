// Times the wizard's reading of hostile AP tables (ApIpAddress and
// ApVersion of megabytes): each case's best of five, in milliseconds.
#include "apps/tidewell/ApSearch.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // 8 << 20 is 8,388,608 bytes. The loop below fills it with exactly 4,194,304 "1," pairs.
    constexpr std::size_t kSize = 8u << 20;
    std::string commas;
    while (commas.size() + 2 <= kSize)
        commas += "1,";
    const std::string digits(kSize, '7');
    struct Case {
        const char* name;
        std::string addresses, versions;
    } cases[] = {
        {"8 MiB of one-character tokens", commas, commas},
        {"8 MiB address without a comma", digits, "1.0"},
        {"8 MiB overflow number", ">" + digits, ""},
    };
    for (const Case& c : cases) {
        // Starts above any real timing, so the first run replaces it.
        double best = 1e9;
        std::size_t rows = 0;
        for (int i = 0; i < 5; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            // The row count printed is that of the last run; every run parses the same input.
            rows = tidewell::ParseApTable(c.addresses, c.versions).rows.size();
            std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
            best = std::min(best, took.count());
        }
        std::printf("ap table %s: %.1f ms (%zu rows)\n", c.name, best, rows);
    }
    return 0;
}
