"""The SPDX file beside each korvane.exe names what the program links or carries, with
the versions the build really used: for Windows those of the third-party step
(scripts/build_windows_deps.sh and the sources it unpacked), for Linux those of
Debian's installed packages, as dpkg-query reports them."""
import json
import re
import subprocess
from pathlib import Path

import pytest

from conftest import ROOT
from pe_file import Pe


def load(build):
    if not build.spdx.is_file():
        pytest.fail(f"{build.korvane} has no {build.spdx.name} beside it")
    return json.loads(build.spdx.read_text())


def libraries(document):
    """{name: (package, how it joins what)}: how is (relationship, the element it joins)."""
    ids = {package["SPDXID"]: package["name"] for package in document["packages"]}
    joined = {}
    for relation in document["relationships"]:
        kind = relation["relationshipType"]
        if kind == "DESCRIBES":
            continue
        if kind == "CONTAINS":
            joined[ids[relation["relatedSpdxElement"]]] = (kind, ids[relation["spdxElementId"]])
        else:
            joined[ids[relation["spdxElementId"]]] = (kind, ids[relation["relatedSpdxElement"]])
    return {package["name"]: (package, joined.get(package["name"])) for package in document["packages"]
            if package["SPDXID"] != "SPDXRef-Program"}


def debian_package(name):
    """(source package, source version, upstream part of the package's own version)."""
    fields = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}\t${Version}", name],
                            capture_output=True, text=True, check=True).stdout.split("\t")
    upstream = re.sub(r"[+~].*$", "", fields[2].split(":", 1)[-1].rsplit("-", 1)[0])
    return fields[0], fields[1], upstream


def source_of(package):
    found = re.fullmatch(r"built from the Debian source package (\S+) (\S+)", package["sourceInfo"])
    assert found, package["sourceInfo"]
    purl = package["externalRefs"][0]["referenceLocator"]
    assert purl == f"pkg:deb/debian/{found.group(1)}@{found.group(2).replace('+', '%2B')}?arch=source"
    return found.group(1), found.group(2)


def assert_document_shape(document, platform):
    assert document["spdxVersion"] == "SPDX-2.3"
    assert document["dataLicense"] == "CC0-1.0"
    # One namespace per program and commit: a rebuild of the same commit is the same document.
    assert re.search(f"/{platform}/[0-9a-f]{{40}}$", document["documentNamespace"]), document["documentNamespace"]
    program = [package for package in document["packages"] if package["SPDXID"] == "SPDXRef-Program"]
    assert [package["name"] for package in program] == ["korvane.exe"]
    assert {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
            "relatedSpdxElement": "SPDXRef-Program"} in document["relationships"]
    for package, _ in libraries(document).values():
        assert package["licenseDeclared"] not in ("", "NOASSERTION", "NONE"), package
        assert re.fullmatch(r"[0-9]+(\.[0-9]+)+", package["versionInfo"]), package


def windows_third_party():
    """{Debian source package: upstream version} of what build_windows_deps.sh fetches."""
    script = (ROOT / "scripts" / "build_windows_deps.sh").read_text()
    versions = dict(re.findall(r"^([A-Z]+)_VERSION=(\S+)$", script, re.M))
    fetched = re.findall(r"fetch_source (\S+) \$([A-Z]+)_VERSION", script)
    assert fetched, "build_windows_deps.sh fetches its sources with fetch_source"
    return {package: versions[variable] for package, variable in fetched}


def imported_dlls(program):
    listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(program)], capture_output=True,
                             text=True, check=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", listing)}


def test_windows_spdx_names_the_third_party_steps_versions(windows_build):
    document = load(windows_build)
    assert_document_shape(document, "windows")
    found = libraries(document)
    fetched = windows_third_party()
    cache_sources = Path(windows_build.cache["KORVANE_WIN64_DEPS"]).parent / "src"
    # What the cache's libraries are, by the Debian source package the step unpacks.
    for name, source_package in {"libcurl": "curl", "FreeType": "freetype", "libsodium": "libsodium",
                                 "zstd": "libzstd"}.items():
        package, joined = found[name]
        upstream = fetched[source_package]
        assert package["versionInfo"] == upstream
        unpacked = (cache_sources / f"{source_package}-{upstream}" / ".unpacked").read_text().strip()
        assert source_of(package) == (source_package, unpacked)
        assert joined == ("CONTAINS" if name == "libcurl" else "STATIC_LINK", "korvane.exe")
    # zlib is in libcurl.dll, from Debian's mingw-w64 zlib.
    zlib, joined = found["zlib"]
    source, source_version, upstream = debian_package("libz-mingw-w64-dev")
    assert (zlib["versionInfo"], source_of(zlib), joined) == (upstream, (source, source_version),
                                                              ("STATIC_LINK", "libcurl"))
    # The compiler's runtimes, linked in: the program imports none of their DLLs.
    for name, debian in {"libstdc++": "g++-mingw-w64-x86-64-posix", "libgcc": "gcc-mingw-w64-x86-64-posix",
                         "winpthreads": "mingw-w64-x86-64-dev"}.items():
        package, joined = found[name]
        source, source_version, upstream = debian_package(debian)
        assert (package["versionInfo"], source_of(package), joined) == (
            upstream, (source, source_version), ("STATIC_LINK", "korvane.exe")), name
    imports = imported_dlls(windows_build.korvane)
    assert not imports & {"libcurl.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll",
                          "zlib1.dll", "libsodium.dll", "libzstd.dll", "libfreetype-6.dll"}, imports


def needed_libraries(program):
    listing = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", listing))


def test_linux_spdx_names_the_installed_debian_packages(linux_build):
    document = load(linux_build)
    assert_document_shape(document, "linux")
    found = libraries(document)
    needed = needed_libraries(linux_build.korvane)
    expected = {
        # name: (Debian package whose version it has, how it joins korvane.exe)
        "libcurl": ("libcurl4", "CONTAINS"),
        "FreeType": ("libfreetype-dev", "DYNAMIC_LINK"),  # bound on first use, by name
        "libsodium": ("libsodium-dev", "STATIC_LINK"),
        "zstd": ("libzstd-dev", "DYNAMIC_LINK" if "libzstd.so.1" in needed else "STATIC_LINK"),
    }
    if "libstdc++.so.6" not in needed:
        gcc = subprocess.run(["g++", "-dumpfullversion"], capture_output=True, text=True).stdout.strip()
        expected["libstdc++"] = (f"libstdc++-{gcc.split('.')[0]}-dev", "STATIC_LINK")
        expected["libgcc"] = (f"libgcc-{gcc.split('.')[0]}-dev", "STATIC_LINK")
    assert set(found) == set(expected)
    for name, (debian, how) in expected.items():
        package, joined = found[name]
        source, source_version, upstream = debian_package(debian)
        assert (package["versionInfo"], source_of(package), joined) == (
            upstream, (source, source_version), (how, "korvane.exe")), name
