#!/usr/bin/env python3
"""Writes the SPDX 2.3 JSON document that ships beside korvane.exe: what the program
links or carries inside it, each with its version (read from the headers the build
compiled against), the Debian source package it was built from and its licence.
The build runs it after every link of korvane (cmake/KorvaneSpdx.cmake):

  make_spdx.py --out FILE --program korvane.exe --version V --commit C --epoch SECONDS
               --platform linux|windows --publisher NAME --namespace URL
               --component NAME|RELATIONSHIP[@LIBRARY]|VERSION_FROM|FILE ...

VERSION_FROM is the header to read the version from, or "package": the upstream part of
the version of the Debian package holding FILE (the compiler's runtimes, whose headers
carry no usable version). FILE is one file of the library as the build used it: the
Debian package owning it names the source package; for a library of the Windows
third-party cache, the cache's stamp file names the Debian version it was built from.
The output depends on the arguments and the installed packages alone (no clock, no
folder names), so that a rebuild gives the same bytes."""
import argparse
import datetime
import json
import pathlib
import re
import subprocess
import sys

# What each library is: the macros its version is spelled in, its licence as an SPDX
# expression, and the Debian source package of the Windows cache's copy (the script
# scripts/build_windows_deps.sh unpacks it under this name).
LIBRARIES = {
    "libcurl": {"macros": ["LIBCURL_VERSION"], "licence": "curl", "cache_source": "curl"},
    "zlib": {"macros": ["ZLIB_VERSION"], "licence": "Zlib"},
    "FreeType": {"macros": ["FREETYPE_MAJOR", "FREETYPE_MINOR", "FREETYPE_PATCH"],
                 "licence": "FTL OR GPL-2.0-or-later", "cache_source": "freetype"},
    "libsodium": {"macros": ["SODIUM_VERSION_STRING"], "licence": "ISC", "cache_source": "libsodium"},
    "zstd": {"macros": ["ZSTD_VERSION_MAJOR", "ZSTD_VERSION_MINOR", "ZSTD_VERSION_RELEASE"],
             "licence": "BSD-3-Clause OR GPL-2.0-only", "cache_source": "libzstd"},
    "libstdc++": {"licence": "GPL-3.0-or-later WITH GCC-exception-3.1"},
    "libgcc": {"licence": "GPL-3.0-or-later WITH GCC-exception-3.1"},
    "winpthreads": {"licence": "MIT AND BSD-3-Clause"},
    "mingw-w64 runtime": {"licence": "ZPL-2.1"},
}
RELATIONSHIPS = {"CONTAINS", "STATIC_LINK", "DYNAMIC_LINK"}
HOW = {
    "CONTAINS": "embedded in the program and written beside it at run time",
    "STATIC_LINK": "linked into the program",
    "DYNAMIC_LINK": "loaded by the program from the system at run time",
}


def fail(message):
    sys.exit(f"make_spdx: {message}")


def header_version(header, macros):
    text = pathlib.Path(header).read_text(errors="replace")
    parts = []
    for macro in macros:
        found = re.search(rf'^\s*#\s*define\s+{macro}\s+"?([0-9][0-9.]*)"?', text, re.M)
        if not found:
            fail(f"{header} defines no {macro}")
        parts.append(found.group(1))
    return ".".join(parts)


def debian_owner(path):
    """(source package, source version, package version) of the installed Debian
    package holding path, or None when no package holds it."""
    candidates = [str(path), str(pathlib.Path(path).resolve())]
    for candidate in dict.fromkeys(candidates):
        owner = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if owner.returncode != 0:
            continue
        package = owner.stdout.split(": ", 1)[0].split(", ")[0]
        fields = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}\t${Version}",
                                 package], capture_output=True, text=True, check=True).stdout
        return tuple(fields.split("\t"))
    return None


def cache_source(path, library):
    """(source package, Debian version) of a library of the Windows third-party cache:
    its folder's stamp says "... from <Debian version>: ..."."""
    for folder in pathlib.Path(path).resolve().parents:
        stamp = folder / ".built"
        if stamp.is_file():
            found = re.search(r" from (\S+):", stamp.read_text())
            if not found or "cache_source" not in LIBRARIES[library]:
                fail(f"{stamp} does not say which Debian version {library} was built from")
            return LIBRARIES[library]["cache_source"], found.group(1), None
    return None


