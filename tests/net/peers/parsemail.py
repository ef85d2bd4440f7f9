#!/usr/bin/env python3
"""Parses a raw message with python's email package and prints what the tests compare:
HEADER <name>: <value> lines, then for each leaf part PART <type> <filename> <decoded length>
<hex of the decoded payload's first 8 bytes>, and BODY <line> for text/plain lines."""
import email
import email.policy
import sys

msg = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.compat32)
for name, value in msg.items():
    print("HEADER %s: %s" % (name, value))
for part in msg.walk():
    if part.is_multipart():
        continue
    payload = part.get_payload(decode=True) or b""
    ctype = part.get_content_type()
    print("PART %s %s %d %s" % (ctype, part.get_filename(), len(payload), payload[:8].hex()))
    if ctype == "text/plain":
        for line in payload.decode("latin-1").split("\r\n" if b"\r\n" in payload else "\n"):
            print("BODY " + line)
