#!/usr/bin/env python3
"""Checks what README and docs/ promise a reader.

  docs_test.py images SOURCE    every picture and local link that README.md or a
                                docs/ page names exists in the tree;
  docs_test.py commands SOURCE BUILD
                                every command in README's ```sh and ```bat
                                blocks is one this test knows how to check
                                (COMMANDS below), and passes that check.

How a command is checked, by its program (after "sudo" and VAR=value):
  run      our own programs: the line runs (kavo-reg against a private store,
           as an unprivileged user, so never the machine's; reg.exe's lines
           through kavo-reg, which takes the same verbs; tidewell from a
           staged installation, offscreen);
  repo     a script of this tree: it exists and is executable (each has its
           own test);
  deb PKG  a program of a Debian package: where it is installed here, the
           package that owns it must be PKG and each option the line uses
           must be in its help; elsewhere PKG must be in the apt lists when
           there are any;
  windows  Windows' own tools: cannot run here; named, not checked.
Besides, every script the text names (`scripts/...`) must be in the tree, every path of an installed file a line names (/usr/lib/kavo-tidewell/...)
must be in the staged installation, and the package file names must carry
the project's version.
"""

import functools
import glob
import os
import pathlib
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

# program: (how, detail). Keep one row per program README uses.
COMMANDS = {
    "kavo-reg": ("run", None),
    "kavo-upgrade": ("run", None),
    "jq": ("deb", ("jq", "--help")),
    "reg": ("run", None),
    "tidewell": ("run", None),
    "scripts/setup": ("repo", None),
    "scripts/demo": ("repo", None),
    "scripts/test": ("repo", None),
    "cmake": ("deb", ("cmake", "--help")),
    "apt": ("deb", ("apt", None)),
    "getcap": ("deb", ("libcap2-bin", None)),
    "setcap": ("deb", ("libcap2-bin", None)),
    "ufw": ("deb", ("ufw", "--help")),
    "nft": ("deb", ("nftables", "--help")),
    "ss": ("deb", ("iproute2", "--help")),
    "ip": ("deb", ("iproute2", None)),
    "tcpdump": ("deb", ("tcpdump", "--help")),
    "getent": ("deb", ("libc-bin", "--help")),
    "nc": ("deb", ("netcat-openbsd", "-h")),
    "minisign": ("deb", ("minisign", "-h")),
    "install": ("deb", ("coreutils", "--help")),
    "wget": ("deb", ("wget", "--help")),
    "lftp": ("deb", ("lftp", "--help")),
    "xargs": ("deb", ("findutils", None)),  # its options are rm's
    "rm": ("deb", ("coreutils", "--help")),
    "man": ("deb", ("man-db", None)),
    "net": ("windows", None),
}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def readmes(source):
    return [source / "README.md"]


# ---------------------------------------------------------------- images and links
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)|<img [^>]*src=\"([^\"]+)\"")


def check_images(source):
    pages = readmes(source) + sorted((source / "docs").rglob("*.md"))
    named = 0
    for page in pages:
        for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
            for match in LINK.finditer(line):
                target = (match.group(1) or match.group(2)).split("#")[0]
                if not target or re.match(r"[a-z]+:", target):
                    continue  # an anchor in the page, or a web address
                named += 1
                path = (page.parent / target).resolve()
                if not path.exists():
                    fail(f"{page.relative_to(source)}:{number} names {target}, which is not in the tree")
                elif source.resolve() not in path.parents:
                    fail(f"{page.relative_to(source)}:{number} names {target}, outside the tree")
    print(f"{named} pictures and links in {len(pages)} pages")
    if named == 0:
        fail("no picture or link found: the pattern no longer matches the pages")


# ---------------------------------------------------------------- commands
def command_lines(page):
    """(line number, language, text) of each command in ```sh and ```bat blocks."""
    out, language, start = [], None, 0
    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        fence = re.match(r"\s*```(\w*)", line)
        if fence:
            language = None if language is not None else fence.group(1) or ""
            continue
        if language in ("sh", "bat") and line.strip() and not line.lstrip().startswith(("#", "rem ")):
            out.append((number, language, line))
    return out


def words(language, line):
    if language == "bat":
        return line.split()
    return shlex.split(line, comments=True)


