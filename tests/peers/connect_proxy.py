#!/usr/bin/env python3
"""A CONNECT proxy on 127.0.0.1 for tests.

  connect_proxy.py --log FILE [--port N] [--require USER:PASSWORD]

Once listening it prints "port N" on standard output. Every CONNECT is
logged as one JSON line with its target and its Proxy-Authorization header
(null when absent). With --require, a request without exactly those Basic
credentials gets 407. Only loopback targets are tunnelled; anything else,
and any method but CONNECT, is refused.
"""

import argparse
import base64
import json
import select
import socket
import socketserver
import sys
import threading
import time


class Handler(socketserver.StreamRequestHandler):
    # Unbuffered, so that nothing of the tunnel is read with the headers.
    rbufsize = 0

    def reply(self, status, reason, extra=b""):
        self.wfile.write(b"HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\n\r\n" % (status, reason, extra))
        self.wfile.flush()

    def handle(self):
        request_line = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            line = self.rfile.readline(65536).decode("latin-1")
            if line in ("\r\n", "\n", ""):
                break
            name, _, value = line.partition(":")
            headers.append((name.strip(), value.strip()))
        parts = request_line.split()
        method = parts[0] if parts else ""
        target = parts[1] if len(parts) > 1 else ""
        authorization = next((v for n, v in headers if n.lower() == "proxy-authorization"), None)
        entry = {"time": time.time(), "method": method, "target": target,
                 "proxy_authorization": authorization}
        decoded = None
        if authorization and authorization.lower().startswith("basic "):
            try:
                decoded = base64.b64decode(authorization[6:]).decode("utf-8")
            except ValueError:
                decoded = None
        entry["credentials"] = decoded
        self.server.write_log(entry)

        if method != "CONNECT":
            return self.reply(501, b"Not Implemented")
        if self.server.require is not None and decoded != self.server.require:
            return self.reply(407, b"Proxy Authentication Required",
                              b'Proxy-Authenticate: Basic realm="test peers"\r\n')
        host, _, port = target.rpartition(":")
        if host.strip("[]") not in ("127.0.0.1", "localhost", "::1"):
            return self.reply(403, b"Forbidden")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            return self.reply(502, b"Bad Gateway")
        self.reply(200, b"Connection established")
        self.relay(upstream)

    def relay(self, upstream):
        client = self.connection
        sockets = [client, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 60)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)
        finally:
            upstream.close()


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, log, require):
        self.log_stream = open(log, "a", encoding="utf-8")
        self.log_lock = threading.Lock()
        self.require = require
        super().__init__(("127.0.0.1", port), Handler)

    def write_log(self, entry):
        with self.log_lock:
            self.log_stream.write(json.dumps(entry) + "\n")
            self.log_stream.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--require")
    args = parser.parse_args()
    proxy = Proxy(args.port, args.log, args.require)
    print("port", proxy.server_address[1], flush=True)
    proxy.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
