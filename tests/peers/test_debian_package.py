"""The Debian package, as a Debian 12 user gets it. Built from a clean copy of the tree
(scripts/build-deb, dpkg-buildpackage -b -us -uc), it is lintian-clean (no error, no warning) as
a package and as a .changes; it holds what an operator needs (program, manual page, README,
DEP-5 copyright, the unit reading /etc/default/talvex, the pty drop-in, logrotate, the alerting
rules, the demo), with the two files under /etc as conffiles; its version, `talvex --version`
and the manual page's version and date are debian/changelog's.

Then, in a fresh minimal Debian 12 root made by mmdebstrap from Debian's packages, apt installs
the .deb pulling its runtime dependencies alone; the unit is not enabled; the installed program
reads the installed demo (the package's own autopkgtest, debian/tests/demo, run there); a
removal keeps the site's /etc/default/talvex; a purge (with the dependencies apt pulled) leaves
no file that was not there before, the service's folder under /var/lib included. In a second
fresh root, `autopkgtest DEB SOURCE -- null` runs the package's own test and it passes.

Skips, saying why, where the package cannot be built (no debhelper) or the root cannot be made
(not root, no mmdebstrap, no network to Debian's mirror). Exit status: 0 pass, 1 fail, 77 skip."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "terminal"))
from tmuxlib import Skip, check, run_test  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SUITE = "bookworm"  # Debian 12
DEMO = "/usr/share/talvex/demo.kiss"
SITE_OPTIONS = "/etc/default/talvex"
# What the package must hold, and how each is known to be the right file.
CONTENTS = {
    "usr/bin/talvex": None,
    "usr/share/man/man1/talvex.1.gz": None,
    "usr/share/doc/talvex/README.md.gz": None,
    "usr/share/doc/talvex/copyright": "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
    "lib/systemd/system/talvex.service": "EnvironmentFile=-/etc/default/talvex",
    "etc/default/talvex": "TALVEX_OPTIONS=",
    "etc/logrotate.d/talvex": "/var/lib/talvex/log.pkt",
    "usr/share/talvex/talvex-pty.conf": "User=",
    "usr/share/talvex/talvex-alerts.yml": "groups:",
    "usr/share/talvex/demo.kiss": None,
}
CONFFILES = {"/etc/default/talvex", "/etc/logrotate.d/talvex"}
# Left out of the before/after comparison: apt's and dpkg's own state and caches, the logs, and
# what the kernel and the hooks mount.
UNCOMPARED = ("./proc", "./sys", "./dev", "./run", "./tmp", "./var/cache", "./var/lib/apt", "./var/log",
              "./var/lib/dpkg")


def run(command, timeout, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, **kwargs)


def text(done):
    return done.stdout.decode(errors="replace")


def changelog(field):
    done = run(["dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian", "changelog"), "-S", field], 30)
    check(done.returncode == 0, "dpkg-parsechangelog: %s" % text(done))
    return text(done).strip()


def build_package(workdir):
    for tool, package in (("dpkg-buildpackage", "dpkg-dev"), ("dh", "debhelper")):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed (Debian's %s: scripts/install-deps --package)" % (tool, package))
    out = os.path.join(workdir, "deb")
    started = time.monotonic()
    done = run([os.path.join(SOURCE, "scripts", "build-deb"), out], 1200,
               env=dict(os.environ, JOBS=os.environ.get("JOBS", "4")))
    check(done.returncode == 0, "the package's build failed:\n%s" % text(done)[-4000:])
    print("package built in %.0f s" % (time.monotonic() - started))
    debs = glob.glob(os.path.join(out, "talvex_*.deb"))
    changes = glob.glob(os.path.join(out, "talvex_*.changes"))
    check(len(debs) == 1 and len(changes) == 1, "the build left %s" % sorted(os.listdir(out)))
    return debs[0], changes[0]


def check_lintian(deb, changes):
    if shutil.which("lintian") is None:
        raise Skip("lintian is not installed (Debian's lintian: scripts/install-deps --package)")
    for path in (deb, changes):
        done = run(["lintian", "--fail-on", "error,warning", path], 600)
        said = [line for line in text(done).splitlines() if re.match(r"[EW]: ", line)]
        check(done.returncode == 0 and not said, "lintian %s:\n%s" % (os.path.basename(path), text(done)))


def field(deb, name):
    return text(run(["dpkg-deb", "-f", deb, name], 30)).strip()


def check_contents(workdir, deb):
    tree = os.path.join(workdir, "contents")
    check(run(["dpkg-deb", "-x", deb, tree], 60).returncode == 0, "dpkg-deb -x failed")
    for path, mark in CONTENTS.items():
        full = os.path.join(tree, path)
        check(os.path.isfile(full), "the package lacks /%s" % path)
        if mark is not None:
            with open(full, errors="replace") as f:
                check(mark in f.read(), "/%s is not the file it should be: no %r in it" % (path, mark))
    with open(os.path.join(tree, "lib/systemd/system/talvex.service")) as f:
        check("ExecStart=/usr/bin/talvex " in f.read(), "the packaged unit does not run /usr/bin/talvex")
    control = os.path.join(workdir, "control")
    run(["dpkg-deb", "-e", deb, control], 30)
    with open(os.path.join(control, "conffiles")) as f:
        check(set(f.read().split()) == CONFFILES, "conffiles are not %s" % sorted(CONFFILES))
    # The map's window loads SDL2 itself: no shlibs can name it.
    check("libsdl2-2.0-0" in field(deb, "Recommends") + field(deb, "Depends"), "the package does not name SDL2")
    return tree


def check_one_version(tree, deb):
    """The package's version, the program's and the manual page's, and its date, are the changelog's."""
    version = changelog("Version")
    check(field(deb, "Version") == version, "the package is %s, the changelog %s" % (field(deb, "Version"), version))
    shown = text(run([os.path.join(tree, "usr/bin/talvex"), "--version"], 30)).strip()
    check(shown == "talvex " + version, "talvex --version shows %r, the changelog says %s" % (shown, version))
    with gzip.open(os.path.join(tree, "usr/share/man/man1/talvex.1.gz"), "rt") as f:
        heading = f.readline().strip()
    date = time.strptime(changelog("Date")[5:16], "%d %b %Y")
    wanted = '.TH TALVEX 1 "%s" "talvex %s"' % (time.strftime("%B %Y", date), version)
    check(heading.startswith(wanted), "the manual page's heading is %r, not %r..." % (heading, wanted))


# --------------------------------------------------------------------------
# The fresh root. Everything in it is done by one hook, once mmdebstrap has made the root; the
# hook writes what it saw into the work folder, read here afterwards.

IN_ROOT = r"""
set -eu
root=$1 out=%(out)s
touch "$out/root-made"
in_root() { chroot "$root" "$@"; }
snapshot() {
  (cd "$root" && find . %(pruned)s -prune -o -print | LC_ALL=C sort) > "$out/$1"
}
cp %(deb)s %(autopkgtest)s "$root/tmp/"
snapshot before
export DEBIAN_FRONTEND=noninteractive
in_root apt-get install -y --no-install-recommends /tmp/%(deb_name)s > "$out/install.log" 2>&1
in_root dpkg-query -W -f='${Package}\n' | LC_ALL=C sort > "$out/installed"
# An enabled unit is a link in the root's multi-user.target.wants (to a path inside the root).
if [ -L "$root/etc/systemd/system/multi-user.target.wants/talvex.service" ]; then echo enabled > "$out/enabled"; fi
in_root talvex --version > "$out/version" 2>&1
in_root sh -c 'mkdir /tmp/run && cd /tmp/run && talvex -n -d %(demo)s -p /tmp/run/' > "$out/lines" 2> "$out/said" || echo $? > "$out/status"
in_root env AUTOPKGTEST_TMP=/tmp/autopkgtest sh -c 'mkdir /tmp/autopkgtest && sh /tmp/demo' > "$out/autopkgtest" 2>&1 \
  || echo failed >> "$out/autopkgtest"
