#!/usr/bin/env python3
"""Runs com_port_tests.exe under Wine with the simulator on COM44: zol-sim on
its pseudo-terminal, which the test's Wine prefix lists as that COM port.
(Pulling the port out and plugging it back is server_under_wine.py's.)"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_under_wine import Failure, LineReader, Wine, stop  # noqa: E402

COM_PORT = "COM44"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tests", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    if not os.path.exists(args.sim):
        print(f"No Linux zol-sim at {args.sim}: build the Linux tree first", file=sys.stderr)
        return 1
    wine = Wine(args.wine_run, args.prefix)
    sim = None
    try:
        sim = subprocess.Popen([args.sim, "--id", "1", "--exit-with-parent"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        pty = LineReader(sim.stdout, "zol-sim").wait_for(r"^/", 10)
        wine.make_prefix()
        wine.start_server()
        wine.run(["reg", "add", r"HKLM\Software\Wine\Ports", "/v", COM_PORT, "/d", pty, "/f"],
                 timeout=60, check=True)
        wine.stop_server()
        wine.start_server()
        wine.env["ZOL_TEST_COM_PORT"] = COM_PORT
        run = wine.run([args.tests], timeout=300, stdout=None, stderr=None)
        return run.returncode
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    finally:
        stop(sim)
        wine.stop_server()


if __name__ == "__main__":
    sys.exit(main())
