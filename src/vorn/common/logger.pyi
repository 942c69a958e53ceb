"""The library's lines, written to the standard logger named "vorn"."""

from enum import Enum, IntEnum

class Level(IntEnum):
    """The levels of the standard `logging` package."""

    DEBUG = 10
    INFO = 20
    WARNING = 30
    ERROR = 40
    CRITICAL = 50

class Color(Enum):
    """The colours of a line on a terminal."""

    YELLOW = "\x1b[33m"
    RESET = "\x1b[0m"

def enabled(level: int) -> bool: ...
def log(level: int, text: object, color: object | None = None) -> None: ...
