"""`talvex --help`, the README and the man page tell the same story: the same options, the same
keys on each screen (main screen, buffer analysis viewer, network map) and the line speeds the
program accepts. Every option they name is one the program takes. The man page names each page
it refers to once, and the samples' notes do not say that a run of FENDs loses a frame."""

import os
import re
import shlex
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxlib import check, run_test, talvex_binary  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCREENS = ("main", "viewer", "map")
# The Italian names --help gives the keys that the README and the man page name in English.
KEY_ALIASES = {"freccia su": "up", "freccia giu'": "down"}
# A value for each option that takes one, to try the option on the real program.
OPTION_VALUES = {"-s": "1200", "-p": "/tmp/", "-d": "x.kiss", "-k": "0", "-w": "x.pcap", "-r": "9600",
                 "-m": "x.prom", "-f": "json"}


def read(name):
    with open(os.path.join(SOURCE, name)) as f:
        return f.read()


def key_names(text, separator):
    """The keys of one entry ("? o F5", "Home, End", "`0`…`9`", "Freccia su"), in one spelling."""
    names = set()
    for name in re.split(r"\s+%s\s+|,\s*" % separator, text.replace("`", "")):
        name = re.sub(r"\s*(\.\.|…)\s*", "..", name.strip().lower())
        names.add(KEY_ALIASES.get(name, name))
    return names


def empty_story():
    return {"options": set(), "keys": {screen: set() for screen in SCREENS}}


# --------------------------------------------------------------------------
# --help: sections that end in ":" at column 1, entries indented by two with the
# key or option in the first column.

HELP_SECTIONS = (("Opzioni", "options"), ("Tasti dello schermo principale", "main"),
                 ("Tasti dell'analisi buffer", "viewer"), ("Tasti della vista grafica", "map"))


def help_story(text):
    story = empty_story()
    section = None
    for line in text.splitlines():
        if line and not line.startswith(" "):
            section = next((name for heading, name in HELP_SECTIONS if line.startswith(heading)), None)
            continue
        entry = re.match(r"^  (\S.*?)(\s{2,}|$)", line)
        if entry is None or section is None:
            continue
        if section == "options":
            story["options"].add(entry.group(1).split()[0])
        else:
            story["keys"][section] |= key_names(entry.group(1), "o")
    return story


# --------------------------------------------------------------------------
# README: the options table of "Pointing it at your TNC"; under "## Keys" the
# first table is the main screen's, the others belong to the screen that the
# paragraph before them names.

def table_first_cells(lines):
    return [row.split("|")[1].strip() for row in lines if row.startswith("|") and not row.startswith("|---")][1:]


def readme_tables(section_lines):
    """(paragraph before the table, rows of the table) for each table of a section."""
    tables, paragraph, rows = [], "", []
    for line in section_lines + [""]:
        if line.startswith("|"):
            rows.append(line)
            continue
        if rows:
            tables.append((paragraph, rows))
            rows, paragraph = [], ""
        paragraph = (paragraph + " " + line) if line.strip() else paragraph
    return tables


def readme_sections(text):
    sections, name = {}, None
    for line in text.splitlines():
        if line.startswith("## "):
            name = line[3:].strip()
            sections[name] = []
        elif name is not None:
            sections[name].append(line)
    return sections


def readme_story(text):
    story = empty_story()
    sections = readme_sections(text)
    for paragraph, rows in readme_tables(sections["Pointing it at your TNC"]):
        story["options"] |= {cell.strip("`").split()[0] for cell in table_first_cells(rows)}
    for paragraph, rows in readme_tables(sections["Keys"]):
        screen = "viewer" if "analysis viewer" in paragraph else "map" if "network map" in paragraph else "main"
        for cell in table_first_cells(rows):
            story["keys"][screen] |= key_names(cell, "or")
    return story


# --------------------------------------------------------------------------
# The man page: the tag line after each .TP of OPTIONS and KEYS; the .SS
# subsections of KEYS are the viewer's and the map's.

