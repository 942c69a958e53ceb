"""Stand-ins for the node and the warehouse, for the tests and the demo; never installed."""
