"""Record databases as earlier versions of the stand-in host wrote them,
each with one session and its two series: the first version's (no schema
version) and version 1's (the details, no chips)."""

LEGACY_SCHEMA = """
CREATE TABLE series (id INTEGER PRIMARY KEY, run TEXT NOT NULL, seq INTEGER NOT NULL, saved_at TEXT NOT NULL);
CREATE TABLE series_point (series_id INTEGER NOT NULL REFERENCES series(id), position INTEGER NOT NULL,
                           value NUMERIC NOT NULL, PRIMARY KEY (series_id, position));
CREATE TABLE session (id INTEGER PRIMARY KEY, run TEXT NOT NULL, saved_at TEXT NOT NULL, date TEXT NOT NULL,
                      casino TEXT NOT NULL, strategy TEXT NOT NULL, base_unit NUMERIC NOT NULL,
                      initial_balance NUMERIC NOT NULL, goal NUMERIC NOT NULL, final_balance NUMERIC NOT NULL,
                      outcome TEXT NOT NULL, duration TEXT NOT NULL);
INSERT INTO series VALUES (1, 'old', 1, '2025-01-01T10:00:00+00:00'), (2, 'old', 2, '2025-01-01T10:00:00+00:00');
INSERT INTO series_point VALUES (1, 0, 0), (1, 1, 1), (1, 2, 2), (2, 0, 100), (2, 1, 99), (2, 2, 120.5);
INSERT INTO session VALUES (1, 'old', '2025-01-01T10:00:00+00:00', '31/12/2024', 'Simulated Casino', 'Morvane',
                            0.5, 100, 20, 120.5, 'Won', '0:01:10');
"""

# The same database as version 1 wrote it: marked as Morvane's, schema version
# 1, the details that tell sessions apart, and no chips.
SCHEMA_1 = """
PRAGMA application_id = 1299149430;
PRAGMA user_version = 1;
CREATE TABLE series (id INTEGER PRIMARY KEY, run TEXT NOT NULL, seq INTEGER NOT NULL, saved_at TEXT NOT NULL);
CREATE TABLE series_point (series_id INTEGER NOT NULL REFERENCES series(id), position INTEGER NOT NULL,
                           value NUMERIC NOT NULL, PRIMARY KEY (series_id, position));
CREATE TABLE session (id INTEGER PRIMARY KEY, run TEXT NOT NULL, saved_at TEXT NOT NULL, date TEXT NOT NULL,
                      casino TEXT NOT NULL, strategy TEXT NOT NULL, base_unit NUMERIC NOT NULL,
                      initial_balance NUMERIC NOT NULL, goal NUMERIC NOT NULL, final_balance NUMERIC NOT NULL,
                      outcome TEXT NOT NULL, duration TEXT NOT NULL, played_on TEXT, table_name TEXT,
                      currency TEXT, seed INTEGER, max_loss NUMERIC, spins INTEGER);
INSERT INTO series VALUES (1, 'one', 1, '2026-02-01T10:00:00+00:00'), (2, 'one', 2, '2026-02-01T10:00:00+00:00');
INSERT INTO series_point VALUES (1, 0, 0), (1, 1, 1), (1, 2, 2), (2, 0, 100), (2, 1, 98), (2, 2, 93.5);
INSERT INTO session VALUES (1, 'one', '2026-02-01T10:00:00+00:00', '01/02/2026', 'Simulated Casino', 'Morvane',
                            0.5, 100, 20, 93.5, 'Lost', '0:01:10', '2026-02-01', 'Classic Roulette', 'EUR', 7, 50,
                            2);
"""
