"""Running a test script again inside private network and mount namespaces, for peers
(Dire Wolf) that listen on fixed TCP ports and make /tmp/kisstnc.

The private /tmp is a fresh folder bound over /tmp, with the real /tmp bound inside it as
/tmp/host: a clone, a build or the script under /tmp stays reachable there, while the
peer's /tmp/kisstnc is the namespace's own."""

import os
import shutil
import subprocess
import sys
import tempfile


def namespace_command():
    """The unshare command that works here, or None with the reasons each one failed.
    As root the namespaces come at once; a plain user may have them inside a user namespace."""
    tried = []
    for unshare in (["unshare", "-n", "-m"], ["unshare", "-r", "-n", "-m"]):
        probe = subprocess.run(unshare + ["true"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
        if probe.returncode == 0:
            return unshare, tried
        tried.append("%s: %s" % (" ".join(unshare), probe.stdout.strip()))
    return None, tried


def inside_private_tmp(path):
    """Where a path of the real /tmp is seen inside the namespace."""
    if path == "/tmp" or path.startswith("/tmp/"):
        return "/tmp/host" + path[len("/tmp"):]
    return path


def run_again_inside(unshare, script, inner_flag, prefix, timeout):
    """Runs `script` again inside the namespaces with `inner_flag` set to 1, and exits with
    its status."""
    private = tempfile.mkdtemp(prefix=prefix)
    os.mkdir(os.path.join(private, "host"))
    env = dict(os.environ, **{inner_flag: "1"})
    for name in ("TALVEX_BIN", "TALVEX_SOURCE_DIR", "TALVEX_BINARY_DIR"):
        if name in env:
            env[name] = inside_private_tmp(os.path.abspath(env[name]))
    inner_script = ('mount --bind /tmp "$1/host" && mount --rbind "$1" /tmp && ip link set lo up && '
                    'exec python3 "$0"')
    try:
        done = subprocess.run(unshare + ["sh", "-c", inner_script, inside_private_tmp(os.path.abspath(script)),
                                         private], env=env, timeout=timeout)
    finally:
        shutil.rmtree(private, ignore_errors=True)
    sys.exit(done.returncode)


def main(inner_flag, title, inner_body, outer, skip_title):
    """The script's entry point: inside the namespaces (`inner_flag` set) the test itself
    under `title`; outside, `outer`, which runs the script again inside them. A Skip or a
    Failure of `outer` is said as the terminal tests say theirs, with status 77 or 1."""
    from tmuxlib import Failure, Skip, run_test
    if os.environ.get(inner_flag) == "1":
        run_test(title, inner_body)
        return
    try:
        outer()
    except Skip as reason:
        print(skip_title)
        print("SKIP: %s" % reason)
        sys.exit(77)
    except Failure as what:
        print("FAIL: %s" % what)
        sys.exit(1)
