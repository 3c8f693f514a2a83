"""The simulated table: its wheel, layout and chips, the catalogue of
tables and currencies, amounts in cents, the stake progressions it offers,
the check that a plan can be staked and the stop rule that ended a session."""
