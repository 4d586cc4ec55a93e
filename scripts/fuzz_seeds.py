#!/usr/bin/env python3
"""Seed corpora for the fuzz harnesses, made from the kinds of input the
tests use (archives as zip, 7-Zip and the packer's settings write them, hive
files in both encodings, the kit's SQL, settings files, removal lists)."""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import warnings
import zipfile

warnings.simplefilter("ignore")  # the duplicate names are meant

out = sys.argv[1]


def put(harness, name, data):
    os.makedirs(os.path.join(out, harness), exist_ok=True)
    with open(os.path.join(out, harness, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


# ---- archives ------------------------------------------------------------
files = {"ВУС дорвет/Справка.txt": "справка " * 40, "ВУС дорвет/base/шаблон.dot": "t" * 3000, "readme.txt": "x"}
for method, tag in ((zipfile.ZIP_STORED, "stored"), (zipfile.ZIP_DEFLATED, "deflated")):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        z.writestr("ВУС дорвет/", "")
        for n, d in files.items():
            z.writestr(n, d)
    put("archive", f"plain_{tag}.zip", buf.getvalue())
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    for n in ("../outside.txt", "/abs.txt", "C:\\drive.txt", "a/../../b.txt", "dup.txt", "dup.txt"):
        z.writestr(n, "hostile")
put("archive", "unsafe_names.zip", buf.getvalue())
with tempfile.TemporaryDirectory() as tmp:
    tree = os.path.join(tmp, "tree")
    for n, d in files.items():
        p = os.path.join(tree, n)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w", encoding="utf-8") as f:
            f.write(d)
    tools = [
        ("zipcrypto.zip", ["zip", "-q", "-r", "-P", "fuzz", "../zipcrypto.zip", "."]),
        ("aes256.zip", ["7z", "a", "-bd", "-y", "-tzip", "-pfuzz", "-mem=AES256", "../aes256.zip", "."]),
        ("aes256_store.zip", ["7z", "a", "-bd", "-y", "-tzip", "-pfuzz", "-mem=AES256", "-mx0", "../aes256_store.zip", "."]),
    ]
    for name, cmd in tools:
        if shutil.which(cmd[0]):
            subprocess.run(cmd, cwd=tree, check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(tmp, name), "rb") as f:
                put("archive", name, f.read())

# ---- entry data: declared size, declared CRC-32, piece size, raw deflate ------
import struct
import zlib


def deflated(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


samples = {
    "text": ("справка " * 400).encode(),
    "empty": b"",
    "noise": bytes((i * 1103515245 + 12345) >> 16 & 0xFF for i in range(5000)),
    "runs": b"a" * 70000 + b"b" * 10,
}
for name, data in samples.items():
    for level, strategy, tag in ((6, zlib.Z_DEFAULT_STRATEGY, "default"), (9, zlib.Z_FIXED, "fixed"),
                                 (1, zlib.Z_HUFFMAN_ONLY, "huffman")):
        head = struct.pack("<IIB", len(data), zlib.crc32(data), 250)
        put("inflate", f"{name}_{tag}", head + deflated(data, level, strategy))
put("inflate", "short_declared", struct.pack("<IIB", 100, 0, 3) + deflated(samples["text"]))

# ---- registry hives ------------------------------------------------------
hive = (
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\vus_dorvet]\r\n"
    '"ProgrammPath"="C:\\\\Kit\\\\ВУС дорвет\\\\"\r\n'
    '"Quoted"="say \\"hi\\""\r\n"Empty"=""\r\n"NoData"=hex:\r\n'
    '"Expand"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\r\n'
    '"Number"=dword:00000010\r\n"Binary"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,\\\r\n'
    "  13,14\r\n@=\"default\"\r\n; comment\r\n\r\n[HKEY_CURRENT_USER\\Software\\SchoolBase]\r\n"
    '"ProgrammVersion"="3.5"\r\n'
)
put("hive", "utf8.reg", hive)
put("hive", "utf8_bom.reg", "\ufeff" + hive)
put("hive", "utf16.reg", b"\xff\xfe" + hive.encode("utf-16-le"))
put("hive", "header_only.reg", "Windows Registry Editor Version 5.00\r\n")

# ---- Access SQL ----------------------------------------------------------
statements = [
    "Select * from student",
    " Select student_id, student_name from student where (student_name = 'Иванов') and (gruppa_id = 3) order by student_name",
    "select distinct category_tc_id from category_tc order by category_tc_id;",
    "Select category_tc_id from category_tc where category_tc_name LIKE 'вус-845%'",
    "INSERT INTO student (student_name, gruppa_id) VALUES ('O''Brien', 12)",
    "INSERT INTO category_tc (category_tc_id, category_tc_name, car_ad) VALUES (7, 'D', true)",
    " UPDATE category_tc SET car_ad = true  WHERE (car_ad = false) ;",
    "UPDATE student SET student_del_date = '31.12.2023 7:05:09' WHERE student_id = 1",
    " CREATE TABLE spravka (spravka_id AUTOINCREMENT PRIMARY KEY,  spravka_type VARCHAR(255));",
    " CREATE TABLE soato_adress (soato_id INTEGER CONSTRAINT PrimaryKey PRIMARY KEY,  soato_name STRING );",
    " ALTER TABLE student ADD COLUMN  [student_doc_kod]  VARCHAR(255),  [student_live] BIT;",
    "ALTER TABLE student ALTER COLUMN student_name VARCHAR(100)",
    "INSERT INTO student (gruppa_id) VALUES (1e300)",
]
for i, s in enumerate(statements):
    put("access_sql", f"statement_{i:02}.sql", s)

# ---- settings ------------------------------------------------------------
put("settings", "full.ini",
    "; settings\n[archive]\npassword = Abc123\npublic_key = keys/vendor.pem\n[database]\nmain_password=m1\n"
    "plan_password = \"p 2\"\n[download]\nvendor_host=example.test\nmax_size_mb = 64\n"
    "[codepages]\nansi=1252\noem=437\n[registry]\nhive=reg/kit.reg\n")
put("settings", "bom_crlf.ini", "\ufeff[archive]\r\npassword=x\r\n# c\r\n[download]\r\nvendor_host = h\r\n")

# ---- removal lists (first byte: 0 = 1251, 1 = 866, 2 = 1252, 3 = UTF-8) --------
lines = "doc\\a.pdf\r\ndoc\\sub\\b.pdf\r\n..\\outside.txt\r\n...\\x\r\nC:\\x\r\n\\\\server\\s\r\nпапка\\файл.txt\n"
put("removal_list", "cp1251.txt", b"\x00" + lines.encode("cp1251"))
put("removal_list", "utf8_bom.txt", b"\x03\xef\xbb\xbf" + lines.encode("utf-8"))
put("removal_list", "utf16.txt", b"\x00\xff\xfe" + lines.encode("utf-16-le"))
put("removal_list", "cr_only.txt", b"\x01a.txt\rb/../c.txt\r. /d\r")
