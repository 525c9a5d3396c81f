#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into OUT/<target>/, made fresh from a
few small model trees: ZIP, 7z and tar archives of them in the methods model
archives use, ZIPs of names in code pages, of junk and of archives, raw
Deflate64 streams taken out of such ZIPs, and the trees themselves in
fuzz_scan's record form. Usage: make_seeds.py OUT"""
import io
import os
import subprocess
import tarfile
import sys
import tempfile
import warnings
import zipfile
import zlib

SKELETON = b'{"skeleton": {"spine": "4.2.22"}, "skins": [{"name": "default", "attachments": {"s": {"a1": {}, ' \
    b'"f": {"sequence": {"start": 1, "digits": 2}}, "b": {"type": "boundingbox"}}}}]}'
SKELETON_3 = b'{"skeleton": {"spine": "3.8.99"}, "skins": {"default": {"s": {"a1": {"path": "x/a1"}}}}}'
BINARY_SKELETON = b"\x11\x22\x33\x44\x55\x66\x77\x88\x074.2.22" + b"\x00\x03\x03a1\x03b1"
ATLAS = b"symbols.png\n\tsize: 64, 64\na1\n\tbounds: 0, 0, 8, 8\nf01\nb1\n"

# (kind, path[, target or bytes]); a link's target is relative to the link's
# folder; a file without bytes holds CONTENT.
TREES = {
    "spine": [
        ("dir", "hero"),
        ("file", "hero/hero.skel"),
        ("file", "hero/hero.atlas"),
        ("file", "hero/hero.png"),
        ("file", "hero/hero_bg.skel"),
        ("file", "hero/hero_bg.atlas"),
        ("file", "hero/Boy.JSON"),
        ("file", "hero/boy.atlas.txt"),
    ],
    "shared-atlas": [
        ("dir", "slots"),
        ("file", "slots/symbols.atlas", ATLAS),
        ("file", "slots/ui.atlas", b"ui.png\nu1\n"),
        ("file", "slots/wild.json", SKELETON),
        ("file", "slots/wild.skel", BINARY_SKELETON),
        ("file", "slots/old.json", SKELETON_3),
        ("dir", "slots/bonus"),
        ("file", "slots/bonus/scatter.skel", BINARY_SKELETON),
        ("file", "slots/config.json", b'{"volume": 1}'),
    ],
    "live2d": [
        ("dir", "Mao"),
        ("file", "Mao/mao.model3.json"),
        ("file", "Mao/mao.moc3"),
        ("dir", "Mao/mao.4096"),
        ("file", "Mao/mao.4096/texture_00.png"),
        ("file", "shizuku.moc"),
        ("file", "shizuku.model.json"),
    ],
    "links": [
        ("dir", "m"),
        ("dir", "m/a"),
        ("file", "m/a/x.moc3"),
        ("link", "m/a/up", ".."),
        ("link", "m/a/self", "."),
        ("link", "m/y.moc3", "a/x.moc3"),
        ("link", "m/gone.skel", "nowhere.skel"),
        ("dir", "n"),
        ("link", "n/to_a", "../m/a"),
        ("fifo", "n/hero.skel"),
    ],
    # Links named with backslashes, one folder deep on disk, each climbing to
    # the fuzz target's sentinel folder beside the temporary folder.
    "backslash": [
        ("dir", "x"),
        ("link", "x/a\\b\\c", "../../../sentinel"),
        ("link", "x\\y\\z", "../../sentinel"),
    ],
    "names": [
        ("dir", "\u1e9etage"),
        ("file", "\u1e9etage/\u1e9etage.atlas"),
        ("file", "\u1e9etage/\u1e9etage.skel.bytes"),
        ("file", "\u0130con.moc3"),
        ("file", "back\\slash.moc3"),
        ("dir", "\u6a21\u578b"),
        ("file", "\u6a21\u578b/\u89d2\u8272.moc"),
    ],
}

CONTENT = b"model data " * 40


def scan_records(tree):
    """The tree in fuzz_scan's form: kind, parent, target bytes, then the name and "/"."""
    kinds = {"dir": 0, "file": 1, "link": 2, "fifo": 4}
    folders, entries, out = [""], [""], bytearray()
    for kind, path, *target in tree:
        parent, _, name = path.rpartition("/")
        target_byte = 0
        if kind == "file" and target:
            out += bytes([5, folders.index(parent), 0]) + name.encode() + b"/" + len(target[0]).to_bytes(2, "little")
            out += target[0]
            entries.append(path)
            continue
        if kind == "link":
            resolved = os.path.normpath(os.path.join(parent, target[0]))
            resolved = "" if resolved == "." else resolved
            if resolved in entries:
                target_byte = entries.index(resolved)
            else:
                kind = "dangling"
        out += bytes([kinds.get(kind, 3), folders.index(parent), target_byte]) + name.encode() + b"/"
        entries.append(path)
        if kind == "dir":
            folders.append(path)
    return bytes(out)


