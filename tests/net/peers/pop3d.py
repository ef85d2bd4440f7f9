#!/usr/bin/env python3
"""A small POP3 peer on 127.0.0.1; prints "PORT <n>" when ready.

Serves the files of --maildir (sorted by name) as messages to user "user", password "pass";
lines beginning with "." are dot-stuffed on the way out. DELE marks, QUIT deletes.
"""
import argparse
import os
import socketserver


class Handler(socketserver.StreamRequestHandler):
    def send(self, text):
        self.wfile.write(text.encode("latin-1") + b"\r\n")

    def handle(self):
        names = sorted(os.listdir(self.server.maildir))
        messages = [open(os.path.join(self.server.maildir, n), "rb").read() for n in names]
        deleted = set()
        user = None
        authed = False
        self.send("+OK kym test POP3 peer")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            parts = line.decode("latin-1").rstrip("\r\n").split(" ", 1)
            cmd = parts[0].upper()
            arg = parts[1] if len(parts) > 1 else ""
            if cmd == "USER":
                user = arg
                self.send("+OK send PASS")
            elif cmd == "PASS":
                authed = user == "user" and arg == "pass"
                self.send("+OK logged in" if authed else "-ERR wrong")
            elif not authed:
                self.send("-ERR log in first")
            elif cmd == "STAT":
                live = [m for i, m in enumerate(messages) if i not in deleted]
                self.send("+OK %d %d" % (len(live), sum(len(m) for m in live)))
            elif cmd == "RETR":
                i = int(arg) - 1
                if i < 0 or i >= len(messages) or i in deleted:
                    self.send("-ERR no such message")
                    continue
                self.send("+OK %d octets" % len(messages[i]))
                for l in messages[i].decode("latin-1").split("\n"):
                    l = l.rstrip("\r")
                    self.send("." + l if l.startswith(".") else l)
                self.send(".")
            elif cmd == "DELE":
                deleted.add(int(arg) - 1)
                self.send("+OK marked")
            elif cmd == "QUIT":
                for i in sorted(deleted):
                    os.remove(os.path.join(self.server.maildir, names[i]))
                self.send("+OK bye")
                return
            else:
                self.send("-ERR unknown")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--maildir", required=True)
    args = ap.parse_args()
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.maildir = args.maildir
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
