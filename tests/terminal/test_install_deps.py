"""scripts/install-deps (what `make` and `make test` run) with stand-ins for apt-get, dpkg-query and
systemctl on PATH, so that the machine is not touched: Debian's scripts of prometheus and
prometheus-node-exporter enable their services and start them, which would leave Prometheus on
:9090 and node_exporter on :9100 running after `make test`. No service may start during the
install (a policy-rc.d refuses it), what the install enabled or started is disabled and stopped
again, what was enabled before stays so, and a policy-rc.d of the machine's own is left as it was.
Without root and without sudo, the script names the missing packages and how to install them."""

import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from tmuxlib import Skip, check, run_test  # noqa: E402

SOURCE = os.environ.get("TALVEX_SOURCE_DIR") or os.path.join(HERE, "..", "..")
SCRIPT = os.path.join(SOURCE, "scripts", "install-deps")
POLICY = "/usr/sbin/policy-rc.d"

# The stand-ins keep their state in $STATE: enabled and active units, one a line, and a record of calls.
STAND_INS = {
    "dpkg-query": 'case "$*" in *python3*) echo "install ok installed";; *) exit 1;; esac\n',
    "apt-get": """echo "apt-get $*" >> "$STATE/calls"
[ "$1" = install ] || [ "$3" = install ] || [ "$2" = install ] || exit 0
# What Debian's maintainer scripts do: enable, then start through invoke-rc.d's policy.
for unit in prometheus.service prometheus-node-exporter.service; do
  echo "$unit" >> "$STATE/enabled"
  if [ -x /usr/sbin/policy-rc.d ] && { /usr/sbin/policy-rc.d "${unit%.service}" start; [ $? -eq 101 ]; }; then
    echo "refused $unit" >> "$STATE/calls"
  else
    echo "$unit" >> "$STATE/active"
  fi
done
""",
    "systemctl": """echo "systemctl $*" >> "$STATE/calls"
case "$1" in
  list-unit-files) sed 's/$/ enabled enabled/' "$STATE/enabled";;
  list-units) sed 's/$/ loaded active running x/' "$STATE/active";;
  disable) unit="${@: -1}"; grep -vx "$unit" "$STATE/enabled" > "$STATE/e" || true; mv "$STATE/e" "$STATE/enabled";;
  stop) unit="${@: -1}"; grep -vx "$unit" "$STATE/active" > "$STATE/a" || true; mv "$STATE/a" "$STATE/active";;
esac
""",
}


def lay_out(workdir):
    bin_dir, state = os.path.join(workdir, "bin"), os.path.join(workdir, "state")
    os.mkdir(bin_dir)
    os.mkdir(state)
    for name, text in STAND_INS.items():
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + text)
        os.chmod(path, 0o755)
    with open(os.path.join(state, "enabled"), "w") as f:
        f.write("ssh.service\n")
    with open(os.path.join(state, "active"), "w") as f:
        f.write("ssh.service\n")
    open(os.path.join(state, "calls"), "w").close()
    for folder in (workdir, bin_dir, state):
        os.chmod(folder, 0o777)
    return bin_dir, state


def read(path):
    with open(path) as f:
        return f.read()


def policy_state():
    try:
        return read(POLICY)
    except FileNotFoundError:
        return None


def as_root(workdir):
    bin_dir, state = lay_out(workdir)
    before = policy_state()
    env = dict(os.environ, PATH=bin_dir + ":/usr/bin:/bin", STATE=state)
    done = subprocess.run(["bash", SCRIPT, "--test"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=60)
    said = done.stdout.decode(errors="replace")
    check(done.returncode == 0, "install-deps: status %d: %s" % (done.returncode, said))
    calls = read(os.path.join(state, "calls"))
    check("apt-get" in calls and "install" in calls, "nothing was installed: %s" % calls)
    check(read(os.path.join(state, "enabled")).split() == ["ssh.service"],
          "units left enabled: %s (%s)" % (read(os.path.join(state, "enabled")).split(), said))
    check(read(os.path.join(state, "active")).split() == ["ssh.service"],
          "units left running: %s" % read(os.path.join(state, "active")).split())
    check("refused prometheus.service" in calls, "the install could start services: %s" % calls)
    check(policy_state() == before, "the machine's policy-rc.d was changed: %r, was %r" % (policy_state(), before))


def without_sudo(workdir):
    """As a plain user on a machine without sudo: PATH holds the stand-ins and the few tools the
    script needs before it would install, and no sudo, whatever this machine has."""
    plain = os.path.join(workdir, "plain")
    os.mkdir(plain)
    bin_dir, state = lay_out(plain)
    for tool in ("id", "grep"):
        os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
    done = subprocess.run([shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", SCRIPT,
                           "--test"], env={"PATH": bin_dir, "STATE": state}, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)
    said = done.stdout.decode(errors="replace")
    check(done.returncode == 1, "without sudo: status %d: %s" % (done.returncode, said))
    check("no sudo" in said and "su -c" in said and "prometheus" in said,
          "without sudo the script does not say what to install and how: %s" % said)
    check("apt-get" not in read(os.path.join(state, "calls")), "apt-get was run without root")


def body(workdir):
    if os.getuid() != 0:
        raise Skip("the install's policy-rc.d is put in /usr/sbin: run as root")
    as_root(workdir)
    without_sudo(workdir)


run_test("install-deps leaves no service enabled or running that was not, and says what to do without sudo",
         body)