def roff_words(line):
    """The text of a font macro line (.B, .BR, .BI): its arguments run together."""
    return "".join(shlex.split(line.split(None, 1)[1])) if " " in line else ""


def man_story(text):
    story = empty_story()
    lines = text.replace("\\-", "-").splitlines()
    section, screen = None, None
    for index, line in enumerate(lines):
        if line.startswith(".SH "):
            section, screen = line[4:].strip('"'), "main"
        elif line.startswith(".SS ") and section == "KEYS":
            title = line[4:]
            screen = "viewer" if "analysis viewer" in title else "map" if "network map" in title else None
        elif line == ".TP" and index + 1 < len(lines) and section in ("OPTIONS", "KEYS"):
            tag = roff_words(lines[index + 1])
            if section == "OPTIONS":
                story["options"].add(tag.split()[0] if " " in tag else re.sub(r"^(-[a-z]|--[a-z]+).*", r"\1", tag))
            elif section == "KEYS" and screen is not None:
                story["keys"][screen] |= key_names(tag, "or")
    return story


# --------------------------------------------------------------------------

def accepted_speeds():
    header = read(os.path.join("src", "control", "command_line.h"))
    listed = re.search(r"ACCEPTED_SPEEDS\[\]\s*=\s*\{([^}]*)\}", header)
    return [int(value) for value in re.findall(r"\d+", listed.group(1))]


def speeds_named(text):
    """The speeds of the sentence that lists them: from 300, 600 to the end of the sentence."""
    listed = re.search(r"300, 600[^.;]*", text.replace("\\-", "-"))
    return [int(value) for value in re.findall(r"\d+", listed.group(0))] if listed else []


def compare(stories):
    reference_name, reference = stories[0]
    for name, story in stories[1:]:
        check(story["options"] == reference["options"], "%s names the options %s, %s names %s"
              % (name, sorted(story["options"]), reference_name, sorted(reference["options"])))
        for screen in SCREENS:
            mine, theirs = story["keys"][screen], reference["keys"][screen]
            check(mine == theirs, "%s names the %s keys %s, %s names %s"
                  % (name, screen, sorted(mine), reference_name, sorted(theirs)))


def body(workdir):
    binary = talvex_binary()
    done = subprocess.run([binary, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    check(done.returncode == 0, "--help: status %d" % done.returncode)
    usage = done.stdout.decode()
    readme, man = read("README.md"), read(os.path.join("man", "talvex.1"))
    stories = [("--help", help_story(usage)), ("README.md", readme_story(readme)), ("man page", man_story(man))]
    for name, story in stories:
        for screen in SCREENS:
            check(story["keys"][screen], "%s names no key of the %s screen" % (name, screen))
    compare(stories)

    for option in sorted(stories[0][1]["options"]):
        argv = [binary, option] + ([OPTION_VALUES[option]] if option in OPTION_VALUES else [])
        tried = subprocess.run(argv + ["--version"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=10)
        check(tried.returncode == 0, "%s: documented, but the program refuses it: %s"
              % (" ".join(argv[1:]), tried.stderr.decode(errors="replace").strip()))

    speeds = accepted_speeds()
    for name, text in (("--help", usage), ("README.md", readme), ("man page", man)):
        check(speeds_named(text) == speeds, "%s lists the speeds %s, the program accepts %s"
              % (name, speeds_named(text), speeds))

    see_also = man.split(".SH SEE ALSO", 1)[1]
    pages = re.findall(r"^\.BR (\S+) \((\d)\)", see_also, re.M)
    check(len(pages) == len(set(pages)), "the man page's SEE ALSO names a page twice: %s" % pages)

    # A run of FENDs is one delimiter: no count of them loses the frame after.
    samples = read(os.path.join("samples", "README.md"))
    for sentence in re.split(r"(?<=\.)\s", samples):
        check(not re.search(r"\b(would be|is|are|gets) lost\b", sentence),
              "samples/README.md says a frame is lost: %r" % " ".join(sentence.split()))


run_test("--help, the README and the man page name the same options, keys and speeds", body)
