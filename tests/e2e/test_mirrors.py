"""Two mirrors, end to end, natively and under Wine: korvane_mirrors.exe and its keyed twin
korvane_mirrors_keyed.exe are the updater built with two loopback sites (E2E_PORT + 5, then
E2E_PORT + 6; scripts/test.sh configures them). The first fails in each way a mirror does
(nothing listening, 503, 404 for the client, a client whose hash is wrong, a cut) and the
second completes the update byte-exact."""
import shutil

import pytest

from conftest import BUILD_DIRS, E2E_PORT, REQUIRE_BUILDS, FaultServer, Route, find_built
from test_download import new_client, no_leftovers, record_for
from test_trust import b2sum, binding, signature_of
from test_update import client_started, errors_told, player_folder, run_updater

FIRST_PORT, SECOND_PORT = E2E_PORT + 5, E2E_PORT + 6
FIRST_SITE, SECOND_SITE = f"http://127.0.0.1:{FIRST_PORT}", f"http://127.0.0.1:{SECOND_PORT}"
KEY = BUILD_DIRS["linux"].parent / "e2e-keys" / "minisign.key"
UPDATER = b"new updater"


def mirror_player(platform, folder, keyed):
    """A player's folder whose korvane.exe is the two-site build."""
    name = "korvane_mirrors_keyed.exe" if keyed else "korvane_mirrors.exe"
    program = find_built(platform.name, name)
    if program is None or (keyed and not KEY.exists()):
        message = f"{name} (or the test release key) is not built in {BUILD_DIRS[platform.name]}"
        if REQUIRE_BUILDS:
            pytest.fail(message)
        pytest.skip(message)
    player_folder(platform, folder)
    shutil.copy(program, folder / "korvane.exe")
    return folder


def serve_release(server, client, keyed, tmp_path, **client_route):
    """The release on one mirror: its record (signed in a keyed build), client and updater."""
    record = record_for(client, UPDATER)
    server.routes["/version.data"] = Route(record)
    if keyed:
        server.routes["/version.data.minisig"] = Route(
            signature_of(record, KEY, tmp_path, comment=binding(client, UPDATER)))
    server.routes["/client.exe"] = Route(client, **client_route)
    server.routes["/korvane.exe"] = Route(UPDATER)


def paths(server):
    return [path for _, path in server.requests]


# (what the first mirror does, whether the build is keyed)
FAILURES = [
    ("refuses connections", False),
    ("refuses connections", True),
    ("answers 503", False),
    ("answers 404 for the client", False),
    ("serves a client whose hash is wrong", True),
]


@pytest.mark.parametrize("failure,keyed", FAILURES, ids=[f"{f}{' (keyed)' if k else ''}" for f, k in FAILURES])
def test_the_second_mirror_completes_the_update(platform, folder, tmp_path, display, failure, keyed):
    mirror_player(platform, folder, keyed)
    client = new_client(platform, 2 * 2**20)
    with FaultServer(port=SECOND_PORT) as second:
        serve_release(second, client, keyed, tmp_path)
        if failure == "refuses connections":
            run = run_updater(platform, folder)  # nothing listens on the first port
            first_asked = []
        else:
            with FaultServer(port=FIRST_PORT) as first:
                serve_release(first, client, keyed, tmp_path)
                if failure == "answers 503":
                    for name in ("/version.data", "/client.exe", "/korvane.exe"):
                        first.routes[name] = Route(b"busy", status=503)
                elif failure == "answers 404 for the client":
                    del first.routes["/client.exe"]
                else:
                    tampered = bytearray(client)
                    tampered[len(client) // 2] ^= 1
                    first.routes["/client.exe"] = Route(bytes(tampered))
                run = run_updater(platform, folder)
                first_asked = paths(first)
        second_asked = paths(second)

    assert run.code == 0, run
    assert run.boxes == 0, run
    assert (folder / "client.exe").read_bytes() == client
    assert client_started(folder)
    assert no_leftovers(folder)
    assert "/client.exe" in second_asked, (first_asked, second_asked)
    # A failing mirror costs no retry wait while the other one is left.
    assert "again in" not in run.out, run
    if failure in ("refuses connections", "answers 503"):
        # The record and every file from the second mirror, over one kept connection.
        assert second_asked[-2:] == ["/client.exe", "/korvane.exe"], second_asked
        assert "Re-using existing connection" in run.err, run
        assert (folder / "korvane_site.state").read_text() == f"{SECOND_SITE}\n"
    else:
        # The record came from the first; only the client was fetched again elsewhere.
        assert first_asked.count("/version.data") == 1 and "/version.data" not in second_asked, (first_asked,
                                                                                                second_asked)
        assert "/korvane.exe" in first_asked and "/korvane.exe" not in second_asked
    if failure == "serves a client whose hash is wrong":
        assert f"is not the {b2sum(client)} of the release's record (from {FIRST_SITE})\n" in run.err, run


@pytest.mark.parametrize("keyed", [True, False], ids=["keyed", "unkeyed"])
def test_a_transfer_cut_on_one_mirror_goes_on_at_the_other(platform, folder, tmp_path, display, keyed):
    mirror_player(platform, folder, keyed)
    client = new_client(platform, 6 * 2**20)
    half = len(client) // 2
    with FaultServer(port=FIRST_PORT) as first, FaultServer(port=SECOND_PORT) as second:
        # The same file on both, with the same ETag (as mirrors copied with their times have).
        serve_release(first, client, keyed, tmp_path, reset_after=half, reset_times=100, etag='"v1"')
        serve_release(second, client, keyed, tmp_path, etag='"v1"')
        run = run_updater(platform, folder)
        asked = [headers for (_, path), headers in zip(second.requests, second.request_headers) if path == "/client.exe"]

    assert run.code == 0, run
    assert run.boxes == 0, run
    assert (folder / "client.exe").read_bytes() == client
    assert client_started(folder)
    assert no_leftovers(folder)
    assert len(asked) == 1, asked
    if keyed:
        # Resumed where the cut left it, from the same version of the file; the record's
        # hash checks the whole.
        kept = asked[0]["Range"]
        assert kept.startswith("bytes=") and kept.endswith("-") and 0 < int(kept[6:-1]) <= half, asked
        assert asked[0]["If-Range"] == '"v1"', asked
        assert "client.exe matches the release's record\n" in run.out, run
    else:
        # Without a hash to check the whole, another site's bytes are not spliced on.
        assert "Range" not in asked[0], asked
        assert "came from another site; starting it again" in run.out, run


def test_when_both_mirrors_are_down_the_box_names_both(platform, folder, display):
    mirror_player(platform, folder, keyed=False)
    run = run_updater(platform, folder, timeout=120)
    assert run.code == 0, run
    assert (folder / "client.exe").read_bytes() == b"old client"
    assert errors_told(run)[-1] == (
        "Failed to download both client and updater. Perhaps the server is not up? Check if you can go to "
        f"'127.0.0.1:{FIRST_PORT}' or '127.0.0.1:{SECOND_PORT}' in your browser."), run
