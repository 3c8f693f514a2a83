"""The framework of the `morvane` command: what it writes and where (the
console), its exit statuses, the argument types and option groups the
sub-commands share, and the progress shown on standard error."""
