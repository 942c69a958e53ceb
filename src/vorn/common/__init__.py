"""Logging, integer arithmetic and the parsing of outside JSON that the whole library shares."""
