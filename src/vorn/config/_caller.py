"""Lets python-dotenv see past vorn's own files to the script that imported it."""

import os
import sys
import sysconfig
import traceback
from collections.abc import Callable
from types import FunctionType


def call_as_user(function: Callable[[], object]) -> None:
    """Call `function` from a frame that claims to lie in the user's nearest file.

    `load_dotenv` searches upward from its caller's file. That would be one of our package
    initialisers, or whichever installed library imported us.
    """
    code = _call.__code__.replace(co_filename=_nearest_user_file())
    FunctionType(code, {})(function)


def _call(function: Callable[[], object]) -> None:
    function()


def _nearest_user_file() -> str:
    package = os.path.dirname(os.path.dirname(__file__))
    installed = [package, *map(sysconfig.get_path, ("stdlib", "purelib", "platlib"))]
    prefixes = tuple(directory + os.sep for directory in installed)
    for frame, _ in traceback.walk_stack(sys._getframe()):
        file = frame.f_code.co_filename
        if os.path.exists(file) and not file.startswith(prefixes):
            return file
    return __file__
