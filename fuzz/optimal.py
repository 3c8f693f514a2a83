"""Fuzz target: Morvane_Optimal_Base_Unit against the plain-Python model (fuzz/_evaluation.py)."""

import _input
from _evaluation import optimal_input

if __name__ == "__main__":
    _input.main(optimal_input)
