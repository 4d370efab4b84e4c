#!/usr/bin/env bash
# make_test_ca.sh DIR
#
# Makes a throwaway certificate authority and server certificates in DIR
# (which must exist), all with P-256 keys:
#   ca.pem                       the test CA
#   server.pem / server.key      signed by the CA for 127.0.0.1 and localhost
#   other.pem / other.key        signed by the CA for another name only
#   expired.pem / expired.key    signed by the CA for 127.0.0.1, expired in 2020
#   selfsigned.pem / selfsigned.key   self-signed, for 127.0.0.1 and localhost
set -euo pipefail

dir=${1:?usage: make_test_ca.sh DIR}
cd "$dir"
export OPENSSL_CONF=/dev/null

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -sha256 -days 2 -subj "/CN=Test peers CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -out ca.pem

# sign NAME SAN [openssl ca date options...]
sign() {
  local name=$1 san=$2
  shift 2
  key "$name.key"
  openssl req -new -key "$name.key" -subj "/CN=$name" -out "$name.csr"
  cat >"$name.ext" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
  if [ "$#" -eq 0 ]; then
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
      -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    return
  fi
  # Dates in the past need "openssl ca", which wants a small database.
  mkdir -p ca-db
  : >ca-db/index.txt
  [ -f ca-db/serial ] || echo 1000 >ca-db/serial
  cat >ca-db/ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = $PWD/ca-db/index.txt
serial = $PWD/ca-db/serial
new_certs_dir = $PWD/ca-db
certificate = $PWD/ca.pem
private_key = $PWD/ca.key
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
  openssl ca -batch -notext -config ca-db/ca.cnf -extfile "$name.ext" -in "$name.csr" \
    -out "$name.pem" "$@" 2>/dev/null
}

sign server "IP:127.0.0.1,DNS:localhost"
sign other "DNS:other.invalid"
sign expired "IP:127.0.0.1,DNS:localhost" -startdate 20200101000000Z -enddate 20200102000000Z

key selfsigned.key
openssl req -x509 -new -key selfsigned.key -sha256 -days 2 -subj "/CN=selfsigned" \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost -out selfsigned.pem

rm -rf ca-db ./*.csr ./*.ext ca.srl
