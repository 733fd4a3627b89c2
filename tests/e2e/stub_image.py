"""Checks of a built stub image that need no Windows: the configuration
block's signature occurs exactly once, and no ZIP record signature occurs at
all (a finished file must hold none before its archive)."""

CONFIG_SIGNATURE = b"XKQ\x01sfx\x02"
ZIP_SIGNATURES = {
    "local header": b"PK\x03\x04",
    "central header": b"PK\x01\x02",
    "end record": b"PK\x05\x06",
    "spanning": b"PK\x07\x08",
    "temporary spanning": b"PK00",
    "ZIP64 end record": b"PK\x06\x06",
    "ZIP64 locator": b"PK\x06\x07",
}


def image_problems(data):
    """A list of what is wrong with the image bytes (empty when all is well)."""
    problems = []
    count = data.count(CONFIG_SIGNATURE)
    if count != 1:
        problems.append(f"configuration block signature occurs {count} times (expected once)")
    for name, signature in ZIP_SIGNATURES.items():
        at = data.find(signature)
        if at >= 0:
            problems.append(f"{name} signature {signature!r} at offset {at:#x}")
    return problems
