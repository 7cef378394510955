"""The updater replaces itself, works in its own folder wherever it is started from,
keeps korvane.log beside itself, and (the Windows build) is a windowed program. Each
test that takes `platform` runs natively and under Wine."""
import contextlib
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time

import pytest

from conftest import ROOT, find_built, kill_group, nginx_serving
from test_update import (client_started, ends_in_100ns, errors_told, hand_over_finished, player_folder, publisher,
                         run_updater, set_time, watch_updater)

# The throwaway CA and certificates of the shipping checks sign the programs here too.
sys.path.insert(0, str(ROOT / "tests" / "shipping"))
from throwaway_pki import Pki  # noqa: E402

LOG = "korvane.log"
PREVIOUS_LOG = "korvane_previous.log"
ROTATE_AT = 2**20
HEADING = "--- korvane.exe started "
# Under Wine the new updater takes the place after the run that started it: it shares that
# run's standard streams (its line comes after the run's own) and writes to the log.
TAKER_LINE = "korvane_updated.exe has taken the place of korvane.exe\n"
TAKER_RUN = re.compile(r"\n--- korvane_updated\.exe \(taking the place of korvane\.exe\) started [^\n]*\n.*?(?=\n--- |\Z)",
                       re.S)


def release_site(platform, site):
    """A site whose updater and client both differ from the player's: a new build of the
    updater (the same program with a few bytes more at its end, which both executable
    formats ignore) and the stand-in client, published with their own times."""
    site.mkdir()
    (site / "korvane.exe").write_bytes(platform.korvane.read_bytes() + b"\0release 2\0")
    set_time(site / "korvane.exe", 1_700_000_000, 987_654_321)
    shutil.copy(platform.client, site / "client.exe")
    set_time(site / "client.exe", 1_700_000_100, 123_456_789)
    published = subprocess.run([publisher(), site], capture_output=True, text=True)
    assert published.returncode == 0, published.stderr
    return site


def assert_updater_is_the_sites(folder, site):
    # Under Wine the new updater takes the place once the run has ended.
    assert hand_over_finished(folder)
    assert (folder / "korvane.exe").read_bytes() == (site / "korvane.exe").read_bytes()
    assert ends_in_100ns(folder / "korvane.exe") == ends_in_100ns(site / "korvane.exe")


@contextlib.contextmanager
def launcher_always_there(folder):
    """Looks for korvane.exe in folder every millisecond or so while the body runs, and
    fails when it was ever missing: a player's shortcut must never point at nothing."""
    missing = []
    done = threading.Event()

    def watch():
        while not done.is_set():
            if not (folder / "korvane.exe").exists():
                missing.append(time.monotonic())
            time.sleep(0.001)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        yield
    finally:
        done.set()
        watcher.join()
    assert not missing, f"korvane.exe was missing {len(missing)} times"


def assert_handed_over(platform, folder, run):
    """Where the running program's file cannot be replaced (Wine), the run starts the new
    updater, which takes the place once the run has ended and writes its lines to the log;
    nothing is left aside. Elsewhere the run replaced its own file in one rename."""
    assert hand_over_finished(folder), (folder / LOG).read_text(errors="replace")
    if platform.name == "windows":
        assert "korvane_updated.exe takes the place of korvane.exe once this run has ended" in run.out, run
        log = (folder / LOG).read_text(errors="replace")
        assert "--- korvane_updated.exe (taking the place of korvane.exe) started " in log, log
        assert "korvane_updated.exe has taken the place of korvane.exe" in log, log
    assert not (folder / "korvane_old.exe").exists()


def assert_up_to_date_start(run):
    assert run.code == 0, run
    assert run.boxes == 0, run
    assert "Version mismatched our own" not in run.out, run
    assert "client.exe\n" not in run.out, run  # nothing downloaded
    own = run.out.replace("stand-in client started\n", "").replace(TAKER_LINE, "")
    assert own.endswith("Starting gameUpdater: finished"), run


def test_release_with_a_new_updater_then_the_next_start_is_up_to_date(platform, folder, tmp_path, display):
    player_folder(platform, folder)
    old_updater = (folder / "korvane.exe").read_bytes()
    site = release_site(platform, tmp_path / "site")

    with nginx_serving(site):
        with launcher_always_there(folder):
            first = run_updater(platform, folder)
            assert first.code == 0, first
            assert first.boxes == 0, first
            assert "Downloaded client" in first.out and "Downloaded updater" in first.out, first
            # version.data, the patch asked for first, client.exe and korvane.exe: one connection.
            assert first.err.count("*   Trying 127.0.0.1:") == 1, first
            assert first.err.count("* Re-using existing connection") == 3, first
            assert_handed_over(platform, folder, first)
        assert_updater_is_the_sites(folder, site)
        assert (folder / "korvane.exe").read_bytes() != old_updater
        assert client_started(folder)

        (folder / "client_started.txt").unlink()
        second = run_updater(platform, folder)
    assert_up_to_date_start(second)
    assert client_started(folder)
    assert not (folder / "korvane_old.exe").exists()
    assert_updater_is_the_sites(folder, site)


