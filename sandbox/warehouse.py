"""A stand-in for BigQuery: the REST calls of a query job, answered by DuckDB."""

import json
import secrets
import tempfile
import threading
import time
from base64 import urlsafe_b64decode
from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from datetime import datetime, timezone
from http import HTTPStatus
from pathlib import Path
from typing import Any
from urllib.parse import parse_qs

import duckdb
import sqlglot
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from google.auth import jwt
from sqlglot import exp

from sandbox.history import PoolEvent
from sandbox.server import HttpError, JsonServer, Request
from vorn.common.utils import check_json_depth, parse_json

PROJECT = "vorn-sandbox"
DATASET = "vorn_backtest_data"
DATASETS = (DATASET, "vorn_backtest_data_arbitrum")
AAVE_ORACLE = "0x54586be62e3c3580375ae3723c145253060ca0c2"
PAGE_ROWS = 20_000
# How long a request for the rows of a running job is held, as BigQuery's own default.
HOLD_SECONDS = 10.0

TABLES = {
    "events": {
        "contract": "VARCHAR",
        "block": "BIGINT",
        "log_index": "BIGINT",
        "block_timestamp": "TIMESTAMP",
        "event_name": "VARCHAR",
        "event_data": "VARCHAR",
        "gas": "BIGINT",
        "gas_price": "BIGINT",
    },
    "call_data": {
        "contract": "VARCHAR",
        "block": "BIGINT",
        "function_name": "VARCHAR",
        "inputs": "VARCHAR",
        "outputs": "VARCHAR",
    },
}
BIGQUERY_TYPES = {
    "VARCHAR": "STRING",
    "BIGINT": "INTEGER",
    "INTEGER": "INTEGER",
    "HUGEINT": "INTEGER",
    "DOUBLE": "FLOAT",
    "BOOLEAN": "BOOLEAN",
    "TIMESTAMP": "TIMESTAMP",
    "JSON": "JSON",
}


@dataclass(frozen=True)
class _Result:
    fields: list[dict[str, str]]
    rows: list[str]  # Each encoded as the API sends it.


@dataclass(frozen=True)
class _Job:
    resource: dict[str, Any]  # as the client sent it
    result: _Result
    done_at: float  # on the monotonic clock


