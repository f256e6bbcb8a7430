// Stands in for the programs the installation starts (Flashpost, a
// package's Setup.exe): the tests copy it under the name the wizard looks
// for and write what it is to do beside it, in a file of its own name with
// ".steps" for ".exe" (Flashpost.steps for Flashpost or Flashpost.exe).
// One step a line, its words separated by tabs:
//   copy <TAB> FROM <TAB> TO      copies a file (TO replaced)
//   append <TAB> FILE <TAB> TEXT  appends TEXT and a line end (its turn)
//   lastupdate <TAB> VALUE        writes LastUpdate into the shared settings
//                                 key, as Flashpost does after an upload
//   touch <TAB> FILE              makes an empty file (proof that it ran)
//   waitfor <TAB> FILE            waits until FILE exists (at most 20 s),
//                                 so that a test acts while the wizard waits
// Exits 0 when every step was done, 1 at the first that failed (said on
// stderr), 2 when the steps cannot be read.
#include "common/PathText.h"
#include "common/Registry.h"
#include "common/SettingsKey.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#ifdef _WIN32
#include "common/Win32.h"
#else
#include <climits>
#include <unistd.h>
#endif

namespace {

std::string OwnPath()
{
#ifdef _WIN32
    wchar_t buf[4096];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    return n > 0 && n < 4096 ? kavo::utf8FromWide(std::wstring_view(buf, n)) : std::string();
#else
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
#endif
}

std::string StepsFile(std::string program)
{
    if (program.size() > 4) {
        std::string end = program.substr(program.size() - 4);
        for (char& c : end)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (end == ".exe")
            program.resize(program.size() - 4);
    }
    return program + ".steps";
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        words.push_back(line.substr(start, tab - start));
    words.push_back(line.substr(start));
    return words;
}

bool Do(const std::vector<std::string>& w)
{
    if (w[0] == "copy" && w.size() == 3) {
        // By streams: MinGW's std::filesystem::copy_file refuses to replace
        // an existing file, whatever its options.
        std::ifstream in(kavo::pathFromUtf8(w[1]), std::ios::binary);
        std::ofstream out(kavo::pathFromUtf8(w[2]), std::ios::binary | std::ios::trunc);
        if (!in || !out)
            return false;
        if (in.peek() != std::ifstream::traits_type::eof())
            out << in.rdbuf();
        return bool(out.flush());
    }
    if (w[0] == "append" && w.size() == 3) {
        std::ofstream out(kavo::pathFromUtf8(w[1]), std::ios::binary | std::ios::app);
        out << w[2] << '\n';
        return bool(out.flush());
    }
    if (w[0] == "lastupdate" && w.size() == 2) {
        auto key = kavo::RegistryKey::open(kavo::Hive::CurrentUser, kavo::settings::kKeyPath, kavo::Access::All, true);
        return key && key->writeString(kavo::settings::kLastUpdate, w[1]);
    }
    if (w[0] == "touch" && w.size() == 2)
        return bool(std::ofstream(kavo::pathFromUtf8(w[1]), std::ios::binary | std::ios::app));
    if (w[0] == "sleep" && w.size() == 2) {  // milliseconds: a user who closes the dialog late
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(w[1])));
        return true;
    }
    if (w[0] == "waitfor" && w.size() == 2) {
        for (int i = 0; i < 2000; ++i) {
            if (std::ifstream(kavo::pathFromUtf8(w[1]), std::ios::binary))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    return false;
}

}  // namespace

int main()
{
    const std::string steps = StepsFile(OwnPath());
    std::ifstream in(kavo::pathFromUtf8(steps), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "install_standin: cannot read %s\n", steps.c_str());
        return 2;
    }
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (!Do(Words(line))) {
            std::fprintf(stderr, "install_standin: failed: %s\n", line.c_str());
            return 1;
        }
    }
    return 0;
}
