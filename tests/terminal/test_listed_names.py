"""The tests' listed names read as behaviours: a table-driven case prints as its title, not as
its raw bytes (pointers included, different at every run), which made `make test`'s lines 400
columns wide and its names unstable. CTest takes the names from each test binary's list."""

import glob
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxlib import Skip, check, run_test  # noqa: E402

RAW_BYTES = re.compile(r"GetParam\(\) = \d+-byte object <")
# Test folders whose table-driven cases still print as raw bytes: their files are being
# rewritten. A folder leaves this list once its cases print as their titles; one that already
# does fails the test, so the list cannot outlive the fault.
NOT_YET_NAMED = ()


def raw_names(binary):
    done = subprocess.run([binary, "--gtest_list_tests"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)
    check(done.returncode == 0, "%s --gtest_list_tests: %s" % (binary, done.stderr.decode(errors="replace")))
    return [line.strip()[:100] for line in done.stdout.decode(errors="replace").splitlines() if RAW_BYTES.search(line)]


def body(workdir):
    build = os.environ.get("TALVEX_BINARY_DIR")
    binaries = sorted(glob.glob(os.path.join(build or "", "tests", "*_tests")))
    if not binaries:
        raise Skip("no test binaries in TALVEX_BINARY_DIR/tests")
    for binary in binaries:
        folder = os.path.basename(binary)[:-len("_tests")]
        raw = raw_names(binary)
        if folder in NOT_YET_NAMED:
            check(raw, "the %s tests print their cases as titles now: take %s off NOT_YET_NAMED" % (folder, folder))
            print("still listed by their raw bytes: %d cases of the %s tests" % (len(raw), folder))
        else:
            check(not raw, "%d cases of the %s tests are listed by their raw bytes, e.g. %s"
                  % (len(raw), folder, raw[:3]))


run_test("Table-driven tests are listed by their titles, not their raw bytes", body)
