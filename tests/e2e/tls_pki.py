"""Certificates for the HTTPS tests, made with openssl: CAs, and server certificates signed
by them for given host names and validity periods (an expired one too: `openssl ca` takes
any start and end date).

The test CA is pinned in the end-to-end HTTPS builds, so it is made before they are built:

  /usr/bin/python3 tests/e2e/tls_pki.py FOLDER     # FOLDER/ca.pem, ca.key, ca.der (kept when there)

The server certificates are made by the tests themselves."""
import datetime
import os
import subprocess
import sys
import tempfile
from pathlib import Path


def openssl(*args, cwd=None):
    done = subprocess.run(["openssl", *map(str, args)], cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(map(str, args))} failed:\n{done.stderr}")
    return done.stdout


class Ca:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.pem = self.folder / "ca.pem"
        self.key = self.folder / "ca.key"
        self.der = self.folder / "ca.der"


def make_ca(folder, name):
    """A self-signed CA in folder (ca.pem, ca.key, ca.der); an existing one is kept."""
    ca = Ca(folder)
    ca.folder.mkdir(parents=True, exist_ok=True)
    if ca.pem.exists() and ca.key.exists() and ca.der.exists():
        return ca
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca.key, "-out", ca.pem, "-days", "3650",
            "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("x509", "-in", ca.pem, "-outform", "DER", "-out", ca.der)
    return ca


def openssl_time(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%d%H%M%SZ")


def make_server_certificate(folder, ca, hosts, valid_from_days=-1, valid_until_days=30):
    """A TLS server certificate for hosts (DNS names, or IP addresses), signed by ca, valid
    from and until the given days relative to now (both in the past: expired). Returns
    (certificate.pem, key.pem) in folder."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    cert, key, request = folder / "server.pem", folder / "server.key", folder / "server.csr"
    names = ",".join(("IP:" if host.replace(".", "").isdigit() else "DNS:") + host for host in hosts)
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", f"/CN={hosts[0]}")
    now = datetime.datetime.now(datetime.timezone.utc)
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        (work / "index.txt").write_text("")
        (work / "serial").write_text(os.urandom(8).hex() + "\n")
        (work / "ca.conf").write_text(f"""
[ca]
default_ca = test_ca
[test_ca]
database = {work}/index.txt
new_certs_dir = {work}
serial = {work}/serial
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {names}
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
""")
        openssl("ca", "-batch", "-config", work / "ca.conf", "-in", request, "-out", cert, "-cert", ca.pem,
                "-keyfile", ca.key, "-notext", "-extensions", "server",
                "-startdate", openssl_time(now + datetime.timedelta(days=valid_from_days)),
                "-enddate", openssl_time(now + datetime.timedelta(days=valid_until_days)))
    return cert, key


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: tls_pki.py FOLDER")
    made = make_ca(sys.argv[1], "Korvane Test CA")
    print(made.pem)
