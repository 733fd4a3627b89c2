"""Running the 64-bit stub under Wine for the end-to-end tests: a fresh
prefix per test run, a private X display, a locale of choice (and with it
the code pages), the message boxes read from Wine's trace and answered with
key presses."""
import ntpath
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
# What Wine says when it could not start a process at all.
WINE_START_FAILED = "failed to map the shared user data"
# The finished program's exit status.
EXIT_DONE, EXIT_CANCELLED, EXIT_FAILED, EXIT_START_FAILED, EXIT_OPEN_FAILED = 0, 1, 2, 3, 4
BOX_TRACE = re.compile(r'MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"')


def skip(reason):
    print("skip:", reason)
    sys.exit(SKIP)


def need_tools(*tools):
    for tool in tools:
        if not shutil.which(tool):
            skip(f"{tool} is not installed")


def wine_programs():
    """The 64-bit Wine loader and server.  They are called directly, so that
    an installed 32-bit Wine (which the wine launcher would prefer) plays no
    part in these runs."""
    loader = shutil.which("wine64") or "/usr/lib/wine/wine64"
    server = "/usr/lib/wine/wineserver64"
    if not os.path.exists(server):
        server = shutil.which("wineserver") or server
    if not (os.path.exists(loader) and os.path.exists(server)):
        skip("64-bit Wine is not installed")
    return loader, server


def large_test_programs(what):
    """The start of an opt-in test of large files (ONDRIX_LARGE_TESTS=1):
    skips with `what` it would do unless asked, or when the builder or the
    64-bit stub is not built; returns (bin_dir(), path of ondrix-sfx)."""
    if os.environ.get("ONDRIX_LARGE_TESTS") != "1":
        skip("set ONDRIX_LARGE_TESTS=1 to " + what)
    programs = bin_dir()
    sfx = os.path.join(programs, "ondrix-sfx")
    for program in (sfx, os.path.join(programs, "ondrix-stub-x64.exe")):
        if not os.path.exists(program):
            skip(program + " is not built")
    return programs, sfx


def bin_dir():
    path = os.environ.get("ONDRIX_BIN")
    if not path:
        skip("ONDRIX_BIN is not set")
    return path


def unescape_trace(text):
    """A wide string as Wine's trace writes it: the usual backslash escapes,
    and every other character outside printable ASCII as a backslash and
    the four hex digits of its UTF-16 unit (two of them for a character
    outside the BMP)."""
    escapes = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}

    def one(match):
        escape = match.group(1)
        return chr(int(escape, 16)) if len(escape) == 4 else escapes.get(escape, match.group(0))

    units = re.sub(r'\\([0-9a-fA-F]{4}|.)', one, text)
    # Surrogate pairs into the characters they stand for.
    return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


# ---- Locales -------------------------------------------------------------------------

# Wine takes the code pages of its programs from the locale it is started in
# (LC_ALL, LANG): ja_JP.UTF-8 gives code page 932, fr_FR.UTF-8 code page 1252
# (and the OEM code page 850).
WESTERN, JAPANESE = "fr_FR.UTF-8", "ja_JP.UTF-8"


def has_locale(name):
    """True when the C library here has the locale `name` installed."""
    try:
        listed = subprocess.run(["locale", "-a"], capture_output=True, text=True, errors="replace").stdout.split()
    except OSError:
        return False
    wanted = name.lower().replace("utf-8", "utf8")
    return any(entry.lower().replace("utf-8", "utf8") == wanted for entry in listed)


def locale_environment(name, folder):
    """The environment variables that start a program in the locale `name`
    (such as "ja_JP.UTF-8").  A locale the system lacks is built with
    localedef from the C library's locale sources (Debian's `locales`
    package) into `folder`, which LOCPATH then names; the test skips when
    it cannot be built."""
    env = {"LANG": name, "LC_ALL": name}
    if has_locale(name):
        return env
    if not shutil.which("localedef"):
        skip(f"locale {name} is not installed and localedef is missing")
    language, _, charmap = name.partition(".")
    os.makedirs(folder, exist_ok=True)
    built = os.path.join(folder, name)
    if not os.path.exists(os.path.join(built, "LC_CTYPE")):
        result = subprocess.run(["localedef", "-i", language, "-f", charmap or "UTF-8", built],
                                capture_output=True, text=True, errors="replace")
        if not os.path.exists(os.path.join(built, "LC_CTYPE")):
            skip(f"locale {name} could not be built (the locales package's sources?): {result.stderr[-300:]}")
    env["LOCPATH"] = folder
    return env


