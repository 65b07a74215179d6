"""Writes the generated seeds of the unpacking fuzz target into corpus/:
packages that once cost the unpacker time or memory with the square of a
name's depth or of a link's, the deepest and longest that it still accepts,
and one whose folders are not listed (made with the umask, if at all wrong).

python3 make_seeds.py"""
import io
import os
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
PART = "p" * 28  # 29 bytes with its slash: 126 of them and their climb back fit 4,096 bytes


def write(name, entries):
    """entries: (kind, path, text) with kind dir, file or link."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        for kind, path, text in entries:
            info = tarfile.TarInfo(path)
            info.mtime = 0
            data = None
            if kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
            elif kind == "link":
                info.type, info.linkname = tarfile.SYMTYPE, text
            else:
                data = text.encode()
                info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(buf.getvalue())


def chain(links, text_of, end):
    """V.app/c0 -> ... -> V.app/c<links-1> -> end, each hop's text from text_of."""
    out = [("link", f"V.app/c{i}", text_of(f"c{i + 1}")) for i in range(links - 1)]
    return out + [("link", f"V.app/c{links - 1}", end)]


# One file 20,000 folders deep.
write("deep-name", [("dir", "V.app", ""), ("file", "V.app/" + "d/" * 20000 + "f", "x")])

# 300 links into a chain of 39, each hop's text 4,000 bytes deep and back.
write("long-link-texts",
      [("dir", "V.app", ""), ("dir", "V.app/m", "")]
      + chain(39, lambda nxt: "d/" * 800 + "../" * 800 + nxt, "m")
      + [("link", f"V.app/m/l{i}", "../c0") for i in range(300)])

# As deep and as long as a package may be: a folder 127 parts down, a chain of
# links whose texts go down it and back, and links that follow the whole chain,
# the 40 links the kernel follows.
down = (PART + "/") * 126
write("deepest-links",
      [("dir", "V.app", ""), ("file", "V.app/" + down + "f", "x"), ("dir", "V.app/m", "")]
      + chain(39, lambda nxt: down + "../" * 126 + nxt, PART)
      + [("link", f"V.app/m/l{i}", "../" + down + "../" * 126 + "c0") for i in range(300)])

# Only the top folder is listed; the others are made on the way.
write("unlisted-folders",
      [("dir", "V.app", ""), ("file", "V.app/Contents/MacOS/V", "x"), ("file", "V.app/Contents/Resources/r", "y")])
