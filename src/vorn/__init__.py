"""Agent-based simulation of DeFi protocols against their real contracts."""
