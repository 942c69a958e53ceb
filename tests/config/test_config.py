"""Reading the configuration: its checks, how it is shown, and the ".env" file beside a script."""

import dataclasses
import os
import pickle
import subprocess
import sys
from pathlib import Path

import pytest

from vorn.config import cfg, config, load_cfg

SECRET = "k3y0fTheUserWh0PaysForTheNode"
VALID = {"CHAIN": "ethereum", "RPC_URL": f"https://node.example/v2/{SECRET}"}
# What a run under the sanitizers needs in every process that loads the library.
SANITIZING = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYCRYPTODOME_DISABLE_DEEPBIND")


def run_script(tmp_path: Path, source: str, **environment: str) -> subprocess.CompletedProcess[str]:
    """Runs a script of the user's from a directory of its own, with only the given settings."""
    script = tmp_path / "project" / "script.py"
    script.parent.mkdir(exist_ok=True)
    script.write_text(source)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir(exist_ok=True)
    return subprocess.run(
        [sys.executable, str(script)],
        cwd=elsewhere,
        env={
            "PATH": "/usr/bin:/bin",
            **{name: os.environ[name] for name in SANITIZING if name in os.environ},
            **environment,
        },
        capture_output=True,
        text=True,
        timeout=60,
    )


@pytest.mark.parametrize(
    ("settings", "message"),
    [
        ({}, "CHAIN environment variable not set"),
        ({"RPC_URL": "http://node"}, "CHAIN environment variable not set"),
        ({"CHAIN": "Ethereum", "RPC_URL": "http://node"}, ""),
        ({"CHAIN": "", "RPC_URL": "http://node"}, ""),
        ({"CHAIN": "ethereum"}, "RPC_URL environment variable not set"),
    ],
)
def test_network_settings_are_checked_before_any_file(
    settings: dict[str, str], message: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    for name in ("CHAIN", "RPC_URL"):
        monkeypatch.delenv(name, raising=False)
    for name, value in settings.items():
        monkeypatch.setenv(name, value)
    monkeypatch.setattr(config, "DATA_DIR", Path("/nonexistent"))

    with pytest.raises(AssertionError) as raised:
        config.load_network_cfg()
    assert str(raised.value) == message


@pytest.mark.parametrize(("level", "accepted"), [(None, True), ("DEBUG", True), ("debug", False)])
def test_log_level(level: str | None, accepted: bool, monkeypatch: pytest.MonkeyPatch) -> None:
    if level is None:
        monkeypatch.delenv("LOG_LEVEL", raising=False)
    else:
        monkeypatch.setenv("LOG_LEVEL", level)
    if accepted:
        assert config.load_log_cfg().log_level == level
    else:
        with pytest.raises(AssertionError) as raised:
            config.load_log_cfg()
        assert str(raised.value) == ""


def test_an_empty_node_address_is_accepted_and_every_chain_is_kept(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setenv("RPC_URL", "")
    network = config.load_network_cfg()
    assert network.rpc_url == ""
    assert {"ethereum", "polygon", "arbitrum"} <= set(network.deployments)
    assert {"ERC20", "UniswapV3Pool"} <= set(network.abis)


def test_each_load_makes_new_records() -> None:
    again = load_cfg()
    assert again == cfg
    assert again is not cfg
    assert again.network.deployments is not cfg.network.deployments


def test_a_failing_configuration_stops_the_import(tmp_path: Path) -> None:
    ran = run_script(tmp_path, "import vorn.environments.uniswapV3\n", RPC_URL="http://node")
    assert ran.returncode != 0
    assert "AssertionError: CHAIN environment variable not set" in ran.stderr


def test_token_calls_load_without_a_configuration(tmp_path: Path) -> None:
    ran = run_script(tmp_path, "import vorn.money.erc20\nimport vorn.money.format\n")
    assert ran.returncode == 0, ran.stderr


def test_the_one_debug_line_masks_the_node_address(tmp_path: Path) -> None:
    source = "import logging\nlogging.basicConfig(level=logging.DEBUG)\nimport vorn.config\n"
    ran = run_script(tmp_path, source, **VALID, LOG_LEVEL="DEBUG")
    assert ran.returncode == 0, ran.stderr

    (line,) = [line for line in ran.stderr.splitlines() if "Loaded cfg=" in line]
    assert line.startswith("DEBUG:root:Loaded cfg=Config(network=NetworkConfig(chain='ethereum'")
    assert "node.example" not in ran.stderr
    assert SECRET not in ran.stderr
    assert "'UniswapV3Pool':" in line
    assert line.endswith("log=LogConfig(log_level='DEBUG'))")


def test_the_network_record_masks_its_address_only_where_it_is_shown(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setattr(cfg.network, "rpc_url", VALID["RPC_URL"])
    network = cfg.network
    assert repr(network).startswith("NetworkConfig(chain='ethereum', rpc_url='***', deployments={")
    assert str(cfg).startswith(f"Config(network={network!r}, log=LogConfig(")

    assert network.rpc_url == VALID["RPC_URL"]
    assert network != dataclasses.replace(network, rpc_url="***")
    for copy in (pickle.loads(pickle.dumps(cfg)).network, dataclasses.replace(network, chain="x")):
        assert copy.rpc_url == VALID["RPC_URL"]
    assert pickle.loads(pickle.dumps(network)) == network


@pytest.mark.parametrize(
    "first_import",
    [
        "vorn.config",
        "vorn.config.deployments",
        "vorn.money",
        "vorn.network",
        "vorn.agents",
        "vorn.environments.uniswapV3",
    ],
)
def test_the_env_file_beside_the_script_is_found(first_import: str, tmp_path: Path) -> None:
    (tmp_path / "project").mkdir()
    (tmp_path / "project" / ".env").write_text(
        f"CHAIN=polygon\nRPC_URL=http://from-the-file/{SECRET}\nLOG_LEVEL=ERROR\n"
    )
    source = f"import {first_import}\nfrom vorn.config import cfg\nprint(cfg.network.rpc_url)\n"

    ran = run_script(tmp_path, source, LOG_LEVEL="WARNING")
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == f"http://from-the-file/{SECRET}\n"

    # A setting of the process wins over the file.
    ran = run_script(
        tmp_path, source + "print(cfg.network.chain, cfg.log.log_level)\n", CHAIN="arbitrum"
    )
    assert ran.stdout.splitlines()[1] == "arbitrum ERROR"
