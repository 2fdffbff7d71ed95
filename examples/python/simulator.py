#!/usr/bin/env python3
"""A simulator in a few lines of Python (standard library only): it serves one host over
the remote protocol (docs/remote-protocol.md) and plays one recorded run for whatever
program the host selects.

    python3 examples/python/simulator.py --port 47111 --run tests/apps/fixtures/PART1.run
    tpgsim run PART1 --connect 127.0.0.1:47111 ...

It prints "listening on PORT" once it listens, serves one host, and exits when that host
disconnects.
"""
import argparse
import json
import socket
import sys
import time


def message(**fields):
    return (json.dumps(dict(jsonrpc="2.0", **fields)) + "\n").encode("utf-8")


def event(name, *params):
    return message(method=name, params=list(params))


def read_run(path):
    """The recorded run: "<ms> <event> <JSON array>" per line, "#" lines skipped."""
    events = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            at, rest = line.split(" ", 1)
            name, params = rest.split(" ", 1)
            events.append((int(at), name, json.loads(params)))
    return events


def serve(conn, run, speed, token):
    answers = {
        "PrepareSimulation": "PrepareSimulationOK",
        "SetVDIVariable": "SetVDIVariableOK",
        "ProgSelect": "ProgSelectOK",
        "ProgStop": "ProgStopOK",
        "ProgReset": "ProgResetOK",
    }
    for raw in conn.makefile("rb"):
        request = json.loads(raw)
        method = request.get("method")
        if method == "hello":
            if token and request["params"].get("token") != token:
                conn.sendall(message(id=request["id"], error=dict(code=-32000, message="wrong access token")))
                return
            conn.sendall(message(id=request["id"], result=dict(protocol=1, server="simulator.py")))
        elif method in answers:
            conn.sendall(event("OnGetReturn", answers[method]))
        elif method == "SIMProgStart":
            conn.sendall(message(id=request["id"], result=True))
            conn.sendall(event("OnGetReturn", "SIMProgStartOK"))
        elif method == "SendToolGeometry":
            conn.sendall(message(id=request["id"], result=True))
        elif method == "SIMKRun":
            conn.sendall(event("OnGetReturn", "SIMKRunOK"))
            now, asked = 0, set()
            for at, name, params in run:
                time.sleep(max(0, at - now) / 1000 / speed)
                now = at
                if name == "OnNewTool" and params[1] not in asked:
                    asked.add(params[1])
                    conn.sendall(event("OnGetMasterdataFromView", params[1]))
                conn.sendall(event(name, *params))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=47111)
    parser.add_argument("--run", required=True, help="the recorded run to play")
    parser.add_argument("--speed", type=float, default=1.0)
    parser.add_argument("--token")
    args = parser.parse_args()
    run = read_run(args.run)
    with socket.create_server(("127.0.0.1", args.port)) as server:
        print("listening on", server.getsockname()[1], flush=True)
        conn, _ = server.accept()
        with conn:
            serve(conn, run, args.speed, args.token)
    return 0


if __name__ == "__main__":
    sys.exit(main())