def authenticode_signed(program, pki, description):
    """Signs program in place with the publisher's script and the throwaway CA's
    certificate; the description makes two signings of one program differ."""
    signed = subprocess.run([str(ROOT / "scripts" / "sign_windows.sh"), "--pkcs12", str(pki.path("publisher.p12")),
                             "--password-file", str(pki.password_file), "--description", description,
                             str(program)], capture_output=True, text=True)
    assert signed.returncode == 0, signed.stderr
    return program


def authenticode_verifies(program, pki):
    checked = subprocess.run(["osslsigncode", "verify", "-CAfile", str(pki.path("test-ca.pem")), "-in",
                              str(program)], capture_output=True, text=True)
    return checked.returncode == 0


def test_signed_updater_replaces_itself_with_the_signed_release(platform, folder, tmp_path, display):
    if platform.name != "windows":
        pytest.skip("Authenticode signatures are the Windows build's")
    (tmp_path / "pki").mkdir()
    pki = Pki(tmp_path / "pki")

    player_folder(platform, folder)
    old_updater = authenticode_signed(folder / "korvane.exe", pki, "Korvane release 1").read_bytes()
    set_time(folder / "korvane.exe", 1_600_000_000)
    site = tmp_path / "site"
    site.mkdir()
    shutil.copy(platform.korvane, site / "korvane.exe")
    authenticode_signed(site / "korvane.exe", pki, "Korvane release 2")
    assert (site / "korvane.exe").read_bytes() != old_updater
    set_time(site / "korvane.exe", 1_700_000_000, 987_654_321)
    shutil.copy(platform.client, site / "client.exe")
    set_time(site / "client.exe", 1_700_000_100, 123_456_789)
    # Signed first, then the record of the signed bytes.
    published = subprocess.run([publisher(), site], capture_output=True, text=True)
    assert published.returncode == 0, published.stderr

    with nginx_serving(site):
        first = run_updater(platform, folder)
        assert first.code == 0, first
        assert first.boxes == 0, first
        assert "Downloaded updater" in first.out, first
        assert_handed_over(platform, folder, first)
        assert_updater_is_the_sites(folder, site)
        assert (folder / "korvane.exe").read_bytes() != old_updater
        assert authenticode_verifies(folder / "korvane.exe", pki)
        (folder / "client_started.txt").unlink()
        second = run_updater(platform, folder)
    assert_up_to_date_start(second)
    assert client_started(folder)
    assert not (folder / "korvane_old.exe").exists()


