#!/usr/bin/python3
"""Figures of mirrors and patches on a simulated link (bench/network/link_sim.py in front of
nginx serving HTTPS with the bench's own CA, pinned in the builds), keyed builds, medians of
runs taken in turn:

  mirrors: the up-to-date start of an updater built with two sites whose first refuses
      connections (nothing listens on its port) or does not answer at all (a silent host),
      against the same start of an updater whose one site is the working one; the first
      start (no remembered site) and the next one (the working site remembered);
  patch: an update of a 256 MiB client with 1 % of its bytes changed (bench_patch.py's
      clients), with the patch on the site against the whole client.

  bench/network/bench_mirrors.py [--platform linux|windows|both] [--links 40/100,150/20]
                                 [--runs N] [--patch-runs N] [--size 256M] [--skip-patch]

A link is "round trip in ms / rate in Mbit/s" (each direction gets half the round trip as
its delay). The Windows build runs under Wine (scripts/wine_run.sh; a Wine process kept
alive makes the starts comparable). Builds go to build/bench-mirrors-<platform>, files to
build/bench-mirrors/. Ports: KORVANE_BENCH_PORT (nginx) and the two after it (the link,
the first mirror)."""
import argparse
import contextlib
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "update"))
sys.path.insert(0, str(ROOT / "bench" / "network"))
import bench_keyed  # noqa: E402 (the bench key, signed sites and the publisher)
import bench_patch  # noqa: E402 (the 1 % changed clients)
import bench_update  # noqa: E402 (nginx, the display)
from conftest import nginx_serving  # noqa: E402 (nginx with TLS)
from link_sim import Link, Silent_Host  # noqa: E402
import tls_pki  # noqa: E402

BASE_PORT = int(os.environ.get("KORVANE_BENCH_PORT", "18852"))
NGINX_PORT, LINK_PORT, FIRST_PORT = BASE_PORT, BASE_PORT + 1, BASE_PORT + 2
WORK = ROOT / "build" / "bench-mirrors"
CERTIFICATE = None  # the sites' certificate and key, made by main
MIB = 2**20


def build(platform, ca):
    """korvane_keyed.exe with the working site alone, korvane_mirrors_keyed.exe with the first
    mirror before it, the stand-in client; the bench key made when missing."""
    folder = bench_update.cmake_build(
        platform, ROOT / "build" / f"bench-mirrors-{platform}",
        [f"-DKORVANE_UPDATE_URL=https://localhost:{LINK_PORT}",
         f"-DKORVANE_E2E_MIRROR_URLS=https://localhost:{FIRST_PORT};https://localhost:{LINK_PORT}",
         f"-DKORVANE_CA_FILE={ca.pem}", f"-DKORVANE_E2E_RELEASE_KEY={bench_keyed.make_keys()}"],
        ["korvane_keyed", "korvane_mirrors_keyed", "stand_in_client"])
    return {name: next(folder.rglob(name)) for name in ("korvane_keyed.exe", "korvane_mirrors_keyed.exe",
                                                         "stand_in_client.exe")}


def run_updater(platform, folder):
    """Wall seconds of one run of folder's korvane.exe (which must end well), and its output."""
    start = time.perf_counter()
    done = subprocess.run(bench_update.command(platform, folder / "korvane.exe"), cwd=folder, capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"korvane.exe failed in {folder}:\n{done.stderr.decode(errors='replace')[-3000:]}")
    return seconds, done.stdout.decode(errors="replace")


def link_name(link):
    rtt, rate = link
    return f"{rtt:g} ms / {rate:g} Mbit/s"


# --- mirrors ---