class Checks:
    """Named checks of a test script: each prints "ok" or "FAIL"; result()
    lists the failures and gives the script's exit status."""

    def __init__(self):
        self.failures = []

    def __call__(self, name, got, expected):
        if got != expected:
            self.failures.append(f"{name}: got {got!r}, expected {expected!r}")
            print("FAIL", name)
        else:
            print("ok  ", name)

    def at_most(self, name, got, limit):
        """A measure (such as seconds) that must not pass `limit`; None when
        it was never taken fails too.  The value is printed either way."""
        shown = "none" if got is None else "%.2f" % got
        if got is None or got > limit:
            self.failures.append(f"{name}: got {shown}, at most {limit} expected")
            print("FAIL", name, f"({shown})")
        else:
            print("ok  ", name, f"({shown})")

    def result(self):
        for f in self.failures:
            print("FAIL", f)
        return 1 if self.failures else 0


# The helper that defines drives through Wine's mount manager.
DRIVE_TOOL_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_drive.c")
DRIVE_TOOL_COMPILER = "x86_64-w64-mingw32-gcc"
# The helper that lists the windows inside Wine's own desktop.
WINDOWS_TOOL_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_windows.c")
# The helper that shows the icons the shell gives files.
ICONS_TOOL_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_icons.c")
# The helper that prints a file's version resource as programs read it.
VERSION_TOOL_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_version.c")
# The helper that prints the session's code pages.
CODE_PAGE_TOOL_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_code_page.c")


