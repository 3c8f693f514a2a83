"""Stand-in host: a simulated roulette table."""
