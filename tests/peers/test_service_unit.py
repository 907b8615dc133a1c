"""contrib/talvex.service, alone and with its pty drop-in contrib/talvex-pty.conf, as systemd
reads them: `systemd-analyze verify` finds nothing to say, the command line is one the program
takes, and each configuration can reach the device it names. A serial TNC needs the dialout
group; a software TNC's pty (/tmp/kisstnc) lies in the machine's own /tmp and is readable by
Dire Wolf's user alone, so that configuration must have no private /tmp (a dynamic user brings
one) and must run as that user. A unit that speaks of a pty must point to the drop-in. The
options come from /etc/default/talvex when it exists: the Debian package's file is checked as the
unit reads it, in place of the unit's own Environment= line."""

import json
import os
import shlex
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "terminal"))
from tmuxlib import Skip, check, run_test, talvex_binary  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
UNIT = os.path.join(SOURCE, "contrib", "talvex.service")
PTY_DROP_IN = os.path.join(SOURCE, "contrib", "talvex-pty.conf")
PACKAGE_DEFAULTS = os.path.join(SOURCE, "debian", "talvex.default")
SITE_OPTIONS = "/etc/default/talvex"
INSTALLED_BINARY = "/usr/local/bin/talvex"
# Debian's own unit for Dire Wolf: the user its pty belongs to.
DIREWOLF_UNIT = "/lib/systemd/system/direwolf.service"
DIREWOLF_DEFAULT_USER = "direwolf"


def analyze(*args):
    return subprocess.run(["systemd-analyze"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)


def require_systemd_analyze(workdir):
    if shutil.which("systemd-analyze") is None:
        raise Skip("systemd-analyze is not installed (Debian's package systemd)")
    probe = os.path.join(workdir, "probe.service")
    with open(probe, "w") as f:
        f.write("[Service]\nExecStart=/bin/true\n")
    done = analyze("verify", "--man=no", probe)
    if done.returncode != 0 or done.stderr:
        raise Skip("systemd-analyze verify cannot run here: %s" % done.stderr.decode(errors="replace").strip())


def settings(paths):
    """The [Service] and [Unit] settings of a unit and its drop-ins, read in order: the last value
    wins, and an empty ExecStart= clears the ones before, as systemd reads them. The variables of
    every Environment= line are gathered in values["Environment"], a later one winning."""
    values = {"Environment": {}}
    for path in paths:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if not line or line[0] in "#;[" or "=" not in line:
                    continue
                key, value = (part.strip() for part in line.split("=", 1))
                if key == "Environment":
                    values[key].update(assignment.split("=", 1) for assignment in shlex.split(value))
                else:
                    values[key] = value
    return values


def lay_out(workdir, name, drop_ins, binary):
    """The unit (and its drop-ins, in talvex.service.d/) in a folder of its own, the program's path
    in ExecStart= made the built one so that verify finds it."""
    folder = os.path.join(workdir, name)
    os.makedirs(os.path.join(folder, "talvex.service.d"))
    laid = [os.path.join(folder, "talvex.service")]
    laid += [os.path.join(folder, "talvex.service.d", os.path.basename(path)) for path in drop_ins]
    for source, target in zip([UNIT] + list(drop_ins), laid):
        with open(source) as f:
            text = f.read()
        with open(target, "w") as f:
            f.write(text.replace(INSTALLED_BINARY, binary))
    return laid


def command_line(values, environment_file):
    """ExecStart= as systemd runs it: the variables of Environment=, then those of the
    EnvironmentFile= (the file given here for it, when the site has one), which win; an unquoted
    $NAME becomes the words of its value."""
    variables = dict(values["Environment"])
    if environment_file is not None:
        with open(environment_file) as f:
            for line in shlex.split(f.read(), comments=True):
                name, value = line.split("=", 1)
                variables[name] = value
    words = []
    for word in shlex.split(values["ExecStart"]):
        if word.startswith("$"):
            check(word[1:] in variables, "ExecStart= names $%s, which nothing sets" % word[1:])
            words += variables[word[1:]].split()
        else:
            words.append(word)
    return words


def exposure(unit_path):
    done = analyze("security", "--offline=yes", "--man=no", "--json=short", unit_path)
    check(done.returncode == 0, "systemd-analyze security: %s" % done.stderr.decode(errors="replace"))
    return {entry["name"]: entry for entry in json.loads(done.stdout)}


def direwolf_user():
    if not os.path.exists(DIREWOLF_UNIT):
        return DIREWOLF_DEFAULT_USER
    return settings([DIREWOLF_UNIT]).get("User", "root")


def check_configuration(workdir, name, drop_ins, binary, environment_file=None):
    laid = lay_out(workdir, name, drop_ins, binary)
    done = analyze("verify", "--man=no", laid[0])
    said = (done.stdout + done.stderr).decode(errors="replace").strip()
    check(done.returncode == 0 and not said, "%s: systemd-analyze verify says: %s" % (name, said))

    values = settings(laid)
    check(values.get("EnvironmentFile") == "-" + SITE_OPTIONS,
          "%s: the unit does not read the site's options in %s (if it exists): EnvironmentFile=%s"
          % (name, SITE_OPTIONS, values.get("EnvironmentFile")))
    command = command_line(values, environment_file)
    check(command[0] == binary, "%s: ExecStart= runs %s, not talvex" % (name, command[0]))
    tried = subprocess.run(command + ["--version"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=10)
    check(tried.returncode == 0, "%s: talvex refuses the unit's command line %s: %s"
          % (name, command[1:], tried.stderr.decode(errors="replace").strip()))
    device = command[command.index("-d") + 1] if "-d" in command else "/dev/ttyS0"

    seen = exposure(laid[0])
    if device.startswith("/tmp/"):
        check(not seen["PrivateTmp="]["set"], "%s: %s is in the machine's /tmp, but the unit has a /tmp of its "
              "own (%s)" % (name, device, seen["PrivateTmp="]["description"]))
        user = direwolf_user()
        check(values.get("DynamicUser", "no") == "no" and values.get("User") == user,
              "%s: the pty %s is %s's alone, but the unit runs as %s" % (
                  name, device, user, "a dynamic user" if values.get("DynamicUser") == "yes" else values.get("User")))
    elif device.startswith("/dev/"):
        check("dialout" in values.get("SupplementaryGroups", "").split() or values.get("Group") == "dialout",
              "%s: the serial TNC %s needs the dialout group" % (name, device))
    return device


def body(workdir):
    require_systemd_analyze(workdir)
    binary = talvex_binary()
    with open(UNIT) as f:
        unit_text = f.read()
    if "pty" in unit_text:
        check(os.path.basename(PTY_DROP_IN) in unit_text and os.path.exists(PTY_DROP_IN),
              "talvex.service speaks of a pty but points to no drop-in that makes it readable")
    check_configuration(workdir, "serial", [], binary)
    check_configuration(workdir, "package", [], binary, PACKAGE_DEFAULTS)
    device = check_configuration(workdir, "pty", [PTY_DROP_IN], binary)
    check(device.startswith("/tmp/"), "the pty drop-in reads %s, not a software TNC's pty" % device)


run_test("The systemd unit, alone and with its pty drop-in: verified clean, its device in reach", body)
