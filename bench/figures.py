"""Timing, and the ratios that come of it."""

import time
from collections.abc import Callable
from dataclasses import dataclass

ROUNDS = 7


@dataclass(frozen=True)
class Figure:
    """`measured` over `reference`, held against a `target`. Both are in seconds."""

    name: str
    measured: float
    reference: float
    target: float
    at_least: bool = False

    def __str__(self) -> str:
        ratio = self.measured / self.reference
        met = ratio >= self.target if self.at_least else ratio <= self.target
        target = f"{'>=' if self.at_least else '<='} {self.target:g}"
        return row(
            self.name, _time(self.measured), _time(self.reference), _ratio(ratio), target, met
        )


def row(name: str, measured: str, reference: str, ratio: str, target: str, met: bool = True) -> str:
    return (
        f"{name:<46}{measured:>11}{reference:>11}{ratio:>10}{target:>10}{'' if met else '  MISSED'}"
    )


def seconds(work: Callable[[], object]) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def best_of(*trials: Callable[[], float], rounds: int = ROUNDS) -> list[float]:
    """Each trial's least time. They take turns, so that a busy spell falls on all alike."""
    times = [[trial() for trial in trials] for _ in range(rounds)]
    return [min(column) for column in zip(*times, strict=True)]


def _ratio(ratio: float) -> str:
    """Three figures, and whole numbers in full: no exponent to misread."""
    return f"{ratio:,.0f}" if ratio >= 1_000 else f"{ratio:.3g}"


def _time(seconds: float) -> str:
    return f"{seconds * 1e6:.1f} µs" if seconds < 1e-3 else f"{seconds * 1e3:.1f} ms"