class Warehouse(JsonServer):
    """Serves the tables `events` and `call_data`, empty at first, to the real BigQuery client.

    `environ` holds the settings that lead the loaders here, `queries` the SQL received so far.
    Each job runs for `running_seconds` before its rows are ready.
    """

    def __init__(self) -> None:
        super().__init__()
        self._folder = tempfile.TemporaryDirectory(prefix="warehouse-")
        key_file = Path(self._folder.name, "service-account.json")
        self._public_key = _create_service_account(key_file, self.url)
        self._token = secrets.token_hex(16)
        self._jobs: dict[str, _Job] = {}
        self._lock = threading.Lock()
        self._database = duckdb.connect(config={"autoinstall_known_extensions": False})
        for dataset in DATASETS:
            self._database.execute(f"CREATE SCHEMA {dataset}")
            for table in TABLES:
                self.store_rows(table, [], dataset)

        self.queries: list[str] = []
        self.running_seconds = 0.0
        self.environ = {
            "BIGQUERY_EMULATOR_HOST": self.url,
            "WAREHOUSE_PROJECT": PROJECT,
            "WAREHOUSE_CREDENTIALS": str(key_file),
        }

    def __exit__(self, *exception: object) -> None:
        super().__exit__(*exception)
        self._database.close()
        self._folder.cleanup()

    def store_events(self, events: Iterable[PoolEvent], dataset: str = DATASET) -> None:
        """Replaces the dataset's pool events."""
        self.store_rows("events", map(event_row, events), dataset)

    def store_prices(self, prices: Mapping[int, Mapping[str, int]]) -> None:
        """Replaces the Aave oracle's recorded answers: block to token address to price."""
        rows = (
            price_row(block, token, price)
            for block, quotes in prices.items()
            for token, price in quotes.items()
        )
        self.store_rows("call_data", rows)

    def store_rows(
        self, table: str, rows: Iterable[Mapping[str, Any]], dataset: str = DATASET
    ) -> None:
        """Replaces a table's rows. Columns left out are null.

        Where `event_data` is given as a dict and not as text, it becomes a JSON column, which
        the client delivers decoded.
        """
        columns = dict(TABLES[table])
        encode = json.JSONEncoder(default=datetime.isoformat).encode
        path = Path(self._folder.name, "rows.jsonl")
        with self._lock:
            # DuckDB reads a file hundreds of times faster than it takes rows from Python.
            with path.open("w") as file:
                for row in rows:
                    if isinstance(row.get("event_data"), dict):
                        columns["event_data"] = "JSON"
                    file.write(encode(row) + "\n")
            self._database.execute(
                f"CREATE OR REPLACE TABLE {dataset}.{table} AS "
                f"FROM read_json('{path}', format = 'newline_delimited', columns = {columns})"
            )

    def respond(self, request: Request) -> Any:
        if request.path == "/token":
            return self._log_in(request)
        if request.headers.get("Authorization") != f"Bearer {self._token}":
            raise _error(HTTPStatus.UNAUTHORIZED, "authError", "Invalid credentials")

        match request.method, request.path.removeprefix("/bigquery/v2/").split("/"):
            case "POST", ["projects", project, "jobs"] if project == PROJECT:
                return self._run_job(_parse(request.body))
            case "GET", ["projects", _, "jobs", job_id] if job_id in self._jobs:
                return self._state(job_id)
            case "GET", ["projects", _, "queries", job_id] if job_id in self._jobs:
                return self._page(job_id, request.query)
        raise _not_found(request.path)

    def _log_in(self, request: Request) -> dict[str, Any]:
        try:
            assertion = parse_qs(request.body.decode())["assertion"][0]
            # The token's header and claims are JSON, which the decoder would parse unbounded.
            for part in assertion.split(".")[:2]:
                check_json_depth(urlsafe_b64decode(part + "=" * (-len(part) % 4)))
            jwt.decode(assertion, certs=self._public_key)  # type: ignore[no-untyped-call]
        except (KeyError, ValueError) as error:
            refusal = {"error": "invalid_grant", "error_description": str(error)}
            raise HttpError(HTTPStatus.BAD_REQUEST, refusal) from None
        return {"access_token": self._token, "token_type": "Bearer", "expires_in": 3600}

    def _run_job(self, job: dict[str, Any]) -> dict[str, Any]:
        query = job["configuration"]["query"]
        self.queries.append(query["query"])
        try:
            sql, values = _translate(query["query"], query.get("queryParameters", []))
            with self._lock:
                result = _fetch(self._database.sql(sql, params=values))
        except (sqlglot.errors.SqlglotError, duckdb.Error) as error:
            raise _invalid(str(error)) from None
        job_id = job["jobReference"]["jobId"]
        self._jobs[job_id] = _Job(job, result, time.monotonic() + self.running_seconds)
        return self._state(job_id)

    def _state(self, job_id: str) -> dict[str, Any]:
        job = self._jobs[job_id]
        done = time.monotonic() >= job.done_at
        return job.resource | {"status": {"state": "DONE" if done else "RUNNING"}}

    def _page(self, job_id: str, options: dict[str, str]) -> bytes:
        job = self._jobs[job_id]
        # Like BigQuery, this waits a while for a running job before it answers.
        hold = float(options.get("timeoutMs", HOLD_SECONDS * 1000)) / 1000
        time.sleep(max(0.0, min(job.done_at - time.monotonic(), hold)))
        if time.monotonic() < job.done_at:
            reference = {"projectId": PROJECT, "jobId": job_id}
            return json.dumps({"jobReference": reference, "jobComplete": False}).encode()

        result = job.result
        start = int(options.get("pageToken", options.get("startIndex", 0)))
        size = min(int(options.get("maxResults", PAGE_ROWS)), PAGE_ROWS)
        page = {
            "jobReference": {"projectId": PROJECT, "jobId": job_id},
            "jobComplete": True,
            "schema": {"fields": result.fields},
            "totalRows": str(len(result.rows)),
        }
        if size == 0:  # The client asks only whether the job is done.
            return json.dumps(page).encode()
        if start + size < len(result.rows):
            page["pageToken"] = str(start + size)
        else:
            del self._jobs[job_id]  # A result is read once, and may be large.
        rows = ",".join(result.rows[start : start + size])
        return f'{json.dumps(page)[:-1]}, "rows": [{rows}]}}'.encode()


