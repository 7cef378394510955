#!/usr/bin/python3
"""The keyed updater over HTTPS on simulated links (link_sim.py in front of nginx with TLS),
side by side in one run with curl fetching the same bytes over the same link:

  up-to-date start: korvane in an up-to-date folder (the record and its signature checked,
      the game started) against `curl -s -o /dev/null https://SITE/version.data` alone;
  update: a 256 MiB client from a player's old folder against one curl command fetching
      the files that update asked for, one after the other on one connection;
  window: the same update with against without a display (Linux: a display costs the
      progress window; under Wine a display is always needed, so this row is Linux's).

Each case is a row: a name, the links it runs on and a function that measures it. Links:
fast (40 ms round trip, 100 Mbit/s) and slow (150 ms, 20 Mbit/s). The Linux build runs
against native curl; the Windows build runs under Wine against curl.exe under Wine (built
from the same source as its libcurl.dll by scripts/build_windows_deps.sh), with native curl
as a second reference.

  bench/network/bench_network.py [--links fast,slow] [--platform linux|windows|both]
                                 [--runs N] [--slow-runs N] [--size 256M] [--cases start,update,window]

Medians of --runs runs (default 5; --slow-runs, default 3, on the slow link, where a 256 MiB
transfer takes almost two minutes). Peak resident memory of the update by /usr/bin/time.
Builds korvane_keyed for https://localhost:PORT with the bench's CA pinned into
build/bench-network-<platform> (KORVANE_BENCH_PORT moves PORT, default 18845; nginx listens
on PORT+1), signs its site with bench_keyed.py's key and leaves everything under
build/bench-network/."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "update"))
sys.path.insert(0, str(ROOT / "bench" / "network"))
import bench_keyed  # noqa: E402
import bench_update  # noqa: E402
from bench_update import command, player, timed, write_client  # noqa: E402
from conftest import nginx_serving  # noqa: E402
from link_sim import Link  # noqa: E402
import tls_pki  # noqa: E402

PORT = int(os.environ.get("KORVANE_BENCH_PORT", "18845"))
NGINX_PORT = PORT + 1
WORK = ROOT / "build" / "bench-network"
SITE_URL = f"https://localhost:{PORT}"
LINKS = {
    "fast": {"delay_ms": 20, "rate_mbit": 100, "label": "40 ms, 100 Mbit/s"},
    "slow": {"delay_ms": 75, "rate_mbit": 20, "label": "150 ms, 20 Mbit/s"},
}


def parse_size(text):
    units = {"K": 2**10, "M": 2**20, "G": 2**30}
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


# --- builds, the site, the peers ---

def build(platform, ca):
    folder = bench_update.cmake_build(
        platform, ROOT / "build" / f"bench-network-{platform}",
        [f"-DKORVANE_UPDATE_URL={SITE_URL}", f"-DKORVANE_CA_FILE={ca.pem}",
         f"-DKORVANE_E2E_RELEASE_KEY={bench_keyed.make_keys()}"], ["korvane_keyed", "stand_in_client"])
    return {name: next(folder.rglob(name)) for name in ("korvane_keyed.exe", "stand_in_client.exe")}


def windows_curl():
    """curl.exe and its libcurl.dll from the third-party cache, in a folder of their own."""
    cache = Path(os.environ.get("KORVANE_THIRD_PARTY", ROOT / "build" / "third_party")) / "win64"
    found = sorted(cache.glob("curl-*/bin/curl.exe"))
    if not found:
        raise SystemExit(f"no curl.exe in {cache}: run scripts/build_windows_deps.sh")
    folder = WORK / "curl-exe"
    folder.mkdir(parents=True, exist_ok=True)
    for name in ("curl.exe", "libcurl.dll"):
        shutil.copy2(found[-1].parent / name, folder / name)
    return folder / "curl.exe"


class Peers:
    """The curl commands a platform is compared with: (label, argv prefix)."""

    def __init__(self, platform, ca):
        native = ["curl", "-s", "--cacert", str(ca.pem)]
        self.rows = [("curl", native)]
        if platform == "windows":
            self.rows = [("curl.exe under Wine", [str(ROOT / "scripts" / "wine_run.sh"), str(windows_curl()), "-s",
                                                  "--cacert", str(ca.pem)]),
                         ("native curl", native)]


def make_site(site, built, size, updater):
    """bench_keyed's signed site, with a client of `size` bytes (sparse past 256 MiB)."""
    bench_keyed.make_site(site, built, len(built["stand_in_client.exe"].read_bytes()) + 1, updater)
    write_client(site / "client.exe", built["stand_in_client.exe"].read_bytes(), size)
    tool = bench_keyed.publisher()
    subprocess.run([tool, site], check=True, stdout=subprocess.DEVNULL)
    comment = subprocess.run([tool, "--comment", site], check=True, capture_output=True, text=True).stdout.strip()
    subprocess.run(["minisign", "-S", "-s", bench_keyed.KEYS / "minisign.key", "-m", site / "version.data", "-t",
                    comment], check=True, stdout=subprocess.DEVNULL)


def requested_urls(platform, korvane, folder):
    """The URLs one update asks for, in order, from the lines korvane prints."""
    player(folder, korvane, old_client=True)
    done = subprocess.run(command(platform, folder / "korvane.exe"), cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"the update failed:\n{done.stderr[-3000:]}")
    return [line.strip() for line in done.stdout.splitlines() if line.strip().startswith(SITE_URL + "/")]


