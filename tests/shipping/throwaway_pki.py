"""A throwaway public-key infrastructure made with openssl for the signing tests: a CA,
a code-signing certificate it issued (as PEM files and as a password-protected PKCS#12
file), a time-stamping authority's certificate, and a second CA that signed nothing of
ours. Also a small RFC 3161 time-stamping service answering with `openssl ts -reply`."""
import contextlib
import http.server
import socket
import subprocess
import tempfile
import threading
from pathlib import Path

PASSWORD = "throwaway password"


def openssl(*args, cwd):
    done = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, f"openssl {' '.join(args)}:\n{done.stderr}"


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
            "-keyout", f"{name}.key", "-out", f"{name}.pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def issue(folder, ca, name, extended_usage):
    (folder / f"{name}.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                        f"extendedKeyUsage={extended_usage}\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", cwd=folder)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=folder)


class Pki:
    def __init__(self, folder):
        self.folder = Path(folder)
        make_ca(self.folder, "test-ca")
        make_ca(self.folder, "other-ca")
        issue(self.folder, "test-ca", "publisher", "codeSigning")
        issue(self.folder, "test-ca", "tsa", "critical,timeStamping")
        self.password_file = self.folder / "password.txt"
        self.password_file.write_text(PASSWORD + "\n")
        openssl("pkcs12", "-export", "-inkey", "publisher.key", "-in", "publisher.pem", "-certfile", "test-ca.pem",
                "-passout", f"file:{self.password_file}", "-out", "publisher.p12", cwd=self.folder)
        (self.folder / "tsa-serial").write_text("01\n")
        (self.folder / "tsa.cnf").write_text(
            "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
            f"serial = {self.folder}/tsa-serial\nsigner_cert = {self.folder}/tsa.pem\n"
            f"signer_key = {self.folder}/tsa.key\ncerts = {self.folder}/test-ca.pem\n"
            "signer_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1\n"
            "digests = sha256, sha384, sha512\naccuracy = secs:1\ness_cert_id_alg = sha256\n")

    def path(self, name):
        return self.folder / name


@contextlib.contextmanager
def time_stamping_service(pki):
    """Serves RFC 3161 on a free loopback port; yields (url, list of requests answered)."""
    answered = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            with tempfile.NamedTemporaryFile(dir=pki.folder, suffix=".tsq") as request:
                request.write(query)
                request.flush()
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", str(pki.path("tsa.cnf")),
                                        "-queryfile", request.name], capture_output=True)
            answered.append(self.headers.get("Content-Type"))
            self.send_response(200 if reply.returncode == 0 else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply.stdout)))
            self.end_headers()
            self.wfile.write(reply.stdout)

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{port}/", answered
    finally:
        server.shutdown()
        server.server_close()
