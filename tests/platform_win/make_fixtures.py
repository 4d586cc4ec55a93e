#!/usr/bin/env python3
"""Archives for the Windows tests, made on Linux by the tools that vendors use
(Info-ZIP's zip and 7-Zip), before the tests run under Wine.

    make_fixtures.py OUT_DIR

OUT_DIR/tree holds the release tree (UTF-8 names), the expected result of
unpacking each archive; OUT_DIR/archives the archives, all with the password
in OUT_DIR/password.txt. A second run with the same script does nothing.
"""
import hashlib
import os
import shutil
import subprocess
import sys

PASSWORD = "Q7mZ2xR9kL4pW8nB3vT6yH1cJ5dF0gSa"


def noise(n):
    out = bytearray(n)
    x = 12345
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


# A folder, a nested folder, Russian names, an empty file, data that does not
# compress, text that does.
TREE = {
    "doc/a.txt": "первый файл\n".encode(),
    "ВУС дорвет/Справка по программе.txt": b"x" * 5000 + "конец".encode(),
    "ВУС дорвет/base/данные.bin": noise(200000),
    "пустой.txt": b"",
}


def write_tree(root, encode_name):
    for name, data in TREE.items():
        path = os.path.join(os.fsencode(root), *[encode_name(p) for p in name.split("/")])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def seven_zip():
    for name in ("7zz", "7z"):
        if shutil.which(name):
            return name
    sys.exit("make_fixtures: 7-Zip is not installed")


def main():
    out = os.path.abspath(sys.argv[1])
    with open(__file__, "rb") as f:
        stamp = hashlib.sha256(f.read()).hexdigest()
    stamp_file = os.path.join(out, "stamp")
    if os.path.exists(stamp_file) and open(stamp_file).read() == stamp:
        return
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "archives"))
    write_tree(os.path.join(out, "tree"), lambda p: p.encode("utf-8"))
    # Info-ZIP stores a name's bytes as the disk has them, without the UTF-8
    # flag: the tree it packs has the names a Windows machine gives it (866).
    write_tree(os.path.join(out, "tree_oem"), lambda p: p.encode("cp866"))
    archives = os.path.join(out, "archives")
    zip_tool = ["zip", "-q", "-r", "-X", "-P", PASSWORD]
    run(zip_tool + [os.path.join(archives, "zip_P.zip"), "."], os.path.join(out, "tree_oem"))
    run(zip_tool + ["-0", os.path.join(archives, "zip_P_stored.zip"), "."], os.path.join(out, "tree_oem"))
    sz = seven_zip()
    for method, name in (("ZipCrypto", "sevenzip_zipcrypto.zip"), ("AES256", "sevenzip_aes256.zip")):
        run([sz, "a", "-bso0", "-bsp0", "-tzip", "-p" + PASSWORD, "-mem=" + method,
             os.path.join(archives, name), "."], os.path.join(out, "tree"))
    shutil.rmtree(os.path.join(out, "tree_oem"))
    with open(os.path.join(out, "password.txt"), "w") as f:
        f.write(PASSWORD)
    with open(stamp_file, "w") as f:
        f.write(stamp)


if __name__ == "__main__":
    main()
