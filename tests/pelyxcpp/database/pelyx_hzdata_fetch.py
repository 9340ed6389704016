#!/usr/bin/env python3
"""Fetches blocks from a data server's block-range page:
pelyx_hzdata_fetch.py PORT PATH FIELD CODEC BLOCKSAMPLES NBLOCKS SAMPLEBYTES BITBYTES OUTDIR.

Asks for blocks 0 to NBLOCKS - 1 of BLOCKSAMPLES samples each of FIELD at time 0 from
http://127.0.0.1:PORT + PATH, with the parameter "compression" set to CODEC, or without it when
CODEC is "-". For block b it writes OUTDIR/b.head, "status compression buffer-size
bitfield-size content-length", and OUTDIR/b.body, the body; for "zip" each part whose length is
not its raw length (SAMPLEBYTES, BITBYTES) is first inflated with zlib."""
import http.client
import os
import sys
import urllib.parse
import zlib


def inflated(part, raw_length):
    return part if len(part) == raw_length else zlib.decompress(part)


def main():
    port, path, field, codec = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    block_samples, nblocks, sample_bytes, bit_bytes = (int(arg) for arg in sys.argv[5:9])
    outdir = sys.argv[9]
    os.makedirs(outdir, exist_ok=True)
    for block in range(nblocks):
        params = {"field": field, "time": "0", "from": str(block * block_samples),
                  "to": str((block + 1) * block_samples)}
        if codec != "-":
            params["compression"] = codec
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        connection.request("GET", path + "?" + urllib.parse.urlencode(params))
        response = connection.getresponse()
        body = response.read()
        connection.close()
        a = int(response.getheader("pelyx-buffer-size", "0"))
        b = int(response.getheader("pelyx-bitfield-size", "0"))
        name = response.getheader("pelyx-compression", "")
        if name == "zip":
            body = inflated(body[:a], sample_bytes) + inflated(body[a:a + b], bit_bytes)
        with open(os.path.join(outdir, "%d.head" % block), "w") as head:
            head.write("%d %s %d %d %s" % (response.status, name, a, b,
                                           response.getheader("Content-Length", "-")))
        with open(os.path.join(outdir, "%d.body" % block), "wb") as out:
            out.write(body)


if __name__ == "__main__":
    main()
