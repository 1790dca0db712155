#!/usr/bin/env python3
"""Measures "ping" round trips on the engine's unix socket while it builds a workspace tree.

Starts build/bin/kemor on a fresh work folder, opens a synthetic folder of --files source files with
"initialize", pings every 10 ms until the log shows the first build's end, and prints the latencies.
Exits 1 when the 95th percentile is 5 ms or more.

  scripts/tree_ping_latency.py [--files 50000] [--binary build/bin/kemor]
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def frame(obj):
    body = json.dumps(obj).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Link:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b""
        self.next_id = 0

    def read_message(self):
        while True:
            head_end = self.buf.find(b"\r\n\r\n")
            if head_end >= 0:
                length = 0
                for line in self.buf[:head_end].split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                if len(self.buf) >= head_end + 4 + length:
                    body = self.buf[head_end + 4:head_end + 4 + length]
                    self.buf = self.buf[head_end + 4 + length:]
                    return json.loads(body)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("link closed")
            self.buf += chunk

    def call(self, method, params):
        self.next_id += 1
        my_id = self.next_id
        self.sock.sendall(frame({"jsonrpc": "2.0", "id": my_id, "method": method, "params": params}))
        while True:
            msg = self.read_message()
            if msg.get("id") == my_id and ("result" in msg or "error" in msg):
                return msg
            if "method" in msg and "id" in msg:  # a request from the engine: answer it empty
                self.sock.sendall(frame({"jsonrpc": "2.0", "id": msg["id"], "result": None}))


def make_folder(root, files):
    body = "".join("func helper%d(x int) int { return x * %d }\n" % (i, i) for i in range(24))
    for i in range(files):
        d = os.path.join(root, "pkg%d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(d)
        with open(os.path.join(d, "file%d.go" % (i % 100)), "w") as f:
            f.write("package p%d\n\n%s" % (i, body))


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=50000)
    ap.add_argument("--binary", default=os.path.join(top, "build", "bin", "kemor"))
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="kemor-ping-")
    work, ws = os.path.join(tmp, "work"), os.path.join(tmp, "ws")
    os.makedirs(os.path.join(work, "bin"))
    os.makedirs(ws)
    make_folder(ws, args.files)
    env = dict(os.environ, KEMOR_HOME=work, KEMOR_PROCESS_HOME=work, HOME=work)
    engine = subprocess.Popen([args.binary, "start", "--workDir", work], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        info = os.path.join(work, ".info.json")
        deadline = time.time() + 60
        while not os.path.exists(info) and time.time() < deadline:
            time.sleep(0.05)
        link = Link(json.load(open(info))["ipcServerPath"])
        link.call("initialize", {"processId": os.getpid(),
                                 "workspaceFolders": [{"uri": "file://" + ws, "name": "ws"}], "ideSeries": "vscode"})
        log = os.path.join(work, "logs", "kemor.log")
        samples = []
        deadline = time.time() + 600
        while time.time() < deadline:
            start = time.perf_counter()
            link.call("ping", {})
            samples.append((time.perf_counter() - start) * 1000)
            if os.path.exists(log) and "BUILD SUCCESS" in open(log, errors="replace").read():
                break
            time.sleep(0.01)
        samples.sort()
        p50 = samples[len(samples) // 2]
        p95 = samples[min(len(samples) - 1, int(len(samples) * 0.95))]
        print("files=%d pings=%d p50=%.2fms p95=%.2fms max=%.2fms" % (args.files, len(samples), p50, p95, samples[-1]))
        return 0 if p95 < 5.0 else 1
    finally:
        engine.send_signal(signal.SIGTERM)
        try:
            engine.wait(30)
        except subprocess.TimeoutExpired:
            engine.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