def program_of(tokens):
    """The program and its arguments, after sudo and VAR=value."""
    while tokens and (tokens[0] == "sudo" or re.match(r"[A-Za-z_][A-Za-z0-9_]*=", tokens[0])):
        tokens = tokens[1:]
    return (tokens[0], tokens[1:]) if tokens else (None, [])


@functools.lru_cache(maxsize=None)
def owner_package(path):
    real = os.path.realpath(path)
    for candidate in (real, re.sub(r"^/usr(?=/s?bin/)", "", real)):
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    return None


@functools.lru_cache(maxsize=None)
def in_apt_lists(package):
    return subprocess.run(["apt-cache", "show", package], capture_output=True).returncode == 0


def apt_lists_present():
    return bool(glob.glob("/var/lib/apt/lists/*_Packages*"))


def listed(option, text):
    return re.search(re.escape(option) + r"(?![A-Za-z-])", text) is not None


def missing_options(args, text):
    """The options of args that the help text does not list; "-ulpn" passes
    as itself ("-nH") or letter by letter ("-u", "-l", ...)."""
    for a in args:
        if a.startswith("--"):
            if not listed(a.split("=")[0], text):
                yield a
        elif re.fullmatch(r"-[A-Za-z]+", a):
            if not listed(a, text) and not all(listed("-" + c, text) for c in a[1:]):
                yield a


