"""scripts/check-sources on a fixture tree and on the real one.

The fixture holds one break of each rule, each marked `// BREAK`, beside
the sound forms of the same calls and breaks where the rules do not look
(tests/, comments, strings, the path helper). The check must fail and name
exactly the marked lines.
"""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1])
CHECK = [sys.executable, os.path.join(ROOT, "scripts", "check-sources")]

FILES = {
    "apps/tool/Report.cpp": """\
#include <fstream>
void write(const std::string& report, const std::string& name, const fs::path& folder)
{
    std::ofstream out(report, std::ios::binary);  // BREAK
    std::ofstream good(kavo::pathFromUtf8(report), std::ios::binary);
    std::ifstream alsoGood(folder / "list.txt");
    std::fstream later;
    later.open(name + ".log");  // BREAK
    later.open(kavo::pathFromUtf8(name));
    std::FILE* f = std::fopen(name.c_str(), "rb");  // BREAK
    std::FILE* g = kavo::openFile(name, "rb");
    // std::ofstream commented(report);
    const char* text = "std::ofstream quoted(report);";
}
""",
    "platform/Posix.cpp": """\
int make(const std::string& file)
{
    auto key = RegistryKey::open(hive, file.c_str(), Access::Read, false);
    return ::open(file.c_str(), O_RDONLY);  // BREAK
}
fs::path resolved(const std::string& given);
std::string base(const std::string& given)
{
    const fs::path empty = fs::path();
    return fs::path(given).filename().string();  // BREAK
}
""",
    "engine/net/Peer.cpp": """\
#include <QHostAddress>
QHostAddress peer(const std::string& typed, const QString& shown, quint32 number)
{
    QHostAddress a(QString::fromStdString(typed));  // BREAK
    QHostAddress b(shown);  // BREAK
    QHostAddress c;
    c.setAddress(shown);  // BREAK
    QHostAddress d(quint32(kavo::readTypedAddress(typed).ipv4));
    QHostAddress e = QHostAddress(number);
    QHostAddress f(QHostAddress::LocalHost);
    in_addr_t g = inet_addr(typed.c_str());  // BREAK
    return d;
}
""",
    "common/PathText.cpp": """\
std::FILE* openFile(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }
""",
    "apps/tool/tests/Unchecked.cpp": """\
QHostAddress a(QString::fromStdString(typed));
""",
    "tests/Unchecked.cpp": """\
std::ofstream out(report);
""",
}


def run(root):
    return subprocess.run(CHECK + [root], capture_output=True, text=True, timeout=30)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tree:
        expected = set()
        for rel, text in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
            with open(os.path.join(tree, rel), "w", encoding="utf-8") as f:
                f.write(text)
            for number, line in enumerate(text.split("\n"), 1):
                if "// BREAK" in line:
                    expected.add(f"{rel}:{number}")
        result = run(tree)
        named = set(re.findall(r"^(\S+:\d+): ", result.stderr, re.M))
        if result.returncode == 0:
            failures.append("the fixture tree passed")
        if named != expected:
            failures.append(f"missed {sorted(expected - named)}, wrongly named {sorted(named - expected)}\n"
                            + result.stderr)

    result = run(ROOT)
    if result.returncode != 0:
        failures.append("the tree itself fails:\n" + result.stderr)

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
