#!/usr/bin/env python3
"""Builds the Debian packages with cpack, checks what they hold and depend on,
unpacks them into a temporary root and runs the unpacked zol-server, through
its /usr/bin link, against the simulator; verifies the systemd unit."""

import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


def run(command, timeout=60, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)


def control_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field]).stdout.strip()


def depends_names(deb):
    """The package names of Depends, alternatives included, without versions."""
    names = set()
    for entry in control_field(deb, "Depends").split(","):
        for alternative in entry.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def contents(deb):
    """Path -> link target (or None) for every file and link in the package."""
    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    entries = {}
    for line in listing:
        if line.startswith("d"):
            continue
        path_part = line.split(None, 5)[5]
        path, _, target = path_part.partition(" -> ")
        entries[path.removeprefix(".")] = target or None
    return entries


def site_files(web_root):
    found = set()
    for folder, _, files in os.walk(web_root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), web_root))
    return found


def read_line(process, deadline, what):
    """One line of the process's standard output, before the deadline."""
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or process.poll() is not None:
            raise RuntimeError(what + ": no line in time (exit status %s)" % process.poll())
        ready, _, _ = select.select([process.stdout], [], [], left)
        if ready:
            byte = os.read(process.stdout.fileno(), 1)
            if not byte:
                raise RuntimeError(what + ": output ended")
            line += byte
    return line.decode(errors="replace").rstrip("\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, document):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, document), timeout=5) as reply:
        return reply.status, reply.read()


def wait_for_json(port, document, accept, what, seconds=30):
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        _, body = http_get(port, document)
        last = json.loads(body)
        if accept(last):
            return last
        time.sleep(0.1)
    check(False, "%s: %s stayed %s" % (what, document, last))
    return last


def build_packages(args, out):
    result = run(["cpack", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", out],
                 timeout=900, cwd=args.build_dir)
    if not check(result.returncode == 0, "cpack failed:\n" + result.stdout + result.stderr):
        return {}
    debs = {}
    for name in os.listdir(out):
        if name.endswith(".deb"):
            debs[name.split("_")[0]] = os.path.join(out, name)
    return debs


def check_server_package(deb, source_dir):
    depends = depends_names(deb)
    for library in ("libc6", "libstdc++6", "libgcc-s1", "libsodium23", "libsqlite3-0",
                    "libmosquitto1"):
        check(library in depends, "zol-server does not depend on %s: %s" % (library, depends))
    check(not [d for d in depends if "qt" in d.lower()], "zol-server depends on Qt: %s" % depends)

    files = contents(deb)
    web = {"/usr/lib/zol-configurator/Web/" + f for f in site_files(os.path.join(source_dir, "site"))}
    expected = {
        "/usr/lib/zol-configurator/zol-server",
        "/usr/bin/zol-server",
        "/usr/lib/systemd/system/zol-server.service",
    } | web
    check(set(files) == expected,
          "zol-server holds %s more and lacks %s" % (sorted(set(files) - expected),
                                                     sorted(expected - set(files))))
    check(files.get("/usr/bin/zol-server") == "../lib/zol-configurator/zol-server",
          "/usr/bin/zol-server links to %s" % files.get("/usr/bin/zol-server"))

    info = run(["dpkg-deb", "-I", deb]).stdout
    for script in ("postinst", "prerm", "postrm"):
        check(re.search(r"^\s+\d+ bytes,\s+\d+ lines\s+\*\s+%s\s" % script, info, re.M),
              "zol-server has no executable %s:\n%s" % (script, info))


def check_window_package(deb, server_deb):
    depends = control_field(deb, "Depends")
    version = control_field(server_deb, "Version")
    check("zol-server (= %s)" % version in depends,
          "zol-configurator does not depend on zol-server %s: %s" % (version, depends))
    names = depends_names(deb)
    for library in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6svg6", "libsodium23"):
        check(library in names, "zol-configurator does not depend on %s: %s" % (library, names))
    files = contents(deb)
    expected = {"/usr/lib/zol-configurator/zol-configurator", "/usr/bin/zol-configurator"}
    check(set(files) == expected, "zol-configurator holds %s" % sorted(files))
    check(files.get("/usr/bin/zol-configurator") == "../lib/zol-configurator/zol-configurator",
          "/usr/bin/zol-configurator links to %s" % files.get("/usr/bin/zol-configurator"))


def start_server(program, pty, settings):
    """Starts zol-server on a free loopback port; returns (process, port) once it
    announced its site. A port taken meanwhile by someone else means a retry."""
    for _ in range(5):
        port = free_port()
        process = subprocess.Popen(
            [program, "--port", pty, "--id", "1", "--http-port", str(port), "--https-port", "0", "--settings", settings,
             "--no-browser"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        try:
            while "site at" not in read_line(process, deadline, "zol-server"):
                pass
            return process, port
        except RuntimeError as error:
            stop(process)
            stderr = process.stderr.read().decode(errors="replace")
            if "Cannot start the web server" not in stderr:
                raise RuntimeError("%s\n%s" % (error, stderr))
    raise RuntimeError("zol-server found no free port")


def stop(process, seconds=15):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def run_unpacked_server(root, simulator, work):
    program = os.path.join(root, "usr/bin/zol-server")
    if not check(os.path.exists(program), "the unpacked /usr/bin/zol-server leads nowhere"):
        return
    ldd = run(["ldd", program]).stdout
    check("libQt" not in ldd, "the unpacked zol-server links Qt:\n" + ldd)
    check("not found" not in ldd, "the unpacked zol-server misses libraries:\n" + ldd)

    # A mark in the unpacked site shows that the program found the Web folder
    # beside its real file, not the build's.
    page = os.path.join(root, "usr/lib/zol-configurator/Web/index.html")
    mark = b"<!-- unpacked package -->"
    with open(page, "ab") as f:
        f.write(mark)

    sim = subprocess.Popen([simulator, "--id", "1", "--exit-with-parent"], stdout=subprocess.PIPE)
    server = None
    try:
        pty = read_line(sim, time.monotonic() + 30, "zol-sim")
        server, port = start_server(program, pty, os.path.join(work, "zol-server.INI"))

        for document in ("/", "/index.html"):
            status, body = http_get(port, document)
            check(status == 200 and body.endswith(mark),
                  "%s answered %d without the unpacked page's mark" % (document, status))
        wait_for_json(port, "/status.cgi",
                      lambda s: s["state"] == "polling" and s["msSinceDecode"] is not None,
                      "no decode while polling")
        live = wait_for_json(port, "/get_temp_hum.cgi", lambda d: d["temperature"] != 0,
                             "no temperature")
        check(live["temperature"] == 231 and live["humidity"] == 523,
              "the site shows %s, not the simulator's 231 and 523" % live)

        status = stop(server)
        check(status == 0, "zol-server ended with %s on SIGTERM" % status)
    finally:
        if server is not None and server.poll() is None:
            stop(server)
        stop(sim)


def verify_unit(root, work):
    if shutil.which("systemd-analyze") is None:
        print("SKIPPED: systemd-analyze is missing (the systemd package); the unit is not verified")
        return
    with open(os.path.join(root, "usr/lib/systemd/system/zol-server.service")) as f:
        unit = f.read()
    # verify wants the program on its path: the unpacked one stands in.
    check("ExecStart=/usr/bin/zol-server " in unit, "the unit does not start /usr/bin/zol-server")
    unit = unit.replace("ExecStart=/usr/bin/zol-server ",
                        "ExecStart=" + os.path.join(root, "usr/bin/zol-server") + " ")
    folder = os.path.join(work, "unit")
    os.makedirs(folder)
    copy = os.path.join(folder, "zol-server.service")
    with open(copy, "w") as f:
        f.write(unit)
    result = run(["systemd-analyze", "verify", copy])
    output = result.stdout + result.stderr
    check(result.returncode == 0 and "zol-server.service" not in output,
          "systemd-analyze verify rejects the unit (%d):\n%s" % (result.returncode, output))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--window", action="store_true", help="the build has the window's package")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.simulator = os.path.abspath(args.simulator)

    with tempfile.TemporaryDirectory(prefix="zol-package-") as work:
        debs = build_packages(args, os.path.join(work, "out"))
        wanted = {"zol-server", "zol-configurator"} if args.window else {"zol-server"}
        check(set(debs) == wanted, "cpack made %s" % sorted(debs))
        if "zol-server" in debs:
            check_server_package(debs["zol-server"], args.source_dir)
            if "zol-configurator" in debs:
                check_window_package(debs["zol-configurator"], debs["zol-server"])
            root = os.path.join(work, "root")
            for deb in debs.values():
                subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=120)
            run_unpacked_server(root, args.simulator, work)
            verify_unit(root, work)

    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("packages, unpacked server and unit: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
