"""Sockets that a forked child leaves to its parent.

A process pool forks its workers with copies of every descriptor: a copy of a listener keeps its
port taken, and a copy of a connection keeps it open, once the parent has closed its own. After a
fork the child puts the null device in place of each socket given to `leave_to_parent`. That takes
no lock, which a thread that the child lacks may hold, and touches no Python object: closing a
socket would leave its descriptor open while a stream made from it lives. What the child holds of
the socket then reads as a connection that its peer has dropped, and closes as ever.
"""

import os
import socket
import weakref

_SOCKETS: "weakref.WeakSet[socket.socket]" = weakref.WeakSet()


def leave_to_parent(sock: socket.socket) -> None:
    _SOCKETS.add(sock)


def _forked() -> None:
    null = os.open(os.devnull, os.O_RDWR)
    for sock in list(_SOCKETS):
        if (descriptor := sock.fileno()) >= 0:
            os.dup2(null, descriptor, inheritable=False)
    os.close(null)


os.register_at_fork(after_in_child=_forked)