def make_tree(root, tree):
    """The tree on disk for 7zz, FIFOs left out: 7zz would block reading one."""
    for kind, path, *target in tree:
        full = os.path.join(root, path)
        if kind == "dir":
            os.mkdir(full)
        elif kind == "file":
            with open(full, "wb") as f:
                f.write(target[0] if target else CONTENT)
        elif kind == "link":
            os.symlink(target[0], full)


def zip_bytes(tree, method):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for kind, path, *target in tree:
            if kind == "dir":
                archive.writestr(path + "/", b"")
            elif kind == "file":
                archive.writestr(path, target[0] if target else CONTENT)
            elif kind == "link":
                info = zipfile.ZipInfo(path)
                info.create_system = 3  # Unix, so that the mode below counts
                info.external_attr = 0o120777 << 16
                archive.writestr(info, target[0])
    return buffer.getvalue()


def tar_bytes(tree, mode):
    """The tree as tarfile writes it, in `mode` ("w", "w:gz", "w:xz", "w:bz2")."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode) as archive:
        for kind, path, *target in tree:
            info = tarfile.TarInfo(path)
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            elif kind == "file":
                info.size = len(CONTENT)
                archive.addfile(info, io.BytesIO(CONTENT))
            elif kind == "link":
                info.type = tarfile.SYMTYPE
                info.linkname = target[0]
                archive.addfile(info)
    return buffer.getvalue()


def stored_names_zip(codec, names):
    """Names stored in a code page without the UTF-8 flag, as Windows tools write them."""

    class Stored(zipfile.ZipInfo):
        __slots__ = ("raw",)

        def _encodeFilenameFlags(self):
            return self.raw, self.flag_bits & ~0x800

    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in names:
            info = Stored(name)
            info.raw = name.encode(codec)
            archive.writestr(info, b"" if name.endswith("/") else CONTENT)
    return buffer.getvalue()


def race_zip():
    """Padding, then (link, file below it) pairs: parallel workers that check a
    path before another makes a link of that name write through the link."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for i in range(500):
            archive.writestr(f"pad/p{i}.txt", b"padding")
        for n in range(100):
            link = zipfile.ZipInfo(f"x/a\\b\\c{n}")
            link.create_system = 3
            link.external_attr = 0o120777 << 16
            archive.writestr(link, "../../../sentinel")
            archive.writestr(f"x/a\\b\\c{n}/PWN{n}", b"written through a link")
    return buffer.getvalue()


def seven_zip(folder, archive, *switches):
    """Runs 7zz on the contents of folder, storing links as links."""
    subprocess.run(["7zz", "a", "-bd", "-bso0", "-bsp0", "-snl", *switches, archive, "."],
                   cwd=folder, check=True)
    with open(archive, "rb") as f:
        return f.read()


DEFLATE64 = 9


def deflate64_streams(zip_data):
    """The compressed bytes of every Deflate64 entry of a ZIP (7zz stores what does not shrink)."""
    with zipfile.ZipFile(io.BytesIO(zip_data)) as archive:
        for info in archive.infolist():
            if info.compress_type != DEFLATE64:
                continue
            header = zip_data[info.header_offset:info.header_offset + 30]
            start = info.header_offset + 30 + int.from_bytes(header[26:28], "little") + int.from_bytes(header[28:30], "little")
            yield zip_data[start:start + info.compress_size]