def event_row(event: PoolEvent) -> dict[str, Any]:
    """The row of `events` that records an event."""
    # Integers that a double cannot hold are stored as text, as is usual in JSON.
    arguments = {
        name: [name, str(value) if isinstance(value, int) and abs(value) >= 2**53 else value]
        for name, value in event.args.items()
    }
    return {
        "contract": event.contract,
        "block": event.block,
        "log_index": event.log_index,
        "block_timestamp": datetime.fromtimestamp(event.timestamp, timezone.utc),
        "event_name": event.name,
        "event_data": json.dumps(arguments),
        "gas": event.gas,
        "gas_price": event.gas_price,
    }


def price_row(block: int, token: str, price: int) -> dict[str, Any]:
    """The row of `call_data` that records one answer of the Aave oracle."""
    return {
        "contract": AAVE_ORACLE,
        "block": block,
        "function_name": "getAssetPrice",
        "inputs": json.dumps([{"name": "asset", "value": token}]),
        "outputs": json.dumps([{"name": "", "value": price}]),
    }


def _translate(sql: str, parameters: list[dict[str, Any]]) -> tuple[str, dict[str, Any]]:
    """A BigQuery query in DuckDB's dialect, and the values of the parameters that it uses."""
    query = sqlglot.parse_one(sql, read="bigquery")
    if not isinstance(query, exp.Query):
        raise _invalid("Only a single SELECT can be run here")

    for table in query.find_all(exp.Table):
        if table.catalog != PROJECT or table.db not in DATASETS or table.name not in TABLES:
            raise _not_found(f"Table {table.catalog}:{table.db}.{table.name}")
        table.set("catalog", None)

    given = {parameter.get("name"): parameter for parameter in parameters}
    values = {}
    for use in list(query.find_all(exp.Parameter)):
        if use.name not in given:
            raise _invalid(f"Query parameter '{use.name}' not found")
        kind, value = given[use.name]["parameterType"], given[use.name]["parameterValue"]
        if kind["type"] == "ARRAY":
            type_name = f"ARRAY<{kind['arrayType']['type']}>"
            values[use.name] = [item["value"] for item in value.get("arrayValues", [])]
        else:
            type_name = kind["type"]
            values[use.name] = value["value"]
        # Values travel as text, and an empty array has no type of its own.
        use.replace(exp.cast(exp.Placeholder(this=use.name), type_name, dialect="bigquery"))
    return query.sql("duckdb"), values


def _fetch(relation: duckdb.DuckDBPyRelation) -> _Result:
    """Runs a query. DuckDB also encodes the rows, which Python would take far longer over."""
    fields, cells = [], []
    for name, kind in zip(relation.columns, map(str, relation.types), strict=True):
        if kind not in BIGQUERY_TYPES:
            raise _invalid(f"Columns of type {kind} are not supported here")
        fields.append({"name": name, "type": BIGQUERY_TYPES[kind], "mode": "NULLABLE"})
        value = f'epoch_us("{name}")' if kind == "TIMESTAMP" else f'"{name}"'
        cells.append(f"{{'v': {value}::VARCHAR}}")
    encoded = relation.project(f"to_json({{'f': [{', '.join(cells)}]}})")
    return _Result(fields, [row for (row,) in encoded.fetchall()])


def _create_service_account(key_file: Path, url: str) -> bytes:
    """Writes a new key that logs in at `url`, and returns its public half."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = serialization.Encoding.PEM
    private = key.private_bytes(
        pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()
    )
    record = {
        "type": "service_account",
        "project_id": PROJECT,
        "private_key_id": secrets.token_hex(20),
        "private_key": private.decode(),
        "client_email": f"loader@{PROJECT}.invalid",
        "token_uri": f"{url}/token",
    }
    key_file.write_text(json.dumps(record))
    return key.public_key().public_bytes(pem, serialization.PublicFormat.SubjectPublicKeyInfo)


def _error(status: HTTPStatus, reason: str, message: str) -> HttpError:
    details = [{"reason": reason, "message": message}]
    return HttpError(status, {"error": {"code": status, "message": message, "errors": details}})


def _parse(body: bytes) -> Any:
    try:
        return parse_json(body)
    except ValueError as error:
        raise _error(HTTPStatus.BAD_REQUEST, "parseError", f"Invalid JSON: {error}") from None


def _invalid(message: str) -> HttpError:
    return _error(HTTPStatus.BAD_REQUEST, "invalidQuery", message)


def _not_found(what: str) -> HttpError:
    return _error(HTTPStatus.NOT_FOUND, "notFound", f"Not found: {what}")
