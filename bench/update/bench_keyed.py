#!/usr/bin/python3
"""What binding the release costs: the keyed updater (every file hashed with BLAKE2b-512 as
it streams, the record's signature checked) against the same program built without a key,
side by side in one run on loopback nginx:

  update: a 256 MiB client and the updater, from a fresh player folder each run;
  up-to-date launch: from start to the started client, nothing downloaded.

  bench/update/bench_keyed.py [--runs N] [--launch-runs N] [--size 256M] [--platform linux|windows]

Builds both programs (korvane and korvane_keyed) for a fixed loopback port into
build/bench-keyed-<platform> when missing, with a release key it makes in
build/bench-keyed/keys, and signs its site the way a publisher does (korvane-publish
--comment, minisign). The Windows programs run under Wine (scripts/wine_run.sh, with a
Wine process kept alive); the publisher's tool always runs natively."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import bench_update  # noqa: E402
from bench_update import command  # noqa: E402
from conftest import nginx_serving  # noqa: E402

PORT = int(os.environ.get("KORVANE_BENCH_PORT", "18734"))
WORK = ROOT / "build" / "bench-keyed"
KEYS = WORK / "keys"


def make_keys():
    """The bench's release key pair (no password), made once; returns its public half."""
    KEYS.mkdir(parents=True, exist_ok=True)
    if not (KEYS / "minisign.key").exists():
        subprocess.run(["minisign", "-G", "-W", "-p", KEYS / "minisign.pub", "-s", KEYS / "minisign.key"], check=True,
                       stdout=subprocess.DEVNULL)
    return KEYS / "minisign.pub"


def build(platform):
    folder = bench_update.cmake_build(
        platform, ROOT / "build" / f"bench-keyed-{platform}",
        [f"-DKORVANE_UPDATE_URL=http://127.0.0.1:{PORT}", f"-DKORVANE_E2E_RELEASE_KEY={make_keys()}"],
        ["korvane", "korvane_keyed", "stand_in_client"])
    found = {}
    for name in ("korvane.exe", "korvane_keyed.exe", "stand_in_client.exe"):
        found[name] = next(folder.rglob(name))
    return found


def publisher():
    folder = ROOT / "build" / "linux"
    tool = next(folder.rglob("korvane-publish"), None) if folder.exists() else None
    if tool is None:
        subprocess.run(["cmake", "--preset", "linux"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "linux", "--target", "korvane_publish"], check=True,
                       stdout=subprocess.DEVNULL)
        tool = next(folder.rglob("korvane-publish"))
    return tool


def make_site(site, built, size, updater):
    """A signed site with a client of `size` bytes and `updater` as its korvane.exe."""
    if site.exists():
        shutil.rmtree(site)
    site.mkdir(parents=True)
    program = built["stand_in_client.exe"].read_bytes()
    with open(site / "client.exe", "wb") as out:
        out.write(program)
        out.write(os.urandom(size - len(program)))
    shutil.copy2(updater, site / "korvane.exe")
    tool = publisher()
    subprocess.run([tool, site], check=True, stdout=subprocess.DEVNULL)
    comment = subprocess.run([tool, "--comment", site], check=True, capture_output=True, text=True).stdout.strip()
    subprocess.run(["minisign", "-S", "-s", KEYS / "minisign.key", "-m", site / "version.data", "-t", comment],
                   check=True, stdout=subprocess.DEVNULL)


def timed_run(platform, folder, program, old_client):
    bench_update.player(folder, program, old_client)
    start = time.perf_counter()
    done = subprocess.run(command(platform, folder / "korvane.exe"), cwd=folder, capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{program.name} failed: {done.stderr.decode(errors='replace')[-2000:]}")
    return seconds


def launch(platform, folder, program):
    start = time.perf_counter()
    subprocess.run(command(platform, folder / "korvane.exe"), cwd=folder, capture_output=True, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--launch-runs", type=int, default=20)
    parser.add_argument("--size", default="256M")
    parser.add_argument("--platform", default="linux", choices=["linux", "windows"])
    args = parser.parse_args()
    size = int(args.size[:-1]) * 2**20 if args.size.endswith("M") else int(args.size)
    built = build(args.platform)
    programs = {"unkeyed": built["korvane.exe"], "keyed": built["korvane_keyed.exe"]}
    # Each program's own site (its korvane.exe is the program), so that after an update its
    # folder is up to date with it.
    sites = {name: WORK / f"site-{name}" for name in programs}
    for name, program in programs.items():
        make_site(sites[name], built, size, program)
    if args.platform == "windows":
        subprocess.run([ROOT / "scripts" / "wine_keepalive.sh", "start"], check=True, stdout=subprocess.DEVNULL)
    try:
        updates = {name: [] for name in programs}
        launches = {name: [] for name in programs}
        # One site on the port at a time: blocks of a few runs each, in turn, so that the
        # machine's drift hits both alike.
        block = 1
        for round in range(0, max(args.runs, 1), block):
            for name, program in programs.items():
                with nginx_serving(sites[name], PORT):
                    updates[name].append(timed_run(args.platform, WORK / f"player-{name}", program, True))
                    if round == 0:
                        launch(args.platform, WORK / f"player-{name}", program)  # warm
                    for _ in range(args.launch_runs // max(args.runs, 1)):
                        launches[name].append(launch(args.platform, WORK / f"player-{name}", program))
    finally:
        if args.platform == "windows":
            subprocess.run([ROOT / "scripts" / "wine_keepalive.sh", "stop"], stdout=subprocess.DEVNULL)
    print(f"{args.platform}: {args.size} update, median of {args.runs}; up-to-date launch, median of "
          f"{len(launches['keyed'])}")
    for label, figures in (("update", updates), ("launch", launches)):
        keyed, unkeyed = statistics.median(figures["keyed"]), statistics.median(figures["unkeyed"])
        print(f"  {label:7} keyed {keyed * 1000:8.1f} ms   unkeyed {unkeyed * 1000:8.1f} ms   "
              f"keyed/unkeyed {keyed / unkeyed:.3f}")


if __name__ == "__main__":
    main()
