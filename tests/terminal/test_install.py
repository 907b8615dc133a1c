"""`make install` copies what `make` built and builds nothing: run with sudo, a configure or a
build left files of root's in the build folder, and the user's next `make` could not write them.
Without a build it stops, says to run `make` first, and creates nothing."""

import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxlib import Skip, check, run_test, talvex_binary  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# What a build folder holds that a configure or a build would write again.
BUILD_FILES = ("CMakeCache.txt", "build.ninja", "talvex")


def make_install(build, prefix):
    return subprocess.run(["make", "--no-print-directory", "-C", SOURCE, "install", "BUILD=" + build,
                           "PREFIX=" + prefix], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def without_a_build(workdir):
    """Regression: an install with nothing built configured and built the whole program."""
    build, prefix = os.path.join(workdir, "unbuilt"), os.path.join(workdir, "prefix-unbuilt")
    os.mkdir(build)
    done = make_install(build, prefix)
    said = done.stderr.decode(errors="replace")
    check(done.returncode != 0, "make install without a build: status 0")
    check("make first" in said, "make install without a build does not say to run make first: %r" % said)
    check(os.listdir(build) == [], "make install without a build wrote into the build folder: %s"
          % sorted(os.listdir(build)))
    check(not os.path.exists(prefix), "make install without a build installed something")


def after_a_build(workdir, binary):
    build = os.path.dirname(binary)
    if not all(os.path.exists(os.path.join(build, name)) for name in BUILD_FILES + ("cmake_install.cmake",)):
        raise Skip("the binary under test is not in a build folder of the Makefile's kind: %s" % build)
    prefix = os.path.join(workdir, "prefix")
    before = {name: os.stat(os.path.join(build, name)).st_mtime_ns for name in BUILD_FILES}
    done = make_install(build, prefix)
    said = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
    check(done.returncode == 0, "make install after a build: status %d: %s" % (done.returncode, said))
    for command in ("cmake -S", "cmake --build", "install-deps"):
        check(command not in said, "make install ran %r:\n%s" % (command, said))
    after = {name: os.stat(os.path.join(build, name)).st_mtime_ns for name in BUILD_FILES}
    check(before == after, "make install rewrote files of the build folder: %s"
          % sorted(name for name in BUILD_FILES if before[name] != after[name]))
    installed = os.path.join(prefix, "bin", "talvex")
    check(os.access(installed, os.X_OK) and same_bytes(installed, binary),
          "make install did not copy the built talvex to %s" % installed)
    page = os.path.join(prefix, "share", "man", "man1", "talvex.1")
    check(os.path.exists(page) and same_bytes(page, os.path.join(build, "man", "talvex.1")),
          "make install did not copy the built manual page (with its version and date) to %s" % page)
    manifest = os.path.join(build, "install_manifest.txt")
    if os.path.exists(manifest):
        check(os.stat(manifest).st_uid == os.stat(build).st_uid,
              "make install left %s to another owner than the build folder's" % manifest)


def body(workdir):
    if shutil.which("make") is None or shutil.which("cmake") is None:
        raise Skip("make or cmake is not installed")
    binary = talvex_binary()
    without_a_build(workdir)
    after_a_build(workdir, binary)


run_test("make install copies what make built, builds nothing, and says so when nothing was built", body)
