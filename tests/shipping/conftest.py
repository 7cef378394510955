"""The shipping checks look at built programs as a publisher ships them: the Windows
program's resources, its Authenticode signature, the SPDX file beside each korvane.exe.

They read the builds scripts/test.sh makes: KORVANE_BUILD_ROOT (default build/) holding
linux/ and windows/ (the presets) and e2e-windows/ (built with an icon and a publisher's
name). A missing build skips its tests, or fails them when KORVANE_SHIPPING_REQUIRE=1."""
import os
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD_ROOT = Path(os.environ.get("KORVANE_BUILD_ROOT", ROOT / "build"))
if not BUILD_ROOT.is_absolute():
    BUILD_ROOT = ROOT / BUILD_ROOT
REQUIRE = os.environ.get("KORVANE_SHIPPING_REQUIRE") == "1"


class Build:
    """One build folder: its korvane.exe, the SPDX file beside it, its CMake cache."""

    def __init__(self, folder):
        self.folder = folder
        self.korvane = folder / "src" / "updater" / "korvane.exe"
        self.spdx = folder / "src" / "updater" / "korvane.spdx.json"
        self.cache = {}
        cache_file = folder / "CMakeCache.txt"
        if cache_file.is_file():
            for line in cache_file.read_text().splitlines():
                found = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line)
                if found:
                    self.cache[found.group(1)] = found.group(2)


def require_build(name):
    build = Build(BUILD_ROOT / name)
    if not build.korvane.is_file():
        message = f"no korvane.exe in {build.folder}"
        if REQUIRE:
            pytest.fail(message)
        pytest.skip(message)
    return build


@pytest.fixture
def windows_build():
    return require_build("windows")


@pytest.fixture
def linux_build():
    return require_build("linux")


@pytest.fixture
def e2e_windows_build():
    return require_build("e2e-windows")
