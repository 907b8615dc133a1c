"""`talvex --help` and `talvex --version` in a terminal: the usage (every
option, the keys, the files, in Italian) and the version, status 0, nothing
set up (no log.pkt). Every option of the program is explained in --help and
named in the README and in the man page."""

import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxlib import Session, check, run_test, talvex_binary  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
OPTIONS = ("-h", "-n", "-s", "-p", "-d", "-w", "-r", "-m", "-v", "--help", "--version")
KEYS = ("0..9", "? o F5", "c ", "d ", "s ", "e ")


def run_in_terminal(workdir, name, argv, height=90):
    session = Session(workdir, name, height=height)
    session.start(argv, cwd=workdir)
    status = session.wait_exit()
    screen = session.capture()
    session.close()
    return status, screen


def options_in(text):
    """The options a text names: -x and --word tokens."""
    return set(re.findall(r"(?<![\w-])(--[a-z]+|-[a-z])(?![\w-])", text))


def check_help(workdir):
    status, screen = run_in_terminal(workdir, "help", [talvex_binary(), "--help"])
    text = "\n".join(screen.rstrip_lines())
    check(status == 0, "--help: exit status %s" % status, screen)
    check(text.lstrip().startswith("Uso: talvex [-h] [-n] [-s VELOCITA] [-p PERCORSO] [-d DISPOSITIVO] [-w FILE]"),
          "--help does not begin with the usage line", screen)
    for option in OPTIONS:
        check(re.search(r"^\s+%s\b" % re.escape(option), text, re.M), "--help does not explain %s" % option, screen)
    for key in KEYS:
        check(re.search(r"^\s+%s" % re.escape(key), text, re.M), "--help does not name the key %r" % key, screen)
    check("log.pkt" in text and "File:" in text, "--help does not name the files", screen)
    check(not os.path.exists(os.path.join(workdir, "log.pkt")), "--help set something up: log.pkt exists")


def check_version(workdir):
    status, screen = run_in_terminal(workdir, "version", [talvex_binary(), "--version"], height=25)
    check(status == 0, "--version: exit status %s" % status, screen)
    shown = [line for line in screen.rstrip_lines() if line]
    check(len(shown) == 1 and re.fullmatch(r"talvex \d+\.\d+(\.\d+)?", shown[0]),
          "--version shows %r" % shown, screen)


def check_documents():
    for name in ("README.md", os.path.join("man", "talvex.1")):
        with open(os.path.join(SOURCE, name)) as f:
            text = f.read().replace("\\-", "-")  # the man page writes a dash as \-
        named = options_in(text)
        missing = set(OPTIONS) - named
        check(not missing, "%s does not name %s" % (name, ", ".join(sorted(missing))))


def body(workdir):
    check_help(workdir)
    check_version(workdir)
    check_documents()


run_test("--help and --version: the usage and the version, status 0; README and man page name every option",
         body)
