"""Updates over HTTPS from nginx with certificates made by openssl in the test run: the
programs with the test CA pinned and with the system's store deciding, certificates of
another CA, for another host name and expired, and redirects between http and https.

The HTTPS programs are built by scripts/test.sh with the test CA it makes first
(tests/e2e/tls_pki.py): korvane_https_pinned and korvane_https_system for
https://localhost:PORT, korvane_http_pinned for http://127.0.0.1:PORT.

The system's store is made to trust the test CA for the tests that need it: natively the
program runs in a mount namespace of its own where Debian's CA bundle (which libcurl
reads) is a copy with the test CA added; under Wine the test CA is put into the prefix's
local machine root store (trust_root.exe) for the test and taken out afterwards."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BUILD_ROOT, ROOT, E2E_PORT, REQUIRE_BUILDS, find_built, free_port, nginx_serving
from test_update import client_started, player_folder, publisher, run_updater, set_time
import tls_pki

TEST_CA = BUILD_ROOT / "e2e-tls"
DEBIAN_CA_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")


def built_variant(platform, variant):
    program = find_built(platform.name, f"korvane_{variant}.exe")
    if program is None:
        message = f"no korvane_{variant}.exe in the {platform.name} end-to-end build"
        if REQUIRE_BUILDS:
            pytest.fail(message)
        pytest.skip(message)
    return program


@pytest.fixture(scope="session")
def certificates(tmp_path_factory):
    """Server certificates (certificate, key) by case: signed by the test CA for localhost,
    by another CA for localhost, by the test CA for another host name, and expired."""
    if not (TEST_CA / "ca.pem").exists():
        message = f"no test CA in {TEST_CA} (scripts/test.sh makes it: tests/e2e/tls_pki.py)"
        if REQUIRE_BUILDS:
            pytest.fail(message)
        pytest.skip(message)
    work = tmp_path_factory.mktemp("tls")
    test_ca = tls_pki.Ca(TEST_CA)
    other_ca = tls_pki.make_ca(work / "other-ca", "Some Other CA")
    return {
        "other CA folder": other_ca.folder,
        "valid": tls_pki.make_server_certificate(work / "valid", test_ca, ["localhost", "127.0.0.1"]),
        "other CA": tls_pki.make_server_certificate(work / "other-ca-server", other_ca, ["localhost", "127.0.0.1"]),
        "other host": tls_pki.make_server_certificate(work / "other-host", test_ca, ["update.other.example"]),
        "expired": tls_pki.make_server_certificate(work / "expired", test_ca, ["localhost", "127.0.0.1"],
                                                   valid_from_days=-60, valid_until_days=-1),
    }


class TrustingPlatform:
    """Runs the platform's programs with a CA added to the system's store (see the top):
    natively in a mount namespace where Debian's bundle holds it too; under Wine the CA is
    put into the prefix's root store on entering and taken out on leaving."""

    def __init__(self, platform, ca, work):
        self.platform, self.ca, self.name = platform, tls_pki.Ca(ca), platform.name
        self.bundle = Path(work) / "ca-certificates.crt"

    def __enter__(self):
        if self.name == "linux":
            self.bundle.write_bytes(DEBIAN_CA_BUNDLE.read_bytes() + self.ca.pem.read_bytes())
        else:
            self.trust_root("add")
        return self

    def __exit__(self, *exc):
        if self.name == "windows":
            self.trust_root("remove")

    def trust_root(self, action):
        tool = find_built("windows", "trust_root.exe")
        assert tool is not None, "trust_root.exe is built with the Windows end-to-end programs"
        done = subprocess.run([str(ROOT / "scripts" / "wine_run.sh"), str(tool), action, str(self.ca.der)],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr

    def start(self, folder, program, *args, env=None):
        if self.name == "windows":
            return self.platform.start(folder, program, *args, env=env)
        return self.platform.start(folder, "unshare", *(["-m"] if os.geteuid() == 0 else ["-rm"]), "sh", "-c",
                                   'mount --bind "$0" "$1" && shift && exec "$@"', self.bundle, DEBIAN_CA_BUNDLE,
                                   program, *args, env=env)


@pytest.fixture
def trusting(platform, tmp_path):
    """The platform, its programs run with the test CA in the system's store."""
    with TrustingPlatform(platform, TEST_CA, tmp_path) as trusted:
        yield trusted


def make_site(site, platform, program):
    """A site whose updater is `program` (what the player has: only the client differs) and
    whose client is the stand-in game, published with its record."""
    site.mkdir()
    shutil.copy2(program, site / "korvane.exe")
    set_time(site / "korvane.exe", 1_600_000_000)
    shutil.copy(platform.client, site / "client.exe")
    set_time(site / "client.exe", 1_700_000_000, 123_456_700)
    published = subprocess.run([publisher(), site], capture_output=True, text=True)
    assert published.returncode == 0, published.stderr
    return site


def player_with(platform, folder, program):
    player_folder(platform, folder)
    shutil.copy2(program, folder / "korvane.exe")
    set_time(folder / "korvane.exe", 1_600_000_000)
    # Same program and time on the site: only the client differs.
    return folder


def site_and_player(platform, folder, tmp_path, variant):
    program = built_variant(platform, variant)
    site = make_site(tmp_path / "site", platform, program)
    player_with(platform, folder, program)
    return site


def assert_updated(run, folder, site):
    assert run.code == 0, run
    assert run.boxes == 0, run
    assert "Downloaded client" in run.out, run
    assert (folder / "client.exe").read_bytes() == (site / "client.exe").read_bytes()
    assert client_started(folder)
    assert not list(folder.glob("*.download"))


def assert_refused(run, folder, box_start):
    """One box, that one; the old client kept and not started."""
    assert run.code == 0, run
    told = [line for line in run.err.splitlines() if line.startswith(("The certificate of", "The update site",
                                                                       "Received 0", "Failed to", "We asked"))]
    assert len(told) == 1 and told[0].startswith(box_start), run
    if os.environ.get("DISPLAY"):
        assert run.boxes == 1, run
    assert (folder / "client.exe").read_bytes() == b"old client"
    assert not client_started(folder, timeout=1)
    assert not (folder / "client.exe.download").exists()


def requests_in(log):
    return [line for line in log.read_text().splitlines() if "GET " in line] if log.exists() else []


def nginx_log(port):
    return BUILD_ROOT / "e2e-nginx" / str(port) / "access.log"


def forget_log(port):
    log = nginx_log(port)
    if log.exists():
        log.unlink()
    return log


# --- updates ---

def test_pinned_update_over_https(platform, folder, tmp_path, display, certificates):
    site = site_and_player(platform, folder, tmp_path, "https_pinned")
    with nginx_serving(site, tls=certificates["valid"]):
        run = run_updater(platform, folder)
    assert_updated(run, folder, site)
    assert "https://localhost:" in run.out


def test_system_store_update_over_https(platform, folder, tmp_path, display, certificates, trusting):
    site = site_and_player(platform, folder, tmp_path, "https_system")
    with nginx_serving(site, tls=certificates["valid"]):
        run = run_updater(trusting, folder)
    assert_updated(run, folder, site)


# --- refused certificates ---

# libcurl's reason (OpenSSL natively, Schannel with the pinned CA given as a blob under Wine),
# or our own check's (the Windows build without a pinned CA), by platform and case.
REASONS = {
    ("linux", "other CA"): r"unable to get local issuer certificate",
    ("linux", "other host"): r"no alternative certificate subject name matches target host name 'localhost'",
    ("linux", "expired"): r"certificate has expired",
    ("windows pinned", "other CA"): r"CERT_TRUST_IS_PARTIAL_CHAIN|CERT_TRUST_IS_UNTRUSTED_ROOT",
    ("windows pinned", "other host"): r"failed to match connection hostname \(localhost\)",
    ("windows pinned", "expired"): r"CERT_TRUST_IS_NOT_TIME_VALID",
    ("windows system", "other CA"): r"its CA is not trusted|it does not lead to a trusted CA",
    ("windows system", "other host"): r"it is made for another host name than localhost",
    ("windows system", "expired"): r"expired or is not valid yet",
}


@pytest.mark.parametrize("case", ["other CA", "other host", "expired"])
@pytest.mark.parametrize("variant", ["https_pinned", "https_system"])
def test_certificate_refused(platform, folder, tmp_path, display, certificates, request, variant, case):
    site = site_and_player(platform, folder, tmp_path, variant)
    # The system-store program trusts the test CA, so each certificate is refused for its
    # own fault, not for an unknown CA.
    runner = request.getfixturevalue("trusting") if variant == "https_system" else platform
    log = forget_log(E2E_PORT)
    with nginx_serving(site, tls=certificates[case]):
        run = run_updater(runner, folder)
    assert_refused(run, folder, "The certificate of the update site 'localhost' could not be verified (")
    key = "linux" if platform.name == "linux" else f"windows {variant.split('_')[1]}"
    assert re.search(REASONS[(key, case)], run.err), run
    # Refused before any request went out.
    assert requests_in(log) == [], requests_in(log)


def test_system_store_refuses_a_ca_it_does_not_hold(platform, folder, tmp_path, display, certificates):
    """The test CA outside the system's store: the program without a pinned CA refuses the
    certificate that the pinned one accepts."""
    site = site_and_player(platform, folder, tmp_path, "https_system")
    with nginx_serving(site, tls=certificates["valid"]):
        run = run_updater(platform, folder)
    assert_refused(run, folder, "The certificate of the update site 'localhost' could not be verified (")


def test_pinned_ca_is_the_only_one(platform, folder, tmp_path, display, certificates):
    """The pinned program ignores the system's store: the other CA put there changes nothing."""
    site = site_and_player(platform, folder, tmp_path, "https_pinned")
    with nginx_serving(site, tls=certificates["other CA"]), \
         TrustingPlatform(platform, certificates["other CA folder"], tmp_path) as trusted:
        run = run_updater(trusted, folder)
    assert_refused(run, folder, "The certificate of the update site 'localhost' could not be verified (")


# --- redirects ---

def test_https_to_http_redirect_is_refused(platform, folder, tmp_path, display, certificates):
    site = site_and_player(platform, folder, tmp_path, "https_pinned")
    plain = free_port()
    log = forget_log(plain)
    with nginx_serving(site, port=plain), \
         nginx_serving(site, tls=certificates["valid"],
                       server_lines=f"return 301 http://127.0.0.1:{plain}$request_uri;"):
        run = run_updater(platform, folder)
    assert_refused(run, folder, "The update site 'localhost' sent us on to an address without encryption")
    assert f"a redirect from https to http://127.0.0.1:{plain}/version.data" in run.err, run
    assert requests_in(log) == [], requests_in(log)


def test_http_to_https_redirect_is_followed(platform, folder, tmp_path, display, certificates):
    site = site_and_player(platform, folder, tmp_path, "http_pinned")
    secure = free_port()
    with nginx_serving(site, port=secure, tls=certificates["valid"]), \
         nginx_serving(site, server_lines=f"return 302 https://localhost:{secure}$request_uri;"):
        run = run_updater(platform, folder)
    assert_updated(run, folder, site)
    assert len(requests_in(nginx_log(secure))) >= 2


def test_redirect_back_down_to_http_is_refused_at_its_hop(platform, folder, tmp_path, display, certificates):
    """http, then https, then http again: the last hop is refused though the first was http."""
    site = site_and_player(platform, folder, tmp_path, "http_pinned")
    secure, plain = free_port(), free_port()
    log = forget_log(plain)
    with nginx_serving(site, port=plain), \
         nginx_serving(site, port=secure, tls=certificates["valid"],
                       server_lines=f"return 301 http://127.0.0.1:{plain}$request_uri;"), \
         nginx_serving(site, server_lines=f"return 301 https://localhost:{secure}$request_uri;"):
        run = run_updater(platform, folder)
    assert_refused(run, folder, "The update site 'localhost' sent us on to an address without encryption")
    assert requests_in(log) == [], requests_in(log)
