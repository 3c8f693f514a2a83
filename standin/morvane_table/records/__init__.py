"""What a session leaves behind: its record in the SQLite database (and the
database's schema), its e-mailed report, the details that tell it from
another, and the files a run writes, checked beforehand and written whole."""
