"""HTTP to an address that holds the user's key, and so appears in no error and no log line."""

import logging
from contextvars import ContextVar

import requests

from vorn.network.errors import NodeError

_posting = ContextVar("posting", default=False)

for _name in ("urllib3.connection", "urllib3.connectionpool"):
    logging.getLogger(_name).addFilter(lambda record: not _posting.get())


class Endpoint:
    def __init__(self, url: str) -> None:
        self._url = url
        self._session = requests.Session()

    def post(self, body: str, timeout: float) -> tuple[int, bytes]:
        """The status and the body of the answer."""
        headers = {"Content-Type": "application/json"}
        posting = _posting.set(True)
        try:
            response = self._session.post(self._url, body, headers=headers, timeout=timeout)
            return response.status_code, response.content
        except requests.Timeout:
            problem = f"did not answer within {timeout} seconds"
        except (OSError, ValueError) as error:
            problem = f"could not be reached ({type(error).__name__})"
        finally:
            _posting.reset(posting)
        # Raised out here so that the error above, which quotes the address, is not its context.
        raise NodeError(f"The node at RPC_URL {problem}.")
