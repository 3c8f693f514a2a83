/*
 * Names the way a session ended and passes its results to the host. report classifies first, then
 * gathers the time texts, saves the two series, stores the record and finally sends the e-mail, so
 * an error in one step keeps the later ones from running.
 */
#include "strategy/session/outcome.hpp"

#include "strategy/host/host.hpp"
#include "strategy/session/report_sender.hpp"
#include "strategy/session/standard.hpp"
#include "strategy/module/state.hpp"

namespace morvane::strategy {

using pycore::Ref;

const char* classify(const Books& books, const Amount& bet_amount) {
    if (books.reached_target()) return "Won";
    // A balance still equal to the initial one is not a loss even when the next stake would break
    // the floor; it falls to "Tied" below.
    if (books.balance - bet_amount < books.floor() && books.balance != books.initial_balance) return "Lost";
    if (books.balance == books.initial_balance) return "Tied";
    return "Table Limit";
}

void report(const SessionRecord& s) {
    PyObject* const strategy_name = module_state().texts.strategy_name;
    Ref outcome = Ref::steal(PyUnicode_FromString(classify(s.books, s.bet_amount)));
    Ref end_time = standard::wall_clock();
    Ref elapsed = Ref::steal(PyNumber_Subtract(end_time.get(), s.start_time));
    Ref seconds = Ref::steal(PyNumber_Long(elapsed.get()));  // int(): the fraction is dropped
    Ref total_time = host::format_time(seconds.get());
    Ref date = standard::now_formatted("%d/%m/%Y");

    host::save_balance(s.spins);
    host::save_balance(s.balances);

    Ref initial_balance = s.books.initial_balance.object();
    Ref goal = s.books.goal.object();
    Ref balance = s.books.balance.object();
    PyObject* const fields[] = {date.get(), s.casino,      strategy_name, s.base_unit,     initial_balance.get(),
                                goal.get(), balance.get(), outcome.get(), total_time.get()};
    Ref record = Ref::steal(PyList_New(9));
    // PyList_SET_ITEM takes over a reference, so each borrowed field gets a new one that is
    // released into the list.
    for (Py_ssize_t i = 0; i < 9; ++i) PyList_SET_ITEM(record.get(), i, Ref::borrow(fields[i]).release());
    host::save_data(record.get());

    // Here the balance comes before the goal, the reverse of the stored record. The array owns
    // nothing: the Refs above must live until send_email returns.
    PyObject* const values[11] = {s.casino,   s.table,         s.to_addr,         outcome.get(),
                                  s.currency, s.base_unit,     initial_balance.get(), balance.get(),
                                  goal.get(), total_time.get(), strategy_name};
    Ref sender = Ref::steal(PyUnicode_FromString(kReportSender));
    host::send_email(values, sender.get());
}

}  // namespace morvane::strategy