def up_to_date_folder(folder, program, site):
    """A player folder up to date with site, whose updater is `program`."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    shutil.copy2(site / "korvane.exe", folder / "korvane.exe")
    shutil.copy2(site / "client.exe", folder / "client.exe")
    # A downloaded client is made executable by the updater; this one was only copied.
    (folder / "client.exe").chmod(0o755)
    return folder


def mirror_figures(platform, built, link, runs):
    site = WORK / f"mirror-site-{platform}"
    # Each program gets a site of its own, whose updater it is: its players are up to date.
    results = {}
    variants = [("one working site", "korvane_keyed.exe", None),
                ("first refuses connections", "korvane_mirrors_keyed.exe", None),
                ("first does not answer", "korvane_mirrors_keyed.exe", "silent")]
    folders = {}
    for name, program, _ in variants:
        variant_site = site / name.replace(" ", "-")
        bench_keyed.make_site(variant_site, built, built["stand_in_client.exe"].stat().st_size + 64 * 1024,
                              built[program])
        folders[name] = (variant_site, up_to_date_folder(WORK / f"player-{platform}-{name.replace(' ', '-')}",
                                                         built[program], variant_site))
        results[name] = {"first start": [], "next start": []}
    delay = link[0] / 2
    for _ in range(runs):
        for name, program, first in variants:
            variant_site, folder = folders[name]
            with contextlib.ExitStack() as servers:
                servers.enter_context(nginx_serving(variant_site, NGINX_PORT, tls=CERTIFICATE))
                servers.enter_context(Link(LINK_PORT, NGINX_PORT, delay, link[1]))
                if first == "silent":
                    servers.enter_context(Silent_Host(FIRST_PORT))
                # The first start knows no working site yet; the next one remembers it.
                (folder / "korvane_site.state").unlink(missing_ok=True)
                for start in ("first start", "next start"):
                    seconds, out = run_updater(platform, folder)
                    if "Starting game" not in out:
                        raise SystemExit(f"{name}: not up to date:\n{out}")
                    results[name][start].append(seconds)
    base = {start: statistics.median(results["one working site"][start]) for start in ("first start", "next start")}
    lines = []
    for name, _, _ in variants:
        first = statistics.median(results[name]["first start"])
        following = statistics.median(results[name]["next start"])
        extra = "" if name == "one working site" else (
            f"; extra {1000 * (first - base['first start']):.0f} ms first start "
            f"({(first - base['first start']) / (link[0] / 1000):.2f} round trips), "
            f"{1000 * (following - base['next start']):.0f} ms next start")
        lines.append(f"    {name}: up-to-date start {1000 * first:.0f} ms first, {1000 * following:.0f} ms next{extra}")
    return lines


# --- patch against whole client ---

def patch_sites(built, size):
    """The old release's site and the new one with the patch from it, signed twice: with the
    patch listed, and (for the whole-client runs, with the patch moved away) listing none."""
    patch_work = WORK / "patch"
    if patch_work.exists():
        shutil.rmtree(patch_work)
    patch_work.mkdir(parents=True)
    bench_patch.make_clients(patch_work / "old.bin", patch_work / "new.bin", size, "runs")
    # Both start with the stand-in program, so the updated client starts like a game.
    program = built["stand_in_client.exe"].read_bytes()
    for client in (patch_work / "old.bin", patch_work / "new.bin"):
        with open(client, "r+b") as out:
            out.write(program)
    tool = bench_keyed.publisher()
    sites = {}
    for name, client in (("old", patch_work / "old.bin"), ("new", patch_work / "new.bin")):
        folder = patch_work / name
        folder.mkdir()
        os.replace(client, folder / "client.exe")
        # The updater the players have: both releases ship it unchanged.
        shutil.copy2(built["korvane_keyed.exe"], folder / "korvane.exe")
        sites[name] = folder
    subprocess.run([tool, sites["old"]], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, sites["new"], "--patch-from", sites["old"]], check=True, stdout=subprocess.DEVNULL)
    new = sites["new"]
    patch = next(new.glob("client.exe.patch-*"))

    def signature(path):
        comment = subprocess.run([tool, "--comment", new], check=True, capture_output=True, text=True).stdout.strip()
        subprocess.run(["minisign", "-S", "-s", bench_keyed.KEYS / "minisign.key", "-m", new / "version.data", "-x",
                        path, "-t", comment], check=True, stdout=subprocess.DEVNULL)

    signature(patch_work / "with-patch.minisig")
    os.replace(patch, patch_work / patch.name)
    signature(patch_work / "without-patch.minisig")
    return sites, patch_work / patch.name, patch_work


def patch_figures(platform, built, link, runs, sites, patch, patch_work):
    new, old = sites["new"], sites["old"]
    folder = WORK / f"player-{platform}-patch"
    times = {"with the patch": [], "the whole client": []}
    patched_steps = ""  # the updater's own line on where a patched run's time went
    delay = link[0] / 2
    with nginx_serving(new, NGINX_PORT, tls=CERTIFICATE), Link(LINK_PORT, NGINX_PORT, delay, link[1]):
        for _ in range(runs):
            for variant in times:
                with_patch = variant == "with the patch"
                shutil.copyfile(patch_work / ("with-patch.minisig" if with_patch else "without-patch.minisig"),
                                new / "version.data.minisig")
                if with_patch:
                    shutil.copyfile(patch, new / patch.name)
                else:
                    (new / patch.name).unlink(missing_ok=True)
                if folder.exists():
                    shutil.rmtree(folder)
                folder.mkdir(parents=True)
                shutil.copy2(old / "korvane.exe", folder / "korvane.exe")
                shutil.copy2(old / "client.exe", folder / "client.exe")  # its time names the patch
                (folder / "client.exe").chmod(0o755)
                seconds, out = run_updater(platform, folder)
                if ("from the patch" in out) != with_patch or not filecmp.cmp(
                        folder / "client.exe", new / "client.exe", shallow=False):
                    raise SystemExit(f"the update {variant} went wrong:\n{out}")
                times[variant].append(seconds)
                if with_patch:
                    stored = [line for line in out.splitlines() if line.startswith("Stored client.exe")]
                    patched_steps = stored[-1] if stored else patched_steps
    patched = statistics.median(times["with the patch"])
    whole = statistics.median(times["the whole client"])
    size = (new / "client.exe").stat().st_size
    return [f"    update of a {size / MIB:.0f} MiB client, 1 % changed: with the patch ({patch.stat().st_size / MIB:.2f} "
            f"MiB) {patched:.2f} s, the whole client {whole:.2f} s, ratio {patched / whole:.3f}",
            f"      last patched run: {patched_steps}"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", default="both", choices=["linux", "windows", "both"])
    parser.add_argument("--links", default="40/100,150/20")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--patch-runs", type=int, default=3)
    parser.add_argument("--size", default="256M")
    parser.add_argument("--skip-patch", action="store_true")
    parser.add_argument("--skip-mirrors", action="store_true")
    args = parser.parse_args()
    platforms = ["linux", "windows"] if args.platform == "both" else [args.platform]
    links = [tuple(float(part) for part in link.split("/")) for link in args.links.split(",")]
    WORK.mkdir(parents=True, exist_ok=True)
    if not os.environ.get("DISPLAY") and "windows" in platforms:
        raise SystemExit("the Windows build needs a display: eval \"$(scripts/xvfb.sh start)\" first")
    global CERTIFICATE
    ca = tls_pki.make_ca(WORK / "ca", "Korvane Bench CA")
    CERTIFICATE = tls_pki.make_server_certificate(WORK / "server", ca, ["localhost", "127.0.0.1"])
    for platform in platforms:
        built = build(platform, ca)
        # The releases ship the platform's updater unchanged: a pair of sites per platform.
        patch_setup = None if args.skip_patch else patch_sites(built, bench_update.parse_size(args.size))
        for link in links:
            print(f"{platform}, link {link_name(link)}:", flush=True)
            if not args.skip_mirrors:
                for line in mirror_figures(platform, built, link, args.runs):
                    print(line, flush=True)
            if patch_setup:
                for line in patch_figures(platform, built, link, args.patch_runs, *patch_setup):
                    print(line, flush=True)


if __name__ == "__main__":
    main()
