"""Figures of a plan: its exact odds from the native solver, the strategy's
own estimate from simulated sessions, a map of plans over goals and loss
limits, and the inverse search for the plan at a target probability."""
