#!/usr/bin/env python3
"""HTTP(S) peer of the network tests: serves fixed answers by path on 127.0.0.1.

Prints "PORT <n>" once listening. --cert/--key switch on TLS. Requests are appended to
--log (one JSON object per line) so that tests can look at what arrived. With --root, the
path "/files/<name>" serves that folder's file of the name.
"""
import argparse
import gzip
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
store = {}


def log_request(handler, body=b""):
    if not args.log:
        return
    with open(args.log, "a") as f:
        f.write(json.dumps({
            "method": handler.command,
            "path": handler.path,
            "headers": {k: v for k, v in handler.headers.items()},
            "body_len": len(body),
        }) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def simple(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.raw(body)

    def do_GET(self):
        log_request(self)
        p = self.path
        port = self.server.server_address[1]
        if p == "/hello":
            self.simple(200, b"Hello, world")
        elif p == "/empty":
            self.simple(200, b"")
        elif p == "/nocontent":
            # No body and the connection kept open: the client must not wait for more.
            self.send_response(204)
            self.end_headers()
            time.sleep(3)
        elif p == "/missing":
            self.simple(404, b"not here")
        elif p.startswith("/bytes/"):
            n = int(p.split("/")[2])
            self.simple(200, bytes(i % 251 for i in range(n)))
        elif p == "/echo-auth":
            self.simple(200, self.headers.get("Authorization", "none").encode())
        elif p.startswith("/redirect/"):
            n = int(p.split("/")[2])
            if n == 0:
                self.simple(200, b"arrived")
            else:
                self.simple(302, b"", [("Location", "/redirect/%d" % (n - 1))])
        elif p == "/to-localhost":
            self.simple(302, b"", [("Location", "http://localhost:%d/echo-auth" % port)])
        elif p.startswith("/location/"):
            # A redirect to whatever follows, e.g. /location/https://127.0.0.1:1234/hello.
            self.simple(302, b"", [("Location", p[len("/location/"):])])
        elif p == "/to-ftp":
            self.simple(302, b"", [("Location", "ftp://127.0.0.1/x")])
        elif p.startswith("/chunked"):
            size = 65536 if p == "/chunked64k" else 5
            total = int(self.headers.get("X-Total", "20")) if p == "/chunked64k" else 20
            ext = p == "/chunked-ext"
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            data = bytes(i % 251 for i in range(total))
            for i in range(0, total, size):
                piece = data[i:i + size]
                head = b"%x" % len(piece) + (b";name=value" if ext else b"")
                self.raw(head + b"\r\n" + piece + b"\r\n")
            self.raw(b"0\r\n\r\n")
        elif p == "/chunk-noend":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.raw(b"5\r\nHello\r\n")
            self.close_connection = True
        elif p in ("/chunk-huge", "/chunk-bad"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.raw((b"1ffffffffffffffffff\r\n" if p == "/chunk-huge" else b"5x\r\n") + b"Hello\r\n0\r\n\r\n")
            self.close_connection = True
        elif p == "/gzip":
            body = gzip.compress(b"gzip body " * 100)
            self.simple(200, body, [("Content-Encoding", "gzip")])
        elif p == "/gzip-bad":
            self.simple(200, b"\x1f\x8bnot really gzip", [("Content-Encoding", "gzip")])
        elif p == "/bomb":
            self.simple(200, gzip.compress(b"\0" * (8 * 1024 * 1024)), [("Content-Encoding", "gzip")])
        elif p == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.raw(b"x" * 50)
            self.close_connection = True
        elif p == "/longheader":
            self.send_response(200)
            self.send_header("X-Long", "a" * (70 * 1024))
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.raw(b"ok")
        elif p == "/split":
            # The header block in pieces, then headers and body together.
            self.raw(b"HTTP/1.1 200 OK\r\nContent-")
            time.sleep(0.05)
            self.raw(b"Length: 6\r\n")
            time.sleep(0.05)
            self.raw(b"\r\nsplit!")
            self.close_connection = True
        elif p == "/drip":
            # A byte every 0.2 s, never silent for long: only an overall limit ends it.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.raw(b"x")
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
        elif p == "/silent":
            time.sleep(3)
            self.close_connection = True
        elif p.startswith("/files/") and args.root:
            # A file of the --root folder, by its bare name only.
            name = os.path.basename(p[len("/files/"):])
            try:
                with open(os.path.join(args.root, name), "rb") as f:
                    self.simple(200, f.read())
            except OSError:
                self.simple(404, b"no such file")
        elif p.startswith("/stored/"):
            body = store.get(p[len("/stored"):], b"")
            self.simple(200, body)
        else:
            self.simple(404, b"unknown")

    def read_body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n) if n else b""

    def do_POST(self):
        body = self.read_body()
        log_request(self, body)
        self.simple(200, b"posted:" + body)

    def do_PUT(self):
        body = self.read_body()
        log_request(self, body)
        store[self.path] = body
        self.simple(201, b"stored %d" % len(body))


def main():
    global args
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--log")
    ap.add_argument("--root")
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
