"""contrib/talvex-alerts.yml as Prometheus loads it: `promtool check rules` finds nothing to say, and
`promtool test rules` (Debian's prometheus package) runs tests/peers/alerts/talvex-alerts-test.yml
against it, series that must fire each alert and series that must not."""

import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "terminal"))
from tmuxlib import Skip, check, run_test  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(HERE, "..", "..")
RULES = os.path.abspath(os.path.join(SOURCE, "contrib", "talvex-alerts.yml"))
TESTS = os.path.join(HERE, "alerts", "talvex-alerts-test.yml")


def promtool(*args):
    done = subprocess.run(["promtool"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return done.returncode, done.stdout.decode(errors="replace")


def body(workdir):
    if shutil.which("promtool") is None:
        raise Skip("promtool is not installed (Debian's package prometheus)")
    status, said = promtool("check", "rules", RULES)
    check(status == 0 and "SUCCESS: 4 rules found" in said, "promtool check rules: %s" % said)
    # The tests name the rules file: the shipped one, wherever the source is.
    with open(TESTS) as f:
        text = f.read()
    laid = os.path.join(workdir, "talvex-alerts-test.yml")
    with open(laid, "w") as f:
        f.write("rule_files:\n  - %s\n" % RULES + text)
    status, said = promtool("test", "rules", laid)
    check(status == 0, "promtool test rules:\n%s" % said)


run_test("The alerting rules load, and fire on the series they are for and on no others", body)
