"""Writes a gzip-compressed tar for the updater tests from entry specs:
dir:NAME, file:NAME:TEXT (mode 755), copy:NAME:PATH (the bytes of a file),
link:NAME:TARGET, hardlink:NAME:TARGET."""
import io
import sys
import tarfile

out = sys.argv[1]
with tarfile.open(out, "w:gz") as tar:
    for entry in sys.argv[2:]:
        kind, name, *rest = entry.split(":", 2)
        info = tarfile.TarInfo(name)
        data = None
        if kind == "dir":
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
        elif kind == "file":
            data = (rest[0] if rest else "").encode()
            info.size = len(data)
            info.mode = 0o755
        elif kind == "copy":
            with open(rest[0], "rb") as f:
                data = f.read()
            info.size = len(data)
            info.mode = 0o644
        elif kind == "link":
            info.type = tarfile.SYMTYPE
            info.linkname = rest[0]
        elif kind == "hardlink":
            info.type = tarfile.LNKTYPE
            info.linkname = rest[0]
        tar.addfile(info, io.BytesIO(data) if data is not None else None)
