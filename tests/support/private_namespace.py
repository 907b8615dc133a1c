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
