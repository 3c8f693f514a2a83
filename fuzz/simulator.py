"""Fuzz target: Morvane_Simulator against the plain-Python model (fuzz/_evaluation.py)."""

import _input
from _evaluation import simulator_input

if __name__ == "__main__":
    _input.main(simulator_input)
