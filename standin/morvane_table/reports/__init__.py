"""What the commands show of a plan beyond a line: the plan report (what it
holds, its HTML page and its charts), the heat map of a map of plans, and
the exact picture in words."""
