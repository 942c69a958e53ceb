"""HTTP to an address that holds the user's key, and so appears in no error and no log line."""

import logging
import time
from contextvars import ContextVar

import requests
import urllib3

from vorn.network.errors import NodeError

_posting = ContextVar("posting", default=False)
_CHUNK_SIZE = 1 << 16

for _name in ("urllib3.connection", "urllib3.connectionpool"):
    logging.getLogger(_name).addFilter(lambda record: not _posting.get())


class Endpoint:
    def __init__(self, url: str) -> None:
        self._url = url
        self._session = requests.Session()

    def post(self, body: str, timeout: float) -> tuple[int, bytes]:
        """The status and the body of the answer, which must come within about `timeout` seconds.

        The timeout of `requests` bounds each read, so a node that trickles its answer byte by
        byte could hold us for good: the body is read against a deadline as well.
        """
        headers = {"Content-Type": "application/json"}
        deadline = time.monotonic() + timeout
        posting = _posting.set(True)
        try:
            with self._session.post(
                self._url, body, headers=headers, timeout=timeout, stream=True
            ) as response:
                content = bytearray()
                while chunk := response.raw.read1(_CHUNK_SIZE, decode_content=True):
                    content += chunk
                    if time.monotonic() > deadline:
                        raise requests.Timeout
                return response.status_code, bytes(content)
        except (requests.Timeout, urllib3.exceptions.TimeoutError):
            problem = f"did not answer within {timeout} seconds"
        except (OSError, ValueError, urllib3.exceptions.HTTPError) as error:
            problem = f"could not be reached ({type(error).__name__})"
        finally:
            _posting.reset(posting)
        # Raised out here so that the error above, which quotes the address, is not its context.
        raise NodeError(f"The node at RPC_URL {problem}.")
