#!/usr/bin/env python3
"""FTP peer of the network tests (pyftpdlib) on 127.0.0.1; prints "PORT <n>" when ready.

User "user" with password "pass", "keeper" (read only) and anonymous, both on --root with full rights.
--masquerade names another address in PASV replies (a bounce attempt).
"""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--masquerade")
    ap.add_argument("--no-anonymous", action="store_true")
    args = ap.parse_args()
    logging.basicConfig(level=logging.CRITICAL)
    auth = DummyAuthorizer()
    auth.add_user("user", "pass", args.root, perm="elradfmwMT")
    auth.add_user("keeper", "s3cr3t-ftp", args.root, perm="elr")
    if not args.no_anonymous:
        auth.add_anonymous(args.root, perm="elradfmw")

    class Handler(FTPHandler):
        authorizer = auth
        banner = "kym test peer ready"
        permit_foreign_addresses = False
        permit_privileged_ports = False

    if args.masquerade:
        Handler.masquerade_address = args.masquerade
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