class WineSession:
    """One X display and one fresh prefix, removed again at the end.  With
    `desktop` (a size such as "1024x768") the programs run inside Wine's own
    desktop of that size, filling the display: Wine then draws the title
    bars and handles the focus, the window menu and the system keys as
    Windows does, and the X server sees that one window only (see
    windows()).  With `locale` (such as JAPANESE) the prefix is made and
    every program runs in that locale, built for the session when the system
    lacks it (see locale_environment), and so with its code pages (see
    code_pages())."""

    def __init__(self, desktop=None, locale=None):
        need_tools("Xvfb", "xdotool")
        self.desktop = desktop
        self.locale = locale
        self.loader, self.server = wine_programs()
        self.root = tempfile.mkdtemp(prefix="ondrix-wine-")
        self.prefix = os.path.join(self.root, "prefix")
        self.display = None
        self.xvfb = None

    def __enter__(self):
        try:
            self._start_display()
            self.env = dict(os.environ, WINEPREFIX=self.prefix, DISPLAY=self.display,
                            WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
            if self.locale:
                for variable in [v for v in self.env if v.startswith("LC_")] + ["LANGUAGE", "LOCPATH"]:
                    self.env.pop(variable, None)
                self.env.update(locale_environment(self.locale, os.path.join(self.root, "locales")))
            result = subprocess.run([self.loader, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=300)
            if result.returncode != 0:
                skip("wineboot could not create a prefix")
            if self.desktop:
                # Read when the session's desktop is made: by the next
                # program started after the server has gone.
                for key, name, value in (("HKCU\\Software\\Wine\\Explorer\\Desktops", "Default", self.desktop),
                                         ("HKCU\\Software\\Wine\\Explorer", "Desktop", "Default")):
                    subprocess.run([self.loader, "reg", "add", key, "/v", name, "/d", value, "/f"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            subprocess.run([self.server, "-w"], env=self.env, timeout=120)
        except BaseException:
            # A skip or failure here never reaches __exit__: leave nothing behind.
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if hasattr(self, "env"):
            subprocess.run([self.server, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def _start_display(self):
        for number in range(90 + os.getpid() % 50, 200):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            self.xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
            if self.xvfb.poll() is None:
                self.display = f":{number}"
                return
        skip("no free X display")

    def path_in_prefix(self, name):
        """A file name in drive C: (host path, Windows path)."""
        host = os.path.join(self.prefix, "drive_c", name)
        return host, "C:\\" + name.replace("/", "\\")

    def helper(self, source, libraries=()):
        """A helper program of the tests, built from `source` with MinGW
        once per session (linked with the system `libraries` besides the
        default ones, such as "gdi32"): its host path."""
        tool = os.path.join(self.root, os.path.splitext(os.path.basename(source))[0] + ".exe")
        if not os.path.exists(tool):
            need_tools(DRIVE_TOOL_COMPILER)
            subprocess.run([DRIVE_TOOL_COMPILER, "-Os", "-s", "-o", tool, source, *("-l" + l for l in libraries)],
                           check=True)
        return tool

    def code_pages(self):
        """What the session's programs get: (ANSI code page, OEM code page,
        locale name), e.g. (932, 932, "ja-JP")."""
        result = self.run_tool([self.helper(CODE_PAGE_TOOL_SOURCE)], timeout=60)
        fields = result.stdout.split()
        assert result.returncode == 0 and len(fields) == 3, "wine_code_page: %r" % result.stdout
        return int(fields[0]), int(fields[1]), fields[2]

    def link_font(self, faces, fonts):
        """Links the fonts `fonts`, a list of (file, family) of the system's
        fonts, to each font of `faces`, as Windows links its East Asian
        fonts to Tahoma and Microsoft Sans Serif: text in those faces takes
        the characters they lack from the first of `fonts` that has them.
        Read by the next program started after the server has gone.  Wine
        finds a font by the name of the file it loaded it from, which may be
        a link (such as Debian's fonts-japanese-gothic.ttf): give each file
        that fontconfig lists."""
        key = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink"
        links = "\\0".join("%s,%s" % (os.path.basename(file), family) for file, family in fonts)
        for face in faces:
            subprocess.run([self.loader, "reg", "add", key, "/v", face, "/t", "REG_MULTI_SZ", "/d", links, "/f"],
                           env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        subprocess.run([self.server, "-w"], env=self.env, timeout=120)

    def map_removable_drive(self, letter, folder):
        """Maps drive `letter` (A or B: a floppy drive) to the host folder
        `folder` as a removable drive whose label is the first line of the
        folder's `.windows-label`.  Returns the drive's name, "A:"."""
        result = self.run_tool([self.helper(DRIVE_TOOL_SOURCE), letter, folder])
        assert result.returncode == 0, "drive %s: not defined: %s" % (letter, result.stderr[-500:])
        return letter.upper() + ":"

    def run_tool(self, args, timeout=None):
        """Runs a helper program of the tests in the session.  Now and then
        Wine cannot start a process at all, when the address it keeps for
        its shared data happens to be taken ("failed to map the shared user
        data"): such a start is tried again."""
        for _ in range(3):
            result = subprocess.run([self.loader, *args], env=self.env, capture_output=True, text=True,
                                    encoding="utf-8", errors="replace", timeout=timeout)
            if result.returncode == 0 or WINE_START_FAILED not in result.stderr:
                break
        return result

    def windows(self):
        """The visible top-level windows of the session, as wine_windows.c
        lists them: a list of dicts with "title", "rect" (left, top, right,
        bottom on the screen), "client" (the client area's top left),
        "focus" (the id of the control with the keyboard, -1 the window
        itself, 0 none), "active" and "controls" (id -> dict with "rect",
        "enabled", "class", "text"); titles and texts as Unicode strings."""
        tool = self.helper(WINDOWS_TOOL_SOURCE)
        windows = []
        try:
            # Now and then a listing started while another program of the
            # session ends never finishes: given up soon, the callers look
            # again.
            result = self.run_tool([tool], timeout=15)
        except subprocess.TimeoutExpired:
            return windows
        for line in result.stdout.splitlines():
            parts = line.split(" ")
            if parts[0] == "W" and len(parts) >= 10:
                numbers = list(map(int, parts[2:10]))
                windows.append({"title": " ".join(parts[10:]), "rect": tuple(numbers[0:4]),
                                "client": tuple(numbers[4:6]), "focus": numbers[6], "active": bool(numbers[7]),
                                "controls": {}})
            elif parts[0] == "C" and len(parts) >= 8 and windows:
                numbers = list(map(int, parts[1:7]))
                windows[-1]["controls"][numbers[0]] = {"rect": tuple(numbers[1:5]), "enabled": bool(numbers[5]),
                                                       "class": parts[7], "text": " ".join(parts[8:])}
        return windows

    def insert_disk(self, letter, folder, disk):
        """Puts `disk` (a host folder, or None for an empty disk) into the
        removable drive `letter` mapped to `folder`: the folder's files are
        replaced by copies of the disk's, `.windows-label` too, and the drive
        is defined again, since the mount manager reads a label only then."""
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                # Unlinked, not overwritten: the running program may be one of them.
                os.remove(path)
        if disk:
            shutil.copytree(disk, folder, dirs_exist_ok=True)
        self.map_removable_drive(letter, folder)

    def run(self, exe_host_path, args=(), answers=(), timeout=60):
        """Runs the program; answers[i] is the xdotool key for the i-th box
        (Return when the list runs out).  Returns (exit code or None on
        timeout, list of box texts).  A start that Wine could not make at all
        (see run_tool) is made again."""
        for _ in range(3):
            code, boxes = self._run_once(exe_host_path, args, answers, timeout)
            with open(os.path.join(self.root, "trace.txt"), errors="replace") as f:
                if code is None or code == 0 or boxes or WINE_START_FAILED not in f.read():
                    break
        return code, boxes

    def _run_once(self, exe_host_path, args, answers, timeout):
        trace = os.path.join(self.root, "trace.txt")
        with open(trace, "w") as err:
            process = subprocess.Popen([self.loader, exe_host_path, *args], env=dict(self.env, WINEDEBUG="trace+msgbox"),
                                       stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        answered = 0
        deadline = time.time() + timeout
        code = None
        while time.time() < deadline:
            time.sleep(0.5)
            code = process.poll()
            boxes = self._boxes(trace)
            if code is not None:
                break
            if len(boxes) > answered:
                time.sleep(1.0)   # let the box take the focus
                key = answers[answered] if answered < len(answers) else "Return"
                subprocess.run(["xdotool", "key", key], env=self.env)
                answered += 1
        else:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            code = None
        return code, self._boxes(trace)

    def start(self, exe_host_path, args=()):
        """Starts the program (a host path, or a path in the prefix's drives
        such as A:\\SETUP.EXE) and leaves it running: a Program to drive."""
        return Program(self, exe_host_path, args)

    @staticmethod
    def _boxes(trace):
        with open(trace, errors="replace") as f:
            return [unescape_trace(m.group(1)) for m in BOX_TRACE.finditer(f.read())]


# ---- Finished files ---------------------------------------------------------------

CONFIG_SIGNATURE = b"XKQ\x01sfx\x02"


def config_offset(data):
    at = data.find(CONFIG_SIGNATURE)
    assert at >= 0, "no configuration block"
    return at


def entry_point_of(data):
    pe = struct.unpack_from("<I", data, 60)[0]
    return struct.unpack_from("<I", data, pe + 40)[0]


def build(out, sources, *options):
    """Builds a finished file with the real builder and the 64-bit stub."""
    builder = os.path.join(bin_dir(), "ondrix-sfx")
    if not os.path.exists(builder):
        skip("ondrix-sfx is not built")
    subprocess.run([builder, "build", "-o", out, "--x64", *options, *sources], check=True,
                   stdout=subprocess.DEVNULL)
    return out


def refused_password(exe, wrong, builder=None):
    """`wrong`, or a variant of it, that the first encrypted entry of `exe`
    refuses at its password check.  Traditional encryption checks one byte
    of its random header, so a wrong password passes it once in 256 files
    and only fails the CRC later; the builder's own engine tells which."""
    builder = builder or os.path.join(bin_dir(), "ondrix-sfx")
    for candidate in [wrong] + [wrong + str(i) for i in range(1, 20)]:
        out = subprocess.run([builder, "test", exe, "--password", candidate], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if out.returncode == 3 and b"Incorrect password specified" in out.stderr:
            return candidate
    raise AssertionError("no wrong password refused at the check of " + exe)


# Zeros just under the 4 GiB that one entry holds without Zip64: deflated, a
# finished file of a few MiB whose run writes 4 GiB, which takes a good
# while at any speed of the stub (and an interrupted run leaves a part).
LONG_RUN_SIZE = 0xFFE00000


def build_zeros(out, folder, size=LONG_RUN_SIZE):
    """Builds a finished file of one entry of `size` zero bytes, named
    zeros.bin in the folder of `folder`'s base name.  The source is a sparse
    file, removed again once built."""
    os.makedirs(folder)
    try:
        with open(os.path.join(folder, "zeros.bin"), "wb") as f:
            f.truncate(size)
        return build(out, [folder])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def file_size(path):
    """The size of `path`, None when it does not exist."""
    try:
        return os.path.getsize(path)
    except OSError:
        return None


def temporary_file(folder):
    """The temporary file (~XXXXXXX.tmp) in `folder` under which a run writes
    a file over an existing one, to put it in place when whole; None."""
    try:
        names = [n for n in os.listdir(folder) if n.startswith("~") and n.endswith(".tmp")]
    except OSError:
        names = []
    return os.path.join(folder, names[0]) if names else None


def being_written(folder, name, timeout=60):
    """The file a run is writing as `name` in `folder`, waiting for it: a
    temporary file beside it when a file was there, else the file itself.
    None when neither appeared in time."""
    deadline = time.monotonic() + timeout
    while True:
        found = temporary_file(folder)
        if found or os.path.exists(os.path.join(folder, name)):
            return found or os.path.join(folder, name)
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.05)


def written_size(folder, name):
    """The size of the file `name` in `folder` as a run gives it (of its
    temporary file while one is written); None when there is nothing."""
    temporary = temporary_file(folder)
    return file_size(temporary) if temporary else file_size(os.path.join(folder, name))


def wait_growth(path, past=0, below=None, timeout=60):
    """Waits until the file `path` holds more than `past` bytes, and (with
    `below`) fewer than that: still being written.  Its size then, or None
    when that was not seen in time or the file has reached `below`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        size = file_size(path)
        if size is not None and below is not None and size >= below:
            return None   # written to the end: it grows no more
        if size is not None and size > past:
            return size
        time.sleep(0.05)
    return None


def digest_tree(root):
    """Relative path (with "/") -> (size, CRC-32) of every file below
    `root`, read in pieces: a tree of many GiB is compared without holding
    a second copy of it anywhere."""
    digests = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            size, crc = 0, 0
            with open(path, "rb") as f:
                while True:
                    piece = f.read(8 << 20)
                    if not piece:
                        break
                    size += len(piece)
                    crc = zlib.crc32(piece, crc)
            digests[os.path.relpath(path, root).replace(os.sep, "/")] = (size, crc)
    return digests


def digest_differences(expected, got, shown=5):
    """What differs between two digest_tree() results, a few of each kind:
    an empty list when they agree."""
    missing = sorted(set(expected) - set(got))
    extra = sorted(set(got) - set(expected))
    differing = sorted(n for n in set(expected) & set(got) if expected[n] != got[n])
    problems = []
    for kind, names in (("missing", missing), ("not in the source", extra), ("differs", differing)):
        if names:
            problems.append("%d %s: %s" % (len(names), kind, ", ".join(names[:shown])))
    return problems


def measured(args, terminal=False):
    """Runs `args` under /usr/bin/time -v; with `terminal`, inside a
    pseudo-terminal of its own (util-linux `script`), so that stdin, stdout
    and stderr are a terminal as when a person types the command.  Returns
    (exit status, what it printed, seconds, peak resident memory in KiB)."""
    fd, times = tempfile.mkstemp(prefix="ondrix-time-")
    os.close(fd)
    try:
        command = ["/usr/bin/time", "-v", "-o", times, *args]
        if terminal:
            command = ["script", "-qefc", shlex.join(command), "/dev/null"]
        started = time.monotonic()
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seconds = time.monotonic() - started
        with open(times) as f:
            peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    finally:
        os.remove(times)
    return result.returncode, result.stdout.decode("utf-8", "replace"), seconds, int(peak[1]) if peak else None


# ---- Driving the main dialog ---------------------------------------------------------

# Where the main dialog's controls lie, in dialog units (x, y, width, height):
# the template in resources/main_dialog.txt.
DIALOG_UNITS = (230, 114)
CONTROLS = {
    "folder": (6, 40, 108, 12), "browse": (118, 39, 50, 14), "overwrite": (6, 56, 12, 10),
    "unzip": (174, 6, 50, 14), "run": (174, 24, 50, 14), "close": (174, 42, 50, 14),
    "about": (174, 60, 50, 14), "help": (174, 78, 50, 14),
}
ID_METER = 201


class Program:
    """A finished file running under Wine, driven as a person would: the
    mouse clicks the dialog's controls, keys answer boxes (with no window
    manager, keys go to the window under the pointer, and boxes open in the
    middle of the screen), and boxes are read from Wine's trace."""

    def __init__(self, wine, exe_host_path, args):
        self.wine = wine
        self.title = "^Ondrix Self-Extractor - " + re.escape(ntpath.basename(exe_host_path)) + "$"
        self.trace = os.path.join(wine.root, "trace-%d.txt" % time.monotonic_ns())
        self.clicked_at = time.monotonic()
        with open(self.trace, "w") as err:
            self.process = subprocess.Popen([wine.loader, exe_host_path, *args],
                                            env=dict(wine.env, WINEDEBUG="trace+msgbox"),
                                            stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.wine.env, capture_output=True, text=True).stdout.strip()

    def boxes(self):
        return WineSession._boxes(self.trace)

    def window(self, name, timeout=30):
        """The id of a visible window whose title matches `name` (a regular
        expression), waiting for it."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", name).split()
            if found:
                return found[-1]
            if self.process.poll() is not None:
                break
            time.sleep(0.3)
        return None

    def dialog(self, timeout=30):
        return self.window(self.title, timeout)

    def wait_box(self, count, timeout=60):
        """Waits until `count` boxes have opened; returns their texts."""
        deadline = time.time() + timeout
        while time.time() < deadline and len(self.boxes()) < count and self.process.poll() is None:
            time.sleep(0.3)
        time.sleep(2.0)   # let the box draw and take the keyboard
        return self.boxes()

    def key(self, *keys, closes=True, window="^Ondrix Self-Extractor"):
        """Keys for the newest box or small dialog (the program's top window
        that is not the main dialog), sent to that window.  With no window
        manager, a window that has just come to the front may lose the
        first keys it is sent; keys that close it are sent again until it
        has gone."""
        dialog = self.dialog(timeout=1)
        windows = self.xdotool("search", "--onlyvisible", "--name", window).split()
        target = next((w for w in reversed(windows) if w != dialog), None)
        if not target:
            return
        for _ in range(4):
            self.xdotool("key", "--window", target, "shift")
            time.sleep(0.3)
            self.xdotool("key", "--window", target, *keys)
            if not closes:
                time.sleep(0.5)
                return
            for _ in range(12):
                time.sleep(0.25)
                if target not in self.xdotool("search", "--onlyvisible", "--name", window).split():
                    time.sleep(0.5)
                    return

    def click(self, control, settle=0.5):
        """Clicks the control, then leaves the program `settle` seconds to
        take the click in."""
        dialog = self.dialog()
        if dialog is None:
            return
        geometry = self.xdotool("getwindowgeometry", dialog)
        width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
        x, y, w, h = CONTROLS[control]
        px = int((x + w / 2) * width / DIALOG_UNITS[0])
        py = int((y + h / 2) * height / DIALOG_UNITS[1])
        self.xdotool("mousemove", "--window", dialog, str(px), str(py))
        self.clicked_at = time.monotonic()
        self.xdotool("click", "1")
        time.sleep(settle)

    def box_delay(self, count, timeout=30):
        """Seconds from the last click until the `count`-th box opened, read
        from the trace as it comes; None when it has not opened in
        `timeout` seconds."""
        while time.monotonic() < self.clicked_at + timeout:
            if len(self.boxes()) >= count:
                return time.monotonic() - self.clicked_at
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        return None

    def type_folder(self, text):
        self.click("folder")
        self.xdotool("key", "ctrl+a", "BackSpace")
        if text:
            self.xdotool("type", "--delay", "20", text)
        time.sleep(0.3)

    def screenshot(self, path):
        """The screen where the main dialog lies (boxes and prompts open over
        it)."""
        geometry = self.xdotool("getwindowgeometry", self.dialog() or "")
        place = re.search(r"Position: (\d+),(\d+).*Geometry: (\d+)x(\d+)", geometry, re.S)
        crop = ["-crop", "%sx%s+%s+%s" % (place[3], place[4], place[1], place[2]), "+repage"] if place else []
        subprocess.run(["import", "-window", "root", *crop, path], env=self.wine.env, check=False)

    def wait(self, timeout=60):
        """The exit status, or None when the program is still running."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            return None


# ---- Inside Wine's own desktop ------------------------------------------------------

class Driver:
    """One finished file running inside Wine's desktop, driven by the mouse
    and the keyboard at the places wine_windows.c reports."""

    def __init__(self, wine, exe, args=()):
        self.wine = wine
        self.program = wine.start(exe, args)
        self.title = "Ondrix Self-Extractor - " + exe.replace("\\", "/").rsplit("/", 1)[-1]

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.wine.env, capture_output=True)

    def window(self, title, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for w in self.wine.windows():
                if w["title"] == title:
                    return w
            if self.program.process.poll() is not None:
                return None
            time.sleep(0.3)
        return None

    def dialog(self, timeout=60):
        return self.window(self.title, timeout)

    def click_at(self, x, y, button="1"):
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", button)
        time.sleep(0.3)

    def click(self, control, window=None):
        window = window or self.dialog()
        left, top, right, bottom = window["controls"][control]["rect"]
        self.click_at((left + right) // 2, (top + bottom) // 2)

    def title_bar(self, button="1"):
        window = self.dialog()
        left, top, right, _ = window["rect"]
        self.click_at(left + (right - left) // 3, (top + window["client"][1]) // 2, button)

    def keys(self, *keys):
        for key in keys:
            self.xdotool("key", key)
            time.sleep(0.3)

    def type(self, text):
        self.xdotool("type", "--delay", "15", text)
        time.sleep(0.3)

    def boxes(self):
        return self.program.boxes()

    def wait_box(self, count, timeout=90):
        return self.program.wait_box(count, timeout)

    def wait(self, timeout=120):
        return self.program.wait(timeout)


def recorder(wine, host_path, record, status=0, delay_ms=0):
    """A tiny program at `host_path` that waits `delay_ms`, then writes its
    command line and, on a second line, its working folder to `record` (a
    Windows path), and ends with `status`."""
    source = os.path.join(wine.root, "recorder.c")
    with open(source, "w") as f:
        f.write('#include <windows.h>\n'
                'int main(void) { Sleep(%d); HANDLE h = CreateFileA("%s", GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0); '
                'DWORD n; const char* c = GetCommandLineA(); char d[MAX_PATH + 1]; '
                'WriteFile(h, c, lstrlenA(c), &n, 0); WriteFile(h, "\\n", 1, &n, 0); '
                'WriteFile(h, d, GetCurrentDirectoryA(MAX_PATH, d), &n, 0); '
                'CloseHandle(h); return %d; }\n' % (delay_ms, record.replace("\\", "\\\\"), status))
    os.makedirs(os.path.dirname(host_path), exist_ok=True)
    subprocess.run([DRIVE_TOOL_COMPILER, "-o", host_path, source], check=True)
