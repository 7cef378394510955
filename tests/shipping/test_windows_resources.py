"""What korvane.exe says about itself on Windows, read back from the built file: the
application manifest, the version resource, and the icon only when the build was given
one."""
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import ROOT
from pe_file import RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_VERSION, Pe, version_info

ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
# The system's identifiers of the versions a program declares it was tested on.
WINDOWS_VERSIONS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


def resources_of(build):
    return Pe(build.korvane.read_bytes()).resources()


def only_resource(resources, kind, name):
    found = [data for (type_id, name_id, _), data in resources.items() if (type_id, name_id) == (kind, name)]
    assert len(found) == 1, sorted(resources)
    return found[0]


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    start = text.index("project(korvane VERSION ") + len("project(korvane VERSION ")
    return text[start:].split()[0]


def source_commit():
    return subprocess.run(["git", "rev-parse", "HEAD"], cwd=ROOT, capture_output=True, text=True,
                          check=True).stdout.strip()


def test_manifest_runs_as_invoker_on_windows_7_to_11_dpi_and_long_path_aware(windows_build):
    manifest = ElementTree.fromstring(only_resource(resources_of(windows_build), RT_MANIFEST, 1))
    levels = manifest.findall(f".//{ASM_V3}requestedExecutionLevel")
    assert [(level.get("level"), level.get("uiAccess")) for level in levels] == [("asInvoker", "false")]
    declared = {os.get("Id") for os in manifest.iter(f"{COMPATIBILITY}supportedOS")}
    assert declared == set(WINDOWS_VERSIONS.values())
    settings = {element.tag.split("}")[1]: (element.tag.split("}")[0][1:], element.text)
                for element in manifest.find(f"{ASM_V3}application").find(f"{ASM_V3}windowsSettings")}
    assert settings == {
        "dpiAware": ("http://schemas.microsoft.com/SMI/2005/WindowsSettings", "true"),
        "longPathAware": ("http://schemas.microsoft.com/SMI/2016/WindowsSettings", "true"),
    }


@pytest.mark.parametrize("build_name, publisher", [
    ("windows", "Korvane developers"),  # the default
    ("e2e-windows", None),  # whatever its configure was given
])
def test_version_resource_names_the_program_its_version_commit_and_publisher(request, build_name, publisher):
    build = request.getfixturevalue(build_name.replace("-", "_") + "_build")
    numbers, strings = version_info(only_resource(resources_of(build), RT_VERSION, 1))
    version = project_version()
    expected_text = f"{version}+{source_commit()[:12]}"
    quad = tuple(int(part) for part in version.split(".")) + (0,)
    assert numbers == quad + quad
    assert strings["FileVersion"] == strings["ProductVersion"] == expected_text
    assert strings["OriginalFilename"] == "korvane.exe"
    assert strings["ProductName"] == "Korvane"
    assert strings["FileDescription"]
    assert strings["CompanyName"] == (publisher or build.cache["KORVANE_PUBLISHER"])


def ico_images(data):
    """The image bytes of an .ico file, in its directory's order."""
    count = int.from_bytes(data[4:6], "little")
    images = []
    for index in range(count):
        entry = data[6 + 16 * index:22 + 16 * index]
        size = int.from_bytes(entry[8:12], "little")
        offset = int.from_bytes(entry[12:16], "little")
        images.append(data[offset:offset + size])
    return images


def test_icon_is_resource_2_with_the_given_images_and_absent_without_one(windows_build, e2e_windows_build):
    without = resources_of(windows_build)
    assert not [key for key in without if key[0] in (RT_ICON, RT_GROUP_ICON)]

    icon_file = e2e_windows_build.cache.get("KORVANE_ICON")
    assert icon_file, "the end-to-end Windows build is made with an icon (scripts/test.sh)"
    given = resources_of(e2e_windows_build)
    groups = [key for key in given if key[0] == RT_GROUP_ICON]
    assert [name for _, name, _ in groups] == [2]  # what the window class asks for first
    images = sorted(data for (kind, _, _), data in given.items() if kind == RT_ICON)
    with open(icon_file, "rb") as icon:
        assert images == sorted(ico_images(icon.read()))