# What the service leaves when it has run: systemd's folder for its dynamic user; and the site's
# own options.
mkdir -p "$root/var/lib/private/talvex" && ln -s private/talvex "$root/var/lib/talvex"
echo 'TALVEX_OPTIONS="-n -d 127.0.0.1:8001 -p /var/lib/talvex/"' > "$root%(site)s"
touch "$root/var/lib/talvex/log.pkt" "$root/var/lib/talvex/log.pkt.1"
in_root apt-get remove -y talvex > "$out/remove.log" 2>&1
cp "$root%(site)s" "$out/site-after-remove" 2>/dev/null || true
in_root apt-get purge -y --autoremove talvex > "$out/purge.log" 2>&1
grep '^Setting up' "$out/install.log" | cut -d' ' -f3 > "$out/pulled"
in_root dpkg-query -W -f='${Package}\n' | LC_ALL=C sort > "$out/installed-after"
snapshot after
"""


def make_root_and_install(workdir, deb):
    if os.geteuid() != 0:
        raise Skip("making a Debian root and installing in it needs root")
    if shutil.which("mmdebstrap") is None:
        raise Skip("mmdebstrap is not installed (Debian's mmdebstrap: scripts/install-deps --package)")
    out = os.path.join(workdir, "root")
    os.mkdir(out)
    pruned = " -o ".join("-path %s" % path for path in UNCOMPARED)
    hook = os.path.join(workdir, "in-root.sh")
    with open(hook, "w") as f:
        f.write(IN_ROOT % {"out": out, "pruned": "\\( %s \\)" % pruned, "deb": deb, "deb_name": os.path.basename(deb),
                           "autopkgtest": os.path.join(SOURCE, "debian", "tests", "demo"), "demo": DEMO,
                           "site": SITE_OPTIONS})
    started = time.monotonic()
    done = run(["mmdebstrap", "--mode=root", "--variant=apt", "--format=null", "--quiet",
                '--customize-hook=sh %s "$1"' % hook, SUITE, "/dev/null"], 1800,
               env=dict(os.environ, TMPDIR=workdir))
    if not os.path.exists(os.path.join(out, "root-made")):
        raise Skip("mmdebstrap could not make a Debian 12 root here (no network to Debian's mirror?):\n%s"
                   % text(done)[-2000:])
    print("root made, package installed, run, removed and purged in %.0f s" % (time.monotonic() - started))
    print("apt installed: %s" % " ".join((read(out, "pulled") or "").split()))
    check(done.returncode == 0, "in the Debian 12 root:\n%s\n%s" % (text(done)[-3000:], logs(out)))
    return out


AUTOPKGTEST = r"""
set -eu
root=$1 out=%(out)s
touch "$out/root-made"
mkdir "$root/tmp/source"
cp -a %(debian)s "$root/tmp/source/"
cp %(deb)s "$root/tmp/"
status=0
chroot "$root" autopkgtest /tmp/%(deb_name)s /tmp/source -- null > "$out/autopkgtest.log" 2>&1 || status=$?
echo $status > "$out/status"
"""


def run_autopkgtest(workdir, deb):
    """The package's own test as Debian's CI runs it, `autopkgtest DEB SOURCE -- null`, in a second
    fresh root: the testbed that installing the package may change."""
    out = os.path.join(workdir, "autopkgtest")
    os.mkdir(out)
    hook = os.path.join(workdir, "autopkgtest.sh")
    with open(hook, "w") as f:
        f.write(AUTOPKGTEST % {"out": out, "debian": os.path.join(SOURCE, "debian"), "deb": deb,
                               "deb_name": os.path.basename(deb)})
    started = time.monotonic()
    done = run(["mmdebstrap", "--mode=root", "--variant=apt", "--format=null", "--quiet", "--include=autopkgtest",
                '--customize-hook=sh %s "$1"' % hook, SUITE, "/dev/null"], 1800, env=dict(os.environ, TMPDIR=workdir))
    check(done.returncode == 0 and os.path.exists(os.path.join(out, "root-made")),
          "mmdebstrap with autopkgtest:\n%s" % text(done)[-3000:])
    print("autopkgtest -- null in a fresh root: %.0f s" % (time.monotonic() - started))
    said = read(out, "autopkgtest.log")
    check(read(out, "status").strip() == "0" and re.search(r"^demo +PASS$", said, re.M),
          "autopkgtest -- null: status %s\n%s" % (read(out, "status").strip(), said[-3000:]))


def read(out, name):
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return None
    with open(path, errors="replace") as f:
        return f.read()


def logs(out):
    return "\n".join("--- %s\n%s" % (name, (read(out, name) or "")[-2000:])
                     for name in ("install.log", "remove.log", "purge.log") if read(out, name) is not None)


def check_installed(out, version):
    installed = set(read(out, "installed").split())
    pulled = sorted(name for name in installed if name.endswith("-dev") or name in ("cmake", "g++", "debhelper"))
    check(not pulled, "apt pulled build dependencies into the root: %s" % pulled)
    check(read(out, "enabled") is None, "the unit was enabled at install")
    check(read(out, "version").strip() == "talvex " + version,
          "the installed talvex --version says %r" % read(out, "version"))
    status, said, lines = read(out, "status"), read(out, "said"), read(out, "lines")
    check(status is None and said == "" and len(lines.splitlines()) == 346,
          "talvex -n -d %s: status %s, %d lines, standard error %r" % (DEMO, status or 0, len(lines.splitlines()), said))
    check(read(out, "autopkgtest").rstrip().endswith("links in log.pkt"),
          "the package's autopkgtest in the root:\n%s" % read(out, "autopkgtest"))


def check_purged(out):
    check(read(out, "site-after-remove") is not None and "127.0.0.1:8001" in read(out, "site-after-remove"),
          "a removal did not keep the site's %s" % SITE_OPTIONS)
    check("talvex" not in read(out, "installed-after").split(), "talvex is still known to dpkg after the purge")
    before, after = read(out, "before").splitlines(), read(out, "after").splitlines()
    left = sorted(set(after) - set(before))
    check(not left, "the purge left %d files and folders: %s" % (len(left), left[:20]))


def body(workdir):
    deb, changes = build_package(workdir)
    tree = check_contents(workdir, deb)
    check_one_version(tree, deb)
    check_lintian(deb, changes)
    print("package: %d bytes, Depends: %s" % (os.path.getsize(deb), field(deb, "Depends")))
    out = make_root_and_install(workdir, deb)
    check_installed(out, changelog("Version"))
    check_purged(out)
    run_autopkgtest(workdir, deb)


run_test("The Debian package: built clean, lintian-clean, installed in a fresh Debian 12 root, run, purged", body)
