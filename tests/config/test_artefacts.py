"""The contract artefacts of the data directory: which files count, and under which names."""

import json
from pathlib import Path

import pytest

from vorn.config import config


@pytest.fixture
def data_dir(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    monkeypatch.setattr(config, "DATA_DIR", tmp_path)
    return tmp_path


def write(root: Path, path: str, text: str) -> None:
    (root / path).parent.mkdir(parents=True, exist_ok=True)
    (root / path).write_text(text)


def test_abis_are_named_after_their_files(data_dir: Path) -> None:
    for path in ["abis/ERC20.json", "abis/UniswapV3/Routerjson", "abis/deep/er/Oracle.json.json"]:
        write(data_dir, path, json.dumps([{"path": path}]))
    write(data_dir, "abis/notes.txt", "not JSON")
    write(data_dir, "abis/Pool.JSON", "not JSON either")

    assert config.load_abis() == {
        "ERC20": [{"path": "abis/ERC20.json"}],
        "Routerjson": [{"path": "abis/UniswapV3/Routerjson"}],
        "Oracle": [{"path": "abis/deep/er/Oracle.json.json"}],
    }


def test_of_two_files_with_one_name_the_later_wins(data_dir: Path) -> None:
    write(data_dir, "abis/UniswapV3/Pool.json", '"uniswap"')
    write(data_dir, "abis/AaveV3/Pool.json", '"aave"')
    later = config._list_files_in_subdirectories(str(data_dir / "abis"))[-1]
    assert config.load_abis() == {"Pool": json.loads(Path(later).read_text())}


def test_codes_are_named_up_to_the_first_dot_and_lose_trailing_space(data_dir: Path) -> None:
    write(data_dir, "bytecodes/Factory.bytecode", " 0x6001\n\n  \t")
    write(data_dir, "bytecodes/old/Router.v1.bytecode", "0x6002\r\n")
    write(data_dir, "bytecodes/bytecode", "0x6003")
    write(data_dir, "bytecodes/.bytecode", "0x6004")
    write(data_dir, "bytecodes/Factory.bytecode.bak", "0x6005")

    assert config.load_bytecodes() == {
        "Factory": " 0x6001",
        "Router": "0x6002",
        "bytecode": "0x6003",
        "": "0x6004",
    }
    assert config.load_creation_codes() == {}


def test_a_linked_directory_is_not_entered(
    data_dir: Path, tmp_path_factory: pytest.TempPathFactory
) -> None:
    outside = tmp_path_factory.mktemp("outside")
    write(outside, "Hidden.creationcode", "0x00")
    write(data_dir, "creation_codes/Seen.creationcode", "0x01")
    (data_dir / "creation_codes/linked").symlink_to(outside, target_is_directory=True)
    assert config.load_creation_codes() == {"Seen": "0x01"}


def test_an_abi_that_is_not_json_stops_the_load(data_dir: Path) -> None:
    write(data_dir, "abis/Broken.json", "{")
    with pytest.raises(json.JSONDecodeError):
        config.load_abis()
