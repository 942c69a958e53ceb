"""Logging, integer arithmetic, the parsing of outside JSON and the deadline of an HTTP request,
which the whole library shares."""
