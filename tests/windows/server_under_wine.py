#!/usr/bin/env python3
"""zol-server.exe under Wine against the Linux simulator, end to end.

zol-sim plays the device on its pseudo-terminal; the Wine prefix lists that
pty as COM42 (HKLM\\Software\\Wine\\Ports), so the program finds it in the
port list as it would a real port. The test sets a password (it lands in
zol-server.INI beside the .exe), saves the device's settings to a parameter
file and writes one changed value back from it (--export, --import), reads the decoded JSON over loopback, logs
in and writes a setting that must reach the simulator, reads the readings
back from the history (an SQLite file beside zol-server.INI), the
metrics (with the process's own figures) and the state the program
publishes to the Linux mosquitto on loopback over TLS, pulls the simulator
out and plugs it back (the program must poll again), checks that a Linux
symbolic link in the Web folder serves nothing, and ends the program with
Ctrl+C (SIGINT, which Wine hands to the console's control handler).

Every wait has a deadline; processes are stopped by their id.
"""

import argparse
import http.client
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

COM_PORT = "COM42"
PASSWORD = "Wine-Pass-1"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


class LineReader:
    """Lines of a child's pipe, read with a deadline."""

    def __init__(self, stream, name):
        self.stream = stream
        self.name = name
        self.buffer = b""
        self.lines = []

    def _fill(self, timeout):
        ready, _, _ = select.select([self.stream], [], [], max(timeout, 0))
        if not ready:
            return False
        chunk = os.read(self.stream.fileno(), 65536)
        if not chunk:
            raise Failure(f"{self.name} ended")
        self.buffer += chunk
        *done, self.buffer = self.buffer.split(b"\n")
        self.lines += [line.decode(errors="replace").rstrip("\r") for line in done]
        return True

    def wait_for(self, pattern, seconds):
        regex = re.compile(pattern)
        deadline = time.monotonic() + seconds
        while True:
            for i, line in enumerate(self.lines):
                if regex.search(line):
                    del self.lines[: i + 1]
                    return line
            self.lines.clear()
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"{self.name}: no line matching {pattern!r} within {seconds} s")
            self._fill(left)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, headers=None, timeout=10):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    all_headers = {"Host": f"127.0.0.1:{port}", "Connection": "close"}
    if body is not None:
        all_headers["Content-Type"] = "application/x-www-form-urlencoded"
        all_headers["Origin"] = f"http://127.0.0.1:{port}"
    all_headers.update(headers or {})
    try:
        connection.request(method, path, body=body, headers=all_headers)
        reply = connection.getresponse()
        return reply.status, reply.read().decode("latin-1"), dict(reply.getheaders())
    finally:
        connection.close()


def decoded(readings):
    """Readings of a poll: neither the error value nor the empty record before the first."""
    return "9999" not in json.dumps(readings) and readings.get("stateRe1", "") != ""


def poll_json(port, path, accept, seconds):
    """GETs `path` until `accept(json)` holds; the last JSON."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            status, text, _ = request(port, "GET", path, timeout=5)
            if status == 200:
                last = json.loads(text)
                if accept(last):
                    return last
        except (OSError, ValueError, http.client.HTTPException):
            pass
        time.sleep(0.2)
    raise Failure(f"{path} never answered as wanted within {seconds} s; last: {last}")


class Wine:
    def __init__(self, wine_run, prefix):
        self.wine_run = wine_run
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.wine = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64"
        self.wineserver = ("/usr/lib/wine/wineserver"
                           if os.path.exists("/usr/lib/wine/wineserver") else "wineserver")
        self.server = None

    def make_prefix(self):
        # wine-run.sh makes the prefix on first use (it is kept for later runs).
        made = subprocess.run([self.wine_run, self.prefix, "cmd.exe", "/c", "exit"], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=180)
        if made.returncode != 0:
            raise Failure(f"the Wine prefix {self.prefix} could not be made "
                          f"(exit {made.returncode}): {made.stderr.decode(errors='replace')}")
        # wine-run.sh left a wineserver of its own running: end it, and wait.
        subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL,
                       timeout=30)
        subprocess.run([self.wineserver, "-w"], env=self.env, stderr=subprocess.DEVNULL,
                       timeout=60)

    def start_server(self):
        """A persistent wineserver of this test's, stopped by its pid."""
        # Its stderr goes nowhere: the COM port's pty makes it log each hang-up.
        self.server = subprocess.Popen([self.wineserver, "-f", "-p"], env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        # Ready once a program runs against it.
        self.run(["cmd.exe", "/c", "exit"], timeout=120)

    def stop_server(self):
        """Ends the prefix's programs and our wineserver, then waits for its pid.

        A SIGTERM would end the wineserver alone and leave Wine's own
        processes of the prefix (winedevice.exe and the like) running.
        """
        if self.server and self.server.poll() is None:
            subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL,
                           timeout=30)
            try:
                self.server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait(timeout=20)
        self.server = None

    def run(self, arguments, timeout, **kw):
        return subprocess.run([self.wine] + arguments, env=self.env, timeout=timeout,
                              stdout=kw.pop("stdout", subprocess.DEVNULL),
                              stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)

    def start(self, arguments, **kw):
        return subprocess.Popen([self.wine] + arguments, env=self.env, **kw)


