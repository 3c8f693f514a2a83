// How a live session ended, and handing it to the host: the two chart
// series and the nine-field session record for storage, and the e-mail
// report sent from the build's sender address.
#pragma once
#include "rules/books.hpp"

namespace morvane::strategy {

using rules::Amount;
using rules::Books;

// "Won", "Lost", "Tied" or "Table Limit", tested in that order. `bet_amount`
// is the total stake of the last betting phase (0 when none was computed).
const char* classify(const Books& books, const Amount& bet_amount);

// What the closing hands over; all borrowed from the session.
struct SessionRecord {
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* base_unit;  // as the host passed it, never rounded
    PyObject* to_addr;
    PyObject* start_time;
    PyObject* spins;
    PyObject* balances;
    const Books& books;
    const Amount& bet_amount;
};

// Classifies the outcome, then: format_time(whole seconds since the start),
// the date, save_balance(spins), save_balance(balances), save_data(record),
// send_email(..., from_addr=<sender>).
void report(const SessionRecord& session);

}  // namespace morvane::strategy
