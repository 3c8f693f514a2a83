"""Fuzz target: Morvane_Percentage against the plain-Python model (fuzz/_evaluation.py)."""

import _input
from _evaluation import estimate_input

if __name__ == "__main__":
    _input.main(estimate_input)
