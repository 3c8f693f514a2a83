"""The host the strategy runs in, played by the simulated casino: the host
modules `Spinwright` and `Trendwick`, the launcher that binds the strategy
module to them, and the clocks a session runs on."""
