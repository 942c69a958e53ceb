"""The simulation loop, and one environment for each protocol."""
