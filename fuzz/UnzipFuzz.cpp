// Fuzz target of the unpacking: any bytes as a package, unpacked into a
// scratch folder. Whatever happens, nothing lands outside that folder, no
// link is made, and a refused package leaves the folder empty.
#include "engine/package/Unzip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Made once, removed when the fuzzer ends (kept alive until then: the
// removal runs after static objects are gone).
const std::string& scratch()
{
    static const std::string* root = [] {
        std::string pattern = (fs::temp_directory_path() / "kavo-unzip-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return made;
    }();
    return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string root = scratch();
    const std::string package = root + "/p.zip", out = root + "/out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directory(out);
    if (std::FILE* f = std::fopen(package.c_str(), "wb")) {
        std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
    const bool unpacked = tidewell::UnpackPackage(package, out);

    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != package && entry.path() != out)
            std::abort();  // something landed beside the folder
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status st = it->symlink_status();
        if (!fs::is_regular_file(st) && !fs::is_directory(st))
            std::abort();
    }
    if (!unpacked && !fs::is_empty(out))
        std::abort();
    fs::remove_all(out, ec);
    return 0;
}
