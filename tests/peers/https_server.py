#!/usr/bin/env python3
"""A scripted HTTP(S) server on 127.0.0.1 for tests.

  https_server.py --script FILE --log FILE [--cert PEM --key KEY] [--port N]

Without --cert it speaks plain HTTP. Once listening it prints "port N" on
standard output. Each request is answered by the first route of the script
that matches it, and is logged as one JSON line (see README.md).
"""

import argparse
import base64
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A stalled answer waits at most this long for the client to give up.
STALL_LIMIT = 60.0


class Script:
    def __init__(self, path):
        with open(path, encoding="utf-8") as stream:
            data = json.load(stream)
        self.routes = data.get("routes", [])
        self.default = data.get("default", {"status": 404, "body": "no route\n"})
        self.lock = threading.Lock()
        self.used = [0] * len(self.routes)

    def pick(self, method, path):
        with self.lock:
            for index, route in enumerate(self.routes):
                if route.get("path", path) != path:
                    continue
                if route.get("method", method) != method:
                    continue
                times = route.get("times")
                if times is not None and self.used[index] >= times:
                    continue
                self.used[index] += 1
                return route
        return self.default


def route_body(route, origin):
    if "body_base64" in route:
        return base64.b64decode(route["body_base64"])
    return route.get("body", "").replace("${origin}", origin).encode("utf-8")


def form_fields(headers, body):
    """The fields of a form body as a decoder on the server sees them."""
    kind = headers.get("Content-Type", "").split(";", 1)[0].strip().lower()
    if kind != "application/x-www-form-urlencoded":
        return None
    # Raw bytes that were not percent-encoded stay one character each, so
    # that an unencoded UTF-8 value arrives garbled, as it would elsewhere.
    text = body.decode("latin-1")
    return [[name, value] for name, value in urllib.parse.parse_qsl(text, keep_blank_values=True)]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass  # the JSON log is the record

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def handle_one(self):
        start = time.time()
        body = self.read_body()
        path = self.path.split("?", 1)[0]
        route = self.server.script.pick(self.command, path)
        entry = {
            "start": start,
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_hex": body.hex(),
        }
        form = form_fields(self.headers, body)
        if form is not None:
            entry["form"] = form
        time.sleep(float(route.get("delay", 0)))
        action = route.get("action", "answer")
        if action == "stall":
            self.connection.settimeout(STALL_LIMIT)
            try:
                self.connection.recv(1)
            except OSError:
                pass
        elif action == "close":
            pass
        elif action == "garbage":
            self.wfile.write(b"\x00\x01 this is not HTTP \x02\x03\r\n\r\n")
        else:
            data = route_body(route, self.server.origin)
            self.send_response_only(int(route.get("status", 200)))
            names = set()
            for name, value in route.get("headers", []):
                self.send_header(name, value)
                names.add(name.lower())
            if action == "short":
                self.send_header("Content-Length", str(len(data) + 100))
            elif "content-length" not in names:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
            self.wfile.flush()
        entry["end"] = time.time()
        entry["action"] = action
        self.server.write_log(entry)
        self.close_connection = action != "answer" or self.close_connection

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_one
        raise AttributeError(name)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, script, log, context):
        self.script = script
        self.log_stream = open(log, "a", encoding="utf-8")
        self.log_lock = threading.Lock()
        self.context = context
        super().__init__(("127.0.0.1", port), Handler)
        scheme = "https" if context is not None else "http"
        self.origin = "%s://127.0.0.1:%d" % (scheme, self.server_address[1])

    def write_log(self, entry):
        with self.log_lock:
            self.log_stream.write(json.dumps(entry) + "\n")
            self.log_stream.flush()

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client
        # that stalls in it never holds up the others.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                self.write_log({"start": time.time(), "end": time.time(), "tls_error": str(error)})
                return
        super().finish_request(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Server(args.port, Script(args.script), args.log, context)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
