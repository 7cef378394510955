"""Authenticode signatures made by scripts/sign_windows.sh, checked with osslsigncode
against a throwaway CA: both forms of the publisher's certificate, the optional time
stamp, and what a failed signing leaves behind."""
import shutil
import struct
import subprocess

import pytest

from conftest import ROOT
from pe_file import RT_VERSION, Pe
from throwaway_pki import Pki, time_stamping_service

SIGN = ROOT / "scripts" / "sign_windows.sh"


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(tmp_path_factory.mktemp("pki"))


def sign(*args):
    return subprocess.run([str(SIGN), *map(str, args)], capture_output=True, text=True)


def verify(program, ca, *extra):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), *map(str, extra), "-in", str(program)],
                          capture_output=True, text=True)


def der_oid(dotted):
    """An object identifier as DER spells it (tag, length, base-128 arcs)."""
    arcs = [int(arc) for arc in dotted.split(".")]
    body = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            chunk.insert(0, 0x80 | (arc & 0x7F))
        body += bytes(chunk)
    return bytes([0x06, len(body)]) + bytes(body)


SHA256 = der_oid("2.16.840.1.101.3.4.2.1")
SHA1 = der_oid("1.3.14.3.2.26")
RFC3161_COUNTER_SIGNATURE = der_oid("1.3.6.1.4.1.311.3.3.1")
NESTED_SIGNATURE = der_oid("1.3.6.1.4.1.311.2.4.1")


def certificates(program):
    """The WIN_CERTIFICATE entries of a program: (revision, type, contents)."""
    table = Pe(program.read_bytes()).certificate_table()
    entries = []
    while table:
        length, revision, kind = struct.unpack_from("<IHH", table)
        entries.append((revision, kind, table[8:length]))
        table = table[(length + 7) & ~7:]
    return entries


def stand_in_client(build):
    found = list(build.folder.rglob("stand_in_client.exe"))
    if not found:
        pytest.skip(f"no stand_in_client.exe in {build.folder}")
    return found[0]


@pytest.mark.parametrize("signer", [
    pytest.param(lambda pki: ["--pkcs12", pki.path("publisher.p12"), "--password-file", pki.password_file],
                 id="pkcs12"),
    pytest.param(lambda pki: ["--cert", pki.path("publisher.pem"), "--key", pki.path("publisher.key"),
                              "--chain", pki.path("test-ca.pem")], id="pem"),
])
def test_signed_programs_verify_against_the_ca_that_issued_the_certificate(windows_build, pki, tmp_path, signer):
    programs = [tmp_path / "korvane.exe", tmp_path / "client.exe"]
    shutil.copy(windows_build.korvane, programs[0])
    shutil.copy(stand_in_client(windows_build), programs[1])
    unsigned = [program.read_bytes() for program in programs]
    assert verify(programs[0], pki.path("test-ca.pem")).returncode != 0  # nothing to verify yet

    signed = sign(*signer(pki), *programs)
    assert signed.returncode == 0, signed.stderr

    for program, before in zip(programs, unsigned):
        checked = verify(program, pki.path("test-ca.pem"))
        assert checked.returncode == 0, checked.stdout + checked.stderr
        assert verify(program, pki.path("other-ca.pem")).returncode != 0
        # One PKCS#7 signature (revision 2.0, type PKCS_SIGNED_DATA) over a SHA-256 digest.
        [(revision, kind, signature)] = certificates(program)
        assert (revision, kind) == (0x0200, 0x0002)
        assert SHA256 in signature and SHA1 not in signature
        # The signature is appended; the program and its resources are the ones built.
        assert Pe(program.read_bytes()).resources() == Pe(before).resources()
    assert RT_VERSION in {kind for kind, _, _ in Pe(programs[0].read_bytes()).resources()}


def test_time_stamped_signature_carries_the_services_counter_signature(windows_build, pki, tmp_path):
    program = tmp_path / "korvane.exe"
    shutil.copy(windows_build.korvane, program)
    with time_stamping_service(pki) as (url, answered):
        signed = sign("--pkcs12", pki.path("publisher.p12"), "--password-file", pki.password_file,
                      "--timestamp", url, program)
    assert signed.returncode == 0, signed.stderr
    assert answered == ["application/timestamp-query"]
    checked = verify(program, pki.path("test-ca.pem"), "-TSA-CAfile", pki.path("test-ca.pem"))
    assert checked.returncode == 0, checked.stdout + checked.stderr
    [(_, _, signature)] = certificates(program)
    assert RFC3161_COUNTER_SIGNATURE in signature
    # The service's own certificate travels in the counter-signature.
    tsa_certificate = subprocess.run(["openssl", "x509", "-in", str(pki.path("tsa.pem")), "-outform", "DER"],
                                     capture_output=True, check=True).stdout
    assert tsa_certificate in signature


def test_signing_again_replaces_the_signature(windows_build, pki, tmp_path):
    program = tmp_path / "korvane.exe"
    shutil.copy(windows_build.korvane, program)
    for description in ("first", "second"):
        signed = sign("--pkcs12", pki.path("publisher.p12"), "--password-file", pki.password_file,
                      "--description", description, program)
        assert signed.returncode == 0, signed.stderr
    checked = verify(program, pki.path("test-ca.pem"))
    assert checked.returncode == 0, checked.stdout
    [(_, _, signature)] = certificates(program)
    assert NESTED_SIGNATURE not in signature
    assert b"second" in signature and b"first" not in signature


@pytest.mark.parametrize("signer, reason", [
    (lambda pki, tmp: ["--pkcs12", pki.path("publisher.p12"), "--password-file", tmp / "wrong.txt"],
     "signing"),
    (lambda pki, tmp: ["--pkcs12", tmp / "missing.p12"], "no PKCS#12 file"),
    (lambda pki, tmp: ["--cert", pki.path("publisher.pem")], "no signing certificate"),
])
def test_failed_signing_leaves_the_program_as_it_was(windows_build, pki, tmp_path, signer, reason):
    (tmp_path / "wrong.txt").write_text("not the password\n")
    program = tmp_path / "korvane.exe"
    shutil.copy(windows_build.korvane, program)
    signed = sign(*signer(pki, tmp_path), program)
    assert signed.returncode != 0
    assert reason in signed.stderr
    assert program.read_bytes() == windows_build.korvane.read_bytes()
    assert sorted(path.name for path in tmp_path.iterdir()) == ["korvane.exe", "wrong.txt"]
