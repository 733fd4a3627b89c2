#!/usr/bin/env python3
"""The finished program's exit status, row by row as the README's table gives
it, for files made by the real builder and run under Wine as a person would
run them: 0 for a completed run, a dialog closed without a run and -info;
1 for Cancel at an overwrite question, Yes to "Abort unzip operation?", No
or Cancel at the startup message and Cancel at the password prompt of an
/auto run; 2 for a run ended by an error; 3 for a start-up error box.
(Giving up at a disk prompt, at start-up and during a run, is in
test_wine_spanned.py, which has the removable drive.)"""
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

INFO = "Exit status test"
ABORT_QUESTION = "Abort unzip operation?"


def main():
    bin_dir = ws.bin_dir()
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")):
        ws.skip("ondrix-stub-x64.exe is not built")
    check = ws.Checks()

    with ws.WineSession() as wine:
        drive_c = os.path.join(wine.prefix, "drive_c")
        small = os.path.join(wine.root, "small")
        os.makedirs(small)
        with open(os.path.join(small, "s.bin"), "wb") as f:
            f.write(random.Random(7).randbytes(5000))   # noise: stored as it is

        def finished(name, sources, *options):
            host, _ = wine.path_in_prefix(name)
            if not os.path.exists(host):
                ws.build(host, sources, "--info", INFO, *options)
            return host

        plain = finished("plain.exe", [small])
        asking = finished("yes-no.exe", [small], "--message", "Go on?", "--query", "yes-no")
        asking_ok = finished("ok-cancel.exe", [small], "--message", "Go on?", "--query", "ok-cancel")
        secret = finished("secret.exe", [small], "--password", "pw")
        # A run long enough to be stopped, however fast the stub writes.
        long_run, _ = wine.path_in_prefix("long.exe")
        ws.build_zeros(long_run, os.path.join(wine.root, "big"))
        damaged, _ = wine.path_in_prefix("damaged.exe")
        data = bytearray(open(plain, "rb").read())
        data[data.find(b"small/s.bin") + len(b"small/s.bin") + 100] ^= 0xFF   # inside the entry's data
        open(damaged, "wb").write(data)
        corrupt, _ = wine.path_in_prefix("corrupt.exe")
        data = bytearray(open(plain, "rb").read())
        data[data.find(INFO.encode())] ^= 0x20   # a Preamble byte: the self-check fails
        open(corrupt, "wb").write(data)

        def boxes_answered(exe, args, answers):
            # Each key goes to its box's own window, whatever has the focus.
            program = wine.start(exe, args)
            for count, key in enumerate(answers, 1):
                program.wait_box(count)
                program.key(key)
            return program.wait(timeout=120)

        def closed_without_a_run():
            program = wine.start(plain)
            program.dialog()
            program.click("close")
            return program.wait()

        def overwrite_cancelled():
            # The second run meets the files of the first one.
            wine.run(plain, ["/auto", "C:\\again"])
            return boxes_answered(plain, ["/auto", "C:\\again"], ["Escape"])

        def abort_question(answer):
            program = wine.start(long_run)
            program.type_folder("C:\\long")
            program.click("unzip")
            output = ws.being_written(os.path.join(drive_c, "long", "big"), "zeros.bin")
            if output:
                ws.wait_growth(output, below=ws.LONG_RUN_SIZE)
            program.click("about")
            program.wait_box(1)
            program.key(answer)
            status = program.wait(timeout=180)
            shutil.rmtree(os.path.join(drive_c, "long"), ignore_errors=True)
            return status

        def auto_password_cancelled():
            program = wine.start(secret, ["/auto", "C:\\secret"])
            program.window("Password")
            program.key("Escape")
            program.click("close")
            return program.wait()

        rows = [
            ("a completed /auto run", ws.EXIT_DONE, lambda: boxes_answered(plain, ["/auto", "C:\\done"], [])),
            ("the dialog closed without a run", ws.EXIT_DONE, closed_without_a_run),
            ("-info", ws.EXIT_DONE, lambda: boxes_answered(plain, ["-info"], ["Return"])),
            ("Cancel at an overwrite question", ws.EXIT_CANCELLED, overwrite_cancelled),
            ("Yes to the abort question", ws.EXIT_CANCELLED, lambda: abort_question("y")),
            ("No at the Yes/No startup message", ws.EXIT_CANCELLED, lambda: boxes_answered(asking, [], ["n"])),
            ("Cancel at the OK/Cancel startup message", ws.EXIT_CANCELLED,
             lambda: boxes_answered(asking_ok, [], ["Escape"])),
            ("Cancel at the password prompt of an /auto run, then Close", ws.EXIT_CANCELLED,
             auto_password_cancelled),
            ("a run ended by a damaged entry", ws.EXIT_FAILED,
             lambda: boxes_answered(damaged, ["/auto", "C:\\damaged"], ["Return"])),
            ("a damaged file at start-up", ws.EXIT_START_FAILED, lambda: boxes_answered(corrupt, [], ["Return"])),
            # A folder of any length is taken; one whose name is longer than
            # a folder's name may be cannot be made: a failed run.
            ("an /auto folder the system cannot make", ws.EXIT_FAILED,
             lambda: boxes_answered(plain, ["/auto", "C:\\" + "d" * 300], ["Return"])),
        ]
        for what, status, run in rows:
            check(what, run(), status)
        check("nothing extracted after the password prompt was cancelled",
              os.path.exists(os.path.join(drive_c, "secret", "small", "s.bin")), False)

    return check.result()


if __name__ == "__main__":
    sys.exit(main())
