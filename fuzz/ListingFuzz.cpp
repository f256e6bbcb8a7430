// Fuzz target of the listing line rule: the entry name of any line is the
// line's own tail, never empty and never starting with a blank; and a name
// the plain-name rule accepts, joined to a folder, names a direct child of
// that folder (never the folder itself, its parent or anything deeper).
#include "engine/ftp/RemoteListing.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

const std::filesystem::path& folder()
{
    static const std::filesystem::path path = std::filesystem::path("/tmp/kavo-fuzz") / "";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(bytes), size);
    if (auto name = tidewell::ListingEntryName(line)) {
        if (name->empty() || name->front() == ' ' || name->size() > line.size() ||
            line.substr(line.size() - name->size()) != *name)
            std::abort();
    }
    if (tidewell::PlainFileName(line)) {
        // The wizard makes the local file's path as the temporary folder
        // followed by the name.
        const std::filesystem::path joined = std::filesystem::path(folder().string() + std::string(line));
        const std::filesystem::path normal = joined.lexically_normal();
        if (normal.parent_path() != folder().parent_path() || normal.filename().empty() ||
            normal.filename() == "." || normal.filename() == "..")
            std::abort();
    }
    return 0;
}
