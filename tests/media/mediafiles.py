"""Media and files for the sender's file service, made at test time: an H.264/AAC MP4
of one solid colour, an MP3 tone, and plain files."""
import os
import subprocess

CLIP_COLOUR = (200, 30, 30)
TONE_HZ = 660


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def clip(path, seconds, size="640x360", colour="0xC81E1E", rate=25):
    ffmpeg("-f", "lavfi", "-i", f"color=c={colour}:s={size}:r={rate}:d={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={seconds}",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags", "+faststart", path)


def tone(path, seconds=8, hz=TONE_HZ):
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency={hz}:sample_rate=44100:duration={seconds}",
           "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", path)


def make_all(root):
    os.makedirs(os.path.join(root, "slow"), exist_ok=True)
    clip(os.path.join(root, "clip.mp4"), 6)
    clip(os.path.join(root, "short.mp4"), 2)
    tone(os.path.join(root, "tone.mp3"))
    with open(os.path.join(root, "clip.mp4"), "rb") as f:
        data = f.read()
    with open(os.path.join(root, "truncated.mp4"), "wb") as f:
        f.write(data[: len(data) // 3])
    with open(os.path.join(root, "page.html"), "w") as f:
        f.write("<html><body>" + "not a video " * 200 + "</body></html>")
    blob = os.urandom(2_500_000)
    for name in ("file.bin", "slow/file.bin"):
        with open(os.path.join(root, name), "wb") as f:
            f.write(blob)
    with open(os.path.join(root, "deck.pptx"), "wb") as f:
        f.write(b"PK\x03\x04 stand-in presentation")
    with open(os.path.join(root, "notes.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\n% stand-in document\n")
    return blob
