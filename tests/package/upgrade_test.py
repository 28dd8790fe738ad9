#!/usr/bin/env python3
"""An upgrade of the Debian packages keeps the service's state: installs the
packages of an older commit on this machine, creates the files a running
service keeps (settings, certificate and key, history), upgrades to this
build's packages and checks that the files are untouched and the unit is the
new one; then `apt-get purge` removes them.

It installs into the machine itself, so it runs only where that is harmless:
as root, with dpkg and apt-get, systemd not running (a container or a CI
machine) and no zol-server package installed. Elsewhere it says why and exits
77 (skipped)."""

import argparse
import fcntl
import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys
import tarfile
import tempfile

SKIPPED = 77
STATE = "/var/lib/zol-server"
PRIVATE_STATE = "/var/lib/private/zol-server"
UNIT = "/usr/lib/systemd/system/zol-server.service"
PROGRAM_DIR = "/usr/lib/zol-configurator"
# The user systemd's DynamicUser= gives the service: some uid of its range.
SERVICE_UID = 61873

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


def run(command, timeout=600, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)


def must(command, what, timeout=1800, **kwargs):
    result = run(command, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s%s" % (what, result.returncode, result.stdout,
                                                      result.stderr))
    return result


def why_not_here():
    if os.geteuid() != 0:
        return "not root"
    for tool in ("dpkg", "dpkg-deb", "apt-get", "cpack", "git"):
        if shutil.which(tool) is None:
            return tool + " is missing"
    if os.path.isdir("/run/systemd/system"):
        return "systemd runs here: this machine is not one to install test packages on"
    if run(["dpkg-query", "-W", "-f=${Status}", "zol-server"]).stdout.startswith("install"):
        return "a zol-server package is installed here already"
    return None


def debs_in(folder):
    return {name.split("_")[0]: os.path.join(folder, name)
            for name in os.listdir(folder) if name.endswith(".deb")}


def build_older(source_dir, ref, window, cache_dir):
    """The packages of commit `ref`, built once in a folder of their own (a
    debug build without sanitizers: only the packaging matters here)."""
    commit = must(["git", "-C", source_dir, "rev-parse", "--verify", ref + "^{commit}"],
                  "git rev-parse").stdout.strip()
    tree = os.path.join(cache_dir, commit[:12] + ("-window" if window else ""))
    out = os.path.join(tree, "packages")
    if os.path.isdir(out) and debs_in(out):
        return commit, debs_in(out)
    shutil.rmtree(tree, ignore_errors=True)
    source = os.path.join(tree, "source")
    os.makedirs(source)
    archive = subprocess.Popen(["git", "-C", source_dir, "archive", commit], stdout=subprocess.PIPE)
    with tarfile.open(fileobj=archive.stdout, mode="r|") as tar:
        tar.extractall(source)
    archive.wait()
    build = os.path.join(tree, "build")
    environment = dict(os.environ, CMAKE_CXX_COMPILER_LAUNCHER="ccache",
                       CMAKE_C_COMPILER_LAUNCHER="ccache")
    must(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
          "-DZOL_BUILD_APP=" + ("ON" if window else "OFF"),
          # cpack builds only what the packages hold, not every test.
          "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON"], "configuring " + commit, env=environment)
    targets = ["zol-server"] + (["zol-configurator"] if window else [])
    must(["cmake", "--build", build, "--target"] + targets, "building " + commit, timeout=3600,
         env=environment)
    must(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
         "cpack of " + commit, cwd=build)
    return commit, debs_in(out)


def build_newer(build_dir, out):
    must(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out],
         "cpack of this build", timeout=1800, cwd=build_dir)
    return debs_in(out)


