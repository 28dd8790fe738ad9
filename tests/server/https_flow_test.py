#!/usr/bin/env python3
"""zol-server over HTTPS, as a browser on the LAN meets it: the certificate it
serves is the one whose fingerprint it logged, a login and a change go through
with the HTTPS cookie and the write token, the change is confirmed by the
device, and plain HTTP can use neither that cookie nor, with --require-https,
log in from another address than this machine's own."""
import argparse
import hashlib
import http.client
import json
import os
import re
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import time

DEADLINE = 90  # seconds for any one wait: the sanitizer builds on a busy machine are slow


def check(condition, message):
    print(("ok: " if condition else "FAILED: ") + message, flush=True)
    if not condition:
        sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lines:
    """A child's output, read line by line with a deadline."""

    def __init__(self, stream):
        self.stream = stream
        self.seen = []

    def wait_for(self, pattern, seconds=DEADLINE):
        end = time.monotonic() + seconds
        for line in self.seen:
            match = re.search(pattern, line)
            if match:
                return match
        while time.monotonic() < end:
            ready, _, _ = select.select([self.stream], [], [], 0.5)
            if not ready:
                continue
            line = self.stream.readline()
            if not line:
                break
            self.seen.append(line.rstrip("\n"))
            match = re.search(pattern, line)
            if match:
                return match
        return None


def tls_context():
    # The certificate is self-signed: it is checked by its fingerprint below.
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def request(connection, method, path, body=None, headers=None):
    connection.request(method, path, body=body, headers=headers or {})
    reply = connection.getresponse()
    return reply.status, dict(reply.getheaders()), reply.read().decode("latin-1")


def local_lan_address():
    """An address of this machine that is not loopback, or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("192.0.2.1", 9))  # no packet is sent for a UDP connect
            address = s.getsockname()[0]
        return None if address.startswith("127.") else address
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--simulator", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        sim = subprocess.Popen([args.simulator, "--id", "1"], stdout=subprocess.PIPE, text=True)
        server = None
        try:
            pty = sim.stdout.readline().strip()
            check(os.path.exists(pty), "the simulator is on " + pty)
            http_port, https_port = free_port(), free_port()
            server = subprocess.Popen(
                [args.server, "--port", pty, "--id", "1", "--http-port", str(http_port),
                 "--https-port", str(https_port), "--require-https", "--no-browser",
                 "--no-history", "--settings", os.path.join(folder, "zol.INI")],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            log = Lines(server.stdout)
            logged = log.wait_for(r"HTTPS at https://localhost:%d/ .*SHA-256 fingerprint ([0-9A-F:]+)"
                                  % https_port)
            check(logged is not None, "the start names the HTTPS address and the fingerprint")

            host = "localhost:%d" % https_port
            tls = http.client.HTTPSConnection("127.0.0.1", https_port, timeout=30,
                                              context=tls_context())
            status, _, body = request(tls, "GET", "/status.cgi", headers={"Host": host})
            with socket.create_connection(("127.0.0.1", https_port), timeout=30) as raw:
                with tls_context().wrap_socket(raw) as wrapped:
                    der = wrapped.getpeercert(binary_form=True)
            served = hashlib.sha256(der).hexdigest().upper()
            check(":".join(served[i:i + 2] for i in range(0, len(served), 2)) == logged.group(1),
                  "the certificate served is the one whose fingerprint was logged")
            check(status == 200, "/status.cgi over HTTPS")

            end = time.monotonic() + DEADLINE
            while time.monotonic() < end:
                status, _, body = request(tls, "GET", "/status.cgi", headers={"Host": host})
                state = json.loads(body)
                if state.get("link") == "live" and state.get("settingsKnown"):
                    break
                time.sleep(0.2)
            check(state.get("link") == "live" and state.get("settingsKnown"),
                  "the device is polled (link %s)" % state.get("link"))

            own_page = {"Host": host, "Origin": "https://" + host,
                        "Content-Type": "application/x-www-form-urlencoded"}
            status, headers, body = request(tls, "POST", "/password.cgi", "psw:quark", own_page)
            check(status == 200 and json.loads(body).get("pswAnswer") == "yes",
                  "a login over HTTPS (%d)" % status)
            cookie = headers.get("Set-Cookie", "")
            check(cookie.startswith("__Host-zol_session=") and "Secure" in cookie,
                  "its cookie is the HTTPS one: " + cookie.split(";")[0].split("=")[0])
            session = cookie.split(";")[0]
            token = json.loads(body)["token"]

            change = dict(own_page, Cookie=session, **{"X-ZOL-Token": token})
            status, headers, body = request(tls, "POST", "/setdata.cgi", "brlevel:4", change)
            write_id = headers.get("X-ZOL-Write-Id")
            check(status == 200 and write_id, "a change over HTTPS is taken (%d %s)" % (status, body))
            fate = None
            end = time.monotonic() + DEADLINE
            while time.monotonic() < end:
                status, _, body = request(tls, "GET", "/writes.cgi?id=" + write_id,
                                          headers={"Host": host, "Cookie": session})
                fate = json.loads(body).get("fate") if status == 200 else None
                if fate not in (None, "queued", "written"):
                    break
                time.sleep(0.2)
            check(fate == "confirmed", "the device confirms it (%s)" % fate)

            plain = http.client.HTTPConnection("127.0.0.1", http_port, timeout=30)
            status, _, _ = request(plain, "GET", "/writes.cgi",
                                   headers={"Host": "localhost:%d" % http_port, "Cookie": session})
            check(status == 403, "plain HTTP does not take the HTTPS cookie (%d)" % status)

            lan = local_lan_address()
            if lan is None:
                print("skip: no address but loopback here, so no login from another address")
            else:
                remote = http.client.HTTPConnection(lan, http_port, timeout=30)
                lan_host = "%s:%d" % (lan, http_port)
                status, _, body = request(remote, "POST", "/password.cgi", "psw:quark",
                                          {"Host": lan_host, "Origin": "http://" + lan_host,
                                           "Content-Type": "application/x-www-form-urlencoded"})
                check(status == 403 and "https://" in body,
                      "with --require-https a plain-HTTP login from %s is refused, naming the "
                      "HTTPS address (%d %s)" % (lan, status, body.strip()))
        finally:
            for child in (server, sim):
                if child is not None and child.poll() is None:
                    child.terminate()
                    try:
                        child.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        child.kill()


if __name__ == "__main__":
    main()