# --- the cases: each measures its rows on one link ---

class Context:
    def __init__(self, args, platform, link, korvane, peers, urls):
        self.args, self.platform, self.link, self.korvane, self.peers, self.urls = (
            args, platform, link, korvane, peers, urls)
        self.runs = args.slow_runs if link == "slow" else args.runs
        self.player = WORK / f"player-{platform}"
        self.downloads = WORK / "curl-downloads"


def case_start(c):
    # The folder is up to date: the update that listed the URLs, or the last case's, made it so.
    ours, theirs = [], {label: [] for label, _ in c.peers.rows}
    for _ in range(c.runs):
        ours.append(timed(command(c.platform, c.player / "korvane.exe"), c.player)[0])
        for label, peer in c.peers.rows:
            theirs[label].append(timed([*peer, "-o", os.devnull, f"{SITE_URL}/version.data"], WORK)[0])
    return [("up-to-date start", ours, None, label, values) for label, values in theirs.items()]


def curl_fetch_all(peer, urls, folder):
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    arguments = []
    for i, url in enumerate(urls):
        arguments += ["-o", f"file{i}", url]
    return timed([*peer, *arguments], folder)[0]


def case_update(c):
    ours, memory, theirs = [], [], {label: [] for label, _ in c.peers.rows}
    for _ in range(c.runs):
        player(c.player, c.korvane, old_client=True)
        seconds, peak = timed(command(c.platform, c.player / "korvane.exe"), c.player, peak_memory=True)
        ours.append(seconds)
        memory.append(peak)
        for label, peer in c.peers.rows:
            theirs[label].append(curl_fetch_all(peer, c.urls, c.downloads))
    shutil.rmtree(c.downloads, ignore_errors=True)
    name = f"{c.args.size} update ({len(c.urls)} requests)"
    return [(name, ours, max(memory), label, values) for label, values in theirs.items()]


def case_window(c):
    if c.platform != "linux" or c.link != "fast":
        return []
    windowless = dict(os.environ)
    windowless.pop("DISPLAY", None)
    shown, hidden, shown_memory, hidden_memory = [], [], [], []
    for _ in range(c.runs):
        player(c.player, c.korvane, old_client=True)
        seconds, peak = timed(command(c.platform, c.player / "korvane.exe"), c.player, peak_memory=True)
        shown.append(seconds)
        shown_memory.append(peak)
        player(c.player, c.korvane, old_client=True)
        seconds, peak = timed(command(c.platform, c.player / "korvane.exe"), c.player, env=windowless,
                              peak_memory=True)
        hidden.append(seconds)
        hidden_memory.append(peak)
    return [("update with the window", shown, max(shown_memory), "without a display", hidden)]


CASES = {"start": case_start, "update": case_update, "window": case_window}


# --- the run ---

def print_rows(platform, link, runs, rows):
    print(f"{platform}, {LINKS[link]['label']}: medians of {runs} runs", flush=True)
    for name, ours, memory, label, theirs in rows:
        a, b = statistics.median(ours), statistics.median(theirs)
        peak = f", peak {memory / 1024:.1f} MiB" if memory else ""
        print(f"  {name:32} korvane {a:8.3f} s   {label:20} {b:8.3f} s   ratio {a / b:.3f}{peak}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--links", default="fast,slow")
    parser.add_argument("--platform", default="both", choices=["linux", "windows", "both"])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--slow-runs", type=int, default=3)
    parser.add_argument("--size", default="256M")
    parser.add_argument("--cases", default=",".join(CASES))
    args = parser.parse_args()
    platforms = ["linux", "windows"] if args.platform == "both" else [args.platform]
    links = args.links.split(",")
    cases = [CASES[name] for name in args.cases.split(",")]
    if not os.environ.get("DISPLAY"):
        raise SystemExit("needs an X display (scripts/xvfb.sh start): the window and Wine want one")

    WORK.mkdir(parents=True, exist_ok=True)
    bench_update.WORK.mkdir(parents=True, exist_ok=True)  # where its timer leaves the peak memory
    ca = tls_pki.make_ca(WORK / "ca", "Korvane Bench CA")
    certificate = tls_pki.make_server_certificate(WORK / "server", ca, ["localhost", "127.0.0.1"])
    for platform in platforms:
        built = build(platform, ca)
        korvane = built["korvane_keyed.exe"]
        site = WORK / "site"
        make_site(site, built, parse_size(args.size), korvane)
        peers = Peers(platform, ca)
        if platform == "windows":
            subprocess.run([ROOT / "scripts" / "wine_keepalive.sh", "start"], check=True, stdout=subprocess.DEVNULL)
        try:
            with nginx_serving(site, NGINX_PORT, tls=certificate):
                for link in links:
                    with Link(PORT, NGINX_PORT, LINKS[link]["delay_ms"], LINKS[link]["rate_mbit"]):
                        urls = requested_urls(platform, korvane, WORK / f"player-{platform}")
                        context = Context(args, platform, link, korvane, peers, urls)
                        rows = [row for case in cases for row in case(context)]
                        print_rows(platform, link, context.runs, rows)
        finally:
            if platform == "windows":
                subprocess.run([ROOT / "scripts" / "wine_keepalive.sh", "stop"], stdout=subprocess.DEVNULL)
            shutil.rmtree(WORK / f"player-{platform}", ignore_errors=True)


if __name__ == "__main__":
    main()
