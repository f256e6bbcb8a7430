// The wizard's reading of the AP table (ApIpAddress and ApVersion, which
// any program of the user may have written). The input is the two texts
// separated by the first zero byte. Besides the sanitizers' findings, each
// row must be the address token of its pass with the version token of that
// pass, in order; the fuzzer's time-out catches a reading slower than linear.
#include "apps/tidewell/ApTable.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> tokens(std::string_view text)
{
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos)
            return out;
        at = comma + 1;
    }
}

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "AP table property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = input.find('\0');
    const std::string_view addresses = input.substr(0, zero);
    const std::string_view versions = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

    const tidewell::ApTable table = tidewell::ParseApTable(addresses, versions);

    const auto a = tokens(addresses);
    const auto v = tokens(versions);
    check(table.rows.size() <= a.size(), "more rows than address tokens");
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const tidewell::ApTableRow& row = table.rows[i];
        check(row.address == a[i], "a row's address is not the address token of its pass");
        if (row.version)
            check(!versions.empty() && i < v.size() && *row.version == v[i],
                  "a row's version is not the version token of its pass");
    }
    if (table.overflow)
        check(addresses.find('>') != std::string_view::npos, "an overflow warning without a \">\"");
    return 0;
}
