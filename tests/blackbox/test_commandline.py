"""--help and --version answer at once: no window, no lock, no services, and a running
receiver is not disturbed."""
import os
import subprocess

import pytest

from tavora_rig import Receiver, program, wait_port


@pytest.mark.parametrize("args,want", [
    (["--version"], "TavoraServer 1.0.0.0831\n"),
    (["-v"], "TavoraServer 1.0.0.0831\n"),
    (["--help"], "Usage:"),
    (["-h"], "--version"),
])
def test_answers_without_starting(args, want, tmp_path):
    env = dict(os.environ, HOME=str(tmp_path), XDG_RUNTIME_DIR=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path / "cfg"))
    env.pop("DISPLAY", None)  # must not need a display
    done = subprocess.run([program("TavoraServer")] + args, env=env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert want in done.stdout
    assert "App run begin" not in done.stderr
    assert not list(tmp_path.rglob("*.lock")) and not (tmp_path / "cfg").exists()


def test_version_beside_a_running_receiver():
    with Receiver() as r:
        wait_port(8121)
        done = subprocess.run([program("TavoraServer"), "--version"], env=r.environment(),
                              capture_output=True, text=True, timeout=30)
        assert done.returncode == 0 and done.stdout == "TavoraServer 1.0.0.0831\n"
        assert r.alive()
        assert "str_already_running" not in done.stderr


@pytest.mark.skipif(os.geteuid() != 0, reason="the refusal is of root only")
def test_refuses_root_with_one_line_and_starts_nothing(tmp_path):
    env = dict(os.environ, HOME=str(tmp_path), XDG_RUNTIME_DIR=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path / "cfg"),
               XDG_STATE_HOME=str(tmp_path / "state"))
    env.pop("TAVORA_ALLOW_ROOT", None)
    done = subprocess.run([program("TavoraServer")], env=env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 1
    assert done.stderr.count("\n") == 1 and "refusing to run as root" in done.stderr, done.stderr
    assert "--allow-root" in done.stderr and "App run begin" not in done.stdout + done.stderr
    assert not (tmp_path / "cfg").exists() and not (tmp_path / "state").exists()


@pytest.mark.skipif(os.geteuid() != 0, reason="the refusal is of root only")
@pytest.mark.parametrize("how", ["argument", "variable"])
def test_root_is_allowed_only_when_told(how):
    r = Receiver()
    env = r.environment()
    env.pop("TAVORA_ALLOW_ROOT", None)
    if how == "variable":
        env["TAVORA_ALLOW_ROOT"] = "1"
    r.environment = lambda: env
    if how == "argument":
        r.executable_args = ["--allow-root"]
    with r:
        wait_port(8121)
        assert r.alive()
