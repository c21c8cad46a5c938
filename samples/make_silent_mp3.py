#!/usr/bin/env python3
"""Writes a short MP3 file of silence: MPEG-1 Layer III frames, 128 kbit/s,
44.1 kHz, mono, each with a valid header and zeroed side information and
main data (no Huffman bits, so every granule decodes to silence).

    python3 samples/make_silent_mp3.py OUT.mp3 [FRAMES]
"""
import sys

FRAME_HEADER = bytes([0xFF, 0xFB, 0x90, 0xC0])  # sync, MPEG-1 L3 no CRC, 128k, 44.1k, mono
FRAME_LENGTH = 144 * 128000 // 44100  # 417 bytes without padding


def silent_mp3(frames):
    frame = FRAME_HEADER + bytes(FRAME_LENGTH - len(FRAME_HEADER))
    return frame * frames


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    frames = int(sys.argv[2]) if len(sys.argv) == 3 else 8
    with open(sys.argv[1], "wb") as out:
        out.write(silent_mp3(frames))


if __name__ == "__main__":
    main()
