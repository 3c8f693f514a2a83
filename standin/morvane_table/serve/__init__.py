"""The planner page of `morvane serve`: the app and its guards (app.py), the
plan as the page and the API take it (plan.py), the solves on worker
threads that a newer input cancels (jobs.py, work.py), the HTML and its
SVG charts (views.py, svg.py) and the page's script and style (static/)."""
