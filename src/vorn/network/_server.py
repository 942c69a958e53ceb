"""Serves a simulated chain's JSON-RPC on the loopback interface."""

import atexit
import json
import socket
import threading
from contextlib import suppress
from http.server import BaseHTTPRequestHandler
from socketserver import TCPServer
from typing import Any

from web3.exceptions import ContractLogicError

from vorn.common.utils import parse_json
from vorn.network._web3 import Answer


class Server(TCPServer):
    """Takes its port when it is made, and answers from one thread between `start` and `stop`."""

    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, port: int | None) -> None:
        try:
            super().__init__(("127.0.0.1", port or 0), _Handler)
        except OSError as error:
            raise OSError(error.errno, f"Cannot serve on port {port}: {error.strerror}") from None
        self.port: int = self.server_address[1]
        self._thread = threading.Thread(target=self._serve, name="vorn JSON-RPC", daemon=True)
        self._stopping = False

    def start(self, answer: Answer) -> None:
        self._answer = answer
        self._thread.start()
        atexit.register(self.stop)  # the thread must be out of the chain before Python ends

    def stop(self) -> None:
        atexit.unregister(self.stop)
        self._stopping = True
        if self._thread.is_alive():
            with suppress(OSError):
                socket.create_connection(("127.0.0.1", self.port)).close()  # wakes it
            self._thread.join()
        self.server_close()

    def _serve(self) -> None:
        while not self._stopping:
            self.handle_request()

    def handle_error(self, request: Any, client_address: Any) -> None:
        """A client that hangs up or speaks no HTTP is none of the script's business."""

    def respond(self, request: Any) -> dict[str, Any]:
        if not isinstance(request, dict) or "method" not in request:
            return _error(None, -32600, "invalid request")
        ident = request.get("id")
        try:
            result = self._answer(request["method"], request.get("params") or [])
        except ContractLogicError as revert:
            return _error(ident, 3, revert.message, data=revert.data)
        except NotImplementedError as error:
            return _error(ident, -32601, str(error))
        except Exception as error:
            return _error(ident, -32000, str(error))
        return {"jsonrpc": "2.0", "id": ident, "result": result}


def _error(ident: Any, code: int, message: str | None, **details: Any) -> dict[str, Any]:
    return {"jsonrpc": "2.0", "id": ident, "error": {"code": code, "message": message, **details}}


class _Handler(BaseHTTPRequestHandler):
    server: Server
    timeout = 5  # a silent client must not hold the one thread for good

    def do_POST(self) -> None:
        response: Any
        try:
            request = parse_json(self.rfile.read(int(self.headers.get("Content-Length", 0))))
        except ValueError:
            response = _error(None, -32700, "parse error")
        else:
            respond = self.server.respond
            response = list(map(respond, request)) if type(request) is list else respond(request)
        body = json.dumps(response).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format: str, *args: Any) -> None:
        pass
