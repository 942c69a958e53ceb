"""Logging and integer arithmetic that the whole library shares."""