def write(out, target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


def main(out):
    zip_methods = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
                   "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}
    seven_methods = {"lzma": ["-m0=LZMA"], "lzma2": ["-m0=LZMA2"], "ppmd": ["-m0=PPMd"],
                     "bzip2": ["-m0=BZip2"], "bcj": ["-mf=BCJ", "-m0=LZMA2"],
                     "bcj2": ["-mf=BCJ2", "-m0=LZMA"], "delta": ["-mf=Delta:4", "-m0=LZMA"],
                     "encrypted": ["-m0=LZMA2", "-psecret", "-mhe=on"]}
    with tempfile.TemporaryDirectory() as work:
        write(out, "fuzz_intake", "race.zip", race_zip())
        # Names in code pages, junk beside a model, one name given twice, archives inside.
        for codec, names in {"cp932": ["キャラ/", "キャラ/hero.skel", "キャラ/hero.atlas", "表情.moc3"],
                             "gbk": ["角色/主角.moc3", "角色/模型/配角.moc3"],
                             "cp437": ["Grüße/Über.moc3"]}.items():
            write(out, "fuzz_intake", f"names-{codec}.zip", stored_names_zip(codec, names))
        mac = [("dir", "hero"), ("file", "hero/hero.skel"), ("file", "hero/hero.atlas"),
               ("dir", "__MACOSX"), ("dir", "__MACOSX/hero"), ("file", "__MACOSX/hero/._hero.skel"),
               ("file", "hero/.DS_Store"), ("file", "hero/hero.moc3"), ("file", "hero/hero.moc3")]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the name given twice, on purpose
            write(out, "fuzz_intake", "mac.zip", zip_bytes(mac, zipfile.ZIP_DEFLATED))
        inner = zip_bytes(TREES["live2d"], zipfile.ZIP_DEFLATED)
        nested = io.BytesIO()
        with zipfile.ZipFile(nested, "w") as archive:
            archive.writestr("pack/inner.zip", inner)
            archive.writestr("pack/inner.tar.gz", tar_bytes(TREES["spine"], "w:gz"))
            archive.writestr("hero.moc3", CONTENT)
        write(out, "fuzz_intake", "nested.zip", nested.getvalue())
        # A solid LZMA2 stream with dictionary resets inside, which is decoded in parts, with junk beside the model.
        solid = os.path.join(work, "solid")
        os.mkdir(solid)
        make_tree(solid, [("dir", "hero"), ("file", "hero/hero.skel"), ("file", "hero/hero.atlas"),
                          ("file", "hero/hero.moc3", b"".join(b"%08d " % i + CONTENT for i in range(6000))),
                          ("dir", "__MACOSX"), ("file", "__MACOSX/._hero.moc3")])
        write(out, "fuzz_intake", "solid-parts.7z",
              seven_zip(solid, os.path.join(work, "solid.7z"), "-t7z", "-m0=LZMA2:d=64k", "-mmt=4"))
        for tree_name, tree in TREES.items():
            write(out, "fuzz_scan", tree_name, scan_records(tree))
            for method_name, method in zip_methods.items():
                write(out, "fuzz_intake", f"{tree_name}-{method_name}.zip", zip_bytes(tree, method))
            for suffix, mode in {"tar": "w", "tgz": "w:gz", "txz": "w:xz", "tbz": "w:bz2"}.items():
                write(out, "fuzz_intake", f"{tree_name}.{suffix}", tar_bytes(tree, mode))
            folder = os.path.join(work, tree_name)
            os.mkdir(folder)
            make_tree(folder, tree)
            for method_name, switches in seven_methods.items():
                archive = os.path.join(work, f"{tree_name}-{method_name}.7z")
                write(out, "fuzz_intake", os.path.basename(archive), seven_zip(folder, archive, "-t7z", *switches))
            for method_name, switches in {"deflate64": ["-mm=Deflate64"], "encrypted": ["-mm=Deflate", "-psecret"]}.items():
                archive = os.path.join(work, f"{tree_name}-{method_name}.zip")
                data = seven_zip(folder, archive, "-tzip", *switches)
                write(out, "fuzz_intake", os.path.basename(archive), data)

        # Deflate64 streams with matches farther back than deflate's 32 KiB
        # window and longer than its 258 bytes, and plain deflate streams,
        # which Deflate64 reads the same way as long as they avoid length 258.
        block = bytes(range(256)) * 160
        marker = os.urandom(300)
        samples = {"far": marker + bytes(40000) + marker, "long": b"a" * 70000 + b"b" * 300, "text": block + CONTENT * 50,
                   "empty": b"", "byte": b"x"}
        for sample_name, sample in samples.items():
            folder = os.path.join(work, "deflate64-" + sample_name)
            os.mkdir(folder)
            with open(os.path.join(folder, "data"), "wb") as f:
                f.write(sample)
            for level in ("-mx=1", "-mx=9"):
                archive = folder + level + ".zip"
                for index, stream in enumerate(deflate64_streams(seven_zip(folder, archive, "-tzip", "-mm=Deflate64", level))):
                    write(out, "fuzz_deflate64", f"{sample_name}{level}-{index}", stream)
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
            write(out, "fuzz_deflate64", f"{sample_name}-deflate", compressor.compress(sample[:5000]) + compressor.flush())


    # The picture check: the small pictures of the tests, whole and each format cut short.
    pictures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures")
    for name in sorted(os.listdir(pictures)):
        if name.endswith(".md"):
            continue
        with open(os.path.join(pictures, name), "rb") as f:
            data = f.read()
        write(out, "fuzz_picture", name, data)
        write(out, "fuzz_picture", "cut-" + name, data[: len(data) // 2])


if __name__ == "__main__":
    main(sys.argv[1])
