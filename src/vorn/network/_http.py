"""HTTP to an address that holds the user's key, and so appears in no error and no log line."""

import logging
from contextvars import ContextVar

import requests
import urllib3

from vorn.common.deadline import watch, within
from vorn.network.errors import NodeError

_posting = ContextVar("posting", default=False)
_CHUNK_SIZE = 1 << 16

for _name in ("urllib3.connection", "urllib3.connectionpool"):
    logging.getLogger(_name).addFilter(lambda record: not _posting.get())


class Endpoint:
    def __init__(self, url: str) -> None:
        self._url = url
        self._session = requests.Session()
        for adapter in self._session.adapters.values():
            watch(adapter)  # type: ignore[arg-type]

    def post(self, body: str, timeout: float) -> tuple[int, bytes]:
        """The status and the body of the answer, which must come within about `timeout` seconds,
        however slowly the node sends its headers or its body."""
        headers = {"Content-Type": "application/json"}
        posting = _posting.set(True)
        try:
            with (
                within(timeout),
                self._session.post(
                    self._url, body, headers=headers, timeout=timeout, stream=True
                ) as response,
            ):
                content = bytearray()
                while chunk := response.raw.read1(_CHUNK_SIZE, decode_content=True):
                    content += chunk
                return response.status_code, bytes(content)
        except (requests.Timeout, urllib3.exceptions.TimeoutError):
            problem = f"did not answer within {timeout} seconds"
        except (OSError, ValueError, urllib3.exceptions.HTTPError) as error:
            problem = f"could not be reached ({type(error).__name__})"
        finally:
            _posting.reset(posting)
        # Raised out here so that the error above, which quotes the address, is not its context.
        raise NodeError(f"The node at RPC_URL {problem}.")
