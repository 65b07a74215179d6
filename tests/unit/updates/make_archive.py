"""Writes a gzip-compressed tar for the updater tests from entry specs:
dir:NAME, file:NAME:TEXT (mode 755), copy:NAME:PATH (the bytes of a file),
link:NAME:TARGET, hardlink:NAME:TARGET, mode:NAME:OCTAL (a file, or a folder
when NAME ends in "/", with exactly that mode), zeros:NAME:BYTES (a file of
that many zero bytes).

A package with zeros is written as one gzip member per MiB of zeros, all the
same, so that a file of gigabytes takes megabytes and a moment to write."""
import gzip
import io
import sys
import tarfile

MIB = 1 << 20


def entry_info(described):
    kind, name, *rest = described.split(":", 2)
    info = tarfile.TarInfo(name)
    data = None
    if kind == "dir":
        info.type = tarfile.DIRTYPE
        info.mode = 0o755
    elif kind == "file":
        data = (rest[0] if rest else "").encode()
        info.mode = 0o755
    elif kind == "copy":
        with open(rest[0], "rb") as f:
            data = f.read()
        info.mode = 0o644
    elif kind == "link":
        info.type = tarfile.SYMTYPE
        info.linkname = rest[0]
    elif kind == "hardlink":
        info.type = tarfile.LNKTYPE
        info.linkname = rest[0]
    elif kind == "mode":
        if name.endswith("/"):
            info.name = name.rstrip("/")
            info.type = tarfile.DIRTYPE
        else:
            data = b"x"
        info.mode = int(rest[0], 8)
    elif kind == "zeros":
        info.size = int(rest[0])
        info.mode = 0o644
        return info, None
    else:
        raise SystemExit("unknown entry kind: " + kind)
    if data is not None:
        info.size = len(data)
    return info, data


def write_with_zeros(out, entries):
    member = gzip.compress(bytes(MIB))
    with open(out, "wb") as f:
        for info, data in entries:
            f.write(gzip.compress(info.tobuf(tarfile.GNU_FORMAT)))
            if data is not None:
                f.write(gzip.compress(data + bytes(-len(data) % tarfile.BLOCKSIZE)))
                continue
            whole, rest = divmod(info.size, MIB)
            for _ in range(whole):
                f.write(member)
            f.write(gzip.compress(bytes(rest + -info.size % tarfile.BLOCKSIZE)))
        f.write(gzip.compress(bytes(2 * tarfile.BLOCKSIZE)))


def main():
    out = sys.argv[1]
    entries = [entry_info(described) for described in sys.argv[2:]]
    if any(described.startswith("zeros:") for described in sys.argv[2:]):
        write_with_zeros(out, entries)
        return
    with tarfile.open(out, "w:gz") as tar:
        for info, data in entries:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)


main()
