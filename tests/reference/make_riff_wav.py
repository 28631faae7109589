#!/usr/bin/python3
"""WAV files written by Python's wave module, read back by the RIFF reader tests.

stereo16.wav: 2 channels, 16 bits, 8000 Hz, 10 frames; frame i holds
              left = 1000*i - 5000, right = -(1000*i - 5000).
mono8_odd.wav: 1 channel, 8 bits, 11025 Hz, 5 frames of bytes 0x10, 0x20, ..;
              the writer leaves out the pad byte after the odd data (49 bytes).
"""
import os
import struct
import wave

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "lib", "DataExchange", "data")
os.makedirs(out, exist_ok=True)

with wave.open(os.path.join(out, "stereo16.wav"), "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(8000)
    frames = b"".join(struct.pack("<hh", 1000 * i - 5000, -(1000 * i - 5000)) for i in range(10))
    w.writeframes(frames)

with wave.open(os.path.join(out, "mono8_odd.wav"), "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(1)
    w.setframerate(11025)
    w.writeframes(bytes([0x10 * (i + 1) for i in range(5)]))