def make_broker_certificate(folder):
    """A CA and the broker's certificate for 127.0.0.1 signed by it (openssl program)."""
    def run(*arguments):
        subprocess.run(["openssl", *arguments], cwd=folder, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=zol test CA")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "broker.key", "-out", "broker.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "broker.ext"), "w") as out:
        out.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", "broker.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "broker.ext", "-out", "broker.pem")
    return os.path.join(folder, "ca.pem")


def start_broker(folder, tls=False):
    """The Linux mosquitto on a free loopback port, ready once it takes a
    connection; with `tls` it speaks only TLS, with a certificate signed by
    the CA that make_broker_certificate left in `folder`."""
    port = free_port()
    config = os.path.join(folder, "mosquitto.conf")
    with open(config, "w") as out:
        out.write(f"listener {port} 127.0.0.1\npersistence false\nlog_dest none\n"
                  "allow_anonymous true\n")
        if tls:
            out.write(f"cafile {folder}/ca.pem\ncertfile {folder}/broker.pem\n"
                      f"keyfile {folder}/broker.key\n")
        # As root it would become the "mosquitto" user, who cannot read the test's folder.
        if os.geteuid() == 0:
            out.write("user root\n")
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", config],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return broker, port
        except OSError:
            time.sleep(0.05)
    stop(broker)
    raise Failure("mosquitto did not take connections within 10 s")


