#!/usr/bin/env python3
"""The NSIS installer under Wine: a silent install puts the program, the site,
the Start-menu entries and the uninstall entry in place, the installed
program serves its site, and the silent uninstall takes all of it away but
the settings file. Then the Windows service: --install-service registers
and starts it through Wine's Service Control Manager, the service serves the
site and writes its log beside the settings file, an installation over it
stops and restarts it and keeps the settings, certificate and history, and
--uninstall-service stops it through its closing steps and removes it.

Every wait has a deadline; processes are stopped by their id.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_under_wine import Failure, LineReader, Wine, check, stop  # noqa: E402

PRODUCT = "ZOL configurator"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port, path, timeout=5):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}",
                                     headers={"Host": f"127.0.0.1:{port}"})
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return reply.status, reply.read().decode("latin-1")


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise Failure(f"{what}: not within {seconds} s")


def serves(port):
    try:
        status, body = fetch(port, "/")
        return status == 200 and "<html" in body
    except OSError:
        return False


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def fingerprint(path):
    """Content and modification time."""
    with open(path, "rb") as f:
        return f.read(), os.stat(path).st_mtime_ns


def registry_has(wine, key):
    return wine.run(["reg", "query", key], timeout=60).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()

    wine = Wine(args.wine_run, args.prefix)
    folder = "zol-installed"
    installed = os.path.join(args.prefix, "drive_c", folder)
    menu = os.path.join(args.prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                        "Start Menu", "Programs", PRODUCT)
    uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\zol-server"
    program = None
    try:
        wine.make_prefix()
        wine.start_server()
        shutil.rmtree(installed, ignore_errors=True)

        setup = wine.run([args.installer, "/S", f"/D=C:\\{folder}"], timeout=120)
        check(setup.returncode == 0, "the silent install exits 0")
        for name in ["zol-server.exe", "uninstall.exe", os.path.join("Web", "index.html"),
                     os.path.join("Web", "js", "main.js"), os.path.join("Web", "images", "favicon.ico")]:
            check(os.path.isfile(os.path.join(installed, name)), f"installed {name}")
        check(os.path.isfile(os.path.join(menu, f"{PRODUCT}.lnk")), "a Start-menu entry starts it")
        check(os.path.isfile(os.path.join(menu, f"Uninstall {PRODUCT}.lnk")),
              "a Start-menu entry uninstalls it")
        check(registry_has(wine, uninstall_key), "Windows lists it among the installed programs")

        # The installed program serves the installed site and keeps its
        # settings beside itself.
        exe = f"C:\\{folder}\\zol-server.exe"
        setter = wine.run([exe, "--set-password"], input="Setup-Pass-1\n", text=True, timeout=60)
        check(setter.returncode == 0 and os.path.isfile(os.path.join(installed, "zol-server.INI")),
              "the installed program keeps zol-server.INI beside itself")
        port = free_port()
        program = wine.start([exe, "--http-port", str(port), "--https-port", "0", "--no-browser", "--port", "COM250"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        LineReader(program.stdout, "zol-server.exe").wait_for(r"site at http://", 60)
        wait_until(lambda: serves(port), 30, "the installed site")
        check(True, "the installed program serves the installed site")
        program.send_signal(signal.SIGINT)
        check(program.wait(timeout=30) == 0, "and closes on Ctrl+C")
        program = None

        # The uninstaller copies itself away and runs from there, without
        # waiting: wait for each piece of its work.
        wine.run([f"C:\\{folder}\\uninstall.exe", "/S"], timeout=120)
        gone = {
            "removed the Start-menu entries": lambda: not os.path.exists(menu),
            "removed the uninstall entry": lambda: not registry_has(wine, uninstall_key),
            "uninstalled the program": lambda: not os.path.exists(
                os.path.join(installed, "zol-server.exe")),
            "uninstalled the site": lambda: not os.path.exists(os.path.join(installed, "Web")),
            "removed the uninstaller": lambda: not os.path.exists(
                os.path.join(installed, "uninstall.exe")),
        }
        for what, done in gone.items():
            wait_until(done, 60, what)
            check(True, what)
        check(os.path.isfile(os.path.join(installed, "zol-server.INI")),
              "kept the settings file with the site password")

        # The service, through Wine's Service Control Manager.
        shutil.copy(args.installer, os.path.join(args.prefix, "drive_c", "setup.exe"))
        setup = wine.run(["C:\\setup.exe", "/S", f"/D=C:\\{folder}"], timeout=120)
        check(setup.returncode == 0, "installed again")
        port = free_port()
        service = wine.run([exe, "--install-service", "--http-port", str(port), "--port", "COM250"],
                           timeout=120, stdout=subprocess.PIPE, text=True)
        check(service.returncode == 0, f"--install-service exits 0 ({service.stdout.strip()})")
        query = wine.run(["sc", "query", "zol-server"], timeout=60, stdout=subprocess.PIPE,
                         text=True)
        check("RUNNING" in query.stdout, "the Service Control Manager runs it")
        config = wine.run(["reg", "query", r"HKLM\System\CurrentControlSet\Services\zol-server"],
                          timeout=60, stdout=subprocess.PIPE, text=True)
        check(re.search(r"^\s*Start\s+REG_DWORD\s+0x2\s*$", config.stdout, re.M) and
              f"--service --no-browser --http-port {port}" in config.stdout,
              "it starts with the machine (Start 2) with the options given")
        wait_until(lambda: serves(port), 60, "the service's site")
        check(True, "the service serves the site")

        # Nobody reads a service's output: its log goes to a file beside the
        # settings file.
        log = os.path.join(installed, "zol-server.log")
        wait_until(lambda: "site at http://" in read_text(log), 30, "the service's log file")
        check(True, "the service logs to zol-server.log with its start lines")

        # An upgrade (the installer again, over the running service) keeps
        # what the program keeps beside itself.
        settings = os.path.join(installed, "zol-server.INI")
        # The service made its HTTPS certificate at its first start.
        for suffix in (".cert.pem", ".key.pem"):
            wait_until(lambda: os.path.isfile(settings + suffix), 30, "the service's " + suffix)
        history = settings + ".history.sqlite"
        wait_until(lambda: os.path.isfile(history), 30, "the service's history file")
        kept = {path: fingerprint(path) for path in
                (settings, settings + ".cert.pem", settings + ".key.pem")}
        setup = wine.run(["C:\\setup.exe", "/S", f"/D=C:\\{folder}"], timeout=120)
        check(setup.returncode == 0, "installed over the running service")
        wait_until(lambda: read_text(log).count("site at http://") >= 2, 60,
                   "the service started again after the upgrade")
        wait_until(lambda: serves(port), 60, "the upgraded service's site")
        check(True, "the upgrade stopped the service and started it again")
        for path, before in kept.items():
            check(fingerprint(path) == before, f"the upgrade left {os.path.basename(path)} as it was")
        check(os.path.isfile(history) and
              not [n for n in os.listdir(installed) if ".history.sqlite.aside-" in n],
              "the history is kept, not moved aside")
        removed = wine.run([exe, "--uninstall-service"], timeout=120, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        check(removed.returncode == 0 and "did not stop" not in removed.stdout,
              f"--uninstall-service stops the service and exits 0 ({removed.stdout.strip()})")
        wait_until(lambda: not serves(port), 30, "the service's end")
        check(True, "the service stopped")
        check(wine.run(["sc", "query", "zol-server"], timeout=60).returncode != 0,
              "the service is gone")

        wine.run([f"C:\\{folder}\\uninstall.exe", "/S"], timeout=120)
        wait_until(lambda: not os.path.exists(os.path.join(installed, "uninstall.exe")), 60,
                   "the second uninstall")
        print("PASS")
        return 0
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    finally:
        stop(program)
        wine.stop_server()
        shutil.rmtree(installed, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
