"""Media by URL, files and applications through the real receiver on Xvfb, with nginx
as the sender's file service and media made by ffmpeg at test time: the video on the
screen, the tone on the null sink, the MediaControl and getPlayingInfo replies byte for
byte, received files, documents opened through stand-in programs, the desktop's
application list, and bad input."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time

import pytest
from PIL import Image

from mediafiles import CLIP_COLOUR, TONE_HZ, make_all
from mediarig import MonitorRecorder, Sender, dominant, near, parse_apps, pixel, rms, stand_in, wait_for
from nginx_rig import Nginx
from tavora_rig import Receiver, wait_port

CONTROL = 8121
# A spot of the video that neither the title, the indicator nor the bar covers.
SPOT = (480, 420)


@pytest.fixture(scope="module")
def files():
    root = tempfile.mkdtemp(prefix="tavora-media-")
    os.chmod(root, 0o755)
    blob = make_all(root)
    with open(os.path.join(root, "run.sh"), "w") as f:
        f.write("#!/bin/sh\ntouch \"$HOME/script-ran\"\n")
    os.chmod(os.path.join(root, "run.sh"), 0o755)
    with Nginx(root) as server:
        server.blob = blob
        server.root = root
        yield server
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def receiver():
    home = tempfile.mkdtemp(prefix="tavora-home-")
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    record = os.path.join(home, "opened.txt")
    stand_in(bin_dir, "xdg-open", record)
    stand_in(bin_dir, "libreoffice", record)
    desktop = os.path.join(home, "Desktop")
    os.makedirs(desktop)
    env = {"PATH": bin_dir + ":" + os.environ["PATH"]}
    with Receiver(home=home, env=env) as r:
        wait_port(CONTROL)
        r.record = record
        r.desktop = desktop
        r.saved = os.path.join(home, "Documents", "TavoraServer")
        yield r


def volume_percent():
    out = subprocess.run(["pactl", "get-sink-volume", "tavora_test"], capture_output=True, text=True).stdout
    return int(re.search(r"(\d+)%", out).group(1))


def test_video_plays_on_screen_and_answers_every_media_control(receiver, files):
    s = Sender("127.0.0.2", files.port)
    assert s.call("Openfile x /clip.mp4 video/mp4") == b""
    wait_for(lambda: near(pixel(*SPOT), CLIP_COLOUR), timeout=30, what="the clip's colour on screen")
    assert "play url is http://127.0.0.2:%d/clip.mp4" % files.port in receiver.log()

    duration = wait_for(lambda: int(s.call("MediaControl getDuration")), what="a duration")
    assert abs(duration - 6000) <= 100
    assert s.call("MediaControl getMediaDuration") == b"MediaDuration:%d" % duration
    pos = wait_for(lambda: int(s.call("MediaControl getCurrentPos")) > 300 and
                   int(s.call("MediaControl getCurrentPos")), what="playback to advance")
    reply = s.call("MediaControl getCurrentPosition")
    assert re.fullmatch(rb"CurrentPosition:\d+", reply)

    s.call("MediaControl pause")
    paused_at = wait_for(lambda: (lambda a, b: a == b and a)(
        int(s.call("MediaControl getCurrentPos")), time.sleep(0.6) or int(s.call("MediaControl getCurrentPos"))),
        what="the position to stand still")
    assert paused_at >= pos
    s.call("MediaControl play")
    wait_for(lambda: int(s.call("MediaControl getCurrentPos")) > paused_at + 200, what="playback to resume")
    s.call("MediaControl seekTo 4500")
    wait_for(lambda: int(s.call("MediaControl getCurrentPos")) >= 4500, what="the seek")

    subprocess.run(["pactl", "set-sink-volume", "tavora_test", "50%"], check=True)
    assert s.call("MediaControl getVolume") == b"15/30"
    assert s.call("MediaControl getCurrentVolume") == b"15/30"
    info = s.call("getPlayingInfo")
    m = re.fullmatch(rb"Duration:(\d+),CurrentTime:(\d+),Vol:15/30,\r\n", info)
    assert m and int(m.group(1)) == duration
    s.call("MediaControl setVolume 30")
    wait_for(lambda: volume_percent() == 100, what="the sink at 100 %")
    assert "setVolume vol is 30" in receiver.log()
    s.call("MediaControl setVolume 15")

    s.call("MediaControl seekTo 1000")
    wait_for(lambda: int(s.call("MediaControl getCurrentPos")) < 3000, what="the seek back")
    s.call("MediaControl finish")
    wait_for(lambda: not near(pixel(*SPOT), CLIP_COLOUR), timeout=10, what="the window to leave the screen")
    s.close()


def test_end_of_file_hides_the_page_with_the_next_request(receiver, files):
    s = Sender("127.0.0.3", files.port)
    before = receiver.log().count("this is next req")
    s.call("Openfile x /short.mp4 video/mp4")
    wait_for(lambda: near(pixel(*SPOT), CLIP_COLOUR), timeout=30, what="the clip on screen")
    wait_for(lambda: receiver.log().count("this is next req") > before, timeout=20, what="the end of the file")
    wait_for(lambda: "hide layout ................... 1" in receiver.log(), what="the page's finish")
    wait_for(lambda: not near(pixel(*SPOT), CLIP_COLOUR), timeout=10, what="the page to hide")
    s.close()


def test_tone_is_heard_and_leaving_the_page_stops_it(receiver, files):
    s = Sender("127.0.0.4", files.port)
    subprocess.run(["pactl", "set-sink-volume", "tavora_test", "100%"], check=True)
    with MonitorRecorder(os.path.join(receiver.home, "tone.raw")) as rec:
        s.call("Openfile x /tone.mp3 audio/mpeg")
        wait_for(lambda: int(s.call("MediaControl getCurrentPos")) > 1500, what="the tone to play")
        loud = rec.samples()[-44100:, 0].astype(float)
        assert abs(dominant(loud) - TONE_HZ) < 5
        assert rms(loud) > 500
        # Another page of the same window: the audio page stops.
        s.call("ScreenCap start")
        wait_for(lambda: "AudioPlayer enterbackground" in receiver.log(), what="the page switch")
        mark = len(rec.samples())
        wait_for(lambda: len(rec.samples()) > mark + 44100, what="a second of recording")
        quiet = rec.samples()[mark + 22050:, 0].astype(float)
        assert rms(quiet) < 50
    s.call("ScreenCap finish")
    s.close()


def progress(sender):
    return sender.call("CopyControl")


def test_saved_file_is_byte_identical_with_the_progress_sequence(receiver, files):
    s = Sender("127.0.0.5", files.port)
    assert progress(s) in (b"getCopyProgress\r\n\r\n0\r\n\r\n",) or progress(s).startswith(b"getCopyProgress\r\n")
    s.call("Savefile x /slow/file.bin application/octet-stream")
    running = wait_for(lambda: (lambda r: r.endswith(b"\r\nF\r\n") and 0 < int(r.split(b"\r\n")[2]) < 100 and r)(
        progress(s)), timeout=20, what="a running transfer")
    assert running.startswith(b"getCopyProgress\r\nfile.bin\r\n")
    done = wait_for(lambda: (lambda r: r.endswith(b"\r\nT\r\n") and r)(progress(s)), timeout=60,
                    what="the transfer to complete")
    assert done == b"getCopyProgress\r\nfile.bin\r\n100\r\nT\r\n"
    with open(os.path.join(receiver.saved, "file.bin"), "rb") as f:
        assert f.read() == files.blob
    assert not [n for n in os.listdir(receiver.saved) if n.endswith(".part")]

    # The same file again: found with the same size, nothing downloaded.
    s.call("Savefile x /file.bin application/octet-stream")
    wait_for(lambda: "toast: tip: File already exists." in receiver.log(), what="the toast")
    assert progress(s) == b"getCopyProgress\r\nfile.bin\r\n100\r\nT\r\n"

    # A 404 ends with "E" and no file.
    s.call("Savefile x /missing%20file.bin application/octet-stream")
    wait_for(lambda: progress(s) == b"getCopyProgress\r\nmissing file.bin\r\n0\r\nE\r\n", what="E")
    assert not os.path.exists(os.path.join(receiver.saved, "missing file.bin"))
    assert not [n for n in os.listdir(receiver.saved) if n.endswith(".part")]
    s.close()


def test_a_link_planted_under_the_name_is_never_followed(receiver, files):
    s = Sender("127.0.0.11", files.port)
    with open(os.path.join(files.root, "planted.bin"), "wb") as f:
        f.write(b"from the sender\n" * 1000)
    victim = os.path.join(receiver.home, "victim.txt")
    with open(victim, "w") as f:
        f.write("keep me")
    os.makedirs(receiver.saved, exist_ok=True)
    link = os.path.join(receiver.saved, "planted.bin")
    os.symlink(victim, link)
    s.call("Savefile x /planted.bin application/octet-stream")
    wait_for(lambda: progress(s).endswith(b"\r\nT\r\n"), what="the transfer")
    # The link and its target stay as they were; the file lands beside them.
    assert open(victim).read() == "keep me"
    assert os.path.islink(link) and os.readlink(link) == victim
    beside = os.path.join(receiver.saved, "planted (1).bin")
    assert open(beside, "rb").read() == b"from the sender\n" * 1000
    assert os.stat(beside).st_mode & 0o111 == 0
    s.close()


def test_a_silent_sender_cannot_hold_the_size_query(receiver, files):
    import socket
    silent = socket.socket()
    silent.bind(("127.0.0.12", 0))
    silent.listen(8)  # connections are taken by the kernel and never answered
    port = silent.getsockname()[1]
    os.makedirs(receiver.saved, exist_ok=True)
    with open(os.path.join(receiver.saved, "quiet.bin"), "wb") as f:
        f.write(b"x" * 10)
    s = Sender("127.0.0.12", port)
    start = time.time()
    s.call("Savefile x /quiet.bin application/octet-stream", timeout=30)
    assert time.time() - start < 12
    wait_for(lambda: "the size query of http://127.0.0.12:%d/quiet.bin timed out" % port in receiver.log(),
             timeout=30, what="the size query to give up")
    s.close()
    silent.close()


def test_documents_open_with_the_desktop_and_scripts_never_run(receiver, files):
    s = Sender("127.0.0.6", files.port)
    s.call("Openfile x /deck.pptx application/vnd.ms-powerpoint")
    deck = os.path.join(receiver.saved, "deck.pptx")
    wait_for(lambda: os.path.exists(receiver.record) and "--show " + deck in open(receiver.record).read(),
             what="the slide show")
    s.call("Openfile x /notes.pdf application/pdf")
    wait_for(lambda: os.path.join(receiver.saved, "notes.pdf") in open(receiver.record).read(), what="xdg-open")

    s.call("Openfile x /run.sh application/x-sh")
    wait_for(lambda: "could run as a program: saved, not opened" in receiver.log(), what="the refusal")
    assert os.path.exists(os.path.join(receiver.saved, "run.sh"))
    assert "run.sh" not in open(receiver.record).read()
    assert not os.path.exists(os.path.join(receiver.home, "script-ran"))
    s.close()


def test_save_directory_from_a_sender_must_be_a_visible_folder_in_home(receiver, files):
    s = Sender("127.0.0.7", files.port)
    before = s.query("getServerSaveDir")
    for bad in (os.path.join(receiver.home, ".config/autostart/"), "/tmp/x/", "relative/",
                os.path.join(receiver.home, "a/../../etc/")):
        s.call("setServerSaveDir " + bad)
        assert s.query("getServerSaveDir") == before
    assert "setServerSaveDir from 127.0.0.7 refused" in receiver.log()
    good = os.path.join(receiver.home, "Received") + "/"
    s.call("setServerSaveDir " + good)
    assert s.query("getServerSaveDir") == good.encode()
    s.call("setServerSaveDir " + before.decode())
    s.close()


def test_application_list_and_only_listed_applications_start(receiver, files):
    d = receiver.desktop
    marker = os.path.join(receiver.home, "launched")
    icon = os.path.join(receiver.home, "blue.png")
    Image.new("RGB", (64, 64), (20, 40, 220)).save(icon)
    def launcher(name, text, mode=0o755, owner=None):
        path = os.path.join(d, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner, -1)
        return path

    other = 65534  # nobody: a file the user does not own
    # The desktop's trust rule: executable and owned by the user, or not offered at all.
    launcher("editor.desktop", f"[Desktop Entry]\nType=Application\nName=Editor\nName[en]=Text Editor\n"
                               f"Icon={icon}\nExec=touch {marker}\n")
    launcher("plain.desktop", "[Desktop Entry]\nType=Application\nName=Plain Tool\nExec=true\n")
    launcher("link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=http://x/\n")
    launcher("readme.txt", "just a file\n", 0o644)
    launcher("tool.sh", "#!/bin/sh\ntrue\n")
    untrusted = [  # (file, mode, owner): never listed, never started
        ("plain-mode.desktop", 0o644, None),
        ("owner-only-read.desktop", 0o600, None),
        ("group-exec.desktop", 0o654, other),
        ("foreign.desktop", 0o755, other),
        ("foreign-tool.sh", 0o755, other),
        ("plain-tool.sh", 0o644, None),
    ]
    for name, mode, owner in untrusted:
        launcher(name, f"[Desktop Entry]\nType=Application\nName=Untrusted {name}\nExec=touch {marker}\n"
                 if name.endswith(".desktop") else f"#!/bin/sh\ntouch {marker}\n", mode, owner)
    s = Sender("127.0.0.8", files.port)
    apps = parse_apps(s.call("GETAPPINFOSEVNET"))
    by_name = {a[0]: a for a in apps}
    assert sorted(by_name) == ["Plain Tool", "Text Editor", "tool"]
    for name, path, kind, four, one, png in apps:
        assert kind == b"1" and four == 4 and one == 1
        assert png.startswith(b"\x89PNG")
        img = Image.open(__import__("io").BytesIO(png)).convert("RGB")
        assert img.size == (48, 48)
    assert by_name["Text Editor"][1] == os.path.join(d, "editor.desktop")
    blue = Image.open(__import__("io").BytesIO(by_name["Text Editor"][5])).convert("RGB").getpixel((24, 24))
    assert near(blue, (20, 40, 220), 10)

    s.call("STARTAPPEVNET " + os.path.join(d, "editor.desktop"))
    wait_for(lambda: os.path.exists(marker), what="the launcher's command")
    os.remove(marker)
    outside = os.path.join(receiver.home, "evil.desktop")
    shutil.copy(os.path.join(d, "editor.desktop"), outside)
    s.call("STARTAPPEVNET " + outside)
    s.call("STARTAPPEVNET /usr/bin/touch")
    for name, _, _ in untrusted:
        s.call("STARTAPPEVNET " + os.path.join(d, name))
    wait_for(lambda: receiver.log().count("start app refused") >= 2 + len(untrusted), what="the refusals")
    time.sleep(1)  # what was refused must not show up late either
    assert not os.path.exists(marker)
    s.close()


def test_bad_input_neither_crashes_nor_freezes(receiver, files):
    a = Sender("127.0.0.9", files.port)
    b = Sender("127.0.0.10", files.port)
    for path in ("/page.html video/mp4", "/truncated.mp4 video/mp4", "/no%20such/na%C3%AFve%20clip.mp4 video/mp4",
                 "/with space.mp4 video/mp4", "/tone.mp3 audio/mpeg", "/clip.mp4 video/mp4"):
        a.call("Openfile x " + path)
        b.call("Openfile x " + path)
    b.call("auth files 1 x")  # nothing listens there
    b.call("Openfile x /clip.mp4 video/mp4")
    b.call("Openfile x file:///etc/passwd video/mp4")
    # Page switches wait for the GUI thread: answered means not frozen.
    a.call("MediaControl finish")
    b.call("MediaControl finish")
    assert receiver.alive()
    assert "refuses a url that is not http(s)" in receiver.log() or "play url is" in receiver.log()
    a.close()
    b.close()