@contextlib.contextmanager
def unwritable(path):
    """Makes the file immutable (not renamed, replaced or deleted, even by root) for the
    duration; skips when the file system or the user cannot."""
    made = subprocess.run(["chattr", "+i", str(path)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"cannot make a file immutable here: {made.stderr.strip()}")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", str(path)], check=True)


def test_failed_promotion_is_finished_by_the_next_start(platform, folder, tmp_path, display):
    player_folder(platform, folder)
    old_updater = (folder / "korvane.exe").read_bytes()
    site = release_site(platform, tmp_path / "site")

    with nginx_serving(site):
        with unwritable(folder / "korvane.exe"):
            first = run_updater(platform, folder)
            if platform.name == "windows":
                # The new updater, started to take the place once the run has ended, gives
                # up after its retries and says so in the log.
                deadline = time.monotonic() + 60
                refused = 'Could not put "korvane_updated.exe" in place of "korvane.exe" (MoveFileExW)'
                while refused not in (folder / LOG).read_text(errors="replace"):
                    assert time.monotonic() < deadline, (folder / LOG).read_text(errors="replace")
                    time.sleep(0.1)
        assert first.code == 0, first
        assert first.boxes == 0, first  # the game starts; the next start finishes the job
        if platform.name != "windows":
            assert 'Could not put "korvane_updated.exe" in place of "korvane.exe"' in first.err, first
        assert (folder / "korvane.exe").read_bytes() == old_updater
        assert (folder / "korvane_updated.exe").read_bytes() == (site / "korvane.exe").read_bytes()
        assert ends_in_100ns(folder / "korvane_updated.exe") == ends_in_100ns(site / "korvane.exe")
        assert client_started(folder)

        (folder / "client_started.txt").unlink()
        second = run_updater(platform, folder)
    # Put in place (or handed over) before the comparison: up to date at once, nothing
    # downloaded again.
    assert_up_to_date_start(second)
    assert_handed_over(platform, folder, second)
    assert_updater_is_the_sites(folder, site)
    assert client_started(folder)


def test_started_from_another_folder_it_updates_its_own(platform, folder, tmp_path, display):
    player_folder(platform, folder)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    site = release_site(platform, tmp_path / "site")

    with nginx_serving(site):
        run = run_updater(platform, folder, cwd=elsewhere)
    assert run.code == 0, run
    assert (folder / "client.exe").read_bytes() == (site / "client.exe").read_bytes()
    assert_updater_is_the_sites(folder, site)
    assert (folder / LOG).exists()
    # The game runs in the program's folder too.
    assert client_started(folder)
    assert folder.name in (folder / "client_started.txt").read_text()
    assert list(elsewhere.iterdir()) == []


def test_a_program_folder_that_cannot_be_entered_stops_the_run(platform, folder, tmp_path, display):
    """The program's folder is gone when the program starts (removed while the program's file
    was still open, as a shortcut to a folder on a drive that went away): one box naming the
    folder, and nothing written or started in the folder the program inherited."""
    if platform.name != "linux":
        pytest.skip("Windows keeps a running program's folder from being removed; the unit tests cover the decision")
    player_folder(platform, folder)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(platform.client, elsewhere / "client.exe")
    program = os.open(folder / "korvane.exe", os.O_RDONLY)
    try:
        shutil.rmtree(folder)
        # Started through the open file: /proc/self/exe then names the removed folder.
        process = subprocess.Popen([f"/proc/self/fd/{program}"], cwd=elsewhere, pass_fds=(program,),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    finally:
        os.close(program)
    run = watch_updater(process)
    assert run.code == 1, run
    told = errors_told(run)
    assert len(told) == 1 and told[0].startswith(f'Korvane could not open its own folder "{folder}", '), run
    assert run.boxes == 1, run
    assert f'Could not make the program\'s folder "{folder}" the working folder: code 2, ' in run.err, run
    assert [path.name for path in elsewhere.iterdir()] == ["client.exe"]  # no log, no library, no lock
    assert not client_started(elsewhere, timeout=0.5)


def run_texts(log_text):
    """What the log holds for each run, split at the runs' headings (each heading on a
    line of its own, after an empty line unless it opens the file)."""
    parts = log_text.split(HEADING)
    assert parts[0] == "", f"text before the first heading: {parts[0][:200]}"
    runs = []
    for i, part in enumerate(parts[1:]):
        heading_end = part.index("\n") + 1
        text = part[heading_end:]
        if i < len(parts) - 2:
            assert text.endswith("\n"), text[-200:]
            text = text[:-1]  # the empty line before the next heading
        runs.append(text)
    return runs


def assert_holds_both_streams(logged, out, err):
    """The logged text is the two streams' writes interleaved (a line of one may be cut by
    a write of the other): exactly as many bytes, and each stream's text in its order."""
    assert len(logged) == len(out) + len(err), f"--- log\n{logged}\n--- out\n{out}\n--- err\n{err}"
    for stream in (out, err):
        at = 0
        for i, char in enumerate(stream):
            at = logged.find(char, at) + 1
            assert at > 0, f"the log lacks {stream[i:i + 80]!r}:\n{logged}"


def test_log_holds_every_line_of_each_run(platform, folder, tmp_path, display):
    player_folder(platform, folder)
    site = release_site(platform, tmp_path / "site")
    with nginx_serving(site):
        update = run_updater(platform, folder)
        assert hand_over_finished(folder)
        again = run_updater(platform, folder)
    assert update.code == 0 and again.code == 0, (update, again)

    log = (folder / LOG).read_text()
    if platform.name == "windows":
        assert len(TAKER_RUN.findall(log)) == 1, log
    runs = run_texts(TAKER_RUN.sub("", log))
    assert len(runs) == 2, runs
    for run, logged in zip((update, again), runs):
        # The game's own line is the game's, not ours, and the new updater's is its own.
        assert_holds_both_streams(logged, run.out.replace("stand-in client started\n", "").replace(TAKER_LINE, ""),
                                  run.err)
    # What support looks for: the identities, the requests and the server's answers.
    for expected in ("Our version is ", "Version mismatched our own", "> GET /client.exe HTTP/1.1",
                     "< HTTP/1.1 200 OK"):
        assert expected in runs[0], runs[0]
    assert "Starting gameUpdater: finished" in runs[1]


@pytest.mark.parametrize("earlier_bytes, rotated", [
    (1000, False),
    (ROTATE_AT - 100, True),
], ids=["appended", "rotated"])
def test_log_is_rotated_before_it_passes_a_mebibyte(platform, folder, tmp_path, display, earlier_bytes, rotated):
    player_folder(platform, folder)
    site = release_site(platform, tmp_path / "site")
    earlier = (b"an earlier run's line\n" * (earlier_bytes // 22 + 1))[:earlier_bytes]
    (folder / LOG).write_bytes(earlier)
    (folder / PREVIOUS_LOG).write_bytes(b"the run before that\n")

    with nginx_serving(site):
        run = run_updater(platform, folder)
    assert run.code == 0, run

    log = (folder / LOG).read_bytes()
    if rotated:
        # The earlier file became the previous one, replacing the older; this run's lines
        # begin a new file.
        assert (folder / PREVIOUS_LOG).read_bytes() == earlier
        assert log.startswith(HEADING.encode()), log[:200]
    else:
        assert (folder / PREVIOUS_LOG).read_bytes() == b"the run before that\n"
        assert log.startswith(earlier)
        assert log[len(earlier):].startswith(b"\n" + HEADING.encode())
    assert b"Our version is " in log
    assert len(log) <= ROTATE_AT


def pe_subsystem(path):
    """The Subsystem field of a PE image's optional header (2 GUI, 3 console)."""
    data = path.read_bytes()
    assert data[:2] == b"MZ"
    header = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[header:header + 4] == b"PE\0\0"
    optional = header + 4 + 20
    assert struct.unpack_from("<H", data, optional)[0] == 0x20B  # PE32+
    return struct.unpack_from("<H", data, optional + 68)[0]


def test_windows_build_is_a_windowed_program():
    korvane = find_built("windows", "korvane.exe")
    client = find_built("windows", "stand_in_client.exe")
    if korvane is None or client is None:
        pytest.skip("no end-to-end build for windows")
    assert pe_subsystem(korvane) == 2
    assert pe_subsystem(client) == 3  # the reading itself tells the two apart


# Real kills of the running program at moments across an update of both files (the unit
# tests' crash walk goes through every step with a fake file system; these are the same
# points on the real one): each left folder must hold a korvane.exe that starts, and that
# start must finish the update.
KILL_MOMENTS = {
    "at once": lambda folder, old_client: True,
    "client downloading": lambda folder, old_client: (folder / "client.exe.download").exists(),
    "client in place": lambda folder, old_client: (folder / "client.exe").stat().st_size != len(old_client),
    "updater downloading": lambda folder, old_client: (folder / "korvane_updated.exe.download").exists(),
    "updater waiting": lambda folder, old_client: (folder / "korvane_updated.exe").exists(),
}


def kill_at(platform, folder, moment, old_client):
    """Starts korvane.exe in folder and kills it as soon as moment has come; says whether
    the run was still going then. A moment of a few system calls (the new updater waiting
    before its rename on Linux) can pass between two looks on a busy machine."""
    arrived = KILL_MOMENTS[moment]
    process = platform.start(folder, folder / "korvane.exe")
    deadline = time.monotonic() + 60
    while process.poll() is None and not arrived(folder, old_client):
        assert time.monotonic() < deadline, f"{moment} never came"
        time.sleep(0.0005)
    killed_running = process.poll() is None
    kill_group(process)
    process.communicate()
    return killed_running


@pytest.mark.parametrize("moment", KILL_MOMENTS)
def test_killed_at_a_moment_of_a_self_update_the_next_start_finishes_it(platform, folder, tmp_path, display, moment):
    old_client = b"old client"
    site = tmp_path / "site"
    site.mkdir()
    # Files large enough for the moments of their downloads to be seen (bytes past the end
    # of a program are ignored by both executable formats).
    (site / "korvane.exe").write_bytes(platform.korvane.read_bytes() + b"\0release 2\0" + os.urandom(16 * 2**20))
    set_time(site / "korvane.exe", 1_700_000_000, 987_654_321)
    (site / "client.exe").write_bytes(platform.client.read_bytes() + os.urandom(48 * 2**20))
    set_time(site / "client.exe", 1_700_000_100, 123_456_789)
    assert subprocess.run([publisher(), site], capture_output=True).returncode == 0

    with nginx_serving(site):
        # When the run outran the watcher, the same update is tried again from the start.
        for _ in range(5):
            shutil.rmtree(folder)
            folder.mkdir()
            player_folder(platform, folder, old_client=old_client)
            with launcher_always_there(folder):
                killed_running = kill_at(platform, folder, moment, old_client)
            if killed_running:
                break
        assert killed_running, f"the run had ended before {moment} five times"
        client_after_kill = (folder / "client.exe").read_bytes()
        assert client_after_kill in (old_client, (site / "client.exe").read_bytes()), moment

        (folder / "client_started.txt").unlink(missing_ok=True)
        with launcher_always_there(folder):
            following = run_updater(platform, folder)
            assert following.code == 0, following
            assert following.boxes == 0, following
            assert_updater_is_the_sites(folder, site)
    assert (folder / "client.exe").read_bytes() == (site / "client.exe").read_bytes()
    assert client_started(folder)
    assert not list(folder.glob("*.download")) and not (folder / "korvane_old.exe").exists()
