"""The settings that lead both loaders to the warehouse, read at every load."""

import pytest
from google.api_core.exceptions import NotFound

from sandbox.history import History, PoolEvent
from vorn.dataloaders import AaveV3Loader, UniV3Loader

ADDRESS = "0x" + "ab" * 20
TIMES = History([PoolEvent("A/B-1", ADDRESS, 10, 0, 1_700_000_000, "Collect", {}, 0, 0)])
DATES = TIMES.date_range(5, 10)
LOADERS = {
    "events": lambda: UniV3Loader("UniV3Env", DATES, [ADDRESS])._load_data(["Swap"]),
    "prices": lambda: AaveV3Loader("AaveV3Env", DATES)._load_data(),
}


@pytest.fixture(autouse=True)
def _times(serve_history):
    serve_history(TIMES)


@pytest.mark.parametrize("load", LOADERS.values(), ids=LOADERS)
@pytest.mark.parametrize(
    "project",
    [
        "vorn-sandbox.vorn_backtest_data.events` UNION ALL SELECT * FROM `vorn-sandbox",
        "vorn-sandbox`.x",
        "vorn sandbox",
        "",
    ],
)
def test_a_project_that_is_no_identifier_never_reaches_the_query(
    warehouse, monkeypatch, load, project
):
    monkeypatch.setenv("WAREHOUSE_PROJECT", project)
    with pytest.raises(ValueError, match=r"^WAREHOUSE_PROJECT is not a project identifier: "):
        load()
    assert warehouse.queries == []


@pytest.mark.parametrize("load", LOADERS.values(), ids=LOADERS)
def test_each_load_reads_the_settings_as_they_stand(warehouse, monkeypatch, load):
    assert not load()
    monkeypatch.setenv("WAREHOUSE_PROJECT", "elsewhere")
    with pytest.raises(NotFound, match="elsewhere"):
        load()

    for setting in ("WAREHOUSE_PROJECT", "WAREHOUSE_CREDENTIALS"):
        with monkeypatch.context() as patch:
            patch.delenv(setting)
            with pytest.raises(KeyError, match=setting):
                load()
    assert len(warehouse.queries) == 2
