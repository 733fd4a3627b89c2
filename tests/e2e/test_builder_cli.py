#!/usr/bin/env python3
"""ondrix-sfx's own command line: --version prints the project's version from
CMakeLists.txt and exits 0, the usage text names it, and nothing merely
starting with it is taken for it.  extract refuses an empty destination and
writes paths with '/' in what it prints.

Passwords: the environment is read only through --password-env, a build with
ONDRIX_PASSWORD set but not named is refused rather than left unencrypted,
and an unset or empty variable is a usage error; --password-file takes a
pipe for every command; extract asks on a terminal without echo.  Exit
statuses as the README's table gives them, --overwrite with
--never-overwrite refused, and --quiet printing nothing but errors.  --open
and --open-args: refusals, and what info shows of them."""
import glob
import os
import pty
import random
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402


def run(sfx, *args):
    return subprocess.run([sfx, *args], capture_output=True, text=True, check=False)


def sfx_in_pty(sfx, args, answer):
    """Runs ondrix-sfx on a terminal; at its password prompt checks that echo
    is off and types `answer` (a text), or sends it (a signal number); a list
    answers the prompts one after the other (a wrong password is asked
    again).  Returns (exit status, everything shown, echo was off at the
    first prompt, echo is on again at the end)."""
    answers = answer if isinstance(answer, list) else [answer]
    master, slave = pty.openpty()
    proc = subprocess.Popen([sfx, *args], stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    shown, echo_off, answered = b"", None, 0
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            proc.kill()
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if answered < len(answers) and shown.count(b"Password: ") > answered:
            if echo_off is None:
                echo_off = not (termios.tcgetattr(master)[3] & termios.ECHO)
            if isinstance(answers[answered], str):
                os.write(master, answers[answered].encode() + b"\n")
            else:
                proc.send_signal(answers[answered])
            answered += 1
    status = proc.wait(timeout=30)
    echo_on = bool(termios.tcgetattr(master)[3] & termios.ECHO)
    os.close(master)
    return status, shown.decode(errors="replace"), echo_off, echo_on


def check_passwords_and_options(sfx, tmp, problems):
    tree = os.path.join(tmp, "ptree")
    os.makedirs(tree)
    with open(os.path.join(tree, "secret.txt"), "w") as f:
        f.write("secret data\n")
    env = {k: v for k, v in os.environ.items() if k != "ONDRIX_PASSWORD"}

    def build(name, *args, extra_env=None):
        exe = os.path.join(tmp, name + ".exe")
        out = subprocess.run([sfx, "build", "-o", exe, *args, tree], capture_output=True, text=True,
                             env={**env, **(extra_env or {})}, check=False)
        return out, exe

    def encrypted(exe):
        out = run(sfx, "info", exe)
        return "OPT_ENCRYPTED" in out.stdout

    # Builds: (name, options, environment, exit status, encrypted)
    builds = [
        ("env-named", ["--password-env", "PW_VAR"], {"PW_VAR": "pw"}, 0, True),
        ("env-unset", ["--password-env", "PW_UNSET"], {}, 2, None),
        ("env-empty", ["--password-env", "PW_VAR"], {"PW_VAR": ""}, 2, None),
        ("stray-variable", [], {"ONDRIX_PASSWORD": "pw"}, 2, None),
        ("stray-variable-named", ["--password-env", "ONDRIX_PASSWORD"], {"ONDRIX_PASSWORD": "pw"}, 0, True),
        ("plain", [], {}, 0, False),
    ]
    for name, args, extra, status, enc in builds:
        out, exe = build(name, *args, extra_env=extra)
        if out.returncode != status:
            problems.append(f"build {name}: exit {out.returncode}, wanted {status}: {out.stderr!r}")
        elif status == 0 and encrypted(exe) != enc:
            problems.append(f"build {name}: encrypted {not enc}, wanted {enc}")
        elif status != 0 and os.path.exists(exe):
            problems.append(f"build {name}: refused, yet {exe} was made")
    # Whatever the variable holds, it never shows in what is printed.
    out, _ = build("quiet", "--quiet", "--password-env", "PW_VAR", extra_env={"PW_VAR": "hidden-pw"})
    if (out.returncode, out.stdout, out.stderr) != (0, "", ""):
        problems.append(f"build --quiet: exit {out.returncode}, stdout {out.stdout!r}, stderr {out.stderr!r}")

    exe = os.path.join(tmp, "env-named.exe")
    if not os.path.exists(exe):
        return
    dest = os.path.join(tmp, "pdest")
    # extract and test take the password from a pipe, as build does.
    for command in (["test", exe], ["extract", exe, "-d", dest]):
        out = subprocess.run(["bash", "-c", 'exec "$@" --password-file <(printf "pw\\n")', "sh", sfx, *command],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, check=False)
        if out.returncode != 0:
            problems.append(f"{command[0]} --password-file <(pipe): exit {out.returncode}, {out.stderr!r}")
    target = os.path.join(dest, "ptree", "secret.txt")
    if not os.path.exists(target) or open(target).read() != "secret data\n":
        problems.append("extract --password-file <(pipe) did not extract the file")

    # Wrong passwords that the first entry refuses at its check (traditional
    # encryption lets one in 256 pass it, to fail the CRC later).
    nope, bad = ws.refused_password(exe, "nope", sfx), ws.refused_password(exe, "bad", sfx)
    # Usage errors and quiet runs: (what, arguments, exit status, stdout, stderr; None: anything)
    cases = [
        ("both overwrite options", ["extract", exe, "-d", dest, "--overwrite", "--never-overwrite", "--password", "pw"],
         2, None, None),
        ("unset variable", ["extract", exe, "-d", dest, "--password-env", "PW_UNSET"], 2, None, None),
        ("quiet extract over existing files", ["extract", exe, "-d", dest, "--quiet", "--password", "pw"], 0, "", ""),
        ("quiet extract, never overwrite", ["extract", exe, "-d", dest, "--quiet", "--never-overwrite",
                                            "--password", "pw"], 0, "", ""),
        ("quiet extract, wrong password", ["extract", exe, "-d", os.path.join(tmp, "wrong"), "--quiet",
                                           "--password", nope], 3, "", None),
        ("no password and no terminal", ["extract", exe, "-d", os.path.join(tmp, "none")], 3, None, None),
    ]
    for what, args, status, stdout, stderr in cases:
        out = subprocess.run([sfx, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                             env={k: v for k, v in env.items() if k != "PW_UNSET"}, check=False)
        if (out.returncode != status or (stdout is not None and out.stdout != stdout)
                or (stderr is not None and out.stderr != stderr)):
            problems.append(f"{what}: exit {out.returncode} (wanted {status}), stdout {out.stdout!r}, "
                            f"stderr {out.stderr!r}")
        if what == "quiet extract, wrong password" and "password" not in out.stderr.lower():
            problems.append(f"{what}: the error is not shown: {out.stderr!r}")

    # On a terminal, the password is asked for without echo; an empty answer
    # gives up (1); a signal at the prompt ends the program as it would have
    # ended it, echo on again.  (what, command, answer, exit status)
    for what, command, answer, status in [
        ("extract", ["extract", exe, "-d", os.path.join(tmp, "tty")], "pw", 0),
        ("test", ["test", exe], "pw", 0),
        # A wrong password is asked again: the right one extracts, an empty
        # answer gives up.
        ("extract, a wrong password, then the right one", ["extract", exe, "-d", os.path.join(tmp, "tty-wrong")],
         [bad, "pw"], 0),
        ("extract, a wrong password, then none", ["extract", exe, "-d", os.path.join(tmp, "tty-wrong-empty")],
         [bad, ""], 1),
        ("extract, empty answer", ["extract", exe, "-d", os.path.join(tmp, "tty-empty")], "", 1),
        ("extract, interrupted", ["extract", exe, "-d", os.path.join(tmp, "tty-int")], signal.SIGINT, -signal.SIGINT),
        ("test, terminated", ["test", exe], signal.SIGTERM, -signal.SIGTERM),
    ]:
        code, shown, echo_off, echo_on = sfx_in_pty(sfx, command, answer)
        typed = any(isinstance(a, str) and a and "Password: " + a in shown
                    for a in (answer if isinstance(answer, list) else [answer]))
        not_asked_again = isinstance(answer, list) and not ("Incorrect password specified" in shown
                                                        and shown.count("Password: ") == len(answer))
        if code != status or echo_off is not True or echo_on is not True or typed or not_asked_again:
            problems.append(f"terminal {what}: exit {code} (wanted {status}), echo off {echo_off}, "
                            f"echo on at the end {echo_on}, shown {shown!r}")
    if not os.path.exists(os.path.join(tmp, "tty", "ptree", "secret.txt")):
        problems.append("the password typed on the terminal did not extract the file")
    if not os.path.exists(os.path.join(tmp, "tty-wrong", "ptree", "secret.txt")):
        problems.append("the password typed again on the terminal did not extract the file")
    if os.path.exists(os.path.join(tmp, "tty-wrong-empty")):
        problems.append("a run given up at the password asked again left its folders")


def check_spanned_give_up(sfx, tmp, problems):
    """Giving up at a disk prompt (no terminal, no --volumes folder left) is
    a cancel: 1, at start-up and during the run alike."""
    tree = os.path.join(tmp, "stree")
    os.makedirs(tree)
    with open(os.path.join(tree, "noise.bin"), "wb") as f:
        f.write(random.Random(3).randbytes(60_000))
    out_exe = os.path.join(tmp, "span", "SETUP.exe")
    os.makedirs(os.path.dirname(out_exe))
    built = run(sfx, "build", "-o", out_exe, "--span", "20k", "--first-volume", "64k", "--exe-volumes", tree)
    if built.returncode != 0:
        problems.append(f"spanned build: {built.stderr}")
        return
    first = sorted(glob.glob(os.path.join(tmp, "span", "SETUP.disk1")))[0]
    program = os.path.join(first, "SETUP.EXE")
    dest = os.path.join(tmp, "sdest")
    out = subprocess.run([sfx, "extract", program, "-d", dest], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, check=False)
    if out.returncode != 1 or "Please insert disk 2" not in out.stderr and "Insert disk number 2" not in out.stderr:
        problems.append(f"give up at the run's disk prompt: exit {out.returncode}, {out.stderr!r}")
    os.remove(os.path.join(first, ".windows-label"))
    out = subprocess.run([sfx, "extract", program, "-d", dest], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, check=False)
    if out.returncode != 1 or "Insert disk number 1" not in out.stderr:
        problems.append(f"give up at the start-up disk prompt: exit {out.returncode}, {out.stderr!r}")


def check_open(sfx, tmp, problems):
    """--open names one of the files packed, --open-args goes after it, info
    shows both; a refused build makes no file.  A folder naming a variable
    is marked for expansion."""
    tree = os.path.join(tmp, "otree")
    os.makedirs(os.path.join(tree, "bin"))
    with open(os.path.join(tree, "bin", "setup.exe"), "wb") as f:
        f.write(b"MZ")
    # (name, options, exit status, lines info shows)
    builds = [
        ("open", ["--open", "otree/bin/setup.exe", "--open-args", "/quiet",
                  "--folder", "%ProgramFiles%\\Acme"], 0,
         ['open after run:    "otree/bin/setup.exe"', 'open args:         "/quiet"', "OPT_EXPAND_FOLDER"]),
        ("open-missing", ["--open", "otree/setup.exe"], 2, []),
        ("open-unsafe", ["--open", "../otree/bin/setup.exe"], 2, []),
        ("args-alone", ["--open-args", "/quiet"], 2, []),
    ]
    for name, args, status, lines in builds:
        exe = os.path.join(tmp, name + ".exe")
        out = run(sfx, "build", "-o", exe, *args, tree)
        if out.returncode != status or (status != 0 and ("--open" not in out.stderr or os.path.exists(exe))):
            problems.append(f"build {name}: exit {out.returncode}, wanted {status}: {out.stderr!r}")
            continue
        if status == 0:
            shown = run(sfx, "info", exe).stdout
            missing = [line for line in lines if line not in shown]
            if missing:
                problems.append(f"info {name} lacks {missing}: {shown}")


def main():
    bin_dir, source_dir = os.environ.get("ONDRIX_BIN"), os.environ.get("ONDRIX_SOURCE_DIR")
    if not bin_dir or not source_dir:
        print("ONDRIX_BIN or ONDRIX_SOURCE_DIR not set")
        return 77
    sfx = os.path.join(bin_dir, "ondrix-sfx")
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(ondrix VERSION (\S+)", f.read()).group(1)

    problems = []
    out = run(sfx, "--version")
    if (out.returncode, out.stdout, out.stderr) != (0, f"ondrix-sfx {version}\n", ""):
        problems.append(f"--version: exit {out.returncode}, stdout {out.stdout!r}, stderr {out.stderr!r}")
    usage = run(sfx, "--help")
    if usage.returncode != 0 or "ondrix-sfx --version" not in usage.stdout:
        problems.append("the usage text does not name --version")
    for wrong in ("--versions", "-version", "version"):
        out = run(sfx, wrong)
        if out.returncode != 2 or out.stdout or version in out.stderr:
            problems.append(f"{wrong}: exit {out.returncode}, stdout {out.stdout!r}")

    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree", "sub")
        os.makedirs(tree)
        with open(os.path.join(tree, "f.txt"), "w") as f:
            f.write("data\n")
        exe = os.path.join(tmp, "t.exe")
        out = run(sfx, "build", "-o", exe, os.path.join(tmp, "tree"))
        if out.returncode != 0:
            problems.append(f"build: {out.stderr}")
        else:
            out = run(sfx, "extract", exe, "-d", "")
            if out.returncode != 2 or "-d needs a folder" not in out.stderr:
                problems.append(f"extract -d '': exit {out.returncode}, {out.stderr!r}")
            dest = os.path.join(tmp, "out")
            for attempt in range(2):
                # The second time the file exists; with no terminal the
                # question is answered No and printed with its path.
                out = subprocess.run([sfx, "extract", exe, "-d", dest], capture_output=True, text=True,
                                     stdin=subprocess.DEVNULL, check=False)
            expected = dest + "/tree/sub/f.txt"
            if out.returncode != 0 or expected not in out.stderr or "\\" in out.stderr:
                problems.append(f"extract's question: exit {out.returncode}, {out.stderr!r}, wanted {expected}")
        check_passwords_and_options(sfx, tmp, problems)
        check_spanned_give_up(sfx, tmp, problems)
        check_open(sfx, tmp, problems)

    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
