"""Stand-in host: a simulated roulette table behind the host modules
`Spinwright` and `Trendwick`, and the `morvane` command line."""