def apt(*arguments):
    # Waits for a dpkg lock another apt holds rather than failing at once.
    return must(["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", "--no-install-recommends"]
                + list(arguments), "apt-get " + " ".join(arguments),
                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def file_in_deb(deb, path, work):
    folder = tempfile.mkdtemp(dir=work)
    must(["dpkg-deb", "-x", deb, folder], "dpkg-deb -x")
    with open(os.path.join(folder, path.lstrip("/")), "rb") as f:
        return f.read()


def create_state(folder, settings_name, owner):
    """The files a running program keeps beside its settings file; returns
    their paths."""
    settings = os.path.join(folder, settings_name)
    files = {
        settings: b"[PC]\nBaud=19200\nParity=2\n[Web]\nPasswordHash=$argon2id$v=19$kept\n",
        settings + ".cert.pem": b"-----BEGIN CERTIFICATE-----\nkept\n-----END CERTIFICATE-----\n",
        settings + ".key.pem": b"-----BEGIN PRIVATE KEY-----\nkept\n-----END PRIVATE KEY-----\n",
    }
    for path, content in files.items():
        with open(path, "wb") as f:
            f.write(content)
    history = settings + ".history.sqlite"
    with sqlite3.connect(history) as db:
        db.execute("CREATE TABLE readings (at INTEGER PRIMARY KEY, temperature INTEGER)")
        db.execute("INSERT INTO readings VALUES (1765000000000, 215)")
    paths = list(files) + [history]
    for path in paths:
        os.chown(path, owner, owner)
        os.chmod(path, 0o600)
    return paths


def fingerprint(paths):
    """Content, owner, mode and modification time of each file."""
    prints = {}
    for path in paths:
        if not os.path.exists(path):
            prints[path] = None
            continue
        status = os.stat(path)
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        prints[path] = (digest, status.st_uid, status.st_mode, status.st_mtime_ns)
    return prints


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True, help="this build (its cpack makes the newer)")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--older-ref", default="HEAD~1", help="the commit upgraded from")
    parser.add_argument("--window", action="store_true", help="the window's package too")
    args = parser.parse_args()

    reason = why_not_here()
    if reason:
        print("SKIPPED: " + reason)
        return SKIPPED

    # One run at a time on a machine: the packages are installed into it.
    lock = open("/tmp/zol-package-upgrade-test.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    cache = os.path.join(os.path.abspath(args.build_dir), "upgrade-older")
    os.makedirs(cache, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="zol-upgrade-") as work:
        commit, older = build_older(os.path.abspath(args.source_dir), args.older_ref, args.window,
                                    cache)
        newer = build_newer(os.path.abspath(args.build_dir), os.path.join(work, "newer"))
        names = ["zol-server"] + (["zol-configurator"] if args.window else [])
        for name in names:
            if not check(name in older and name in newer,
                         "%s: older %s, newer %s" % (name, sorted(older), sorted(newer))):
                return 1
        print("upgrading from %s to this build" % commit[:12])

        installed = []
        try:
            apt("install", *[older[n] for n in names])
            installed = names
            old_unit = open(UNIT, "rb").read()

            # As systemd leaves the state folder of a DynamicUser= service.
            os.makedirs(PRIVATE_STATE, mode=0o700, exist_ok=True)
            os.chown(PRIVATE_STATE, SERVICE_UID, SERVICE_UID)
            if not os.path.lexists(STATE):
                os.symlink("private/zol-server", STATE)
            kept = create_state(PRIVATE_STATE, "zol-server.INI", SERVICE_UID)
            if args.window:
                # The window keeps its settings beside its program by default.
                kept += create_state(PROGRAM_DIR, "zol-configurator.INI", 0)
            before = fingerprint(kept)

            apt("install", *[newer[n] for n in names])

            after = fingerprint(kept)
            for path in kept:
                check(after[path] == before[path],
                      "the upgrade changed %s: %s, was %s" % (path, after[path], before[path]))
            check(os.path.realpath(STATE) == PRIVATE_STATE, "%s no longer leads to %s"
                  % (STATE, PRIVATE_STATE))
            new_unit = file_in_deb(newer["zol-server"], UNIT, work)
            check(open(UNIT, "rb").read() == new_unit, "the installed unit is not the new package's")
            if old_unit == new_unit:
                print("note: the older commit's unit is the same as this one's")
            for name in names:
                version = run(["dpkg-query", "-W", "-f=${Status}", name]).stdout
                check(version == "install ok installed", "%s after the upgrade: %s" % (name, version))

            apt("purge", *reversed(names))
            installed = []
            for path in (STATE, PRIVATE_STATE):
                check(not os.path.lexists(path), "apt purge left %s" % path)
        finally:
            if installed:
                run(["apt-get", "-y", "-o", "DPkg::Lock::Timeout=300", "purge"] + installed)
            if args.window:
                for name in ("zol-configurator.INI", "zol-configurator.INI.cert.pem",
                             "zol-configurator.INI.key.pem", "zol-configurator.INI.history.sqlite"):
                    path = os.path.join(PROGRAM_DIR, name)
                    if os.path.exists(path):
                        os.remove(path)
                if os.path.isdir(PROGRAM_DIR) and not os.listdir(PROGRAM_DIR):
                    os.rmdir(PROGRAM_DIR)
            shutil.rmtree(PRIVATE_STATE, ignore_errors=True)
            if os.path.islink(STATE):
                os.remove(STATE)

    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("upgrade from %s kept the state and installed the new unit; purge removed the state"
          % commit[:12])
    return 0


if __name__ == "__main__":
    sys.exit(main())
