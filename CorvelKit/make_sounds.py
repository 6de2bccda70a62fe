#!/usr/bin/env python3
"""Writes the kit's feedback sounds: short 16-bit mono WAV files, one per event.

Run it from anywhere; it rewrites CorvelKit_CorvelKit.bundle/Sounds/*.wav next to it.
The sounds are plain sine partials under a short attack and an exponential decay, so
they stay a few kilobytes each and need no sample library."""

import math
import os
import struct
import wave

RATE = 22050
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "CorvelKit_CorvelKit.bundle", "Sounds")


def tone(frequency, seconds, decay, level=1.0, partials=((1, 1.0),), glide=None):
    """One note: sine partials, 3 ms attack, exponential decay (decay = time constant in s)."""
    count = int(RATE * seconds)
    samples = []
    phase = [0.0] * len(partials)
    for i in range(count):
        t = i / RATE
        f = frequency if glide is None else frequency + (glide - frequency) * (t / seconds)
        attack = min(1.0, t / 0.003)
        release = min(1.0, (seconds - t) / 0.004)
        envelope = attack * release * math.exp(-t / decay) * level
        value = 0.0
        for k, (multiple, weight) in enumerate(partials):
            phase[k] += 2 * math.pi * f * multiple / RATE
            value += weight * math.sin(phase[k])
        samples.append(value * envelope)
    return samples


def sequence(*parts):
    """Notes placed at offsets (seconds), mixed into one track."""
    length = max(int(offset * RATE) + len(s) for offset, s in parts)
    mix = [0.0] * length
    for offset, s in parts:
        start = int(offset * RATE)
        for i, v in enumerate(s):
            mix[start + i] += v
    return mix


def write(name, samples, peak=0.8):
    top = max(abs(v) for v in samples) or 1.0
    frames = b"".join(struct.pack("<h", int(v / top * peak * 32767)) for v in samples)
    with wave.open(os.path.join(OUT, name + ".wav"), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


bell = ((1, 1.0), (2, 0.25), (3, 0.08))

write("start", sequence((0.0, tone(660, 0.05, 0.03, partials=bell)), (0.04, tone(880, 0.06, 0.03, partials=bell))))
write("stop", sequence((0.0, tone(880, 0.05, 0.03, partials=bell)), (0.04, tone(660, 0.06, 0.03, partials=bell))))
write("success", sequence((0.0, tone(1047, 0.09, 0.05, partials=bell)), (0.06, tone(1319, 0.11, 0.06, partials=bell))))
write("error", sequence((0.0, tone(233, 0.07, 0.05, partials=((1, 1.0), (3, 0.3)))),
                        (0.08, tone(196, 0.08, 0.05, partials=((1, 1.0), (3, 0.3))))))
write("snap", tone(2200, 0.025, 0.006, partials=((1, 1.0), (1.5, 0.4))))
write("selection", tone(1400, 0.035, 0.01, partials=((1, 1.0), (2, 0.2))))
write("celebrate", sequence((0.0, tone(1047, 0.08, 0.05, partials=bell)), (0.05, tone(1319, 0.08, 0.05, partials=bell)),
                            (0.10, tone(1568, 0.08, 0.05, partials=bell)), (0.15, tone(2093, 0.11, 0.06, partials=bell))))
