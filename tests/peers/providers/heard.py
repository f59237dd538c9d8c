"""What the fake transcription routes answer when no script says otherwise
(imported by the provider modules, never loaded as a provider): an
utterance is "heard B bytes at R Hz", B its audio bytes, R the rate it was
announced with."""
import struct


def heard(size, rate):
    return "heard %d bytes at %d Hz" % (size, rate)


def wav_info(data):
    """(rate, data bytes) of a RIFF/WAVE file; None when it is not one."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    pos = 12
    rate = None
    while pos + 8 <= len(data):
        kind = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt " and len(body) >= 8:
            rate = struct.unpack("<I", body[4:8])[0]
        elif kind == b"data":
            return (rate or 0, len(body))
        pos += 8 + size + (size & 1)
    return None