def stop(process, sig=signal.SIGTERM, seconds=20):
    if process and process.poll() is None:
        process.send_signal(sig)
        try:
            return process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=20)
    return process.returncode if process else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    if not os.path.exists(args.sim):
        print(f"No Linux zol-sim at {args.sim}: build the Linux tree first", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="zol-wine-")
    app = os.path.join(work, "app")
    os.makedirs(app)
    exe = os.path.join(app, "zol-server.exe")
    shutil.copy(args.exe, exe)
    shutil.copytree(args.web, os.path.join(app, "Web"))
    wine = Wine(args.wine_run, args.prefix)
    sim = server = broker = None
    try:
        sim = subprocess.Popen([args.sim, "--id", "1", "--log-writes", "--exit-with-parent"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        sim_out = LineReader(sim.stdout, "zol-sim")
        sim_err = LineReader(sim.stderr, "zol-sim")
        pty = sim_out.wait_for(r"^/", 10)

        wine.make_prefix()
        # The port is read when the wineserver starts: enter it, then start again.
        wine.start_server()
        wine.run(["reg", "add", r"HKLM\Software\Wine\Ports", "/v", COM_PORT, "/d", pty, "/f"],
                 timeout=60, check=True)
        wine.stop_server()
        wine.start_server()

        # The password goes to zol-server.INI beside the .exe.
        setter = wine.run([exe, "--set-password"], input=PASSWORD + "\n", text=True,
                          stdout=subprocess.PIPE, timeout=60)
        check(setter.returncode == 0, "--set-password exits 0")
        settings = os.path.join(app, "zol-server.INI")
        check(os.path.exists(settings) and "PasswordHash=" in open(settings).read(),
              "the password hash is in zol-server.INI beside zol-server.exe")

        # A parameter file: saved from the device, one value changed, written back.
        exported = wine.run([exe, "--port", COM_PORT, "--id", "1", "--export", "device.json"],
                            cwd=app, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=120)
        parameters = os.path.join(app, "device.json")
        check(exported.returncode == 0 and os.path.exists(parameters),
              f"--export saves the device's settings: {exported.stdout.strip()}")
        text = open(parameters).read()
        old = int(re.search(r'"brlevel": (\d+)', text).group(1))
        new = 3 if old != 3 else 2
        with open(parameters, "w") as out:
            out.write(re.sub(r'"brlevel": \d+', f'"brlevel": {new}', text))
        imported = wine.run([exe, "--port", COM_PORT, "--id", "1", "--import", "device.json"],
                            cwd=app, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=120)
        check(imported.returncode == 0 and "1 confirmed" in imported.stdout,
              f"--import writes the changed value: {imported.stdout.strip()}")
        sim_err.wait_for(rf"write id=1 register=3001 value={new}$", 20)
        check(True, "the imported value reached the simulator")

        # MQTT over TLS to the Linux broker: libmosquitto and OpenSSL built
        # for Windows; the CA file by its path on Wine's drive Z:, which is "/".
        ca_file = make_broker_certificate(work)
        broker, broker_port = start_broker(work, tls=True)
        with open(settings, "a") as out:
            out.write(f"[MQTT]\nEnabled=1\nHost=127.0.0.1\nPort={broker_port}\n"
                      f"TopicPrefix=zol/wine\nTLS=1\nCAFile=Z:{ca_file}\n")

        port = free_port()
        server = wine.start([exe, "--http-port", str(port), "--https-port", "0", "--id", "1", "--no-browser"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
        log = LineReader(server.stdout, "zol-server.exe")
        log.wait_for(r"site at http://", 60)

        status = poll_json(port, "/status.cgi", lambda s: s.get("state") == "polling", 60)
        check(status["port"] == COM_PORT, f"found the simulator on {COM_PORT} of the port list")
        live = poll_json(port, "/get_temp_hum.cgi", decoded, 30)
        text = json.dumps(live)
        check("23.1" in text or "231" in text, f"the simulator's 23.1 C in the JSON: {text}")
        check("52.3" in text or "523" in text, "the simulator's 52.3 % in the JSON")

        # The history: an SQLite file beside the settings file, read back by the program.
        now_ms = int(time.time() * 1000)
        history = poll_json(
            port, f"/history.cgi?from={now_ms - 600000}&to={now_ms + 600000}&points=1",
            lambda j: any(b.get("n", 0) > 0 and b.get("tMin") == 231 for b in j["buckets"]), 60)
        check(os.path.exists(os.path.join(app, "zol-server.INI.history.sqlite")),
              f"the readings are kept in zol-server.INI.history.sqlite: {history}")
        # The state message the broker keeps for whoever subscribes later.
        got = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port),
                              "--cafile", ca_file, "-t", "zol/wine/1/state", "-C", "1", "-W", "30"],
                             stdout=subprocess.PIPE, text=True, timeout=60)
        check(got.returncode == 0 and '"temperature":23.1' in got.stdout,
              f"the state reaches the broker over MQTT with TLS: {got.stdout.strip()}")
        # The metrics, with the process's figures from the Windows API.
        # A probe that failed on the other port sets the error readings when the
        # program next looks, which may be after the first poll: the next one mends them.
        deadline = time.monotonic() + 30
        while True:
            code, body, _ = request(port, "GET", "/metrics")
            found = code == 200 and re.search(r"^zol_temperature\{[^}]*\} 23\.1$", body, re.M)
            if found or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        check(found, "/metrics gives the simulator's 23.1 C" + ("" if found else f":\n{body}"))
        check(re.search(r"^zol_process_resident_memory_bytes [1-9][0-9]*$", body, re.M),
              "/metrics gives the working set as the resident memory")
        # Wine counts no handles (0): the sample is left out, its family stays.
        check(re.search(r"^zol_process_open_sockets 0$", body, re.M) is None
              and "# TYPE zol_process_open_sockets gauge" in body,
              "/metrics gives no handle count of 0 as the open sockets")


        code, body, headers = request(port, "POST", "/password.cgi", f"psw:{PASSWORD}")
        check(code == 200 and '"pswAnswer":"yes"' in body, "logs in with the password set")
        token = json.loads(body)["token"]
        cookie = headers.get("Set-Cookie", "").split(";")[0]
        code, body, _ = request(port, "POST", "/setdata.cgi", "brlevel:4",
                             {"Cookie": cookie, "X-ZOL-Token": token})
        check(code == 200, f"the settings write is accepted ({code} {body.strip()})")
        sim_err.wait_for(r"write id=1 register=3001 value=4", 20)
        check(True, "the write reached the simulator")

        # A Linux symbolic link placed in the Web folder leads nowhere.
        os.symlink("/etc/passwd", os.path.join(app, "Web", "passwd.html"))
        code, body, _ = request(port, "GET", "/passwd.html")
        check(code == 404 and "root:" not in body, "a symbolic link out of Web is not served")

        os.kill(sim.pid, signal.SIGUSR1)
        sim_out.wait_for(r"^unplugged$", 10)
        poll_json(port, "/status.cgi", lambda s: s.get("state") == "reconnecting", 60)
        check(True, "the program saw the device go")
        os.kill(sim.pid, signal.SIGUSR2)
        sim_out.wait_for(r"^replugged$", 10)
        log.wait_for(r"Port reconnected", 60)
        poll_json(port, "/status.cgi", lambda s: s.get("state") == "polling", 60)
        poll_json(port, "/get_temp_hum.cgi", decoded, 30)
        check(True, "the program reopened the port and polls again")

        # Ctrl+C: Wine hands SIGINT to the console's control handler.
        server.send_signal(signal.SIGINT)
        log.wait_for(r"Interrupted: closing", 30)
        code = server.wait(timeout=30)
        check(code == 0, f"Ctrl+C runs the closing steps and ends with 0 (got {code})")
        server = None
        print("PASS")
        return 0
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    finally:
        stop(server)
        stop(sim)
        stop(broker)
        wine.stop_server()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
