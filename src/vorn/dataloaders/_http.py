"""The warehouse client's HTTP. Each answer is read here, before Google's libraries see it.

The timeout of `requests` bounds each read, so an answer that trickles in byte by byte could hold
a load for good: the headers and the body are read against the request's timeout as a whole, and
so are those of every redirect that the request follows. The libraries parse answers with
`json.loads`, whose guard is a recursion limit that web3 raises beyond what a thread's stack holds:
an answer that nests too deep is refused unparsed.
"""

import math
from typing import Any

import requests
from google.auth.credentials import Credentials
from google.auth.transport.requests import AuthorizedSession, Request
from requests.adapters import BaseAdapter, HTTPAdapter

from vorn.common.deadline import watch, within
from vorn.common.utils import check_json_depth


class TooDeep(ValueError):
    """An answer that nests deeper than `MAX_JSON_DEPTH`, from the token endpoint if `login`."""

    def __init__(self, login: bool) -> None:
        super().__init__("An answer nests too deep")
        self.login = login


class TooManyRedirects(requests.TooManyRedirects, requests.ConnectionError):
    """A redirect loop, which the client tries again as it does a connection that fails, and as
    google-auth's errors of the token endpoint are tried."""


class _WithinTimeout(requests.Session):
    """Reads the answer to each request, and to the redirects that it follows, within its
    timeout."""

    def send(self, request: requests.PreparedRequest, **kwargs: Any) -> requests.Response:
        try:
            # Each redirect is sent from in here, and its deadline ends with this one.
            with within(_seconds(kwargs.get("timeout"))):
                return super().send(request, **kwargs)
        except requests.TooManyRedirects as error:
            raise TooManyRedirects(
                *error.args, request=error.request, response=error.response
            ) from None


class _Authorized(_WithinTimeout, AuthorizedSession):
    pass


def session(credentials: Credentials) -> AuthorizedSession:
    """What the BigQuery client sends its requests, and logs in, through."""
    logging_in = _WithinTimeout()
    # Not google-auth's own, which retries a connection three times, each for the whole timeout:
    # the client's retries are bounded, and enough.
    _bound(logging_in, login=True)
    authorized = _Authorized(credentials, auth_request=Request(logging_in))
    # The client would have done this with a session of its own; it may mount another adapter.
    authorized.configure_mtls_channel()
    _bound(authorized, login=False)
    return authorized


def _bound(session: requests.Session, login: bool) -> None:
    for prefix, adapter in list(session.adapters.items()):
        if not isinstance(adapter, HTTPAdapter):
            raise TypeError(f"The answers of a {type(adapter).__name__} cannot be bounded")
        session.mount(prefix, _Reading(adapter, login))


class _Reading(BaseAdapter):
    """Sends through `inner` and reads the answer, both within the deadline of the session's
    request."""

    def __init__(self, inner: HTTPAdapter, login: bool) -> None:
        super().__init__()
        watch(inner)
        self._inner = inner
        self._login = login

    def send(  # type: ignore[override]
        self,
        request: requests.PreparedRequest,
        stream: bool = False,
        timeout: Any = None,
        **kwargs: Any,
    ) -> requests.Response:
        response = self._inner.send(request, stream=stream, timeout=timeout, **kwargs)
        if stream:
            return response
        try:
            # Both decodings that the libraries use: `json.loads` of the bytes, and the text that
            # `requests` makes after the answer's charset.
            check_json_depth(response.content)
            check_json_depth(response.text)
        except ValueError as error:
            raise TooDeep(self._login) from error
        return response

    def close(self) -> None:
        self._inner.close()


def _seconds(timeout: Any) -> float:
    """The whole time for an answer that `timeout` allows, as `requests` takes it."""
    parts = timeout if isinstance(timeout, tuple) else (timeout,)
    if all(isinstance(part, int | float) for part in parts):
        return float(sum(parts))
    return math.inf
