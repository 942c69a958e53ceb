"""Checks that refuse an action before anything is sent."""
