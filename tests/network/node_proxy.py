"""A node in front of another, which counts what it is asked and can be made to fail."""

from __future__ import annotations

import json
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any

SECRET = "s3cr3tK3yOfTheUser"


class NodeProxy:
    """Forwards JSON-RPC to `target`, `delay` seconds late, until told to `stall`, `die`,
    `trickle` or `refuse` methods.

    Its `url` holds a key, as a provider's address does, that no error may show.
    """

    def __init__(self, target: str) -> None:
        self.target = target
        self.requests: list[tuple[str, list[Any]]] = []
        self.mode = "forward"
        self.delay = 0.0
        self.refused: dict[str, str] = {}
        self.released = threading.Event()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), _handler(self))
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/v2/{SECRET}"

    def __enter__(self) -> NodeProxy:
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exception: object) -> None:
        self.released.set()
        self._server.shutdown()
        self._server.server_close()

    def methods(self) -> list[str]:
        return [method for method, _ in self.requests]

    def answer(self, body: bytes) -> bytes | None:
        """The response to forward, or none to hang up."""
        request = json.loads(body)
        for each in request if isinstance(request, list) else [request]:
            self.requests.append((each["method"], each.get("params", [])))
        if self.mode == "stall":
            self.released.wait(60)
            return None
        if self.mode == "die":
            return None
        if not isinstance(request, list) and request["method"] in self.refused:
            error = {"code": -32000, "message": self.refused[request["method"]]}
            return json.dumps({"jsonrpc": "2.0", "id": request["id"], "error": error}).encode()
        time.sleep(self.delay)
        forwarded = urllib.request.Request(
            self.target, body, {"Content-Type": "application/json"}, method="POST"
        )
        with urllib.request.urlopen(forwarded, timeout=30) as response:
            return bytes(response.read())


def _handler(proxy: NodeProxy) -> type[BaseHTTPRequestHandler]:
    class Handler(BaseHTTPRequestHandler):
        def do_POST(self) -> None:
            body = proxy.answer(self.rfile.read(int(self.headers["Content-Length"])))
            if body is None:
                self.close_connection = True
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if proxy.mode != "trickle":
                self.wfile.write(body)
                return
            for byte in body:
                if proxy.released.wait(0.2):
                    return
                self.wfile.write(bytes([byte]))
                self.wfile.flush()

        def log_message(self, format: str, *args: Any) -> None:
            pass

    return Handler