class Runner:
    """Runs our own programs' lines in private folders."""

    def __init__(self, build):
        self.build = build
        self.bin = pathlib.Path(os.environ.get("KAVO_BIN_DIR", build / "bin"))
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="kavo-docs-"))
        self.work.chmod(0o755)
        self.stage = self.work / "stage"
        self.home = self.work / "user"
        self.home.mkdir(mode=0o700)
        self.identity = []
        if os.geteuid() == 0:
            # Never the machine's store: kavo-reg run by root writes it.
            nobody = pwd.getpwnam("nobody")
            os.chown(self.home, nobody.pw_uid, nobody.pw_gid)
            self.identity = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]
        self.staged = False

    def env(self):
        env = dict(os.environ)
        env.update(XDG_CONFIG_HOME=str(self.home / "config"), XDG_RUNTIME_DIR=str(self.home),
                   TMPDIR=str(self.home), HOME=str(self.home), QT_QPA_PLATFORM="offscreen")
        return env

    def stage_install(self):
        if not self.staged:
            env = dict(os.environ, DESTDIR=str(self.stage))
            result = subprocess.run(["cmake", "--install", str(self.build), "--prefix", "/usr"],
                                    env=env, capture_output=True, text=True)
            if result.returncode != 0:
                fail("cmake --install into a staging folder failed:\n" + result.stdout + result.stderr)
            self.staged = True
        return self.stage

    def run(self, where, program, args):
        if program in ("kavo-reg", "reg"):
            result = subprocess.run(self.identity + [str(self.bin / "kavo-reg")] + args, env=self.env(),
                                    capture_output=True, text=True, timeout=30)
            # 0 done; 1 a missing value, or a change refused to a user (the
            # machine's hive); 2 would be arguments it does not take.
            if result.returncode not in (0, 1) or "usage" in result.stderr.lower():
                fail(f"{where}: kavo-reg {' '.join(args)} exits {result.returncode}: {result.stderr.strip()}")
            return
        if program == "kavo-upgrade":
            # Its search broadcasts: never run here. With --help after them
            # the arguments are read and the usage printed (exit 0), and
            # arguments it does not take still exit 2.
            result = subprocess.run(self.identity + [str(self.bin / "kavo-upgrade")] + args + ["--help"],
                                    env=self.env(), capture_output=True, text=True, timeout=30)
            if result.returncode != 0 or not result.stdout.startswith("Usage:"):
                fail(f"{where}: kavo-upgrade {' '.join(args)} is not understood ({result.returncode}): "
                     f"{result.stderr.strip()}")
            return
        # tidewell: the launcher of a staged installation, with what README passes
        launcher = self.stage_install() / "usr/bin/tidewell"
        if not launcher.exists():
            fail(f"{where}: the installation has no launcher usr/bin/tidewell")
            return
        command = self.identity + [str(launcher)] + args
        with subprocess.Popen(command, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as p:
            try:
                out, err = p.communicate(timeout=2)
                if args and p.returncode == 0:
                    return  # an option the launcher answers itself
                fail(f"{where}: tidewell {' '.join(args)} ended at once with {p.returncode}: {err.strip()}")
            except subprocess.TimeoutExpired:
                p.kill()  # the wizard came up and waits for its user
                p.communicate()


def check_commands(source, build):
    runner = Runner(build)
    lists = apt_lists_present()
    checked = 0
    try:
        for page in readmes(source):
            for number, language, line in command_lines(page):
                where = f"{page.name}:{number}"
                try:
                    tokens = words(language, line)
                except ValueError as error:
                    fail(f"{where}: cannot read the line ({error}): {line}")
                    continue
                # Each command of a pipeline is checked on its own.
                segments = [[]]
                for token in tokens:
                    if token == "|":
                        segments.append([])
                    else:
                        segments[-1].append(token)
                for segment in segments:
                    check_command(runner, lists, source, where, *program_of(segment))
                    checked += 1 if segment else 0
    finally:
        shutil.rmtree(runner.work, ignore_errors=True)
    finish_commands(source, build, checked)


def check_command(runner, lists, source, where, program, args):
    if program is None:
        return
    if program.startswith("/usr/"):
        # One of ours by its installed path (Beaconry broadcasts:
        # never run here): the path is checked below.
        args = [program] + args
        how = "installed"
    elif program not in COMMANDS:
        fail(f"{where}: {program} is not in this test's table of commands: add how it is checked")
        return
    else:
        how, detail = COMMANDS[program]
    for token in args:
        for path in re.findall(r"/usr/(?:lib|bin|share)/[\w./-]*kavo[\w./-]*", token):
            if not (runner.stage_install() / path.lstrip("/")).exists():
                fail(f"{where}: {path} is not in the installation")
    if how == "installed":
        pass
    elif how == "run":
        runner.run(where, program, [a for a in args if not a.startswith(("2>", ">"))])
    elif how == "repo":
        script = source / program
        if not (script.is_file() and os.access(script, os.X_OK)):
            fail(f"{where}: {program} is not an executable script of the tree")
    elif how == "deb":
        package, help_option = detail
        installed = shutil.which(program)
        if installed:
            owner = owner_package(installed)
            if owner and owner != package:
                fail(f"{where}: {program} comes from {owner} here, not {package}")
            if help_option:
                result = subprocess.run([installed, help_option], capture_output=True, text=True)
                text = result.stdout + result.stderr
                for option in missing_options(args, text):
                    fail(f"{where}: {program}'s help does not list {option}")
        elif lists:
            if not in_apt_lists(package):
                fail(f"{where}: {program}: no package {package} in the apt lists")
        else:
            print(f"{where}: {program} ({package}): not installed here, no apt lists: not checked")
    else:
        print(f"{where}: {program}: Windows' own tool, not checked here")


def finish_commands(source, build, checked):
    # Scripts named in the text (the set-up table): each is a script of the tree.
    for page in readmes(source):
        for script in sorted(set(re.findall(r"`(?:sudo )?(scripts/[\w.-]+)", page.read_text(encoding="utf-8")))):
            checked += 1
            if not (source / script).is_file():
                fail(f"{page.name} names {script}, which is not in the tree")
    print(f"{checked} commands checked")
    if checked == 0:
        fail("no command found in README's sh and bat blocks")

    # The package files README names carry the project's version.
    cache = (build / "CMakeCache.txt").read_text(encoding="utf-8")
    version = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", cache, re.M).group(1)
    for page in readmes(source):
        for name in re.findall(r"kavo-tidewell[_-]([0-9][\w.]*?)[_-](?:amd64\.deb|win64\.(?:exe|zip))",
                               page.read_text(encoding="utf-8")):
            if name != version:
                fail(f"{page.name} names a package of version {name}; the project is {version}")


def main():
    source = pathlib.Path(sys.argv[2])
    if sys.argv[1] == "images":
        check_images(source)
    else:
        check_commands(source, pathlib.Path(sys.argv[3]))
    if failures:
        print(f"{len(failures)} faults")
        sys.exit(1)


if __name__ == "__main__":
    main()
