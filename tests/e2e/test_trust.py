"""Trusted releases, end to end, natively and under Wine: korvane_keyed.exe (the updater
built with the test release key that scripts/test.sh makes under the build root) against
sites whose record is signed by Debian's minisign with the files' hashes made by b2sum in
the test; the plain korvane.exe ignoring signatures; empty bodies and portal pages; the
HTTP library written again when the file on disk is broken; one run per folder."""
import os
import shutil
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import BUILD_DIRS, BUILD_ROOT, FaultServer, Route, find_built, kill_group, sized_body
from test_download import SERVER_TICKS
from test_update import (client_started, embedded_library, hand_over_finished, library_name, player_folder, record,
                         run_updater)

KEYS = BUILD_ROOT / "e2e-keys"
REFUSAL_BOX = ("The update site's files are not signed by the game's release key. The game was not updated "
               "or started; please try again later.")


# --- keys and signatures, made by minisign ---

def minisign(*args):
    done = subprocess.run(["minisign", *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture
def release_key():
    key = KEYS / "minisign.key"
    if not key.exists():
        pytest.skip(f"no test release key in {KEYS} (scripts/test.sh makes it)")
    return key


@pytest.fixture
def other_key(tmp_path):
    folder = tmp_path / "other-key"
    folder.mkdir()
    minisign("-G", "-W", "-p", folder / "minisign.pub", "-s", folder / "minisign.key")
    return folder / "minisign.key"


def signature_of(body, key, tmp_path, legacy=False, comment=None):
    """The .minisig text minisign writes for body."""
    message = tmp_path / "to-sign"
    message.write_bytes(body)
    signature = tmp_path / "to-sign.minisig"
    args = ["-S", "-s", key, "-m", message, "-x", signature]
    if legacy:
        args.append("-l")
    if comment is not None:
        args += ["-t", comment]
    minisign(*args)
    return signature.read_bytes()


def b2sum(data):
    """BLAKE2b-512 as b2sum prints it (the independent check of the updater's hashing)."""
    done = subprocess.run(["b2sum"], input=data, capture_output=True, check=True)
    return done.stdout.split()[0].decode()


def binding(client, updater, timestamp=None):
    """The trusted comment that binds a release of these files (now, by default)."""
    timestamp = int(time.time()) if timestamp is None else timestamp
    return f"timestamp:{timestamp}\tclient.exe:{b2sum(client)}\tkorvane.exe:{b2sum(updater)}"


def keyed_player(platform, folder, old_client=b"old client"):
    keyed = find_built(platform.name, "korvane_keyed.exe")
    if keyed is None:
        pytest.skip(f"korvane_keyed is not built in {BUILD_DIRS[platform.name]}")
    player_folder(platform, folder, old_client=old_client)
    shutil.copy(keyed, folder / "korvane.exe")
    return folder


def keyed_updater(platform):
    """The keyed updater's bytes, served as the new updater where a run follows the one
    that installs it (the updater puts its new copy in place of itself)."""
    return find_built(platform.name, "korvane_keyed.exe").read_bytes()


def site_record(client, release=0, updater=b"new updater"):
    """A valid record for a site serving client and updater (the updater refuses other
    sizes); releases differ in their times."""
    return record(SERVER_TICKS + 2 * release + 1, len(updater), SERVER_TICKS + 2 * release, len(client))


def signed_site(server, record, signature, client, updater=b"new updater"):
    """A site serving record with signature (None: none), client.exe and korvane.exe."""
    server.routes["/version.data"] = Route(record)
    if signature is not None:
        server.routes["/version.data.minisig"] = Route(signature)
    server.routes["/client.exe"] = Route(client)
    server.routes["/korvane.exe"] = Route(updater)


def release_site(server, key, tmp_path, client, updater, release=0, timestamp=None, legacy=False):
    """A whole signed release: its record signed with the comment that binds its files."""
    record = site_record(client, release=release, updater=updater)
    comment = binding(client, updater, timestamp)
    signed_site(server, record, signature_of(record, key, tmp_path, legacy=legacy, comment=comment), client, updater)
    return record


# --- the keyed updater and version.data ---

@pytest.mark.parametrize("legacy", [False, True], ids=["prehashed", "legacy"])
def test_a_signed_record_is_used(platform, folder, tmp_path, display, release_key, legacy):
    keyed_player(platform, folder)
    client = platform.client.read_bytes()
    updater = keyed_updater(platform)
    with FaultServer() as server:
        release_site(server, release_key, tmp_path, client, updater, legacy=legacy)
        run = run_updater(platform, folder)
        asked = [path for _, path in server.requests]
    assert run.code == 0, run
    assert run.boxes == 0, run
    # The record's signature binds every file: no signature of a file is asked for (only a
    # patch from the old client, which this site does not have). The record and its
    # signature go out together, on two connections: either may arrive first.
    files = [path for path in asked if ".patch-" not in path]
    assert sorted(files[:2]) == ["/version.data", "/version.data.minisig"], asked
    assert files[2:] == ["/client.exe", "/korvane.exe"], asked
    for name in ("client.exe", "korvane.exe"):
        assert f"{name} matches the release's record\n" in run.out, run
    assert "version.data is signed by the release key\n" in run.out, run
    assert (folder / "client.exe").read_bytes() == client
    # The new updater has taken the running one's place.
    assert hand_over_finished(folder)
    assert (folder / "korvane.exe").read_bytes() == updater
    assert client_started(folder)


def test_refused_records_change_nothing(platform, folder, tmp_path, display, release_key, other_key):
    client = platform.client.read_bytes()
    record = site_record(client)
    tampered = bytearray(record)
    tampered[20] ^= 0x01  # same size, one bit
    bound = binding(client, b"new updater")
    unstamped = bound.split("\t", 1)[1]
    cases = [
        ("tampered", bytes(tampered), signature_of(record, release_key, tmp_path, comment=bound),
         "the signature does not match the file"),
        ("missing", record, None, "the update site has no version.data.minisig (HTTP status 404)"),
        ("other key", record, signature_of(record, other_key, tmp_path, comment=bound),
         "signed by another key than the release key"),
        ("no timestamp", record, signature_of(record, release_key, tmp_path, comment=unstamped),
         "its trusted comment has no timestamp"),
        # minisign's own comment: a time, but no file of the release bound to it.
        ("no hashes", record, signature_of(record, release_key, tmp_path), "its trusted comment has no hash of client.exe"),
        # Signed long ago, validly: older than the build's own source.
        ("older than the build", record,
         signature_of(record, release_key, tmp_path, comment=binding(client, b"new updater", timestamp=1000)),
         "signed at timestamp 1000, older than the oldest release this build accepts"),
    ]
    for name, served, signature, reason in cases:
        work = folder / name.replace(" ", "_")
        work.mkdir()
        keyed_player(platform, work)
        with FaultServer() as server:
            signed_site(server, served, signature, client)
            run = run_updater(platform, work)
            asked = [path for _, path in server.requests]
        assert run.code == 0, (name, run)
        assert run.boxes == 1, (name, run)
        assert f"version.data is refused: {reason}" in run.err, (name, run)
        assert REFUSAL_BOX + "\n" in run.err, (name, run)
        assert "/client.exe" not in asked and "/korvane.exe" not in asked, (name, asked)
        assert (work / "client.exe").read_bytes() == b"old client", name
        assert not client_started(work, timeout=0.5), name


def test_without_a_record_a_keyed_build_installs_nothing(platform, folder, tmp_path, display, release_key):
    # An earlier release's files, validly signed then, ready to be served again.
    client = platform.client.read_bytes()
    cases = [
        ("not found", Route(b"gone", status=404), "failed with code 404"),
        ("empty", Route(b""), "Received 0 count version from server"),
        ("too large", Route(b"x" * 70_000), "Received 0 count version from server"),
    ]
    for name, version, told in cases:
        work = folder / name.replace(" ", "_")
        work.mkdir()
        keyed_player(platform, work)
        with FaultServer() as server:
            release_site(server, release_key, tmp_path, client, b"new updater")
            server.routes["/version.data"] = version
            run = run_updater(platform, work)
            asked = [path for _, path in server.requests]
        assert run.code == 0, (name, run)
        assert told in run.err, (name, run)
        assert "/client.exe" not in asked and "/korvane.exe" not in asked, (name, asked)
        assert (work / "client.exe").read_bytes() == b"old client", name
        assert not (work / "korvane_updated.exe").exists(), name
        assert not client_started(work, timeout=0.5), name


def test_an_older_signed_record_is_refused_whatever_the_state_file_says(platform, folder, tmp_path, display,
                                                                       release_key):
    keyed_player(platform, folder)
    newer_client = platform.client.read_bytes()
    updater = keyed_updater(platform)
    now = int(time.time())
    with FaultServer() as server:
        release_site(server, release_key, tmp_path, newer_client, updater, release=2, timestamp=now + 2000)
        first = run_updater(platform, folder)
    assert first.code == 0 and first.boxes == 0, first
    assert (folder / "client.exe").read_bytes() == newer_client
    assert (folder / "korvane_release.state").read_text().strip() == str(now + 2000)
    (folder / "client_started.txt").unlink()

    # An older release, validly signed, served again: refused by the state file, and when the
    # state file is gone or garbage, still by the build's own floor for one signed before it.
    cases = [
        ("state kept", None, now + 1000, f"older than the release already accepted here (timestamp {now + 2000})"),
        ("state deleted", "delete", 1000, "older than the oldest release this build accepts"),
        ("state garbage", "garbage", 1000, "older than the oldest release this build accepts"),
    ]
    for name, damage, timestamp, reason in cases:
        state = folder / "korvane_release.state"
        if damage == "delete":
            state.unlink(missing_ok=True)
        elif damage == "garbage":
            state.write_text("garbage\n")
        with FaultServer() as server:
            release_site(server, release_key, tmp_path, b"the old client", b"new updater", release=1,
                         timestamp=timestamp)
            second = run_updater(platform, folder)
        assert second.boxes == 1, (name, second)
        assert f"version.data is refused: signed at timestamp {timestamp}, {reason}" in second.err, (name, second)
        assert (folder / "client.exe").read_bytes() == newer_client, name
        assert not client_started(folder, timeout=0.5), name


def test_a_build_without_a_key_ignores_signatures(platform, folder, display):
    player_folder(platform, folder)
    client = platform.client.read_bytes()
    with FaultServer() as server:
        signed_site(server, site_record(client), b"not a signature at all", client)
        run = run_updater(platform, folder)
        asked = [path for _, path in server.requests]
    assert run.code == 0 and run.boxes == 0, run
    assert [path for path in asked if path.endswith(".minisig")] == [], asked
    assert (folder / "client.exe").read_bytes() == client
    assert client_started(folder)


# --- the keyed updater and the downloaded files ---

def test_only_the_releases_own_files_are_installed(platform, folder, tmp_path, display, release_key):
    client = platform.client.read_bytes()
    updater = keyed_updater(platform)
    tampered = bytearray(client)
    tampered[-1] ^= 0x01  # same size, one bit
    # The release's updater padded to the client's size, served under the client's name.
    other_name = (updater + bytes(len(client)))[:len(client)]
    cases = [
        ("same-size tampered client", bytes(tampered)),
        ("another file of the same size under the client's name", other_name),
    ]
    for name, served in cases:
        work = folder / name.replace(" ", "_").replace("'", "")
        work.mkdir()
        keyed_player(platform, work)
        with FaultServer() as server:
            release_site(server, release_key, tmp_path, client, updater)
            server.routes["/client.exe"] = Route(served)
            run = run_updater(platform, work)
            asked = [path for _, path in server.requests]
        assert run.code == 0, (name, run)
        assert f"client.exe is refused: its BLAKE2b-512 {b2sum(served)} is not the {b2sum(client)}" in run.err, (name, run)
        # Refused like a failed download: only the general box, not retried, nothing started.
        assert run.boxes == 1, (name, run)
        assert asked.count("/client.exe") == 1, (name, asked)
        assert "/korvane.exe" not in asked, (name, asked)
        assert (work / "client.exe").read_bytes() == b"old client", name
        # The next start begins afresh.
        assert not list(work.glob("*.download")) and not list(work.glob("*.resume")), name
        assert not client_started(work, timeout=0.5), name


def test_an_unchecked_updater_in_the_folder_is_not_put_in_place(platform, folder, tmp_path, display, release_key):
    keyed_player(platform, folder)
    running = (folder / "korvane.exe").read_bytes()
    client = platform.client.read_bytes()
    updater = keyed_updater(platform)
    (folder / "korvane_updated.exe").write_bytes(b"planted by somebody")
    with FaultServer() as server:
        release_site(server, release_key, tmp_path, client, updater)
        run = run_updater(platform, folder)
    assert run.code == 0 and run.boxes == 0, run
    assert "korvane_updated.exe is not the updater of the release on the update site" in run.err, run
    # The release's updater was downloaded over it and is the one in place.
    assert (folder / "korvane.exe").read_bytes() == updater == running
    assert not (folder / "korvane_updated.exe").exists()
    assert client_started(folder)


# --- a build without a key: empty bodies and pages that are no record ---

def test_empty_bodies_are_failed_downloads(platform, folder, display):
    player_folder(platform, folder)
    running = (folder / "korvane.exe").read_bytes()
    with FaultServer() as server:
        server.routes["/version.data"] = Route(b"")
        server.routes["/client.exe"] = Route(b"")
        server.routes["/korvane.exe"] = Route(b"")
        run = run_updater(platform, folder)
    assert run.code == 0, run
    assert "client.exe arrived empty" in run.err, run
    assert (folder / "client.exe").read_bytes() == b"old client"
    assert (folder / "korvane.exe").read_bytes() == running
    assert not client_started(folder, timeout=0.5)


def test_a_portal_page_never_replaces_the_launcher(platform, folder, display):
    player_folder(platform, folder)
    running = (folder / "korvane.exe").read_bytes()
    page = b"<html><body>Please log in to use this network</body></html>"
    with FaultServer() as server:
        for path in ("/version.data", "/client.exe", "/korvane.exe"):
            server.routes[path] = Route(page)
        run_updater(platform, folder)
    # Without a record nothing tells the page from an updater: it stays beside the launcher.
    assert (folder / "korvane.exe").read_bytes() == running
    client = platform.client.read_bytes()
    with FaultServer() as server:
        signed_site(server, site_record(client), None, client)
        run = run_updater(platform, folder)
    assert run.code == 0 and run.boxes == 0, run
    assert (folder / "client.exe").read_bytes() == client
    if platform.name == "windows":
        # Under Wine the new updater is started to take the running one's place itself;
        # these bytes are no program, so they never become the launcher.
        assert 'Could not start "korvane_updated.exe" to take the place of "korvane.exe"' in run.err, run
        assert (folder / "korvane.exe").read_bytes() == running
        assert (folder / "korvane_updated.exe").read_bytes() == b"new updater"
    else:
        assert (folder / "korvane.exe").read_bytes() == b"new updater"
    assert client_started(folder)


# --- the HTTP library on disk, broken ---

@pytest.mark.parametrize("damage", ["empty", "truncated", "another library"])
def test_a_broken_library_is_written_again_and_the_run_goes_on(platform, folder, display, damage):
    player_folder(platform, folder)
    expected = embedded_library(platform)
    if expected is None:
        pytest.skip("the Windows third-party cache is elsewhere")
    name = library_name(platform)
    # A full disk or a kill during the first start leaves such files.
    whole = expected.read_bytes()
    # Or a whole, loadable library that is not this program's (an older updater's, or one
    # somebody put there): the same one with bytes after its image.
    planted = {"empty": b"", "truncated": whole[:len(whole) // 3], "another library": whole + b"planted"}[damage]
    (folder / name).write_bytes(planted)
    client = platform.client.read_bytes()
    with FaultServer() as server:
        signed_site(server, site_record(client), None, client)
        run = run_updater(platform, folder)
    assert run.code == 0, run
    assert run.boxes == 0, run
    assert "writing it again from the embedded copy" in run.err, run
    assert (folder / name).read_bytes() == expected.read_bytes()
    assert (folder / "client.exe").read_bytes() == client
    assert client_started(folder)


# --- one run per folder ---

def test_a_second_start_during_an_update_ends_quietly(platform, folder, display):
    player_folder(platform, folder)
    # The stand-in game with padding after its image (which it ignores), to make it last.
    client = platform.client.read_bytes() + sized_body(4 * 2**20, seed=10)
    with FaultServer() as server:
        server.routes["/version.data"] = Route(site_record(client))
        # Slow enough that the first run is surely still downloading when the second starts.
        server.routes["/client.exe"] = Route(client, chunk=2**18, delay=0.25)
        server.routes["/korvane.exe"] = Route(b"new updater")
        first = {}
        runner = threading.Thread(target=lambda: first.update(run=run_updater(platform, folder)))
        runner.start()
        deadline = time.monotonic() + 60
        while ("GET", "/client.exe") not in server.requests and runner.is_alive() and time.monotonic() < deadline:
            time.sleep(0.02)
        assert ("GET", "/client.exe") in server.requests, first
        second = platform.run(folder, folder / "korvane.exe", timeout=60)
        runner.join(timeout=180)
    assert second.code == 0, second
    assert second.out.strip() == "Another korvane.exe is already running in this folder; this one ends.", second
    assert first["run"].code == 0 and first["run"].boxes == 0, first["run"]
    assert (folder / "client.exe").read_bytes() == client
    assert client_started(folder)
    assert len((folder / "client_started.txt").read_text().strip().splitlines()) == 1


# --- the publisher's check before upload ---

def publish_tool():
    tool = find_built("linux", "korvane-publish")
    if tool is None:
        pytest.skip("korvane-publish is built by the Linux end-to-end build")
    return tool


def test_verify_tells_a_publisher_what_is_wrong(tmp_path, other_key):
    tool = publish_tool()
    keys = tmp_path / "keys"
    keys.mkdir()
    minisign("-G", "-W", "-p", keys / "minisign.pub", "-s", keys / "minisign.key")
    key = keys / "minisign.key"

    def comment_for(site):
        done = subprocess.run([tool, "--comment", site], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout.strip()

    def make_site(name):
        site = tmp_path / name
        site.mkdir()
        (site / "client.exe").write_bytes(sized_body(10_000, seed=1))
        (site / "korvane.exe").write_bytes(sized_body(5_000, seed=2))
        assert subprocess.run([tool, site], capture_output=True).returncode == 0
        comment = comment_for(site)
        # What korvane-publish writes is what b2sum says.
        assert f"client.exe:{b2sum((site / 'client.exe').read_bytes())}" in comment.split("\t")
        minisign("-S", "-s", key, "-m", site / "version.data", "-t", comment)
        return site

    def touch_later(path):
        stat = path.stat()
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 10**9))

    def resign(site, signer, comment=None):
        minisign("-S", "-s", signer, "-m", site / "version.data", *(["-t", comment] if comment else []))

    cases = [
        ("ready", lambda site: None, 0, 0, []),
        ("client changed after signing", lambda site: (site / "client.exe").write_bytes(sized_body(10_000, seed=9)), 0,
         1, ["FAIL client.exe is not the file the signed record binds", "FAIL version.data does not match client.exe beside it"]),
        ("copied again after publishing", lambda site: touch_later(site / "korvane.exe"), 0, 1,
         ["FAIL version.data does not match korvane.exe beside it"]),
        ("the signature missing", lambda site: (site / "version.data.minisig").unlink(), 0, 1,
         ["FAIL version.data.minisig is missing"]),
        ("signed with another key", lambda site: resign(site, other_key, comment_for(site)), 0, 1,
         ["FAIL version.data is not accepted: signed by another key than the release key"]),
        ("a broken signature file", lambda site: (site / "version.data.minisig").write_text("hello\n"), 0, 1,
         ["FAIL version.data.minisig is not a minisign signature: the first line is not an \"untrusted comment: \" line"]),
        ("signed without the release's hashes", lambda site: resign(site, key), 0, 1,
         ["FAIL version.data does not bind the release: its trusted comment has no hash of client.exe"]),
        ("older than the floor", lambda site: None, 2**40, 1, ["FAIL version.data is signed at timestamp"]),
    ]
    for name, damage, floor, code, lines in cases:
        site = make_site(name.replace(" ", "_").replace("'", ""))
        damage(site)
        command = [tool, "--verify", site, "--key", keys / "minisign.pub"]
        if floor:
            command += ["--floor", str(floor)]
        done = subprocess.run(command, capture_output=True, text=True)
        assert done.returncode == code, (name, done.stdout, done.stderr)
        for line in lines:
            assert any(out.startswith(line) for out in done.stdout.splitlines()), (name, line, done.stdout)
        if code == 0:
            assert done.stdout.strip().endswith("ready to upload"), done.stdout
            assert "FAIL" not in done.stdout
        else:
            assert "do not upload" in done.stdout, done.stdout

    # A key file that is not one is refused before anything is checked.
    site = make_site("any")
    done = subprocess.run([tool, "--verify", site, "--key", site / "version.data.minisig"], capture_output=True, text=True)
    assert done.returncode == 2
    assert "is not a minisign public key: the key line is not the base64 of a 42-byte key" in done.stderr
