#!/usr/bin/env bash
# Certificates of the HTTPS peer: a test CA, a server certificate for 127.0.0.1 and localhost,
# one for another name, and one that has expired. Usage: make-certs.sh <folder>
# Test processes run this at once: each writes a folder of its own and renames it to <folder>
# whole, so none ever reads a half-written set or a CA that another process has replaced.
set -euo pipefail
d="$1"
[ -f "$d/done" ] && exit 0
mkdir -p "$(dirname "$d")"
work=$(mktemp -d "$d.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj "/CN=kym test CA" 2>/dev/null
sign() { # name san startdate enddate
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  mkdir -p ca-db && : > ca-db/index.txt && echo 01 > ca-db/serial
  cat > "$1.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = ca-db
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
default_md = sha256
policy = any
copy_extensions = none
x509_extensions = ext
[any]
commonName = supplied
[ext]
subjectAltName = $2
basicConstraints = CA:FALSE
CNF
  openssl ca -batch -config "$1.cnf" -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" \
    -startdate "$3" -enddate "$4" -notext 2>/dev/null
}
sign good "IP:127.0.0.1,DNS:localhost" 20240101000000Z 20991231000000Z
sign wrongname "DNS:wrong.example" 20240101000000Z 20991231000000Z
sign expired "IP:127.0.0.1,DNS:localhost" 20200101000000Z 20200201000000Z
touch done
cd ..
# The first process to finish wins; the others keep its set.
mv -T "$work" "$d" 2>/dev/null || [ -f "$d/done" ] || { echo "make-certs: $d is in the way" >&2; exit 1; }