def package_entry(index, name, relationship, version_from, owner_file):
    if name not in LIBRARIES:
        fail(f"unknown library {name}: add it to LIBRARIES")
    if relationship not in RELATIONSHIPS:
        fail(f"{name}: relationship {relationship} is none of {sorted(RELATIONSHIPS)}")
    source = debian_owner(owner_file)
    # Debian ships a packaged library; the Windows cache's are built here from its sources.
    supplier = "Organization: Debian" if source else "NOASSERTION"
    source = source or cache_source(owner_file, name)
    if source is None:
        fail(f"{name}: {owner_file} belongs to no Debian package and no cache folder")
    source_package, source_version, package_version = source
    if version_from == "package":
        if package_version is None:
            fail(f"{name}: {owner_file} belongs to no Debian package to take the version from")
        # The upstream part of a Debian version: [epoch:]upstream[+repack][-revision].
        version = re.sub(r"[+~].*$", "", package_version.split(":", 1)[-1].rsplit("-", 1)[0])
    else:
        version = header_version(version_from, LIBRARIES[name]["macros"])
    licence = LIBRARIES[name]["licence"]
    return {
        "SPDXID": f"SPDXRef-Package-{index}-{re.sub(r'[^A-Za-z0-9.]+', '-', name)}",
        "name": name,
        "versionInfo": version,
        "supplier": supplier,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "sourceInfo": f"built from the Debian source package {source_package} {source_version}",
        "licenseConcluded": licence,
        "licenseDeclared": licence,
        "copyrightText": "NOASSERTION",
        "comment": HOW[relationship],
        "externalRefs": [{
            "referenceCategory": "PACKAGE-MANAGER",
            "referenceType": "purl",
            "referenceLocator": f"pkg:deb/debian/{source_package}@{source_version.replace('+', '%2B').replace(':', '%3A')}?arch=source",
        }],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--component", action="append", default=[])
    args = parser.parse_args()

    program_id = "SPDXRef-Program"
    packages = [{
        "SPDXID": program_id,
        "name": args.program,
        "versionInfo": args.version,
        "supplier": f"Organization: {args.publisher}",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "comment": f"{args.platform} x64 build of commit {args.commit}",
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": program_id}]
    ids = {}
    for index, component in enumerate(args.component, 1):
        fields = component.split("|")
        if len(fields) != 4:
            fail(f"--component {component!r}: expected NAME|RELATIONSHIP[@LIBRARY]|VERSION_FROM|FILE")
        name, relationship, version_from, owner_file = fields
        # "STATIC_LINK@libcurl": linked into an earlier library of the list, not the program.
        relationship, _, into = relationship.partition("@")
        if into and into not in ids:
            fail(f"{name} is linked into {into}, which comes later or not at all")
        package = package_entry(index, name, relationship, version_from, owner_file)
        if into:
            package["comment"] = f"linked into {into}"
        packages.append(package)
        ids[name] = package["SPDXID"]
        parent = ids[into] if into else program_id
        # SPDX's direction: the parent contains the library; the library is linked into it.
        if relationship == "CONTAINS":
            relationships.append({"spdxElementId": parent, "relationshipType": "CONTAINS",
                                  "relatedSpdxElement": package["SPDXID"]})
        else:
            relationships.append({"spdxElementId": package["SPDXID"], "relationshipType": relationship,
                                  "relatedSpdxElement": parent})

    created = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"{args.program} {args.version} ({args.platform} x64)",
        "documentNamespace": f"{args.namespace}/{args.platform}/{args.commit}",
        "creationInfo": {
            # The commit's time, not the build's: the same commit gives the same document.
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [f"Organization: {args.publisher}", "Tool: korvane make_spdx.py"],
        },
        "packages": packages,
        "relationships": relationships,
    }
    text = json.dumps(document, indent=2, ensure_ascii=False) + "\n"
    out = pathlib.Path(args.out)
    temporary = out.with_name(out.name + ".tmp")
    temporary.write_text(text)
    temporary.replace(out)


if __name__ == "__main__":
    main()
